#include "agents/HookServer.h"

#include "agents/HookListener.h"
#include "agents/HookLoop.h"
#include "agents/HookOutbox.h"
#include "agents/HookWire.h"
#include "platform/Log.h"
#include "platform/UnixSocket.h"

#include <QMutex>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using HookServerClock = std::chrono::steady_clock;

constexpr size_t kHookServerReadChunk = 65'536;
// How long the server waits in the first read of a lone caller that has
// connected but not written yet, before it goes back to everything else.
constexpr int kFirstBytesWaitMs = 2;
// How long what a stop or notification call says may wait for company on its
// way to the main thread: each hand-on otherwise wakes it on its own.
constexpr int kHandOnDelayMs = 20;

QString hookServerErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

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
        QString tokenFile;
        int requestTimeoutMs = kDefaultRequestTimeoutMs;
        int idleTimeoutMs = kDefaultIdleTimeoutMs;
        int retryMs = kDefaultRetryMs;
        Limits limits;
        Poll poll = nullptr;
        Triage triage;
        std::shared_ptr<Link> link;
        std::shared_ptr<std::atomic<bool>> listening;
        HookServer* owner = nullptr; // outlives the server thread: it joins it before it goes
    };

    explicit Core(Config config)
        : m_config(std::move(config))
        , m_token(m_config.token.toUtf8())
        , m_loop(m_config.poll)
        , m_listener({m_config.socketPath, m_config.tokenFile, m_config.token, kListenBacklog, m_config.retryMs,
                         m_config.listening},
              m_loop, {[this](const QString& message) { toldDown(message); }, [this] { toldBack(); }})
        , m_outbox(
              m_config.owner,
              [this](quint64 id, QString path, QByteArray body) {
                  return handOn(id, Request {std::move(path), HookWire::readBody(body)}, [](const QJsonObject&) {});
              },
              std::chrono::milliseconds(kHandOnDelayMs))
    {
    }

    ~Core()
    {
        // Pending calls die with the server: their clients see the connection end.
        for (auto& [id, conn] : m_connections)
            ::close(conn.fd);
        m_connections.clear();
    }

    bool listen(QString* error)
    {
        if (!m_loop.isValid()) {
            *error = QStringLiteral("Couldn't make the server's wake-up pipe");
            return false;
        }
        return m_listener.listen(error);
    }

    // Any thread (through Link, under its lock).
    void post(std::function<void(Core*)> fn)
    {
        m_loop.post([this, fn = std::move(fn)] { fn(this); });
    }

    void quit()
    {
        post([](Core* core) { core->m_running = false; });
    }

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
                if (tag == HookLoop::kWakeTag)
                    woken = true;
                else if (tag == HookListener::kListenerTag)
                    incoming = true;
                else if (tag == HookListener::kWatchTag)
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
            const auto now = HookServerClock::now();
            expire(now);
            m_listener.catchUp(now);
            if (now >= m_outbox.due())
                m_outbox.flush();
        }
        m_outbox.flush();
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
            toMain(std::move(callback));
            return;
        }
        it->second.closeCallbacks.push_back(std::move(callback));
    }

    Stats stats()
    {
        m_outbox.flush(); // "everything done before has been handed on"
        Stats s;
        s.connections = int(m_connections.size());
        s.undispatched = m_undispatched;
        s.buffered = m_buffered;
        s.refusedPeers = m_refusedPeers;
        s.cut = m_cut;
        s.relistened = m_listener.relistened();
        s.held = m_held;
        s.turnedAway = m_turnedAway;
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
        bool held = false; // handed on for an answer: counts against the cap of held calls
        uint32_t watched = 0; // its events in the epoll set; none until a first read left it waiting
        qint64 counted = 0; // bytes of this connection in m_buffered
        HookServerClock::time_point deadline;
        HookServerClock::time_point lastHeard;
        QByteArray out;
        qsizetype outOffset = 0;
        std::vector<std::function<void()>> closeCallbacks;

        bool undispatched() const { return state != State::handedOn; }
    };

    // Watched for what it needs: its bytes and its end, and room for output while a reply waits to go out.
    void watchConnection(quint64 id, Connection& conn)
    {
        const uint32_t events = EPOLLIN | EPOLLRDHUP | (conn.outOffset < conn.out.size() ? uint32_t(EPOLLOUT) : 0u);
        if (events == conn.watched)
            return;
        if (conn.watched == 0 ? m_loop.add(conn.fd, id, events) : m_loop.change(conn.fd, id, events))
            conn.watched = events;
    }

    HookServerClock::time_point idleAt(const Connection& conn) const
    {
        return std::min(conn.deadline, conn.lastHeard + std::chrono::milliseconds(m_config.idleTimeoutMs));
    }

    int nextTimeout() const
    {
        const auto now = HookServerClock::now();
        auto earliest = std::min(m_outbox.due(), m_listener.nextDue(now));
        if (m_undispatched > 0)
            for (const auto& [id, conn] : m_connections)
                if (conn.undispatched())
                    earliest = std::min(earliest, idleAt(conn));
        if (earliest == HookServerClock::time_point::max())
            return -1;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count();
        return int(std::clamp<long long>(ms, 0, 60'000));
    }

    void expire(HookServerClock::time_point now)
    {
        if (m_undispatched == 0)
            return;
        std::vector<quint64> late;
        for (const auto& [id, conn] : m_connections)
            if (conn.undispatched() && idleAt(conn) <= now)
                late.push_back(id);
        m_cut += int(late.size());
        for (quint64 id : late)
            finish(id); // too slow: dropped without a reply
    }

    void toldDown(const QString& message)
    {
        toMain([owner = m_config.owner, message] {
            if (owner->onError)
                owner->onError(QStringLiteral("Hook server: ") + message);
        });
    }

    void toldBack()
    {
        toMain([owner = m_config.owner] {
            if (owner->onRecovered)
                owner->onRecovered();
        });
    }

    void pollFailed(int error)
    {
        m_listener.lost(QStringLiteral("its poll failed (%1)").arg(hookServerErrnoText(error)), false);
        // Until the next try, wait on the wake-up pipe alone: answers and Quit
        // still get through. The socket comes back once a wait works again.
        m_loop.waitForWake(m_config.retryMs);
        m_loop.runPosted();
    }

    // One connection per wake-up: more waiting make the next poll return at once,
    // and the usual single caller is spared a second accept that finds nothing.
    void acceptOne()
    {
        if (m_undispatched >= m_config.limits.maxUndispatched)
            cutIdlest();
        const int fd = m_listener.accept();
        if (fd < 0)
            return;
        const quint64 id = ++m_nextID;
        Connection& conn = m_connections[id];
        conn.fd = fd;
        conn.lastHeard = HookServerClock::now();
        conn.deadline = conn.lastHeard + std::chrono::milliseconds(m_config.requestTimeoutMs);
        ++m_undispatched;
        // A lone caller is usually answered here and then, without the connection ever being watched.
        readFrom(id, m_undispatched == 1 ? kFirstBytesWaitMs : 0);
        if (const auto it = m_connections.find(id); it != m_connections.end())
            watchConnection(id, it->second);
    }

    // Makes room for a new connection: the one whose client has kept silent longest goes.
    void cutIdlest()
    {
        const Connection* idlest = nullptr;
        quint64 idlestID = 0;
        for (const auto& [id, conn] : m_connections) {
            if (conn.undispatched() && (!idlest || conn.lastHeard < idlest->lastHeard)) {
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
        char buffer[kHookServerReadChunk];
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
            conn.lastHeard = HookServerClock::now();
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
                if (!conn.reader.tokenMatches(m_token)) {
                    refuse(id, conn);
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

    void refuse(quint64 id, Connection& conn)
    {
        conn.state = State::refusing;
        conn.reader = HookWire::Reader();
        recount(conn, 0);
        static const QByteArray forbidden
            = HookWire::reply("403 Forbidden", QJsonObject {{QStringLiteral("error"), QStringLiteral("bad token")}});
        // The caller goes on reading (and dropping) whatever the client still sends.
        write(id, conn, forbidden);
    }

    void dispatch(quint64 id, Connection& conn)
    {
        conn.state = State::handedOn;
        --m_undispatched;
        QString path = conn.reader.path();
        QByteArray bytes = conn.reader.body();
        conn.reader = HookWire::Reader();
        recount(conn, 0);
        std::optional<QJsonObject> parsed;
        const Body body = [&]() -> const QJsonObject& {
            if (!parsed)
                parsed = HookWire::readBody(bytes);
            return *parsed;
        };

        std::optional<Immediate> immediate;
        if (m_config.triage)
            immediate = m_config.triage(path, body);
        if (immediate) {
            // The caller gets its answer first; what the call says reaches the main thread after.
            write(id, conn, HookWire::reply("200 OK", immediate->reply));
            if (immediate->handOn)
                m_outbox.handOnLater(id, std::move(path), std::move(bytes));
            return;
        }
        if (m_held >= m_config.limits.maxHeld) {
            turnAway(id);
            return;
        }
        conn.held = true;
        ++m_held;
        struct Answered
        {
            QMutex mutex;
            bool done = false;
        };
        auto answered = std::make_shared<Answered>();
        toMain(handOn(
            id, Request {std::move(path), body()}, [answered, link = m_config.link, id](const QJsonObject& reply) {
                {
                    QMutexLocker lock(&answered->mutex);
                    if (answered->done)
                        return;
                    answered->done = true;
                }
                QByteArray bytes = HookWire::reply("200 OK", reply);
                link->post([id, bytes = std::move(bytes)](Core* core) mutable { core->send(id, std::move(bytes)); });
            }));
    }

    // Past the cap of held calls: closed unanswered, as when nothing listens.
    // Said once until the held calls have gone down to half the cap.
    void turnAway(quint64 id)
    {
        ++m_turnedAway;
        if (!m_saturated) {
            m_saturated = true;
            Log::system(QStringLiteral("Quorbel hook server: %1 calls wait for an answer already; further ones go "
                                       "back to their terminals until some are answered")
                            .arg(m_held));
        }
        finish(id);
    }

    // The main thread's call of the owner's handler with one request.
    std::function<void()> handOn(quint64 id, Request handed, Respond respond) const
    {
        OnClose onClose = [link = m_config.link, id](std::function<void()> callback) {
            link->post(
                [id, callback = std::move(callback)](Core* core) mutable { core->watch(id, std::move(callback)); });
        };
        return [owner = m_config.owner, handed = std::move(handed), respond = std::move(respond),
                   onClose = std::move(onClose)] {
            if (owner->m_handler)
                owner->m_handler(handed, respond, onClose);
        };
    }

    // Everything for the main thread goes through the outbox, in order.
    void toMain(std::function<void()> fn) { m_outbox.send(std::move(fn)); }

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

    // The connection has ended, whoever ended it: close it and run its close watches once.
    void finish(quint64 id)
    {
        const auto it = m_connections.find(id);
        if (it == m_connections.end())
            return;
        Connection& conn = it->second;
        if (conn.undispatched())
            --m_undispatched;
        if (conn.held && --m_held <= m_config.limits.maxHeld / 2)
            m_saturated = false;
        recount(conn, 0);
        ::close(conn.fd);
        for (auto& callback : conn.closeCallbacks)
            toMain(std::move(callback));
        m_connections.erase(it);
    }

    Config m_config;
    const QByteArray m_token; // as the header carries it
    HookLoop m_loop;
    HookListener m_listener;
    HookOutbox m_outbox;
    bool m_running = true;
    std::map<quint64, Connection> m_connections;
    quint64 m_nextID = 0;
    int m_undispatched = 0;
    qint64 m_buffered = 0;
    int m_refusedPeers = 0;
    int m_cut = 0;
    int m_held = 0;
    int m_turnedAway = 0;
    bool m_saturated = false; // the cap of held calls was reached, and said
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
    auto* core = new Core(Core::Config {m_token, m_socketPath, m_tokenFile, m_requestTimeoutMs, m_idleTimeoutMs,
        m_retryMs, m_limits, m_poll, m_triage, m_link, m_listening, this});
    QString error;
    if (!core->listen(&error)) {
        delete core;
        const QString message = error;
        QMetaObject::invokeMethod(
            this,
            [this, message] {
                Log::system(QStringLiteral("Quorbel hook server: ") + message);
                if (onError)
                    onError(message);
            },
            Qt::QueuedConnection);
        return;
    }
    {
        QMutexLocker lock(&m_link->mutex);
        m_link->core = core;
    }
    m_thread = QThread::create([core] { core->run(); });
    m_thread->setObjectName(QStringLiteral("app.sarnwick.hooks"));
    m_thread->start();
}

HookServer::Stats HookServer::stats() const
{
    struct Wait
    {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Stats> stats;
    };
    auto wait = std::make_shared<Wait>();
    {
        QMutexLocker lock(&m_link->mutex);
        if (!m_link->core)
            return {};
    }
    m_link->post([wait](Core* core) {
        std::lock_guard lock(wait->mutex);
        wait->stats = core->stats();
        wait->done.notify_all();
    });
    std::unique_lock lock(wait->mutex);
    wait->done.wait_for(lock, std::chrono::seconds(5), [&] { return wait->stats.has_value(); });
    return wait->stats.value_or(Stats {});
}
