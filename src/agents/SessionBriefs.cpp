/*
 * Keeps one-line briefs up to date as the session list changes: each merge drops what belongs to
 * unlisted sessions, works out which briefs are due and starts them within the limit. A started
 * brief reads its digest and calls the claude tool on a background pool, then a continuation bound
 * to this object records the attempt and stores the line. The id sits in m_running from start to
 * continuation, so a session never has two runs at once. What was last written, and when, decides
 * at later merges whether another run is worth it.
 */
#include "agents/SessionBriefs.h"

#include "agents/Brief.h"
#include "agents/BriefDigest.h"
#include "agents/ClaudeHooks.h"
#include "agents/Logging.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "settings/Settings.h"
#include "terminals/EnvironmentCheck.h"
#include "terminals/ProcessRunner.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

namespace {

// The concurrent queue of brief runs; at most two are started at once.
QThreadPool& briefQueue()
{
    // The pool is never deleted, because QThreadPool's destructor waits for its tasks and a
    // running brief could hold up the exit.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool; // lives until the process ends
        p->setObjectName(QStringLiteral("app.quorbel.briefs"));
        p->setMaxThreadCount(SessionBriefs::maxRunning);
        return p;
    }();
    return *pool;
}

} // namespace

SessionBriefs::SessionBriefs(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    Q_ASSERT_X(m_options.clock, "SessionBriefs", "briefs read the clock they are handed");
    Q_ASSERT_X(m_options.claudePath, "SessionBriefs", "briefs need the claude path of the installed-tools check");
    Q_ASSERT_X(m_options.settings, "SessionBriefs", "briefs are switched on in the application's settings");
    Q_ASSERT_X(m_options.onChange, "SessionBriefs", "someone shows the lines");
    // The lambda keeps the pointer rather than a snapshot, so a changed switch counts at the next
    // call; the settings have to outlive this object.
    if (!m_options.isEnabled)
        m_options.isEnabled = [settings = m_options.settings] { return isEnabled(*settings); };
}

SessionBriefs::~SessionBriefs() = default;

QDateTime SessionBriefs::now() const
{
    return m_options.clock->now();
}

bool SessionBriefs::isEnabled(const Settings& settings)
{
    return settings.aiBriefsChosen() && settings.aiBriefs();
}

std::optional<QString> SessionBriefs::claudePath(const DevEnvironment& environment)
{
    return environment.claudeProgram();
}

bool SessionBriefs::enabled() const
{
    return m_options.isEnabled();
}

void SessionBriefs::consider(const QList<Agents::Session>& sessions)
{
    // A session with its own recap gets no brief, yet still counts as listed, so a line it already
    // has is kept.
    QList<Agents::Session> candidates;
    QSet<QString> listed;
    for (const auto& s : sessions) {
        listed.insert(s.id);
        if (!s.recap)
            candidates.append(s);
    }
    // Walking m_written reaches every line, since a line is only stored after its m_written entry.
    // A run that ends after its session left the list adds an entry again, and the next call
    // removes it here.
    for (auto it = m_written.begin(); it != m_written.end();) {
        if (!listed.contains(it.key())) {
            m_lines.remove(it.key());
            it = m_written.erase(it);
        } else {
            ++it;
        }
    }
    m_pending.clear();
    if (!enabled()) {
        if (!m_lines.isEmpty()) {
            m_lines.clear();
            m_written.clear();
        }
        return;
    }
    const auto claude = m_options.claudePath();
    if (!claude)
        return;
    const QDateTime t = now();
    // One failure pauses new briefs for all sessions: after a failure at 12:00:00, a merge at
    // 12:09:59 stops here and one at 12:10:00 goes on. Briefs already running are not affected.
    if (m_failedAt && m_failedAt->msecsTo(t) < qint64(backOffSeconds * 1000))
        return;
    for (const auto& s : candidates) {
        if (s.tool != Agents::Tool::claude || m_lines.contains(s.id))
            continue;
        // Pending means that a first line can be expected: a run is under way, or none was made
        // yet and the session isn't waiting. Sessions held back by the limit count too.
        if (m_running.contains(s.id) || (!m_written.contains(s.id) && s.status != Agents::Status::waiting))
            m_pending.insert(s.id);
    }
    for (const auto& s : candidates) {
        // run() adds to m_running before it returns, so this check sees the briefs started earlier
        // in the same loop. Sessions over the limit are not queued; a later call picks them up.
        if (s.tool != Agents::Tool::claude || m_running.size() >= maxRunning || m_running.contains(s.id)
            || s.status == Agents::Status::waiting)
            continue;
        bool start = false;
        const auto w = m_written.constFind(s.id);
        if (w == m_written.constEnd()) {
            start = true;
        } else {
            // The user's turn and idle count as the same state, so a turn that merely ages into
            // idle costs no new brief, while working to either one does. With an unchanged status
            // only a working session is briefed again: written at 10:00:00, it is due from
            // 10:03:00.
            const auto earlier = w->status == Agents::Status::yourTurn ? Agents::Status::idle : w->status;
            if (s.status == Agents::Status::yourTurn)
                start = earlier != Agents::Status::idle;
            else if (earlier != s.status)
                start = true;
            else
                start = s.status == Agents::Status::working && w->date.msecsTo(t) >= qint64(rebriefSeconds * 1000);
        }
        if (start)
            run(s, *claude);
    }
}

