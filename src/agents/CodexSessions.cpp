/*
 * Turns recent rows of the Codex thread table into sessions and works out from the end of each
 * rollout whether the thread is idle, working or waiting. discover() runs the query, checks the
 * thread id and rollout path, then calls state(), which reads the tail and passes it with its age
 * to stateOf(). That goes through the lines from newest to oldest, so the newest deciding marker
 * wins, and picks up commentary() text on the way. A thread without an accepted rollout is still
 * listed, as idle.
 */
#include "agents/CodexSessions.h"

#include "agents/Brief.h"
#include "agents/CodexDatabase.h"
#include "agents/TranscriptLocator.h"
#include "agents/TranscriptReader.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>

namespace CodexSessions {

namespace {

// discover() reads the columns by position, so their order must not change alone. NULLIF turns
// empty strings into NULL so that COALESCE moves on from name to title to the first user message.
// The limit is the same 12 as maxThreads.
constexpr const char* sessionsQuery = "SELECT id, rollout_path, cwd, COALESCE(NULLIF(name, ''), NULLIF(title, ''), "
                                      "first_user_message), updated_at, created_at\n"
                                      "FROM threads\n"
                                      "WHERE archived = 0 AND updated_at >= ? AND COALESCE(agent_role, '') = ''\n"
                                      "ORDER BY updated_at DESC LIMIT 12";

constexpr double recentSeconds = 900;

bool hasMarker(const QByteArray& line, const char* word)
{
    // The quotes are part of the search, so the word must be a whole JSON string, as key or value;
    // running text that merely mentions it doesn't match.
    const QByteArray marker = QByteArray("\"") + word + '"';
    return line.contains(marker);
}

} // namespace

QString displayName(const QString& nameText)
{
    // Leading line breaks are skipped: "\n\nFix it" gives "Fix it", and an empty text gives the
    // fallback.
    const QStringList pieces = nameText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString first = pieces.isEmpty() ? QStringLiteral("Codex thread") : pieces.first();
    return Brief::prefix(first, 60);
}

std::optional<QString> commentary(const QByteArray& line)
{
    const auto entry = TranscriptReader::parseObject(line);
    if (!entry)
        return std::nullopt;
    const QJsonValue payloadValue = entry->value(QLatin1String("payload"));
    if (!payloadValue.isObject())
        return std::nullopt;
    const QJsonObject payload = payloadValue.toObject();
    const auto is = [&](const char* key, const char* value) {
        const QJsonValue v = payload.value(QLatin1String(key));
        return v.isString() && v.toString() == QLatin1String(value);
    };
    // The marker test in stateOf() only shows that the word occurs somewhere in the line; these
    // fields decide whether it is commentary.
    if (!is("type", "message") || !is("role", "assistant") || !is("phase", "commentary"))
        return std::nullopt;
    QStringList texts;
    // Content that is not an array reads as empty, and items without a text string are skipped;
    // "a" and "b" become "a b".
    for (const QJsonValue& item : payload.value(QLatin1String("content")).toArray()) {
        const QJsonValue text = item.toObject().value(QLatin1String("text"));
        if (text.isString())
            texts.append(text.toString());
    }
    const QString joined = texts.join(QLatin1Char(' ')).trimmed();
    if (joined.isEmpty())
        return std::nullopt;
    return joined;
}

State stateOf(const QByteArray& tail, double age)
{
    if (tail.isEmpty())
        return {};
    // Invalid UTF-8 is repaired by the JSON parser and never matters to the markers.
    const QList<QByteArray> ls = TranscriptReader::lines(tail);
    std::optional<QString> progress;
    bool movedOn = false;
    for (qsizetype i = ls.size() - 1; i >= 0; --i) {
        const QByteArray& line = ls.at(i);
        // The end of a turn counts at any age. A line that can't be parsed still ends it, only
        // without a summary.
        if (hasMarker(line, "task_complete")) {
            State done;
            if (const auto entry = TranscriptReader::parseObject(line)) {
                const QJsonValue message
                    = entry->value(QLatin1String("payload")).toObject().value(QLatin1String("last_agent_message"));
                if (message.isString())
                    done.summary = message.toString();
            }
            return done;
        }
        if (hasMarker(line, "turn_aborted"))
            return State {Agents::Status::idle, QStringLiteral("Interrupted"), std::nullopt};
        if (!progress && hasMarker(line, "commentary"))
            progress = commentary(line);
        // Once the rollout has been quiet for 900 seconds, requests and starts no longer count,
        // only an end or an abort does. A log last touched 1000 seconds ago that ends in a start
        // is therefore idle.
        if (age >= recentSeconds)
            continue;
        if (hasMarker(line, "exec_approval_request") || hasMarker(line, "apply_patch_approval_request")
            || hasMarker(line, "request_user_input")) {
            // A request is still open only if nothing but token counts and other requests came
            // after it. If other lines followed, it was dealt with, and the search goes on to an
            // older marker such as the turn's start.
            if (!movedOn)
                return State {Agents::Status::waiting, QStringLiteral("Waiting for approval in Codex"), progress};
            continue;
        }
        if (hasMarker(line, "task_started"))
            return State {Agents::Status::working, std::nullopt, progress};
        // Token counts say nothing about whether a request was answered, so they don't count as
        // moving on.
        if (!hasMarker(line, "token_count"))
            movedOn = true;
    }
    return {};
}

State state(const QString& rollout, const QDateTime& modified, const QDateTime& now)
{
    const QByteArray bytes = TranscriptReader::tail(rollout, TranscriptReader::codexStateTailBytes);
    // A modification time later than now gives a negative age, which counts as recent.
    return stateOf(bytes, double(modified.msecsTo(now)) / 1000.0);
}

QList<Found> discover(const QString& home, double recency, const QDateTime& now, int statementDeadlineMs)
{
    QList<Found> out;
    const auto db = CodexDatabase::open(home, statementDeadlineMs);
    if (!db)
        return out;
    const qint64 cutOff = qint64((double(now.toMSecsSinceEpoch()) / 1000.0) - recency);
    const bool ok = db->query(sessionsQuery, cutOff, [&](sqlite3_stmt* row) {
        const QString threadID = CodexDatabase::text(row, 0);
        // Thread ids become parts of paths and registry keys.
        if (!TranscriptLocator::isSafeID(threadID))
            return;
        const QString rolloutColumn = CodexDatabase::text(row, 1);
        const std::optional<QString> rollout = TranscriptLocator::acceptedCodexRollout(home, rolloutColumn);

        Agents::Session s;
        s.id = QStringLiteral("codex:") + threadID;
        s.sessionID = threadID;
        s.tool = Agents::Tool::codex;
        s.name = displayName(CodexDatabase::text(row, 3));
        s.cwd = CodexDatabase::text(row, 2);
        QDateTime modified;
        if (rollout)
            modified = QFileInfo(*rollout).lastModified().toUTC();
        // The row's updated_at stands in when there is no rollout or its file time can't be read.
        if (!modified.isValid())
            modified = QDateTime::fromSecsSinceEpoch(CodexDatabase::integer(row, 4), QTimeZone::utc());
        const State st = rollout ? state(*rollout, modified, now) : State {};
        s.status = st.status;
        s.updated = modified;
        s.summary = st.summary;
        s.briefing = false;
        s.progress = st.progress;
        s.started = QDateTime::fromSecsSinceEpoch(CodexDatabase::integer(row, 5), QTimeZone::utc());
        out.append(Found {s, rollout});
    });
    if (!ok)
        out.clear(); // a failing or runaway statement: no sessions rather than part
    return out;
}

} // namespace CodexSessions
