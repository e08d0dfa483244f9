// Finished turns: the short-lived completion, the user notification, and the
// check whether the user is looking at a finished session's terminal.
#include "agents/Agents.h"

#include "agents/Brief.h"
#include "agents/SessionMerge.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Notifier.h"
#include "settings/Settings.h"
#include "terminals/SessionFocus.h"

#include <QPointer>

#include <cmath>

namespace {

const QString orcaAppID = QStringLiteral("com.stablyai.orca");
const QString codexAppID = QStringLiteral("com.openai.codex");

QString lastPathComponent(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return path.isEmpty() ? QString() : QStringLiteral("/");
    return parts.last();
}

QStringList titlesOf(const QList<Agents::Session>& sessions)
{
    QStringList titles;
    for (const auto& s : sessions)
        if (s.title)
            titles.append(*s.title);
    return titles;
}

} // namespace

QSet<QString> Agents::hostAppIDs(qint32 pid)
{
    QSet<QString> ids;
    const auto env = SessionFocus::environment(pid);
    if (env.contains(QStringLiteral("ORCA_TERMINAL_HANDLE")) || env.contains(QStringLiteral("ORCA_AGENT_PANE")))
        ids.insert(orcaAppID);
    if (const auto term = env.constFind(QStringLiteral("TERM_PROGRAM")); term != env.cend())
        if (const auto id = SessionFocus::appIDForTermProgram(*term))
            ids.insert(*id);
    if (const auto bundle = env.constFind(QStringLiteral("__CFBundleIdentifier")); bundle != env.cend())
        ids.insert(*bundle);
    return ids;
}

QSet<QString> Agents::hostAppIDs(
    const Session& session, const std::function<std::optional<qint32>(const Session&)>& processOf)
{
    if (session.tool == Tool::claude)
        return session.pid ? hostAppIDs(*session.pid) : QSet<QString> {};
    QSet<QString> ids;
    if (const auto pid = processOf(session))
        ids = hostAppIDs(*pid);
    ids.insert(codexAppID);
    return ids;
}

Agents::Notice Agents::finishedNotice(const Session& session, double duration, const QDateTime& now)
{
    Notice n;
    n.title = QStringLiteral("✓ ") + toolText(session.tool) + QStringLiteral(" finished");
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
    n.identifier = QStringLiteral("agent-") + session.id + QLatin1Char('-') + QString::number(now.toSecsSinceEpoch());
    return n;
}

void Agents::notifyFinished(Notifier& notifier, const Notice& notice)
{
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

bool Agents::notificationsOn() const
{
    return m_services.settings->agentNotificationsInEffect();
}

void Agents::finishedTurn(const Session& session, std::optional<double> duration)
{
    const auto front = m_services.frontApplication();
    if (!front) {
        announce(session, duration);
        return;
    }
    // The session's host applications need a process read: off the main thread.
    QPointer<Agents> self(this);
    auto hosts = m_services.hostAppIDs;
    Dispatch::async(Dispatch::utility(), [self, hosts, session, duration, front = *front] {
        const bool inHost = hosts(session).contains(front);
        Dispatch::mainAsync([self, session, duration, inHost] {
            Agents* agents = self.data();
            if (!agents)
                return;
            if (!inHost) {
                agents->announce(session, duration);
                return;
            }
            agents->setAcknowledged(session.id, agents->now());
            agents->merge();
            agents->confirmLooking(session, duration);
        });
    });
}

void Agents::announce(const Session& session, std::optional<double> duration)
{
    const QDateTime t = now();
    if (duration && *duration >= notifyAfterSeconds && !isPanelOpen() && notificationsOn())
        notifyFinished(*m_services.notifier, finishedNotice(session, *duration, t));
    m_lastCompletion = Completion {session, t};
    Q_EMIT changed();
    if (m_completionClear)
        m_completionClear->cancel();
    QPointer<Agents> self(this);
    m_completionClear = Dispatch::mainAfter(m_services.completionShownMs, [self] {
        if (Agents* agents = self.data()) {
            agents->m_lastCompletion.reset();
            Q_EMIT agents->changed();
        }
    });
}

bool Agents::missedWhenUnsure(const Session& session, const QList<Session>& neighbours, const QString& front,
    const std::optional<QString>& lastPrompted, const std::function<QSet<QString>(const Session&)>& hosts)
{
    if (lastPrompted == session.id)
        return false;
    for (const auto& n : neighbours)
        if (hosts(n).contains(front))
            return true;
    return false;
}

void Agents::confirmLooking(const Session& session, std::optional<double> duration)
{
    const auto front = m_services.frontApplication();
    if (!front)
        return;
    const QStringList titles = titlesOf(m_sessions);
    QList<Session> neighbours;
    for (const auto& s : m_sessions)
        if (s.id != session.id)
            neighbours.append(s);
    const std::optional<QString> lastPrompted
        = m_memory->lastPrompted ? std::optional(m_memory->lastPrompted->first) : std::nullopt;

    QPointer<Agents> self(this);
    auto paneOf = m_services.paneOfSession;
    auto hosts = m_services.hostAppIDs;
    Dispatch::async(Dispatch::utility(), [=, front = *front] {
        const Pane pane = paneOf(session, front, titles);
        if (pane == Pane::inFront)
            return;
        if (pane == Pane::unknown && !missedWhenUnsure(session, neighbours, front, lastPrompted, hosts))
            return;
        Dispatch::mainAsync([self, session, duration] {
            Agents* agents = self.data();
            if (!agents)
                return;
            agents->m_acknowledged.remove(session.id);
            agents->saveAcknowledgedNow();
            agents->merge();
            agents->announce(session, duration);
        });
    });
}

void Agents::applicationActivated()
{
    m_frontSince = now();
    checkWhereYouLook();
}

void Agents::checkWhereYouLook()
{
    QList<Session> yourTurn;
    for (const auto& s : m_sessions)
        if (s.status == Status::yourTurn)
            yourTurn.append(s);
    if (yourTurn.isEmpty() || m_checkingFocus)
        return;
    const auto front = m_services.frontApplication();
    if (!front)
        return;
    const QDateTime since = m_frontSince;
    const QStringList titles = titlesOf(m_sessions);
    m_checkingFocus = true;

    QPointer<Agents> self(this);
    const Services services = m_services;
    // The time is read here: the clock is lent and may be gone when the job runs.
    Dispatch::async(Dispatch::utility(), [self, services, yourTurn, front = *front, since, titles, t = now()] {
        QList<Session> candidates;
        for (const auto& s : yourTurn)
            if (services.hostAppIDs(s).contains(front))
                candidates.append(s);
        QStringList looking;
        for (const auto& c : candidates) {
            Pane pane = Pane::unknown;
            if (const auto pid = services.processOf(c)) {
                QStringList others = titles;
                if (c.title)
                    others.removeAll(*c.title);
                pane = services.paneOfProcess(*pid, front, c.title, others);
            }
            bool isLooking = pane == Pane::inFront;
            if (pane == Pane::unknown) {
                isLooking = candidates.size() == 1 && since > c.updated
                    && since.msecsTo(t) >= qint64(lookFallbackSeconds * 1000);
            }
            if (isLooking)
                looking.append(c.id);
        }
        Dispatch::mainAsync([self, looking] {
            Agents* agents = self.data();
            if (!agents)
                return;
            agents->m_checkingFocus = false;
            for (const QString& id : looking)
                agents->setAcknowledged(id, agents->now());
            if (!looking.isEmpty())
                agents->merge();
        });
    });
}