void SessionBriefs::run(const Agents::Session& session, const QString& claude)
{
    m_running.insert(session.id);
    const auto w = m_written.constFind(session.id);
    const std::optional<QString> previous
        = w == m_written.constEnd() ? std::nullopt : std::optional<QString>(w->digest);
    std::optional<QString> configDir;
    // A profile "work" gives the folder ".claude-work" under home; without a profile the tool's
    // configuration folder is not overridden.
    if (session.profile)
        configDir = m_options.home + QStringLiteral("/.claude-") + *session.profile;

    const QString id = session.id;
    const QString sessionID = session.sessionID;
    const Agents::Status status = session.status;
    struct Done
    {
        std::optional<QString> text;
        std::optional<Outcome> outcome;
    };
    // The worker captures copies and calls static functions only, so it never touches this
    // object's members.
    Dispatch::then(Dispatch::run(briefQueue(),
                       [sessionID, status, previous, claude, configDir, home = m_options.home] {
                           Done done;
                           if (const auto digest = BriefDigest::read(home, sessionID))
                               done.text = BriefDigest::text(*digest, status);
                           // A digest equal to the last one needs no call to claude; the outcome
                           // then stays empty and the present line remains.
                           if (done.text && done.text != previous)
                               done.outcome = write(*done.text, claude, configDir);
                           return done;
                       }),
        this, [this, id, status, previous](const Done& done) {
            const auto& [text, outcome] = done;
            m_running.remove(id);
            const QDateTime t = now();
            // The attempt is recorded even without a digest or a call, which restarts the interval
            // for working sessions. The status is the one from the start of the run, so a change
            // made meanwhile still shows as a difference at the next merge.
            m_written.insert(id, Written {text.value_or(previous.value_or(QString())), t, status});
            if (!outcome)
                return;
            if (const auto* error = std::get_if<BriefError>(&*outcome)) {
                Q_UNUSED(error);
                // The entry above already holds the new digest. Left there, the next run would
                // find its text unchanged and skip the call, hence the return to the previous one.
                m_failedAt = t;
                m_written[id].digest = previous.value_or(QString()); // sent again on a later try
                return;
            }
            const QString line = std::get<QString>(*outcome);
            m_failedAt.reset();
            // An identical line is not announced, which spares a needless merge. contains() tells
            // a missing entry from an empty value.
            if (m_lines.value(id) == line && m_lines.contains(id))
                return;
            m_lines.insert(id, line);
            m_options.onChange();
        });
}

const QString& SessionBriefs::systemPrompt()
{
    static const QString prompt = QStringLiteral(
        "You write the one-line status shown for a coding agent's session in a menu bar. From the digest, say what the "
        "agent is working on and, if clear, what comes next. Describe the work, not the conversation, and never speak "
        "as the agent (no \"I\"). Present tense, under 14 words, no preamble, no quotes, no trailing period. If the "
        "turn "
        "is over, say what it got done or what it's waiting for.");
    return prompt;
}

