// When the registry scans and checks: on timers only while there is something
// to follow, on file-system events otherwise, so an idle machine costs nothing.
#include "agents/Agents.h"

#include "agents/SessionFolders.h"
#include "platform/FileWatcher.h"
#include "sessions/ClaudeProfiles.h"

#include <QTimer>

#include <algorithm>

namespace {

// Changes are gathered this long before they bring a scan.
constexpr int kWatchLatencyMs = 200;

} // namespace

bool Agents::scansOnTimer() const
{
    return m_timer && m_timer->isActive();
}

bool Agents::looksOnTimer() const
{
    return m_focusTimer && m_focusTimer->isActive();
}

void Agents::paceScans(const QStringList& folders)
{
    if (!m_timer)
        return;
    // Sessions listed: the scan repeats, as their state moves on its own (a
    // process that ends, a Codex thread that ages). None: a new profile, a new
    // live-session file or Codex's database changing brings the next scan.
    const bool live = !m_scanned.sessions.isEmpty();
    if (live && !m_timer->isActive())
        m_timer->start();
    else if (!live)
        m_timer->stop();
    const QStringList watch = live ? QStringList() : folders;
    if (watch == m_watchedFolders)
        return;
    if (!m_sessionWatch) {
        // The watcher is ours and stops before we go: no batch reaches a registry that is gone.
        const QString home = ClaudeHooks::home();
        m_sessionWatch
            = std::make_unique<FileWatcher>(kWatchLatencyMs, [this, home](const QList<FileWatcher::Change>& batch) {
                  if (std::none_of(batch.begin(), batch.end(), [&](const FileWatcher::Change& change) {
                          return SessionFolders::bringsSessions(change.path, home);
                      }))
                      return;
                  QMetaObject::invokeMethod(
                      this,
                      [this] {
                          if (!scansOnTimer())
                              refresh();
                      },
                      Qt::QueuedConnection);
              });
    }
    const bool added
        = std::any_of(watch.begin(), watch.end(), [&](const QString& f) { return !m_watchedFolders.contains(f); });
    m_watchedFolders = watch;
    m_sessionWatch->watch(watch, false);
    if (added) {
        // What appeared in a new folder before its watch was in place is found by one more scan.
        m_sessionWatch->sync();
        refresh();
    }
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
