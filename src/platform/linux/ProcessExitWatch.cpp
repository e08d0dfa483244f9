#include "platform/ProcessExitWatch.h"

#include <QSet>
#include <QSocketNotifier>

#include <cerrno>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A descriptor that becomes readable when the process ends; -1 with errno set.
int openProcess(qint32 pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

ProcessExitWatch::ProcessExitWatch(QObject* parent)
    : QObject(parent)
{
}

ProcessExitWatch::~ProcessExitWatch()
{
    for (const qint32 pid : m_watches.keys())
        forget(pid);
}

bool ProcessExitWatch::watch(const QList<qint32>& pids)
{
    const QSet<qint32> wanted(pids.begin(), pids.end());
    for (const qint32 pid : m_watches.keys())
        if (!wanted.contains(pid))
            forget(pid);
    for (const qint32 pid : wanted) {
        if (m_watches.contains(pid))
            continue;
        const int fd = pid > 0 ? openProcess(pid) : -1;
        if (fd < 0) {
            if (pid > 0 && errno == ESRCH) {
                // Gone already: said on a later turn, like any other end.
                QMetaObject::invokeMethod(
                    this, [this, pid] { Q_EMIT exited(pid); }, Qt::QueuedConnection);
                continue;
            }
            // No pidfd here (an old kernel, a sandbox that forbids it): nothing is watched.
            for (const qint32 other : m_watches.keys())
                forget(other);
            return false;
        }
        auto* notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, pid] {
            forget(pid);
            Q_EMIT exited(pid);
        });
        m_watches.insert(pid, Watch {fd, notifier});
    }
    return true;
}

void ProcessExitWatch::forget(qint32 pid)
{
    const Watch w = m_watches.take(pid);
    if (w.notifier) {
        // May run inside the notifier's own signal.
        w.notifier->setEnabled(false);
        w.notifier->deleteLater();
    }
    if (w.fd >= 0)
        ::close(w.fd);
}
