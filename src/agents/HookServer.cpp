#include "agents/HookServer.h"

#include "agents/HookWire.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UnixSocket.h"

#include <QMutex>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using HookServerClock = std::chrono::steady_clock;

constexpr size_t kHookServerReadChunk = 65'536;

} // namespace

// What outlives the server: respond and close-watch functions reach the server
// thread through this, and do nothing once the server is gone.
struct HookServer::Link
{
    QMutex mutex;
    Core* core = nullptr;

    void post(std::function<void(Core*)> fn);
};

// The listener and every connection, driven by one poll() loop on the server thread.
class HookServer::Core final
{
public:
    struct Config
    {
        QString token;
        QString socketPath;
        int requestTimeoutMs = kDefaultRequestTimeoutMs;
        Limits limits;
        Triage triage;
        std::shared_ptr<Link> link;
        QPointer<HookServer> owner;
    };

    explicit Core(Config config)
        : m_config(std::move(config))
    {
        if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
            m_wake[0] = m_wake[1] = -1;
    }

    ~Core()
    {
        // Pending calls die with the server: their clients see the connection end.
        for (auto& [id, conn] : m_connections)
            ::close(conn.fd);
        m_connections.clear();
        UnixSocket::close(m_config.socketPath, m_listener);
        for (int fd : m_wake)
            if (fd >= 0)
                ::close(fd);
    }

    bool listen(QString* error)
    {
        if (m_wake[0] < 0) {
            *error = QStringLiteral("Couldn't make the server's wake-up pipe");
            return false;
        }
        m_listener = UnixSocket::listen(m_config.socketPath, kListenBacklog, error);
        return m_listener.fd >= 0;
    }

    // Any thread (through Link, under its lock).
    void post(std::function<void(Core*)> fn)
    {
        {
            std::lock_guard lock(m_postMutex);
            m_posted.push_back(std::move(fn));
        }
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &byte, 1); // a full pipe already wakes the loop
    }

    void quit()
    {
        post([](Core* core) { core->m_running = false; });
    }

    void run()
    {
        std::vector<pollfd> fds;
        std::vector<quint64> ids; // connection of each pollfd past the first two
        while (m_running) {
            fds.clear();
            ids.clear();
            fds.push_back({m_wake[0], POLLIN, 0});
            const bool accepting
                = m_undispatched < m_config.limits.maxUndispatched && HookServerClock::now() >= m_acceptPause;
            // Past the cap, new connections wait in the kernel's listen queue.
            fds.push_back({accepting ? m_listener.fd : -1, POLLIN, 0});
            for (const auto& [id, conn] : m_connections) {
                short events = POLLIN | POLLRDHUP;
                if (conn.outOffset < conn.out.size())
                    events |= POLLOUT;
                fds.push_back({conn.fd, events, 0});
                ids.push_back(id);
            }
            const int rc = ::poll(fds.data(), nfds_t(fds.size()), nextTimeout());
            if (rc < 0 && errno != EINTR)
                break;
            if (fds[0].revents)
                runPosted();
            if (!m_running)
                break;
            for (size_t i = 0; i < ids.size(); ++i) {
                if (fds[i + 2].revents)
                    service(ids[i], fds[i + 2].revents);
            }
            if (fds[1].revents)
                acceptOne();
            expire();
        }
    }

    void send(quint64 id, QByteArray bytes)
    {
        const auto it = m_connections.find(id);
        if (it == m_connections.end() || it->second.state != State::handedOn || !it->second.out.isEmpty())
            return; // gone, or already answered
        write(id, it->second, std::move(bytes));
    }

    void watch(quint64 id, std::function<void()> callback)
    {
        const auto it = m_connections.find(id);
        if (it == m_connections.end()) {
            Dispatch::mainAsync(std::move(callback));
            return;
        }
        it->second.closeCallbacks.push_back(std::move(callback));
    }

    Stats stats() const
    {
        Stats s;
        s.connections = int(m_connections.size());
        s.undispatched = m_undispatched;
        s.buffered = m_buffered;
        s.refusedPeers = m_refusedPeers;
        return s;
    }

