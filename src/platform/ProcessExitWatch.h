#pragma once

#include <QHash>
#include <QList>
#include <QObject>

class QSocketNotifier;

// Tells when watched processes end: any process the user may see, not only
// the application's children, each pinned as it is watched so that a recycled
// process id never stands for it. Nothing is read while they run. Main thread.
class ProcessExitWatch final : public QObject
{
    Q_OBJECT
public:
    explicit ProcessExitWatch(QObject* parent = nullptr);
    ~ProcessExitWatch() override;

    // Watches these processes in place of the ones before. False where the
    // system cannot watch a process it did not start (then none is watched).
    // A process already gone when asked ends on a later turn.
    bool watch(const QList<qint32>& pids);

Q_SIGNALS:
    void exited(qint32 pid);

private:
    struct Watch
    {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
    };

    void forget(qint32 pid);

    QHash<qint32, Watch> m_watches;
};
