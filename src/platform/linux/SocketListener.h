#pragma once

#include "platform/UnixSocket.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>

class EpollLoop;

// The socket a server listens on, in a folder only the user can enter. When
// the socket file is removed or the wait fails while the application runs, it
// listens anew at the same path, and tries again every retry interval while it
// cannot. Server thread only, but for the first listen.
class SocketListener final
{
public:
    using Clock = std::chrono::steady_clock;

    // Tags of its descriptors in the loop's set; connections go by ids from 1.
    static constexpr quint64 kListenerTag = ~quint64(0) - 1;
    static constexpr quint64 kWatchTag = ~quint64(0) - 2;

    struct Config
    {
        QString socketPath;
        QString logName; // "Quorbel <logName>: ..."
        int backlog = 0;
        int retryMs = 0;
    };
    // What the owner is told: before each listen, once per failure and once per recovery.
    struct Reports
    {
        std::function<void()> prepare;
        std::function<void(const QString& message)> down;
        std::function<void()> back;
    };

    SocketListener(Config config, EpollLoop& loop, Reports reports);
    ~SocketListener();
    SocketListener(const SocketListener&) = delete;
    SocketListener& operator=(const SocketListener&) = delete;

    // Makes the socket (and, when it is gone, its folder).
    Expected<void> listen();
    // Any thread.
    bool isListening() const { return m_listening.load(); }

    // After the folder watch woke the loop: whether the socket file is still ours.
    bool stillInPlace() const;
    // The listener is gone, its socket file replaced or removed, or the wait
    // failed. One line says so; without a listener, callers find no socket and
    // go on without us at once instead of waiting in a queue nobody reads.
    void lost(const QString& what, bool retryNow = true);

    // One waiting connection; -1 when none. Out of descriptors or memory, the
    // listener leaves the set a moment instead of waking the loop in a spin
    // (said once, until a connection is taken again).
    int accept();
    static constexpr int kAcceptPauseMs = 100;
    // Where the socket's folder cannot be watched (no inotify instance or
    // watch left), whether the socket is still ours is looked at this often.
    static constexpr int kUnwatchedLookMs = 2000;
    // Does what is due by `now`: accepting again after a pause, listening again
    // after a loss, looking at an unwatched socket.
    void catchUp(Clock::time_point now);
    // The next time catchUp has something to do; max() for none.
    Clock::time_point nextDue(Clock::time_point now) const;

    int relistened() const { return m_relistened; }

private:
    void listenAgain();
    QString logPrefix() const;

    Config m_config;
    EpollLoop& m_loop;
    Reports m_reports;
    UnixSocket::Listener m_listener;
    std::atomic<bool> m_listening {false};
    bool m_accepting = false; // the listener is in the set
    bool m_down = false; // the owner was told of a failure and not yet of the recovery
    bool m_starved = false; // accepting failed, and was said, since the last connection taken
    int m_relistened = 0;
    Clock::time_point m_acceptPause;
    Clock::time_point m_retryAt;
    Clock::time_point m_lookAt;
};