private:
    enum class State {
        reading, // the request is coming in
        refusing, // a wrong token: the 403 goes out, then what the client still sends is read and dropped
        handedOn, // waits for its reply
    };

    struct Connection
    {
        int fd = -1;
        State state = State::reading;
        HookWire::Reader reader;
        bool tokenChecked = false;
        qint64 counted = 0; // bytes of this connection in m_buffered
        HookServerClock::time_point deadline;
        QByteArray out;
        qsizetype outOffset = 0;
        std::vector<std::function<void()>> closeCallbacks;

        bool undispatched() const { return state != State::handedOn; }
    };

    void runPosted()
    {
        char buffer[256];
        while (::read(m_wake[0], buffer, sizeof(buffer)) > 0) { }
        std::vector<std::function<void(Core*)>> work;
        {
            std::lock_guard lock(m_postMutex);
            work.swap(m_posted);
        }
        for (auto& fn : work)
            fn(this);
    }

    int nextTimeout() const
    {
        auto earliest = m_acceptPause > HookServerClock::now() ? m_acceptPause : HookServerClock::time_point::max();
        if (m_undispatched == 0 && earliest == HookServerClock::time_point::max())
            return -1;
        for (const auto& [id, conn] : m_connections)
            if (conn.undispatched())
                earliest = std::min(earliest, conn.deadline);
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(earliest - HookServerClock::now()).count();
        return int(std::clamp<long long>(ms, 0, 60'000));
    }

    void expire()
    {
        if (m_undispatched == 0)
            return;
        const auto now = HookServerClock::now();
        std::vector<quint64> late;
        for (const auto& [id, conn] : m_connections)
            if (conn.undispatched() && conn.deadline <= now)
                late.push_back(id);
        for (quint64 id : late)
            finish(id); // too slow: dropped without a reply
    }

    // One connection per wake-up: more waiting make the next poll return at once,
    // and the usual single caller is spared a second accept that finds nothing.
    void acceptOne()
    {
        if (m_undispatched < m_config.limits.maxUndispatched) {
            const int fd = UnixSocket::accept(m_listener.fd, &m_refusedPeers);
            if (fd < 0) {
                // Out of descriptors or memory: the listener stays readable, so wait a moment instead of spinning.
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    m_acceptPause = HookServerClock::now() + std::chrono::milliseconds(100);
                return;
            }
            const quint64 id = ++m_nextID;
            Connection& conn = m_connections[id];
            conn.fd = fd;
            conn.deadline = HookServerClock::now() + std::chrono::milliseconds(m_config.requestTimeoutMs);
            ++m_undispatched;
            // The request is usually there already: no need to wait for the next poll.
            service(id, POLLIN);
        }
    }

    void service(quint64 id, short revents)
    {
        auto it = m_connections.find(id);
        if (it == m_connections.end())
            return;
        if ((revents & POLLOUT) && !flush(id))
            return;
        it = m_connections.find(id);
        if (it == m_connections.end())
            return;
        if (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))
            readFrom(id);
    }

    void readFrom(quint64 id)
    {
        char buffer[kHookServerReadChunk];
        for (;;) {
            const auto it = m_connections.find(id);
            if (it == m_connections.end())
                return;
            Connection& conn = it->second;
            const ssize_t n = ::read(conn.fd, buffer, sizeof(buffer));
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
            if (m_buffered + n > m_config.limits.maxBufferedBytes) {
                finish(id); // over the shared budget: dropped without a reply
                return;
            }
            const HookWire::Outcome outcome = conn.reader.feed(QByteArrayView(buffer, n));
            recount(conn, conn.reader.buffered());
            if (outcome == HookWire::Outcome::rejected) {
                finish(id);
                return;
            }
            if (!conn.tokenChecked && conn.reader.hasHead()) {
                conn.tokenChecked = true;
                // Refused before any of the body is kept.
                if (!HookWire::tokenMatches(conn.reader.request().headers, m_config.token)) {
                    refuse(conn);
                    continue;
                }
                conn.reader.reserveBody();
            }
            if (outcome == HookWire::Outcome::complete) {
                dispatch(id, conn);
                return;
            }
        }
    }

    void recount(Connection& conn, qint64 bytes)
    {
        m_buffered += bytes - conn.counted;
        conn.counted = bytes;
    }

    void refuse(Connection& conn)
    {
        conn.state = State::refusing;
        conn.reader = HookWire::Reader();
        recount(conn, 0);
        static const QByteArray forbidden
            = HookWire::reply("403 Forbidden", QJsonObject {{QStringLiteral("error"), QStringLiteral("bad token")}});
        conn.out = forbidden;
        conn.outOffset = 0;
        // Sent from the poll loop; the caller goes on reading (and dropping) the rest.
    }

    void dispatch(quint64 id, Connection& conn)
    {
        conn.state = State::handedOn;
        --m_undispatched;
        HookWire::Request wire = conn.reader.request();
        conn.reader = HookWire::Reader();
        recount(conn, 0);
        Request handed {std::move(wire.path), HookWire::readBody(wire.body)};

        std::optional<Immediate> immediate;
        if (m_config.triage)
            immediate = m_config.triage(handed);
        if (immediate) {
            // The caller gets its answer first; what the call says reaches the main thread after.
            write(id, conn, HookWire::reply("200 OK", immediate->reply));
            if (immediate->handOn)
                post(id, std::move(handed), [](const QJsonObject&) {});
            return;
        }
        struct Answered
        {
            QMutex mutex;
            bool done = false;
        };
        auto answered = std::make_shared<Answered>();
        post(id, std::move(handed), [answered, link = m_config.link, id](const QJsonObject& reply) {
            {
                QMutexLocker lock(&answered->mutex);
                if (answered->done)
                    return;
                answered->done = true;
            }
            QByteArray bytes = HookWire::reply("200 OK", reply);
            link->post([id, bytes = std::move(bytes)](Core* core) mutable { core->send(id, std::move(bytes)); });
        });
    }

    // Hands the request to the owner's handler on the main thread.
    void post(quint64 id, Request handed, Respond respond)
    {
        OnClose onClose = [link = m_config.link, id](std::function<void()> callback) {
            link->post(
                [id, callback = std::move(callback)](Core* core) mutable { core->watch(id, std::move(callback)); });
        };
        Dispatch::mainAsync([owner = m_config.owner, handed = std::move(handed), respond = std::move(respond),
                                onClose = std::move(onClose)] {
            if (owner && owner->m_handler)
                owner->m_handler(handed, respond, onClose);
        });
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
            const ssize_t n = ::send(
                conn.fd, conn.out.constData() + conn.outOffset, size_t(conn.out.size() - conn.outOffset), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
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
            return true;
        }
        finish(id); // one request per connection: closed after its reply
        return false;
    }

    // The connection has ended, whoever ended it: close it and run its close watches once.
    void finish(quint64 id)
    {
        const auto it = m_connections.find(id);
        if (it == m_connections.end())
            return;
        Connection& conn = it->second;
        if (conn.undispatched())
            --m_undispatched;
        recount(conn, 0);
        ::close(conn.fd);
        for (auto& callback : conn.closeCallbacks)
            Dispatch::mainAsync(std::move(callback));
        m_connections.erase(it);
    }

    Config m_config;
    UnixSocket::Listener m_listener;
    int m_wake[2] = {-1, -1};
    std::mutex m_postMutex;
    std::vector<std::function<void(Core*)>> m_posted;
    bool m_running = true;
    std::map<quint64, Connection> m_connections;
    quint64 m_nextID = 0;
    int m_undispatched = 0;
    qint64 m_buffered = 0;
    int m_refusedPeers = 0;
    HookServerClock::time_point m_acceptPause;
};

