#pragma once

#include "platform/Expected.h"

#include <QString>

#include <optional>

#include <sys/types.h>

// Unix-domain stream sockets for talking to programs of the same user (the hook
// commands). The socket lives in a folder only the user can enter, and every
// piece of data received is checked to come from a process of the user.
namespace UnixSocket {

// The private folder of this login session: "quorbel" in the runtime folder
// ($XDG_RUNTIME_DIR, as the program was started with), else "quorbel/run" in
// the data folder `dataHome`, which the log says once. A runtime folder that is
// not the user's own, or that other users can write into, is not used: another
// account could make the socket there first. The failure says why it cannot
// be had.
Expected<QString> privateFolder(const QString& runtimeFolder, const QString& dataHome);

// `folder`, made with mode 0700 when missing; an existing one must be a real
// folder (not a link) owned by the user, and is set back to 0700.
Expected<QString> makePrivateFolder(const QString& folder);

// The longest socket path the system takes.
qsizetype maxPathLength();

struct Listener
{
    int fd = -1; // -1: not listening
    // The socket file made for it, so that only that file is ever removed.
    quint64 device = 0;
    quint64 inode = 0;
    // Readable when something in the socket's folder was removed or renamed
    // (then ask stillInPlace); -1 when it cannot be watched.
    int watchFd = -1;
};

// A non-blocking, close-on-exec listening socket at `path`, whose connections
// carry their sender's credentials (see receive). A socket file left by a run
// that ended is replaced; one that a live program answers on is not (the error
// names the path and that another Quorbel may be running).
Expected<Listener> listen(const QString& path, int backlog);

// Closes the listener and removes its socket file if that is still the one it made.
void close(const QString& path, Listener& listener);

// After watchFd became readable: takes in what it reported, and tells whether
// the socket file at `path` is still the one made for the listener.
bool stillInPlace(const QString& path, const Listener& listener);

// Accepts one waiting connection, close-on-exec. -1 when none is waiting, or
// on an error (errno tells which). The connection is in blocking mode: every
// call on it says whether it may wait (receive's waitMs, MSG_DONTWAIT).
int accept(int listenFd);

// Reads what a connection of the listener received, as read(2) does: at once
// (-1 with EAGAIN when nothing is there), or waiting up to `waitMs` for the
// first bytes. Data sent by a process of another user is not returned:
// `foreign` is set and the connection is to be closed.
ssize_t receive(int fd, char* buffer, size_t size, bool* foreign, int waitMs = 0);

// A non-blocking descriptor that becomes readable when an entry of `folder` is
// removed or renamed, or the folder itself; -1 when it cannot be watched.
int watchFolder(const QString& folder);
// Takes in what such a descriptor reported.
void drainWatch(int fd);

// Whether the process at the other end of a connected socket runs as this
// user (its credentials when it connected).
bool isFromThisUser(int fd);

// Connects to `path` (blocking); -1 on failure.
int connect(const QString& path);

} // namespace UnixSocket
