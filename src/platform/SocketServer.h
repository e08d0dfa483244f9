#pragma once

#include "platform/Expected.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

struct epoll_event;

// A stream server on a Unix-domain socket for the user's own programs, on a
// thread of its own. The socket lives in a folder only the user can enter, and
// every piece of data received is checked to come from a process of the user:
// another user's connection is closed unread. What the connections carry is
// the protocol's business; the server moves bytes and keeps the connections
// in bounds:
// - a connection is pending until the protocol answers it or holds it; a
//   pending one that sends nothing for the idle time-out, or has not finished
//   within the request time-out, is cut, and a new one past the cap of pending
//   connections takes the place of the one that has kept silent longest;
// - one request per connection: it is closed once its answer is out;
// - out of descriptors, it stops accepting a moment instead of spinning;
// - when its socket file is removed, or its wait fails, it says so in one log
//   line and listens again at the same path, trying every retry interval while
//   it cannot.
class SocketServer final
{
public:
    using Clock = std::chrono::steady_clock;
    // The loop's wait, epoll_wait(2), or a stand-in that tests make fail.
    using Poll = int (*)(int epollFd, struct epoll_event* events, int maxEvents, int timeoutMs);

    // What becomes of a pending connection after some of its bytes came in.
    struct Reading
    {
        enum class Next {
            more, // keep reading
            drop, // close it without a word
            answer, // send `reply`, then close it
            refuse, // send `reply` and end our side; what the client still sends is read and dropped
            hold, // no longer pending: the protocol answers later with send()
        };
        Next next = Next::more;
        QByteArray reply;
    };

    // The protocol spoken on the connections. Everything is called on the
    // server's thread, except prepare(), which start() calls first on its own.
    class Protocol
    {
    public:
        virtual ~Protocol() = default;
        // Bytes that came in on a pending connection, valid during the call only.
        virtual Reading received(quint64 id, QByteArrayView bytes) = 0;
        // The connection has ended, whoever ended it; its id never comes back.
        virtual void ended(quint64 id) = 0;
        // Before each listen, the socket's folder in place: files the clients read first.
        virtual void prepare() = 0;
        // Listening failed and could not be done again at once; and it listens again after that.
        virtual void down(const QString& message) = 0;
        virtual void back() = 0;
        // When the protocol next has work of its own; max() for none. Asked at every turn of the loop.
        virtual Clock::time_point due() const = 0;
        // Runs once due() has come, and once more as the loop ends.
        virtual void catchUp() = 0;
    };

    struct Config
    {
        QString socketPath;
        QString threadName;
        // How the log lines name the server ("Quorbel <name>: ...").
        QString logName;
        int backlog = 1024;
        // How long a pending connection may take in all, and go without sending anything.
        int requestTimeoutMs = 10'000;
        int idleTimeoutMs = 2'000;
        // How often a server that lost its socket tries to listen again.
        int retryMs = 2'000;
        int maxPending = 64;
        Poll poll = nullptr;
    };

    // What the server holds now; asked on its thread.
    struct Stats
    {
        int connections = 0;
        int pending = 0;
        int refusedPeers = 0; // connections that sent data as another user, closed unread
        int cut = 0; // pending connections closed for going idle, or to make room for a new one
        int relistened = 0; // times it listened anew after losing its socket
    };

    SocketServer(Config config, Protocol& protocol);
    ~SocketServer(); // stops the thread; pending work dies with it, its clients see the connection end
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Listens and starts the thread; the failure says why it cannot listen.
    Expected<void> start();
    // Stops the thread and waits for it (not from the server's thread). No call
    // of the protocol runs after it returns.
    void stop();
    // Any thread.
    bool isListening() const;
    // Any thread: `fn` runs on the server's thread at its next wake-up.
    void post(std::function<void()> fn);

    // Server thread: answers a held connection; does nothing once it has ended or was answered.
    void send(quint64 id, QByteArray bytes);
    Stats stats() const;

private:
    class Worker;
    std::unique_ptr<Worker> m_worker;
};
