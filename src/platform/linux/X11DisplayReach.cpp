// Whether the X server a display name points at answers, and if not, whether
// anything listens there at all: the difference between a display that is gone
// and one that wants an authorization this process does not have.
#include "platform/DesktopSession.h"

#include <QByteArray>

#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace DesktopSession {
namespace {

constexpr int kTcpWaitMs = 3000;

// A local server's socket: the abstract name first, then the file, as xcb tries them.
bool unixListens(const QByteArray& path)
{
    for (const bool abstract : {true, false}) {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const qsizetype offset = abstract ? 1 : 0;
        if (path.size() + offset >= qsizetype(sizeof address.sun_path))
            continue;
        std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
        const auto length
            = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(offset + path.size()) + (abstract ? 0 : 1));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
        ::close(fd);
        if (ok)
            return true;
    }
    return false;
}

// A server over TCP (an SSH connection's forwarding): port 6000 + the display's number.
bool tcpListens(const QByteArray& host, int number)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.constData(), QByteArray::number(6000 + number).constData(), &hints, &found) != 0)
        return false;
    bool listens = false;
    for (addrinfo* a = found; a && !listens; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            listens = true;
        } else if (errno == EINPROGRESS) {
            pollfd p {fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            listens = ::poll(&p, 1, kTcpWaitMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0
                && error == 0;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return listens;
}

bool somethingListens(const QByteArray& host, int number)
{
    if (host.startsWith('/'))
        return unixListens(host);
    if (host.isEmpty() || host == "unix")
        return unixListens("/tmp/.X11-unix/X" + QByteArray::number(number));
    return tcpListens(host, number);
}

} // namespace

DisplayReach reachDisplay(const QByteArray& display)
{
    char* host = nullptr;
    int number = 0;
    int screen = 0;
    if (display.isEmpty() || !xcb_parse_display(display.constData(), &host, &number, &screen))
        return DisplayReach::badName;
    const QByteArray hostName(host ? host : "");
    std::free(host);
    xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
    const int error = xcb_connection_has_error(c);
    xcb_disconnect(c);
    if (error == 0)
        return DisplayReach::reached;
    if (error == XCB_CONN_CLOSED_PARSE_ERR || error == XCB_CONN_CLOSED_INVALID_SCREEN)
        return DisplayReach::badName;
    return somethingListens(hostName, number) ? DisplayReach::refused : DisplayReach::noServer;
}

} // namespace DesktopSession
