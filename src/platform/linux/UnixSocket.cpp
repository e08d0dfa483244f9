#include "platform/UnixSocket.h"

#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace UnixSocket {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool fillAddress(const QString& path, sockaddr_un* addr)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty() || encoded.size() >= qsizetype(sizeof(addr->sun_path)))
        return false;
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, encoded.constData(), size_t(encoded.size()));
    return true;
}

// What a non-blocking connection attempt says about a socket file.
enum class Probe { live, stale, gone };

Probe probe(const sockaddr_un& addr)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Probe::live; // cannot tell: leave it alone
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    const int error = errno;
    ::close(fd);
    if (rc == 0 || error == EAGAIN || error == EINPROGRESS)
        return Probe::live; // answered, or its queue is full
    if (error == ENOENT)
        return Probe::gone;
    if (error == ECONNREFUSED)
        return Probe::stale;
    return Probe::live;
}

} // namespace

namespace {

// Why the runtime folder cannot hold ours (empty when it can): another account
// able to write there could put its own socket where the hooks call.
QString runtimeRefusal(const QString& runtime)
{
    if (!QDir::isAbsolutePath(runtime))
        return QStringLiteral("isn't an absolute path");
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(runtime).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QStringLiteral("isn't a folder");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("belongs to another user");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("can be written by other users");
    return {};
}

} // namespace

Expected<QString> privateFolder(const QString& runtimeFolder, const QString& dataHome)
{
    const QString& runtime = runtimeFolder;
    const QString refusal = runtime.isEmpty() ? QStringLiteral("is not set") : runtimeRefusal(runtime);
    if (refusal.isEmpty())
        return makePrivateFolder(runtime + QStringLiteral("/quorbel"));
    QDir().mkpath(dataHome + QStringLiteral("/quorbel"));
    const QString folder = dataHome + QStringLiteral("/quorbel/run");
    // Said once for each folder refused and its stand-in: the hook server and
    // the instance lock both ask.
    const QString notice = runtime.isEmpty()
        ? QStringLiteral("Quorbel: XDG_RUNTIME_DIR is not set; using %1 instead").arg(folder)
        : QStringLiteral("Quorbel: the runtime folder %1 (XDG_RUNTIME_DIR) %2; using %3 instead")
              .arg(runtime, refusal, folder);
    static QMutex lock;
    static QSet<QString> said;
    bool first = false;
    {
        QMutexLocker locked(&lock);
        first = !said.contains(notice);
        said.insert(notice);
    }
    if (first)
        Log::system(notice);
    return makePrivateFolder(folder);
}

Expected<QString> makePrivateFolder(const QString& folder)
{
    const QByteArray encoded = QFile::encodeName(folder);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return Failure {QStringLiteral("Couldn't make %1: %2").arg(folder, errnoText(errno))};
    // Checked through a descriptor of the folder itself, so a link put in its place is never followed.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Failure {QStringLiteral("%1 isn't a folder of its own: %2").arg(folder, errnoText(errno))};
    struct stat st
    {
    };
    const bool owned = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    const bool private_ = owned && ((st.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    if (!private_)
        return Failure {QStringLiteral("%1 belongs to another user or can't be made private").arg(folder)};
    return folder;
}

qsizetype maxPathLength()
{
    return qsizetype(sizeof(sockaddr_un::sun_path)) - 1;
}

Expected<Listener> listen(const QString& path, int backlog)
{
    Listener out;
    sockaddr_un addr {};
    if (!fillAddress(path, &addr))
        return Failure {QStringLiteral("The socket path is too long: %1").arg(path)};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Failure {errnoText(errno)};
    bool bound = false;
    int removeError = 0; // why the last stale socket file stayed
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
            bound = true;
            break;
        }
        const int bindError = errno;
        struct stat st
        {
        };
        // Only a socket file that nobody answers on is ours to replace.
        if (bindError == EADDRINUSE && ::lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode)) {
            const Probe p = probe(addr);
            if (p == Probe::stale)
                removeError = ::unlink(addr.sun_path) == 0 ? 0 : errno;
            if (p != Probe::live)
                continue;
            ::close(fd);
            return Failure {
                QStringLiteral("%1 is in use: a running program answers there (another Quorbel may be running)")
                    .arg(path)};
        }
        ::close(fd);
        return Failure {bindError == EADDRINUSE
                ? QStringLiteral("%1 is taken by something that is not a socket").arg(path)
                : errnoText(bindError)};
    }
    // Still a socket file nobody answers on: listening now would listen nowhere.
    if (!bound) {
        ::close(fd);
        return Failure {removeError != 0
                ? QStringLiteral("%1 is left from a run that ended and can't be removed: %2")
                      .arg(path, errnoText(removeError))
                : QStringLiteral("%1 is made again each time it is removed, by another program").arg(path)};
    }
    // The folder already keeps others out; the socket itself says the same.
    ::chmod(addr.sun_path, 0600);
    // Connections inherit it: every piece of data then arrives with its sender's credentials.
    const int on = 1;
    struct stat st
    {
    };
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0 || ::lstat(addr.sun_path, &st) != 0
        || ::listen(fd, backlog) != 0) {
        const Failure failure {errnoText(errno)};
        ::close(fd);
        return failure;
    }
    out.fd = fd;
    out.device = quint64(st.st_dev);
    out.inode = quint64(st.st_ino);
    out.watchFd = watchFolder(QFileInfo(path).absolutePath());
    return out;
}

