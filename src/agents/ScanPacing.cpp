#include "agents/ScanPacing.h"

#include "agents/SessionMerge.h"
#include "platform/FileWatcher.h"
#include "platform/ProcessExitWatch.h"
#include "sessions/ClaudeProfiles.h"

#include <QTimer>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// Changes are gathered this long before they bring a scan.
constexpr int kWatchLatencyMs = 200;

} // namespace

ScanPacing::ScanPacing(
    int intervalMs, int gapMs, QString home, std::function<void()> scan, std::function<void()> merge, QObject* parent)
    : QObject(parent)
    , m_home(std::move(home))
    , m_scan(std::move(scan))
    , m_merge(std::move(merge))
    , m_gapMs(gapMs)
    , m_timer(new QTimer(this))
    , m_soon(new QTimer(this))
    , m_expiry(new QTimer(this))
{
    m_timer->setInterval(intervalMs);
    connect(m_timer, &QTimer::timeout, this, [this] { m_scan(); });
    m_soon->setSingleShot(true);
    connect(m_soon, &QTimer::timeout, this, [this] { m_scan(); });
    m_expiry->setSingleShot(true);
    m_expiry->setTimerType(Qt::VeryCoarseTimer);
    connect(m_expiry, &QTimer::timeout, this, [this] { m_merge(); });
}

// The watcher stops before the rest goes: no batch reaches a pacing that is gone.
ScanPacing::~ScanPacing()
{
    m_watch.reset();
}

bool ScanPacing::onTimer() const
{
    return m_timer->isActive();
}

void ScanPacing::scanStarted()
{
    m_sinceScan.start();
}

void ScanPacing::scanned(bool listsSessions, const QStringList& folders, const SessionFolders::Watch& listed)
{
    // Events while every change shows as one: a new profile, a new
    // live-session file or Codex's database changing; a listed session's file
    // or transcript changing, or its process ending.
    bool onEvents = !listsSessions || listed.complete;
    if (onEvents && listsSessions) {
        if (!m_exits) {
            m_exits = new ProcessExitWatch(this);
            connect(m_exits, &ProcessExitWatch::exited, this, [this] { scanSoon(); });
        }
        onEvents = m_exits->watch(listed.processes);
    } else if (m_exits) {
        m_exits->watch({});
    }
    if (onEvents)
        m_timer->stop();
    else if (!m_timer->isActive())
        m_timer->start();
    armExpiry();
    QStringList watch;
    if (onEvents) {
        watch = folders;
        for (const QString& folder : listed.folders)
            if (!watch.contains(folder))
                watch << folder;
    }
    watchFolders(watch);
}

void ScanPacing::watchFolders(const QStringList& folders)
{
    if (folders == m_watchedFolders)
        return;
    if (!m_watch) {
        const QString home = m_home;
        // A folder that cannot be watched is looked at as often as the timer would scan.
        m_watch = std::make_unique<FileWatcher>(QStringLiteral("the session folders"), kWatchLatencyMs,
            m_timer->interval(), [this, home](const QList<FileWatcher::Change>& batch) {
                if (std::none_of(batch.begin(), batch.end(), [&](const FileWatcher::Change& change) {
                        return SessionFolders::tellsOfSessions(change, home);
                    }))
                    return;
                QStringList gone;
                for (const FileWatcher::Change& change : batch)
                    if (change.kinds.testFlag(FileWatcher::Kind::folder)
                        && change.kinds & (FileWatcher::Kind::removed | FileWatcher::Kind::movedOut))
                        gone << change.path;
                QMetaObject::invokeMethod(
                    this,
                    [this, gone] {
                        // A watched folder that went away took its watch with it:
                        // one made again in its place is watched anew after the next scan.
                        if (std::any_of(gone.begin(), gone.end(),
                                [&](const QString& f) { return m_watchedFolders.contains(f); }))
                            m_watchedFolders.clear();
                        scanSoon();
                    },
                    Qt::QueuedConnection);
            });
    }
    const bool added
        = std::any_of(folders.begin(), folders.end(), [&](const QString& f) { return !m_watchedFolders.contains(f); });
    m_watchedFolders = folders;
    m_watch->watch(folders, false);
    if (added) {
        // What changed in a new folder before its watch was in place is found by one more scan.
        m_watch->sync();
        scanSoon();
    }
}

void ScanPacing::scanSoon()
{
    if (onTimer())
        return;
    const qint64 since = m_sinceScan.isValid() ? m_sinceScan.elapsed() : m_gapMs;
    if (since >= m_gapMs) {
        m_soon->stop();
        m_scan();
    } else if (!m_soon->isActive()) {
        m_soon->start(int(m_gapMs - since));
    }
}

void ScanPacing::merged(const QList<AgentSession>& sessions, const QDateTime& now)
{
    // A turn stays the user's for an hour after the session last changed.
    std::optional<QDateTime> first;
    for (const AgentSession& s : sessions)
        if (s.status == AgentSession::Status::yourTurn && (!first || s.updated < *first))
            first = s.updated;
    m_turnEnds = first
        ? QDeadlineTimer::current() + (now.msecsTo(*first) + qint64(SessionMerge::yourTurnSeconds * 1000))
        : QDeadlineTimer(QDeadlineTimer::Forever);
    armExpiry();
}

void ScanPacing::armExpiry()
{
    // The timer's scans merge often enough.
    if (m_turnEnds.isForever() || onTimer()) {
        m_expiry->stop();
        return;
    }
    const qint64 ms = m_turnEnds.deadline() - QDeadlineTimer::current().deadline();
    // A little past the hour, so that the merge finds it passed.
    m_expiry->start(int(std::clamp<qint64>(ms + 1000, 0, std::numeric_limits<int>::max())));
}
