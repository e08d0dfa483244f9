/*
 * Keeps the hook server's listening socket open and registered with the event loop. listen() makes
 * the socket, lost() drops it and tries again at once or later, and catchUp() does whatever retry
 * or end of an accept pause has come due. nextDue() gives the loop the time by which catchUp()
 * must run. m_down spans one outage, so its failure and its recovery are each reported once.
 */
#include "agents/HookListener.h"

#include "agents/HookLoop.h"
#include "agents/HookToken.h"
#include "agents/Logging.h"
#include "platform/Log.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/stat.h>

HookListener::HookListener(Config config, HookLoop& loop, Reports reports)
    : m_config(std::move(config))
    , m_loop(loop)
    , m_reports(std::move(reports))
{
}

HookListener::~HookListener()
{
    UnixSocket::close(m_config.socketPath, m_listener);
}

bool HookListener::listen(QString* error)
{
    const QString folder = QFileInfo(m_config.socketPath).absolutePath();
    struct stat st
    {
    };
    // Only a missing folder is created. lstat() doesn't follow links, so even a dangling link
    // counts as present and is left as it is.
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 && errno == ENOENT
        && !UnixSocket::makePrivateFolder(folder, error))
        return false;
    if (!m_config.tokenFile.isEmpty() && !HookToken::writeHeaderFile(m_config.tokenFile, m_config.token))
        qCWarning(lcHooks) << "couldn't write the hook token file" << m_config.tokenFile;
    m_listener = UnixSocket::listen(m_config.socketPath, m_config.backlog, error);
    // The error text is taken before the socket is closed, because closing may change errno.
    if (m_listener.fd >= 0 && !m_loop.add(m_listener.fd, kListenerTag, EPOLLIN)) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        UnixSocket::close(m_config.socketPath, m_listener);
    }
    // Mirrors whether the loop watches the listener for new connections; accept() and catchUp()
    // keep it in step.
    m_accepting = m_listener.fd >= 0;
    if (m_listener.watchFd >= 0)
        m_loop.add(m_listener.watchFd, kWatchTag, EPOLLIN);
    m_config.listening->store(m_listener.fd >= 0);
    return m_listener.fd >= 0;
}

bool HookListener::stillInPlace() const
{
    return UnixSocket::stillInPlace(m_config.socketPath, m_listener);
}

void HookListener::lost(const QString& what, bool retryNow)
{
    // listen() overwrites m_listener, so the old descriptors must be released first.
    UnixSocket::close(m_config.socketPath, m_listener);
    m_config.listening->store(false);
    QString error;
    if (retryNow && listen(&error)) {
        ++m_relistened;
        // Nothing failed that the user must see: calls reach the new socket as they did the old one.
        Log::system(QStringLiteral("Quorbel hook server: %1, so it was made again; listening on %2")
                        .arg(what, m_config.socketPath));
        return;
    }
    m_retryAt = Clock::now() + std::chrono::milliseconds(m_config.retryMs);
    // Later failures in the same outage only move the retry time.
    if (m_down)
        return;
    m_down = true;
    const QString message = retryNow ? QStringLiteral("%1, and it can't listen again: %2").arg(what, error) : what;
    Log::system(QStringLiteral("Quorbel hook server failed: ") + message);
    m_reports.down(message);
}

void HookListener::listenAgain()
{
    QString error;
    // A failed retry stays quiet, as lost() has already reported the outage.
    if (!listen(&error)) {
        m_retryAt = Clock::now() + std::chrono::milliseconds(m_config.retryMs);
        return;
    }
    ++m_relistened;
    if (!m_down)
        return;
    m_down = false;
    Log::system(QStringLiteral("Quorbel hook server: listening again on ") + m_config.socketPath);
    m_reports.back();
}

int HookListener::accept()
{
    const int fd = UnixSocket::accept(m_listener.fd);
    if (fd >= 0) {
        // A success ends the shortage, so the next one is logged again.
        m_starved = false;
        return fd;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return fd;
    // Out of descriptors or memory: the caller waits in the queue meanwhile.
    if (!m_starved) {
        m_starved = true;
        Log::system(QStringLiteral("Quorbel hook server: no call can be taken now (%1); trying again every %2 ms")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)))
                        .arg(kAcceptPauseMs));
    }
    m_acceptPause = Clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
    // The waiting connection keeps the listener readable, so the loop would wake over and over
    // without taking it. Watching for nothing stops that until the pause ends; if the change
    // fails, m_accepting stays true.
    m_accepting = !m_loop.change(m_listener.fd, kListenerTag, 0);
    return fd;
}

void HookListener::catchUp(Clock::time_point now)
{
    // If the change fails, m_accepting stays false and the next call tries again.
    if (m_listener.fd >= 0 && !m_accepting && now >= m_acceptPause)
        m_accepting = m_loop.change(m_listener.fd, kListenerTag, EPOLLIN);
    if (m_listener.fd < 0 && now >= m_retryAt)
        listenAgain();
}

HookListener::Clock::time_point HookListener::nextDue(Clock::time_point now) const
{
    // A pause that is over no longer counts; with a live listener and no pause the result is
    // max(), meaning nothing is due.
    auto due = m_acceptPause > now ? m_acceptPause : Clock::time_point::max();
    if (m_listener.fd < 0)
        due = std::min(due, m_retryAt);
    return due;
}
