/*
 * Turns inotify events on one folder into signals. The descriptor and its watch are set up before
 * the object is constructed, so a failure yields no object; from then on the object owns the
 * descriptor. Its notifier calls readEvents() from the event loop, which reads until the queue is
 * empty.
 */
#include "platform/FolderWatch.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>

#include <sys/inotify.h>
#include <unistd.h>

std::unique_ptr<FolderWatch> FolderWatch::open(const QString& folder, QObject* parent)
{
    // Non-blocking, or the last read in readEvents() would hang the thread.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return nullptr;
    const QByteArray path = QFile::encodeName(folder);
    // IN_ONLYDIR: a file in place of the folder is refused; IN_DONT_FOLLOW keeps
    // a link in place of the folder from redirecting the watch.
    if (inotify_add_watch(fd, path.constData(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FolderWatch>(new FolderWatch(folder, fd, parent));
}

FolderWatch::FolderWatch(QString folder, int fd, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_fd(fd)
{
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &FolderWatch::readEvents);
}

FolderWatch::~FolderWatch()
{
    // The notifier goes first, so it never watches a closed descriptor.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void FolderWatch::readEvents()
{
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // `len` includes the name's padding: a 16-byte header with `len` 16 puts the next
            // record 32 bytes on.
            at += ssize_t(sizeof(inotify_event) + event->len);
            // Tested before the name, since an overflow event has none and would be skipped below.
            if (event->mask & IN_Q_OVERFLOW) {
                Q_EMIT overflowed();
                continue;
            }
            if ((event->mask & IN_ISDIR) || event->len == 0)
                continue;
            Q_EMIT completed(QFile::decodeName(event->name));
        }
    }
}
