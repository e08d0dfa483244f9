/*
 * Keeps a Unix socket listening at a fixed path and registered in the epoll loop. The owner calls
 * accept() when the listener is ready and lost() when the socket is gone or the wait failed.
 * Retries, accept pauses and looks at an unwatched socket are plain deadlines, not timers: the
 * owner has to bound its wait by nextDue() and call catchUp() afterwards. Only the listening flag
 * is atomic, so the rest belongs to one thread at a time.
 */
#include "platform/linux/SocketListener.h"

#include "platform/Log.h"
#include "platform/linux/EpollLoop.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/stat.h>

SocketListener::SocketListener(Config config, EpollLoop& loop, Reports reports)
    : m_config(std::move(config))
    , m_loop(loop)
    , m_reports(std::move(reports))
{
}

SocketListener::~SocketListener()
{
    UnixSocket::close(m_config.socketPath, m_listener);
}

Expected<void> SocketListener::listen()
{
    const QString folder = QFileInfo(m_config.socketPath).absolutePath();
    struct stat st
    {
    };
    // Only a missing folder is made here. lstat doesn't follow links, so even a dangling link
    // counts as present and is left alone.
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 && errno == ENOENT)
        if (const auto made = UnixSocket::makePrivateFolder(folder); !made)
            return made.error();
    m_reports.prepare();
    auto listener = UnixSocket::listen(m_config.socketPath, m_config.backlog);
    m_listener = listener ? *listener : UnixSocket::Listener {};
    std::optional<Failure> failure;
    if (!listener) {
        failure = listener.error();
    } else if (!m_loop.add(m_listener.fd, kListenerTag, EPOLLIN)) {
        // The error text is taken before the close below, which may change errno.
        failure = Failure {QString::fromLocal8Bit(std::strerror(errno))};
        UnixSocket::close(m_config.socketPath, m_listener);
    }
    m_accepting = m_listener.fd >= 0;
    if (m_listener.watchFd >= 0)
        m_loop.add(m_listener.watchFd, kWatchTag, EPOLLIN);
    else if (m_listener.fd >= 0)
        m_lookAt = Clock::now() + std::chrono::milliseconds(kUnwatchedLookMs);
    m_listening.store(m_listener.fd >= 0);
    if (failure)
        return *failure;
    return {};
}

bool SocketListener::stillInPlace() const
{
    return UnixSocket::stillInPlace(m_config.socketPath, m_listener);
}

void SocketListener::lost(const QString& what, bool retryNow)
{
    UnixSocket::close(m_config.socketPath, m_listener);
    m_listening.store(false);
    // Without retryNow an empty Failure stands for a failed attempt, so the code below just sets
    // the retry time. That suits a failed wait, where a new socket could not be waited on either.
    const Expected<void> listened = retryNow ? listen() : Expected<void> {Failure {}};
    if (listened) {
        ++m_relistened;
        // Nothing failed that the user must see: calls reach the new socket as they did the old one.
        Log::system(
            logPrefix() + QStringLiteral("%1, so it was made again; listening on %2").arg(what, m_config.socketPath));
        return;
    }
    m_retryAt = Clock::now() + std::chrono::milliseconds(m_config.retryMs);
    // The owner hears of an outage once; a further loss only moves the retry time until
    // listenAgain() clears the flag.
    if (m_down)
        return;
    m_down = true;
    const QString message
        = retryNow ? QStringLiteral("%1, and it can't listen again: %2").arg(what, listened.error().message) : what;
    Log::system(QStringLiteral("Quorbel %1 failed: %2").arg(m_config.logName, message));
    m_reports.down(message);
}

void SocketListener::listenAgain()
{
    // A failed retry stays quiet, since lost() has already reported the outage, and is tried again
    // after another retryMs.
    if (!listen()) {
        m_retryAt = Clock::now() + std::chrono::milliseconds(m_config.retryMs);
        return;
    }
    ++m_relistened;
    if (!m_down)
        return;
    m_down = false;
    Log::system(logPrefix() + QStringLiteral("listening again on ") + m_config.socketPath);
    m_reports.back();
}

int SocketListener::accept()
{
    const int fd = UnixSocket::accept(m_listener.fd);
    if (fd >= 0) {
        m_starved = false;
        return fd;
    }
    // Saved at once, as the logging below may change errno.
    const int error = errno;
    // Nobody waiting is no failure: pausing here would hold up the next caller for nothing.
    if (error == EAGAIN || error == EWOULDBLOCK)
        return fd;
    // Out of descriptors or memory: the caller waits in the queue meanwhile.
    if (!m_starved) {
        m_starved = true;
        Log::system(logPrefix()
            + QStringLiteral("no call can be taken now (%1); trying again every %2 ms")
                  .arg(QString::fromLocal8Bit(std::strerror(error)))
                  .arg(kAcceptPauseMs));
    }
    m_acceptPause = Clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
    // With an empty event mask the listener stays registered but no longer wakes the loop for
    // waiting callers. If the change fails, m_accepting stays true, as the listener is still being
    // watched.
    m_accepting = !m_loop.change(m_listener.fd, kListenerTag, 0);
    return fd;
}

void SocketListener::catchUp(Clock::time_point now)
{
    if (m_listener.fd >= 0 && !m_accepting && now >= m_acceptPause)
        m_accepting = m_loop.change(m_listener.fd, kListenerTag, EPOLLIN);
    // This comes before the look below: a socket made anew without a watch gets a fresh m_lookAt,
    // so it is not looked at until kUnwatchedLookMs later.
    if (m_listener.fd < 0 && now >= m_retryAt)
        listenAgain();
    if (m_listener.fd >= 0 && m_listener.watchFd < 0 && now >= m_lookAt) {
        m_lookAt = now + std::chrono::milliseconds(kUnwatchedLookMs);
        if (!stillInPlace())
            lost(QStringLiteral("its socket was removed"));
    }
}

SocketListener::Clock::time_point SocketListener::nextDue(Clock::time_point now) const
{
    // A pause already over counts as none; otherwise its old time would make every wait return at
    // once. The other two times may lie in the past, which means due now. With a pause ending in
    // 40 ms and a look due in 1500 ms, the result is the pause's end.
    auto due = m_acceptPause > now ? m_acceptPause : Clock::time_point::max();
    if (m_listener.fd < 0)
        due = std::min(due, m_retryAt);
    else if (m_listener.watchFd < 0)
        due = std::min(due, m_lookAt);
    return due;
}

QString SocketListener::logPrefix() const
{
    return QStringLiteral("Quorbel %1: ").arg(m_config.logName);
}