void HookServer::Link::post(std::function<void(Core*)> fn)
{
    QMutexLocker lock(&mutex);
    if (core)
        core->post(std::move(fn));
}

HookServer::HookServer(QString token, Handler handler, QString socketPath, QObject* parent)
    : QObject(parent)
    , m_token(std::move(token))
    , m_handler(std::move(handler))
    , m_socketPath(std::move(socketPath))
    , m_link(std::make_shared<Link>())
{
}

HookServer::~HookServer()
{
    Core* core = nullptr;
    {
        QMutexLocker lock(&m_link->mutex);
        core = m_link->core;
        m_link->core = nullptr; // late answers and watches now do nothing
    }
    if (core && m_thread) {
        core->quit();
        m_thread->wait();
    }
    delete m_thread;
    delete core;
}

void HookServer::start()
{
    if (m_started)
        return;
    m_started = true;
    auto* core = new Core(Core::Config {
        m_token, m_socketPath, m_requestTimeoutMs, m_limits, m_triage, m_link, QPointer<HookServer>(this)});
    QString error;
    if (!core->listen(&error)) {
        delete core;
        const QString message = error;
        Dispatch::mainAsync([self = QPointer<HookServer>(this), message] {
            if (self)
                self->reportError(QStringLiteral("Quorbel hook server: ") + message, message);
        });
        return;
    }
    {
        QMutexLocker lock(&m_link->mutex);
        m_link->core = core;
    }
    m_thread = QThread::create([core] { core->run(); });
    m_thread->setObjectName(QStringLiteral("app.sarnwick.hooks"));
    m_thread->start();
    m_listening = true;
}

HookServer::Stats HookServer::stats() const
{
    if (!m_listening)
        return {};
    struct Wait
    {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Stats> stats;
    };
    auto wait = std::make_shared<Wait>();
    m_link->post([wait](Core* core) {
        std::lock_guard lock(wait->mutex);
        wait->stats = core->stats();
        wait->done.notify_all();
    });
    std::unique_lock lock(wait->mutex);
    wait->done.wait_for(lock, std::chrono::seconds(5), [&] { return wait->stats.has_value(); });
    return wait->stats.value_or(Stats {});
}

void HookServer::reportError(const QString& logLine, const QString& message)
{
    m_listening = false;
    Log::system(logLine);
    if (onError)
        onError(message);
}
