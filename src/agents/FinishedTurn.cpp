/*
 * Builds and posts the notification for an agent turn that has ended, and gathers the identifiers
 * of the applications that may host a session's terminal. The hostAppIDs() overloads build on one
 * another: one reads a process's environment, one chooses the process by tool, and one adds the
 * owner of a window. notice() only assembles the text, which notify() delivers once permission is
 * granted. missedWhenUnsure() compares host identifiers with the application in front.
 */
#include "agents/FinishedTurn.h"

#include "agents/Brief.h"
#include "platform/Notifier.h"
#include "terminals/SessionFocus.h"

#include <cmath>

namespace {

const QString orcaAppID = QStringLiteral("com.stablyai.orca");
const QString codexAppID = QStringLiteral("com.openai.codex");

QString lastPathComponent(const QString& path)
{
    // "/home/a/src/" gives "src", a path of slashes only gives "/", and an empty path stays empty.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return path.isEmpty() ? QString() : QStringLiteral("/");
    return parts.last();
}

} // namespace

QSet<QString> FinishedTurn::hostAppIDs(qint32 pid)
{
    QSet<QString> ids;
    const auto env = SessionFocus::environment(pid);
    // Only the presence of either variable counts, not its value.
    if (env.contains(QStringLiteral("ORCA_TERMINAL_HANDLE")) || env.contains(QStringLiteral("ORCA_AGENT_PANE")))
        ids.insert(orcaAppID);
    if (const auto term = env.constFind(QStringLiteral("TERM_PROGRAM")); term != env.cend())
        if (const auto id = SessionFocus::appIDForTermProgram(*term))
            ids.insert(*id);
    if (const auto bundle = env.constFind(QStringLiteral("__CFBundleIdentifier")); bundle != env.cend())
        ids.insert(*bundle);
    return ids;
}

QSet<QString> FinishedTurn::hostAppIDs(const AgentSession& session, const ProcessOf& processOf)
{
    // A Claude session carries its own process id, so processOf is not asked here; without an id
    // there are no hosts.
    if (session.tool == AgentSession::Tool::claude)
        return session.pid ? hostAppIDs(*session.pid) : QSet<QString> {};
    QSet<QString> ids;
    if (const auto pid = processOf(session))
        ids = hostAppIDs(*pid);
    // Added even when no process was found, so a Codex session has at least this host.
    ids.insert(codexAppID);
    return ids;
}

QSet<QString> FinishedTurn::hostAppIDs(const AgentSession& session, const ProcessOf& processOf,
    const std::function<std::optional<QString>(qint32 pid)>& windowOwner)
{
    QSet<QString> ids = hostAppIDs(session, processOf);
    if (const auto pid = processOf(session))
        if (const auto owner = windowOwner(*pid))
            ids.insert(*owner);
    return ids;
}

FinishedTurn::Notice FinishedTurn::notice(const AgentSession& session, double duration, const QDateTime& now)
{
    Notice n;
    n.title = QStringLiteral("✓ ") + AgentSession::toolText(session.tool) + QStringLiteral(" finished");
    // 90 seconds is 1.5 and gives 2 min, while 29 seconds rounds to 0 and the title leaves the
    // time out.
    const double minutes = std::round(duration / 60.0); // halves away from zero
    if (minutes >= 1)
        n.title += QStringLiteral(" after ") + QString::number(qint64(minutes)) + QStringLiteral(" min");
    QStringList subtitle;
    const QString name = session.title ? *session.title : session.name;
    const QString folder = lastPathComponent(session.cwd);
    for (const QString& part : {name, folder})
        if (!part.isEmpty())
            subtitle.append(part);
    n.subtitle = subtitle.join(QStringLiteral(" · "));
    if (session.summary)
        n.body = Brief::prefix(QString(*session.summary).replace(QLatin1Char('\n'), QLatin1Char(' ')), 160);
    n.userInfo.insert(QStringLiteral("session"), session.id);
    // The time in seconds keeps a later turn of the same session from reusing this identifier.
    n.identifier = QStringLiteral("agent-") + session.id + QLatin1Char('-') + QString::number(now.toSecsSinceEpoch());
    return n;
}

void FinishedTurn::notify(Notifier& notifier, const Notice& notice)
{
    // The notice is copied but the notifier is held by reference, so the notifier must live until
    // the callback has run.
    notifier.requestAuthorization([&notifier, notice](bool granted) {
        if (!granted)
            return;
        Notifier::Request request;
        request.identifier = notice.identifier;
        request.title = notice.title;
        request.subtitle = notice.subtitle;
        request.body = notice.body.value_or(QString());
        request.userInfo = notice.userInfo;
        request.sound = false;
        notifier.deliver(request);
    });
}

bool FinishedTurn::missedWhenUnsure(const AgentSession& session, const QList<AgentSession>& neighbours,
    const QString& front, const std::optional<QString>& lastPrompted,
    const std::function<QSet<QString>(const AgentSession&)>& hosts)
{
    // An unset lastPrompted equals no id, so the check then rests on the neighbours alone.
    if (lastPrompted == session.id)
        return false;
    for (const auto& n : neighbours)
        if (hosts(n).contains(front))
            return true;
    return false;
}
