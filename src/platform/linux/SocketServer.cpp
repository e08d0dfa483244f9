// The socket server with epoll: one thread waits on the listener, its folder
// and every connection.
#include "platform/SocketServer.h"

#include "platform/UnixSocket.h"
#include "platform/linux/EpollLoop.h"
#include "platform/linux/SocketListener.h"

#include <QThread>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t kSocketServerReadChunk = 65'536;
// How long the server waits in the first read of a lone caller that has
// connected but not written yet, before it goes back to everything else.
constexpr int kFirstBytesWaitMs = 2;

} // namespace

class SocketServer::Worker final
{
public:
    Worker(Config config, Protocol& protocol)
        : m_config(std::move(config))
        , m_protocol(protocol)
        , m_loop(m_config.poll)
        , m_listener({m_config.socketPath, m_config.logName, m_config.backlog, m_config.retryMs}, m_loop,
              {[&protocol] { protocol.prepare(); }, [&protocol](const QString& message) { protocol.down(message); },
                  [&protocol] { protocol.back(); }})
    {
    }

    ~Worker()
    {
        stop();
        for (auto& [id, conn] : m_connections)
            ::close(conn.fd);
    }

    Expected<void> start()
    {
        if (!m_loop.isValid())
            return Failure {QStringLiteral("Couldn't make the server's wake-up pipe")};
        if (const auto listened = m_listener.listen(); !listened)
            return listened;
        m_thread.reset(QThread::create([this] { run(); }));
        m_thread->setObjectName(m_config.threadName);
        m_thread->start();
        return {};
    }

    void stop()
    {
        if (!m_thread)
            return;
        m_loop.post([this] { m_running = false; });
        m_thread->wait();
        m_thread.reset();
    }

    bool isListening() const { return m_listener.isListening(); }
    void post(std::function<void()> fn) { m_loop.post(std::move(fn)); }

    void send(quint64 id, QByteArray bytes)
    {
        const auto it = m_connections.find(id);
        if (it == m_connections.end() || it->second.state != State::held)
            return; // gone, or already answered
        it->second.state = State::answered;
        write(id, it->second, std::move(bytes));
    }

    Stats stats() const
    {
        return {int(m_connections.size()), m_pending, m_refusedPeers, m_cut, m_listener.relistened()};
    }

private:
    enum class State {
        reading, // the request is coming in
        refusing, // refused: the refusal goes out, then what the client still sends is read and dropped
        held, // waits for its answer
        answered, // its answer goes out
    };

    struct Connection
    {
        int fd = -1;
        State state = State::reading;
        uint32_t watched = 0; // its events in the epoll set; none until a first read left it waiting
        Clock::time_point deadline;
        Clock::time_point lastHeard;
        QByteArray out;
        qsizetype outOffset = 0;

        bool pending() const { return state == State::reading || state == State::refusing; }
    };

    void run()
    {
        epoll_event events[64];
        while (m_running) {
            const int n = m_loop.wait(events, 64, nextTimeout());
            if (n < 0 && errno != EINTR) {
                pollFailed(errno);
                continue;
            }
            bool woken = false;
            bool incoming = false;
            bool folderChanged = false;
            for (int i = 0; i < n; ++i) {
                const quint64 tag = events[i].data.u64;
                if (tag == EpollLoop::kWakeTag)
                    woken = true;
                else if (tag == SocketListener::kListenerTag)
                    incoming = true;
                else if (tag == SocketListener::kWatchTag)
                    folderChanged = true;
                else
                    service(tag, events[i].events); // ids never come back, so one ended meanwhile is skipped
            }
            if (woken)
                m_loop.runPosted();
            if (!m_running)
                break;
            if (folderChanged && !m_listener.stillInPlace())
                m_listener.lost(QStringLiteral("its socket was removed"));
            else if (incoming)
                acceptOne();
            const auto now = Clock::now();
            expire(now);
            m_listener.catchUp(now);
            if (now >= m_protocol.due())
                m_protocol.catchUp();
        }
        m_protocol.catchUp();
    }

