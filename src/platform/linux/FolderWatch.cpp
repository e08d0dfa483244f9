// The folder watch of the Unix sockets, with inotify.
#include "platform/UnixSocket.h"

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

namespace UnixSocket {

// Gives back an inotify descriptor that the caller has to close, or -1. IN_ONLYDIR makes the watch
// fail when the path is not a directory.
int watchFolder(const QString& folder)
{
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::inotify_add_watch(fd, QFile::encodeName(folder).constData(),
            IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR)
        < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void drainWatch(int fd)
{
    // The descriptor is non-blocking, so read() returns -1 once the queue is empty and the loop
    // ends; the events themselves are dropped.
    alignas(inotify_event) char events[4096];
    while (::read(fd, events, sizeof(events)) > 0) { }
}

} // namespace UnixSocket