void close(const QString& path, Listener& listener)
{
    if (listener.watchFd >= 0)
        ::close(listener.watchFd);
    listener.watchFd = -1;
    if (listener.fd < 0)
        return;
    ::close(listener.fd);
    listener.fd = -1;
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::lstat(encoded.constData(), &st) == 0 && quint64(st.st_dev) == listener.device
        && quint64(st.st_ino) == listener.inode)
        ::unlink(encoded.constData());
}

bool stillInPlace(const QString& path, const Listener& listener)
{
    if (listener.watchFd >= 0)
        drainWatch(listener.watchFd);
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && quint64(st.st_dev) == listener.device
        && quint64(st.st_ino) == listener.inode;
}

int accept(int listenFd)
{
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 && (errno == EINTR || errno == ECONNABORTED))
            continue;
        return fd;
    }
}

namespace {

// One recvmsg(2) whose bytes are returned only when a process of this user sent them.
ssize_t receiveChecked(int fd, char* buffer, size_t size, bool* foreign, int flags)
{
    // The kernel attaches the sender's credentials to every piece of data and
    // never joins pieces of two senders in one read, so this checks whoever
    // wrote the bytes (also after the connection was handed to another process),
    // without a call of its own.
    iovec io {buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | flags);
    if (n <= 0)
        return n;
    static const uid_t self = ::geteuid();
    bool ours = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred sender {};
            std::memcpy(&sender, CMSG_DATA(c), sizeof(sender));
            ours = sender.uid == self;
        }
    }
    if (!ours) {
        *foreign = true;
        errno = EPERM;
        return -1;
    }
    return n;
}

} // namespace

ssize_t receive(int fd, char* buffer, size_t size, bool* foreign, int waitMs)
{
    // A caller's bytes are usually there by the time its connection is taken:
    // the time-out a wait needs costs a call of its own, so it is set only when
    // they are not.
    const ssize_t n = receiveChecked(fd, buffer, size, foreign, MSG_DONTWAIT);
    if (waitMs <= 0 || n >= 0 || *foreign || (errno != EAGAIN && errno != EWOULDBLOCK))
        return n;
    // Waiting in the read itself: a caller that connected a moment before it
    // wrote is answered much sooner than after a poll for its bytes.
    const timeval limit {waitMs / 1000, (waitMs % 1000) * 1000};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0) {
        errno = EAGAIN;
        return -1;
    }
    return receiveChecked(fd, buffer, size, foreign, 0);
}

bool isFromThisUser(int fd)
{
    ucred peer {};
    socklen_t size = sizeof(peer);
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof(peer)
        && peer.uid == ::geteuid();
}

int connect(const QString& path)
{
    sockaddr_un addr {};
    if (!fillAddress(path, &addr))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace UnixSocket
