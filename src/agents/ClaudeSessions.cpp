/*
 * Turns the JSON files that live sessions leave in each profile's "sessions" folder into a list of
 * sessions whose process still runs. discover() drives the rest: it reads and parses each file,
 * takes pid and session id from it, asks the probe about the process, lets isAgent() compare start
 * times, and only then fetches the transcript summary that session() merges with the file's
 * fields. A file that fails a step is skipped and the scan goes on. No state outlives a call
 * except a constant weekday list.
 */
#include "agents/ClaudeSessions.h"

#include "agents/ClaudeHooks.h"
#include "agents/TranscriptLocator.h"
#include "platform/RegularFile.h"
#include "platform/WholeNumber.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QLocale>
#include <QTimeZone>

#include <cmath>

namespace ClaudeSessions {

namespace {

// A live-session file is a few hundred bytes; anything far larger is not one.
constexpr qint64 maxFileBytes = 256 * 1024;

// A value of another JSON type counts as absent, so callers have a single fallback path for both
// cases.
std::optional<QString> stringValue(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<double> numberValue(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

// A time in milliseconds since 1970; a number no 64-bit count holds is missing.
std::optional<double> millisValue(const QJsonObject& o, const char* key)
{
    const auto ms = numberValue(o, key);
    if (!ms || !wholeNumber(*ms))
        return std::nullopt;
    return ms;
}

// The cast needs a value that fits 64 bits: callers pass either a result of millisValue() or 0.
QDateTime fromMillis(double ms)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), QTimeZone::utc());
}

bool isDigits(const QString& text)
{
    // Without this an empty text would pass the loop below and count as a number.
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

std::optional<QJsonObject> parseFile(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject() || doc.object().isEmpty())
        return std::nullopt;
    return doc.object();
}

std::optional<QDateTime> procStartDate(const QString& text)
{
    static const QStringList weekdays = {QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
        QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat"), QStringLiteral("Sun")};
    // Skipping empty parts lets a day padded with two spaces, as in "Mon Jan  5 10:00:00 2026",
    // still give five pieces.
    const QStringList pieces = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.size() != 5 || !weekdays.contains(pieces.first()))
        return std::nullopt;
    // The weekday is checked for form only: a date whose weekday disagrees still reads.
    QDateTime d = QLocale::c().toDateTime(pieces.mid(1).join(QLatin1Char(' ')), QStringLiteral("MMM d HH:mm:ss yyyy"));
    if (!d.isValid())
        return std::nullopt;
    d.setTimeZone(QTimeZone::utc()); // the text carries no zone: its wall time is UTC
    return d;
}

// Rejects only on evidence: an "sdk" entrypoint or a start time that contradicts the running
// process. A start time that is absent, unreadable or has no counterpart in `alive` is accepted.
// The comparison matters because the system reuses pids, so a leftover file can name a live but
// unrelated process.
bool isAgent(const QJsonObject& file, const ProcessStart& alive)
{
    if (const auto entry = stringValue(file, "entrypoint"); entry && entry->startsWith(QLatin1String("sdk")))
        return false;
    const auto text = stringValue(file, "procStart");
    if (!text)
        return true;
    // On Linux Claude Code writes the start time in clock ticks after boot.
    if (isDigits(text->trimmed())) {
        if (!alive.ticks)
            return true;
        bool ok = false;
        const quint64 ticks = text->trimmed().toULongLong(&ok);
        // Digits too large for 64 bits can't be compared, so they accept the file like other
        // unreadable text.
        return !ok || ticks == *alive.ticks;
    }
    if (!alive.date)
        return true;
    const auto written = procStartDate(*text);
    if (!written)
        return true;
    // Written as local wall time but read as UTC: accept any whole number of
    // quarter hours of zone offset, up to 14 hours.
    const double d = double(written->msecsTo(*alive.date)) / 1000.0;
    // Example: a process started at 12:00 UTC and written as 14:00 local time gives d = -7200 and
    // q = -8, with nothing left over, so it matches. A start 420 seconds off gives q = 0 and
    // leaves 420, so it does not.
    const double q = std::round(d / 900.0);
    return std::fabs(q) <= 56 && std::fabs(d - 900.0 * q) < 2.0;
}

Agents::Status status(const QJsonObject& file)
{
    const QString text = stringValue(file, "status").value_or(QString()).toLower();
    Agents::Status s = Agents::Status::idle;
    if (text == QLatin1String("busy") || text == QLatin1String("working") || text == QLatin1String("running"))
        s = Agents::Status::working;
    else if (text == QLatin1String("waiting") || text == QLatin1String("blocked")
        || text == QLatin1String("needs_input") || text == QLatin1String("permission"))
        s = Agents::Status::waiting;
    // These checks come after the mapping because they override it: a "busy" file with a non-empty
    // "needs" is waiting.
    if (stringValue(file, "tempo") == QStringLiteral("blocked"))
        s = Agents::Status::waiting;
    else if (const auto needs = stringValue(file, "needs"); needs && !needs->isEmpty())
        s = Agents::Status::waiting;
    return s;
}

std::optional<qint32> pid(const QJsonObject& file)
{
    const auto n = numberValue(file, "pid");
    // The range is checked before the cast, since converting a double that doesn't fit is
    // undefined behaviour. A fraction is cut off, and zero or negative values pass here;
    // discover() turns them away.
    if (!n || !std::isfinite(*n) || *n < double(INT32_MIN) || *n > double(INT32_MAX))
        return std::nullopt;
    return qint32(*n);
}

std::optional<QString> sessionID(const QJsonObject& file)
{
    const auto p = pid(file);
    if (!p)
        return std::nullopt;
    // A usable pid is required even when "sessionId" is present, because the pid is also the
    // fallback id.
    const QString id = stringValue(file, "sessionId").value_or(QString::number(*p));
    if (!TranscriptLocator::isSafeID(id))
        return std::nullopt;
    return id;
}

std::optional<Agents::Session> session(
    const QJsonObject& file, const std::optional<QString>& profile, const TranscriptReader::Summary& summary)
{
    const auto p = pid(file);
    const auto id = sessionID(file);
    if (!p || !id)
        return std::nullopt;
    Agents::Session s;
    s.id = QStringLiteral("claude:") + *id;
    s.sessionID = *id;
    s.tool = Agents::Tool::claude;
    s.cwd = stringValue(file, "cwd").value_or(QString());
    // Without a name the last folder of the working directory serves: "/home/u/app" gives "app".
    s.name = stringValue(file, "name").value_or(s.cwd.isEmpty() ? QString() : QFileInfo(s.cwd).fileName());
    s.status = status(file);
    // With neither time present the session dates from 1970, so it loses to a dated file with the
    // same id.
    const double updatedMs = millisValue(file, "statusUpdatedAt").value_or(millisValue(file, "updatedAt").value_or(0));
    s.updated = fromMillis(updatedMs);
    s.profile = profile;
    s.pid = *p;
    if (const auto needs = stringValue(file, "needs"))
        s.summary = *needs;
    else if (s.status != Agents::Status::working)
        s.summary = summary.reply;
    s.title = summary.title;
    s.briefing = false;
    s.recap = summary.recap;
    const auto startedMs = millisValue(file, "startedAt");
    s.started = startedMs ? fromMillis(*startedMs) : s.updated;
    return s;
}

QList<Found> discover(const QString& home, const ProcessProbe& probe)
{
    QList<Found> out;
    // Positions stay valid when the list grows, where pointers to its elements might not.
    QHash<QString, qsizetype> indexOf; // session id -> position in out
    for (const QString& profileDir : ClaudeHooks::configDirs(home)) {
        const QDir sessionsDir(profileDir + QStringLiteral("/sessions"));
        if (!sessionsDir.exists())
            continue;
        const auto label = ClaudeHooks::profileLabel(profileDir);
        const QStringList names = sessionsDir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QString& name : names) {
            if (!name.endsWith(QLatin1String(".json")))
                continue;
            const auto bytes = RegularFile::read(sessionsDir.filePath(name), maxFileBytes);
            if (!bytes)
                continue;
            const auto file = parseFile(*bytes);
            if (!file)
                continue;
            const auto p = pid(*file);
            const auto id = sessionID(file.value_or(QJsonObject()));
            // Zero and negative numbers don't name a single process, so they are refused before
            // the probe is asked.
            if (!p || !id || *p <= 0 || !probe.isAlive(*p))
                continue;
            if (const auto parent = probe.parent(*p); parent && *parent == probe.ownPID)
                continue; // our own claude runs (briefs, reviews)
            if (!isAgent(*file, probe.start(*p)))
                continue;
            // Stays invalid unless the summary call sets it, and is then reported as no transcript
            // time.
            QDateTime modified;
            const auto summary = TranscriptReader::summary(home, *id, &modified);
            auto s = session(*file, label, summary);
            if (!s)
                continue;
            Found found {*s, modified.isValid() ? std::optional<QDateTime>(modified) : std::nullopt};
            // The later file takes over the earlier one's position, so the list order holds. On
            // equal times the first one found stays.
            if (const auto it = indexOf.constFind(s->id); it != indexOf.constEnd()) {
                // Two files for one session: keep the one written last.
                if (out[*it].session.updated < s->updated)
                    out[*it] = found;
                continue;
            }
            indexOf.insert(s->id, out.size());
            out.append(found);
        }
    }
    return out;
}

} // namespace ClaudeSessions