SessionBriefs::Outcome SessionBriefs::write(
    const QString& digest, const QString& claude, const std::optional<QString>& configDir)
{
    // The brief's own run must leave no trace among the sessions: it fires no hooks and saves no
    // session. The JSON output format is what result() parses.
    const QStringList args = {
        QStringLiteral("-p"),
        digest,
        QStringLiteral("--model"),
        QStringLiteral("haiku"),
        QStringLiteral("--no-session-persistence"),
        QStringLiteral("--settings"),
        QStringLiteral("{\"disableAllHooks\":true}"),
        QStringLiteral("--setting-sources"),
        QStringLiteral("user"),
        QStringLiteral("--strict-mcp-config"),
        QStringLiteral("--tools"),
        QString(),
        QStringLiteral("--output-format"),
        QStringLiteral("json"),
        QStringLiteral("--system-prompt"),
        systemPrompt(),
    };
    ProcessRunner::Environment environment;
    if (configDir)
        environment.insert(QStringLiteral("CLAUDE_CONFIG_DIR"), *configDir);
    const auto output = ProcessRunner::run(claude, args, timeoutSeconds, false, environment, maxOutput);
    std::optional<QString> message;
    if (output.status == ProcessRunner::timedOut) {
        message = QStringLiteral("timed out");
    } else if (output.status == 0) {
        if (const auto answer = result(output.text))
            if (const auto line = clean(*answer))
                return *line;
    }
    // Besides a failing exit status, this is reached when the tool exits with 0 but its output
    // holds no usable line; the start of the output then serves as the message.
    if (!message)
        message = Brief::prefix(output.text, 300);
    qCCritical(lcBrief, "brief failed (%d): %s", output.status, qUtf8Printable(*message));
    return BriefError {*message};
}

std::optional<QString> SessionBriefs::result(const QString& output)
{
    const QStringList ls = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Searching from the end finds the final result first, and lines that aren't JSON objects are
    // passed over. Once a result line is found it decides: an error or a result that isn't a
    // string gives none, without falling back to an earlier line.
    for (qsizetype i = ls.size() - 1; i >= 0; --i) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(ls.at(i).toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            continue;
        const QJsonObject o = doc.object();
        const QJsonValue type = o.value(QLatin1String("type"));
        if (!type.isString() || type.toString() != QLatin1String("result"))
            continue;
        if (o.value(QLatin1String("is_error")) == QJsonValue(true))
            return std::nullopt;
        const QJsonValue r = o.value(QLatin1String("result"));
        if (!r.isString())
            return std::nullopt;
        return r.toString();
    }
    return std::nullopt;
}

std::optional<QString> SessionBriefs::clean(const QString& answer)
{
    static const QString quotes = QStringLiteral("\"'`\u201C\u201D");
    const auto trimSpaces = [](const QString& s) {
        qsizetype from = 0, to = s.size();
        while (from < to && (s[from] == QLatin1Char(' ') || s[from] == QLatin1Char('\t')))
            ++from;
        while (to > from && (s[to - 1] == QLatin1Char(' ') || s[to - 1] == QLatin1Char('\t')))
            --to;
        return s.mid(from, to - from);
    };
    for (const QString& raw : answer.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QString line = trimSpaces(raw);
        if (line.isEmpty())
            continue;
        // Quotes are stripped from each end separately, before the full stop is looked for:
        // "Fixing the parser." in quotes becomes Fixing the parser without either.
        qsizetype from = 0, to = line.size();
        while (from < to && quotes.contains(line[from]))
            ++from;
        while (to > from && quotes.contains(line[to - 1]))
            --to;
        line = line.mid(from, to - from);
        if (line.endsWith(QLatin1Char('.')))
            line.chop(1);
        // A line of nothing but quotes or a full stop ends the search; later lines are not tried.
        if (line.isEmpty())
            return std::nullopt;
        return Brief::prefix(line, 140);
    }
    return std::nullopt;
}
