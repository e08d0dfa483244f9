// When the registry scans and checks: on events (file-system changes,
// processes ending, sessions that become the user's turn, applications coming
// to the front) where those show every change, on timers only where they
// would not, so an idle machine costs nothing.
#include "agents/Agents.h"

#include "agents/ScanPacing.h"

#include <QTimer>

bool Agents::scansOnTimer() const
{
    return m_pacing && m_pacing->onTimer();
}

bool Agents::looksOnTimer() const
{
    return m_focusTimer && m_focusTimer->isActive();
}

void Agents::watchWhereYouLook()
{
    if (!m_services.startTimers)
        return;
    m_focusTimer = new QTimer(this);
    m_focusTimer->setSingleShot(true);
    m_focusTimer->setInterval(m_services.lookEveryMs > 0 ? m_services.lookEveryMs : focusIntervalMs);
    connect(m_focusTimer, &QTimer::timeout, this, &Agents::lookSoon);
    connect(this, &Agents::sessionsChanged, this, &Agents::lookAtNewTurns);
    lookAtNewTurns();
}

void Agents::lookAtNewTurns()
{
    QSet<QString> yourTurn;
    for (const Session& s : m_sessions)
        if (s.status == Status::yourTurn)
            yourTurn.insert(s.id);
    const bool added = !(yourTurn - m_yourTurn).isEmpty();
    m_yourTurn = std::move(yourTurn);
    if (m_yourTurn.isEmpty() && m_focusTimer)
        m_focusTimer->stop();
    if (added)
        lookSoon();
}

void Agents::lookSoon()
{
    // A pass under way may have read the state from before the change.
    if (m_checkingFocus)
        m_lookWanted = true;
    else
        checkWhereYouLook();
}