    // Watched for what it needs: its bytes and its end, and room for output while a reply waits to go out.
    void watchConnection(quint64 id, Connection& conn)
    {
        const uint32_t events = EPOLLIN | EPOLLRDHUP | (conn.outOffset < conn.out.size() ? uint32_t(EPOLLOUT) : 0u);
        if (events == conn.watched)
            return;
        if (conn.watched == 0 ? m_loop.add(conn.fd, id, events) : m_loop.change(conn.fd, id, events))
            conn.watched = events;
    }

    Clock::time_point idleAt(const Connection& conn) const
    {
        return std::min(conn.deadline, conn.lastHeard + std::chrono::milliseconds(m_config.idleTimeoutMs));
    }

    int nextTimeout() const
    {
        const auto now = Clock::now();
        auto earliest = std::min(m_protocol.due(), m_listener.nextDue(now));
        if (m_pending > 0)
            for (const auto& [id, conn] : m_connections)
                if (conn.pending())
                    earliest = std::min(earliest, idleAt(conn));
        if (earliest == Clock::time_point::max())
            return -1;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count();
        return int(std::clamp<long long>(ms, 0, 60'000));
    }

    void expire(Clock::time_point now)
    {
        if (m_pending == 0)
            return;
        std::vector<quint64> late;
        for (const auto& [id, conn] : m_connections)
            if (conn.pending() && idleAt(conn) <= now)
                late.push_back(id);
        m_cut += int(late.size());
        for (quint64 id : late)
            finish(id); // too slow: dropped without a reply
    }

    void pollFailed(int error)
    {
        m_listener.lost(
            QStringLiteral("its poll failed (%1)").arg(QString::fromLocal8Bit(std::strerror(error))), false);
        // Until the next try, wait on the wake-up pipe alone: answers and Quit
        // still get through. The socket comes back once a wait works again.
        m_loop.waitForWake(m_config.retryMs);
        m_loop.runPosted();
    }

    // One connection per wake-up: more waiting make the next poll return at once,
    // and the usual single caller is spared a second accept that finds nothing.
    void acceptOne()
    {
        if (m_pending >= m_config.maxPending)
            cutIdlest();
        const int fd = m_listener.accept();
        if (fd < 0)
            return;
        const quint64 id = ++m_nextID;
        Connection& conn = m_connections[id];
        conn.fd = fd;
        conn.lastHeard = Clock::now();
        conn.deadline = conn.lastHeard + std::chrono::milliseconds(m_config.requestTimeoutMs);
        ++m_pending;
        // A lone caller is usually answered here and then, without the connection ever being watched.
        readFrom(id, m_pending == 1 ? kFirstBytesWaitMs : 0);
        if (const auto it = m_connections.find(id); it != m_connections.end())
            watchConnection(id, it->second);
    }

    // Makes room for a new connection: the one whose client has kept silent longest goes.
    void cutIdlest()
    {
        const Connection* idlest = nullptr;
        quint64 idlestID = 0;
        for (const auto& [id, conn] : m_connections) {
            if (conn.pending() && (!idlest || conn.lastHeard < idlest->lastHeard)) {
                idlest = &conn;
                idlestID = id;
            }
        }
        if (idlest) {
            ++m_cut;
            finish(idlestID);
        }
    }

    void service(quint64 id, uint32_t revents)
    {
        auto it = m_connections.find(id);
        if (it == m_connections.end())
            return;
        if ((revents & EPOLLOUT) && !flush(id))
            return;
        it = m_connections.find(id);
        if (it == m_connections.end())
            return;
        if (revents & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
            readFrom(id);
    }

    // `waitMs`: how long the first read may wait for the first bytes.
    void readFrom(quint64 id, int waitMs = 0)
    {
        char buffer[kSocketServerReadChunk];
        for (;;) {
            const auto it = m_connections.find(id);
            if (it == m_connections.end())
                return;
            Connection& conn = it->second;
            bool foreign = false;
            const ssize_t n = UnixSocket::receive(conn.fd, buffer, sizeof(buffer), &foreign, std::exchange(waitMs, 0));
            if (foreign) {
                ++m_refusedPeers; // another user's data is never looked at
                finish(id);
                return;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n <= 0) {
                // The client ended its side or the connection failed: whatever state, it is over.
                finish(id);
                return;
            }
            if (conn.state != State::reading)
                continue; // after the request, anything sent is ignored
            conn.lastHeard = Clock::now();
            if (!take(id, conn, m_protocol.received(id, QByteArrayView(buffer, n))))
                return;
        }
    }

    // Does what the protocol made of the bytes; false when reading stops here.
    bool take(quint64 id, Connection& conn, Reading reading)
    {
        switch (reading.next) {
        case Reading::Next::more:
            return true;
        case Reading::Next::drop:
            finish(id);
            return false;
        case Reading::Next::refuse:
            conn.state = State::refusing;
            // Reading goes on, dropping whatever the client still sends.
            write(id, conn, std::move(reading.reply));
            return true;
        case Reading::Next::answer:
            conn.state = State::answered;
            --m_pending;
            write(id, conn, std::move(reading.reply));
            return false;
        case Reading::Next::hold:
            conn.state = State::held;
            --m_pending;
            return false;
        }
        return false;
    }

    // Sends the reply now as far as the socket takes it; the loop sends the rest.
    void write(quint64 id, Connection& conn, QByteArray bytes)
    {
        conn.out = std::move(bytes);
        conn.outOffset = 0;
        flush(id);
    }

    // Writes what is pending; false when the connection ended meanwhile.
    bool flush(quint64 id)
    {
        const auto it = m_connections.find(id);
        if (it == m_connections.end())
            return false;
        Connection& conn = it->second;
        while (conn.outOffset < conn.out.size()) {
            const ssize_t n = ::send(conn.fd, conn.out.constData() + conn.outOffset,
                size_t(conn.out.size() - conn.outOffset), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                watchConnection(id, conn);
                return true;
            }
            if (n < 0) {
                finish(id);
                return false;
            }
            conn.outOffset += n;
        }
        if (conn.out.isEmpty())
            return true;
        if (conn.state == State::refusing) {
            // Let a client still sending its body read the refusal instead of a broken pipe.
            conn.out = QByteArray();
            conn.outOffset = 0;
            ::shutdown(conn.fd, SHUT_WR);
            if (conn.watched != 0)
                watchConnection(id, conn);
            return true;
        }
        finish(id); // one request per connection: closed after its reply
        return false;
    }

    // The connection has ended, whoever ended it: close it and tell the protocol.
    void finish(quint64 id)
    {
        const auto it = m_connections.find(id);
        if (it == m_connections.end())
            return;
        if (it->second.pending())
            --m_pending;
        ::close(it->second.fd);
        m_connections.erase(it);
        m_protocol.ended(id);
    }

    Config m_config;
    Protocol& m_protocol;
    EpollLoop m_loop;
    SocketListener m_listener;
    std::unique_ptr<QThread> m_thread;
    bool m_running = true;
    std::map<quint64, Connection> m_connections;
    quint64 m_nextID = 0;
    int m_pending = 0;
    int m_refusedPeers = 0;
    int m_cut = 0;
};

SocketServer::SocketServer(Config config, Protocol& protocol)
    : m_worker(std::make_unique<Worker>(std::move(config), protocol))
{
}

SocketServer::~SocketServer() = default;

Expected<void> SocketServer::start()
{
    return m_worker->start();
}

void SocketServer::stop()
{
    m_worker->stop();
}

bool SocketServer::isListening() const
{
    return m_worker->isListening();
}

void SocketServer::post(std::function<void()> fn)
{
    m_worker->post(std::move(fn));
}

void SocketServer::send(quint64 id, QByteArray bytes)
{
    m_worker->send(id, std::move(bytes));
}

SocketServer::Stats SocketServer::stats() const
{
    return m_worker->stats();
}
