#pragma once

#include "agents/SessionFolders.h"
#include "sessions/AgentSession.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class FileWatcher;
class ProcessExitWatch;
class QTimer;

// When the session registry scans: on file events and processes ending while
// those show every change to what it lists, on a timer of `intervalMs` while
// they would not (a listed session whose changes go unseen), and never sooner
// than `gapMs` after the scan before; and a merge when the first turn that is
// the user's turns idle by age, which nothing on disk shows. Main thread.
class ScanPacing final : public QObject
{
    Q_OBJECT
public:
    ScanPacing(int intervalMs, int gapMs, QString home, std::function<void()> scan, std::function<void()> merge,
        QObject* parent = nullptr);
    ~ScanPacing() override;

    // A scan begins now.
    void scanStarted();
    // A scan's result is in: whether it lists sessions, the folders whose
    // changes may bring one, and what tells of changes to those listed.
    void scanned(bool listsSessions, const QStringList& folders, const SessionFolders::Watch& listed);
    // A merge published these sessions at `now`.
    void merged(const QList<AgentSession>& sessions, const QDateTime& now);
    // Something changed: a scan now, or once the gap since the last one has
    // passed; nothing while the timer brings the scans.
    void scanSoon();

    // Whether the timer scans (else events bring the scans).
    bool onTimer() const;

private:
    void watchFolders(const QStringList& folders);
    void armExpiry();

    QString m_home;
    std::function<void()> m_scan;
    std::function<void()> m_merge;
    int m_gapMs;
    QTimer* m_timer;
    QTimer* m_soon;
    QTimer* m_expiry;
    QElapsedTimer m_sinceScan;
    // When the first turn that is the user's turns idle by age, as of the last
    // merge, on the monotonic clock; forever while none is.
    QDeadlineTimer m_turnEnds {QDeadlineTimer::Forever};
    ProcessExitWatch* m_exits = nullptr;
    std::unique_ptr<FileWatcher> m_watch;
    QStringList m_watchedFolders;
};
