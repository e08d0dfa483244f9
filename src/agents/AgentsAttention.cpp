// Finished turns: the short-lived completion, the user notification, and the
// check whether the user is looking at a finished session's terminal.
#include "agents/Agents.h"

#include "agents/FinishedTurn.h"
#include "agents/SessionMerge.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "settings/Settings.h"

#include <QTimer>

namespace {

// Sessions without a title are skipped, so positions here do not match positions in the session
// list.
QStringList titlesOf(const QList<Agents::Session>& sessions)
{
    QStringList titles;
    for (const auto& s : sessions)
        if (s.title)
            titles.append(*s.title);
    return titles;
}

} // namespace

bool Agents::notificationsOn() const
{
    return m_services.settings->agentNotificationsInEffect();
}

// Decides between announcing a turn and taking it as seen. With no known front application, or one
// that does not host the session, it is announced. Otherwise it is acknowledged first and
// confirmLooking() then checks the pane, undoing that if the user was elsewhere.
void Agents::finishedTurn(const Session& session, std::optional<double> duration)
{
    const auto front = m_services.frontApplication();
    if (!front) {
        announce(session, duration);
        return;
    }
    // The session's host applications need a process read: off the main thread.
    const auto inHost
        = [hosts = m_services.hostAppIDs, session, front = *front] { return hosts(session).contains(front); };
    Dispatch::then(
        tracked(Dispatch::run(Dispatch::utility(), inHost)), this, [this, session, duration](bool shownInHost) {
            if (!shownInHost) {
                announce(session, duration);
                return;
            }
            setAcknowledged(session.id, now());
            merge();
            confirmLooking(session, duration);
        });
}

// Notifies only for a known duration of at least 120 seconds: 119 stays quiet, 120 does not, given
// a closed panel and the switch on. The completion is set in every case.
void Agents::announce(const Session& session, std::optional<double> duration)
{
    const QDateTime t = now();
    if (duration && *duration >= notifyAfterSeconds && !isPanelOpen() && notificationsOn())
        FinishedTurn::notify(*m_services.notifier, FinishedTurn::notice(session, *duration, t));
    setLastCompletion(Completion {session, t});
    if (!m_completionClear) {
        m_completionClear = new QTimer(this);
        m_completionClear->setSingleShot(true);
        connect(m_completionClear, &QTimer::timeout, this, [this] { setLastCompletion(std::nullopt); });
    }
    // Restarting the one timer gives the latest turn its full time. With 6000 ms, a turn at 0 s
    // followed by one at 4 s is cleared at 10 s, not at 6 s.
    m_completionClear->start(m_services.completionShownMs);
}

void Agents::setLastCompletion(std::optional<Completion> completion)
{
    // The date is part of the comparison, so the same session finishing again later still signals.
    if (m_lastCompletion == completion)
        return;
    m_lastCompletion = std::move(completion);
    Q_EMIT attentionChanged();
}

void Agents::confirmLooking(const Session& session, std::optional<double> duration)
{
    // Asked again, since the front application may have changed during the host check. If it is
    // now unknown, the acknowledgement stands.
    const auto front = m_services.frontApplication();
    if (!front)
        return;
    const QStringList titles = titlesOf(m_sessions);
    QList<Session> neighbours;
    for (const auto& s : m_sessions)
        if (s.id != session.id)
            neighbours.append(s);
    // Copied out here because the job runs on another thread while merges go on changing the
    // memory.
    const std::optional<QString> lastPrompted
        = m_memory->lastPrompted ? std::optional(m_memory->lastPrompted->first) : std::nullopt;

    const auto missed = [paneOf = m_services.paneOfSession, hosts = m_services.hostAppIDs, session, neighbours, titles,
                            lastPrompted, front = *front] {
        // In front means seen, elsewhere means missed, and only an unknown pane is left to the
        // guess from the neighbours and the last prompted session.
        const Pane pane = paneOf(session, front, titles);
        if (pane == Pane::inFront)
            return false;
        return pane != Pane::unknown || FinishedTurn::missedWhenUnsure(session, neighbours, front, lastPrompted, hosts);
    };
    Dispatch::then(
        tracked(Dispatch::run(Dispatch::utility(), missed)), this, [this, session, duration](bool wasMissed) {
            if (!wasMissed)
                return;
            // Takes back the acknowledgement made in finishedTurn() and merges before announcing,
            // so that listeners see the updated list when the completion appears.
            m_acknowledged.remove(session.id);
            saveAcknowledgedNow();
            merge();
            announce(session, duration);
        });
}

void Agents::applicationActivated()
{
    // Set before the pass is asked for, because a pass copies this time when it starts.
    m_frontSince = now();
    lookSoon();
}

void Agents::checkWhereYouLook()
{
    QList<Session> yourTurn;
    for (const auto& s : m_sessions)
        if (s.status == Status::yourTurn)
            yourTurn.append(s);
    // Only one pass runs at a time, and with no session on the user's turn none is started.
    if (yourTurn.isEmpty() || m_checkingFocus)
        return;
    const auto front = m_services.frontApplication();
    if (!front)
        return;
    const QDateTime since = m_frontSince;
    const QStringList titles = titlesOf(m_sessions);
    // Raised only after the early returns, since nothing but the job's result lowers it again.
    m_checkingFocus = true;

    const Services services = m_services;
    // What a pass found: the sessions looked at, and whether the front
    // application hosts others that it did not find looked at.
    using Looking = std::pair<QStringList, bool>;
    // The time is read here: the clock is lent and may be gone when the job runs.
    const auto lookingAt = [services, yourTurn, front = *front, since, titles, t = now()] {
        QList<Session> candidates;
        for (const auto& s : yourTurn)
            if (services.hostAppIDs(s).contains(front))
                candidates.append(s);
        QStringList looking;
        for (const auto& c : candidates) {
            Pane pane = Pane::unknown;
            if (const auto pid = services.processOf(c)) {
                // Removes every equal title, not just this session's: from build, docs, build, a
                // session titled build leaves only docs.
                QStringList others = titles;
                if (c.title)
                    others.removeAll(*c.title);
                pane = services.paneOfProcess(*pid, front, c.title, others);
            }
            bool isLooking = pane == Pane::inFront;
            if (pane == Pane::unknown) {
                // The fallback needs a single candidate, a front application that came forward
                // after the session's last update, and 3 seconds since. Updated at 10:00:00 and
                // fronted at 10:00:05, it counts as looked at from 10:00:08 on. With two
                // candidates nothing tells which one is seen, so neither counts.
                isLooking = candidates.size() == 1 && since > c.updated
                    && since.msecsTo(t) >= qint64(lookFallbackSeconds * 1000);
            }
            if (isLooking)
                looking.append(c.id);
        }
        // True when a hosted session was not seen: one looked at out of two candidates gives true,
        // none out of none gives false.
        return Looking {looking, looking.size() < candidates.size()};
    };
    Dispatch::then(tracked(Dispatch::run(Dispatch::utility(), lookingAt)), this, [this](const Looking& result) {
        m_checkingFocus = false;
        const auto& [looking, unseen] = result;
        // All sessions are marked first, so one merge covers them together.
        for (const QString& id : looking)
            setAcknowledged(id, now());
        if (!looking.isEmpty())
            merge();
        // A pass asked for meanwhile runs at once and decides itself about the timer, so the timer
        // is not started here as well.
        if (std::exchange(m_lookWanted, false))
            checkWhereYouLook();
        else if (unseen && m_focusTimer)
            m_focusTimer->start(); // the user may turn to it without any window coming to the front
    });
}
