#include "agents/HookServer.h"

#include "agents/HookToken.h"
#include "agents/HookWire.h"
#include "agents/Logging.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UnixSocket.h"

#include <QFileInfo>
#include <QMutex>
#include <QPointer>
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
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
        QPointer<HookServer> owner;
    };

    explicit Core(Config config)
        : m_config(std::move(config))
        , m_epoll(::epoll_create1(EPOLL_CLOEXEC))
    {
        if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0 || !addToSet(m_wake[0], kWakeTag, EPOLLIN)) {
            for (int& fd : m_wake)
                if (fd >= 0)
                    ::close(std::exchange(fd, -1));
        }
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
        if (m_epoll >= 0)
            ::close(m_epoll);
    }

    // Makes the socket (and, when it is gone, its folder) and the token file.
    bool listen(QString* error)
    {
        if (m_wake[0] < 0) {
            *error = QStringLiteral("Couldn't make the server's wake-up pipe");
            return false;
        }
        const QString folder = QFileInfo(m_config.socketPath).absolutePath();
        struct stat st
        {
        };
        if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 && errno == ENOENT
            && !UnixSocket::makePrivateFolder(folder, error))
            return false;
        if (!m_config.tokenFile.isEmpty() && !HookToken::writeHeaderFile(m_config.tokenFile, m_config.token))
            qCWarning(lcHooks) << "couldn't write the hook token file" << m_config.tokenFile;
        m_listener = UnixSocket::listen(m_config.socketPath, kListenBacklog, error);
        if (m_listener.fd >= 0 && !addToSet(m_listener.fd, kListenerTag, EPOLLIN)) {
            *error = hookServerErrnoText(errno);
            UnixSocket::close(m_config.socketPath, m_listener);
        }
        m_accepting = m_listener.fd >= 0;
        if (m_listener.watchFd >= 0)
            addToSet(m_listener.watchFd, kWatchTag, EPOLLIN);
        m_config.listening->store(m_listener.fd >= 0);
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
        epoll_event events[64];
        while (m_running) {
            const int n = m_config.poll ? m_config.poll(m_epoll, events, 64, nextTimeout())
                                        : ::epoll_wait(m_epoll, events, 64, nextTimeout());
            if (n < 0 && errno != EINTR) {
                pollFailed(errno);
                continue;
            }
            bool woken = false;
            bool incoming = false;
            bool folderChanged = false;
            for (int i = 0; i < n; ++i) {
                const quint64 tag = events[i].data.u64;
                if (tag == kWakeTag)
                    woken = true;
                else if (tag == kListenerTag)
                    incoming = true;
                else if (tag == kWatchTag)
                    folderChanged = true;
                else
                    service(tag, events[i].events); // ids never come back, so one ended meanwhile is skipped
            }
            if (woken)
                runPosted();
            if (!m_running)
                break;
            if (folderChanged && !UnixSocket::stillInPlace(m_config.socketPath, m_listener))
                lost(QStringLiteral("its socket was removed"));
            else if (incoming)
                acceptOne();
            const auto now = HookServerClock::now();
            expire(now);
            if (m_listener.fd >= 0 && !m_accepting && now >= m_acceptPause)
                m_accepting = changeInSet(m_listener.fd, kListenerTag, EPOLLIN);
            if (m_listener.fd < 0 && now >= m_retryAt)
                listenAgain();
            if (now >= m_outboxDue)
                flushOutbox();
        }
        flushOutbox();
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
        flushOutbox(); // "everything done before has been handed on"
        Stats s;
        s.connections = int(m_connections.size());
        s.undispatched = m_undispatched;
        s.buffered = m_buffered;
        s.refusedPeers = m_refusedPeers;
        s.cut = m_cut;
        s.relistened = m_relistened;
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
        uint32_t watched = 0; // its events in the epoll set; none until a first read left it waiting
        qint64 counted = 0; // bytes of this connection in m_buffered
        HookServerClock::time_point deadline;
        HookServerClock::time_point lastHeard;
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

    bool addToSet(int fd, quint64 tag, uint32_t events)
    {
        epoll_event event {};
        event.events = events;
        event.data.u64 = tag;
        return ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0;
    }

    bool changeInSet(int fd, quint64 tag, uint32_t events)
    {
        epoll_event event {};
        event.events = events;
        event.data.u64 = tag;
        return ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) == 0;
    }

    // Watched for what it needs: its bytes and its end, and room for output while a reply waits to go out.
    void watchConnection(quint64 id, Connection& conn)
    {
        const uint32_t events = EPOLLIN | EPOLLRDHUP | (conn.outOffset < conn.out.size() ? uint32_t(EPOLLOUT) : 0u);
        if (events == conn.watched)
            return;
        if (conn.watched == 0 ? addToSet(conn.fd, id, events) : changeInSet(conn.fd, id, events))
            conn.watched = events;
    }

    HookServerClock::time_point idleAt(const Connection& conn) const
    {
        return std::min(conn.deadline, conn.lastHeard + std::chrono::milliseconds(m_config.idleTimeoutMs));
    }

    int nextTimeout() const
    {
        const auto now = HookServerClock::now();
        auto earliest = std::min(m_outboxDue, m_acceptPause > now ? m_acceptPause : HookServerClock::time_point::max());
        if (m_listener.fd < 0)
            earliest = std::min(earliest, m_retryAt);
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

    // The listener is gone, its socket file replaced or removed, or poll failed.
    // One line says so; without a listener, callers find no socket and go on
    // without us at once instead of waiting in a queue nobody reads.
    void lost(const QString& what, bool retryNow = true)
    {
        UnixSocket::close(m_config.socketPath, m_listener);
        m_config.listening->store(false);
        QString error;
        if (retryNow && listen(&error)) {
            ++m_relistened;
            Log::system(
                QStringLiteral("Quorbel hook server failed: %1; listening again on %2").arg(what, m_config.socketPath));
            return;
        }
        m_retryAt = HookServerClock::now() + std::chrono::milliseconds(m_config.retryMs);
        if (m_down)
            return;
        m_down = true;
        const QString message = retryNow ? QStringLiteral("%1, and it can't listen again: %2").arg(what, error) : what;
        Log::system(QStringLiteral("Quorbel hook server failed: ") + message);
        toMain([owner = m_config.owner, message] {
            if (owner && owner->onError)
                owner->onError(QStringLiteral("Hook server: ") + message);
        });
    }

    void listenAgain()
    {
        QString error;
        if (!listen(&error)) {
            m_retryAt = HookServerClock::now() + std::chrono::milliseconds(m_config.retryMs);
            return;
        }
        ++m_relistened;
        if (!m_down)
            return;
        m_down = false;
        Log::system(QStringLiteral("Quorbel hook server: listening again on ") + m_config.socketPath);
        toMain([owner = m_config.owner] {
            if (owner && owner->onRecovered)
                owner->onRecovered();
        });
    }

    void pollFailed(int error)
    {
        lost(QStringLiteral("its poll failed (%1)").arg(hookServerErrnoText(error)), false);
        // Until the next try, wait on the wake-up pipe alone: answers and Quit
        // still get through. The socket comes back once a wait works again.
        pollfd wake {m_wake[0], POLLIN, 0};
        if (::poll(&wake, 1, m_config.retryMs) < 0)
            QThread::msleep(100);
        runPosted();
    }

    // One connection per wake-up: more waiting make the next poll return at once,
    // and the usual single caller is spared a second accept that finds nothing.
    void acceptOne()
    {
        if (m_undispatched >= m_config.limits.maxUndispatched)
            cutIdlest();
        const int fd = UnixSocket::accept(m_listener.fd);
        if (fd < 0) {
            // Out of descriptors or memory: the listener stays readable, so wait a moment instead of spinning.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                m_acceptPause = HookServerClock::now() + std::chrono::milliseconds(100);
                m_accepting = !changeInSet(m_listener.fd, kListenerTag, 0);
            }
            return;
        }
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
                if (!conn.reader.tokenMatches(m_config.token)) {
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
                handOnLater(id, std::move(path), std::move(bytes));
            return;
        }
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

    // The main thread's call of the owner's handler with one request.
    std::function<void()> handOn(quint64 id, Request handed, Respond respond) const
    {
        OnClose onClose = [link = m_config.link, id](std::function<void()> callback) {
            link->post(
                [id, callback = std::move(callback)](Core* core) mutable { core->watch(id, std::move(callback)); });
        };
        return [owner = m_config.owner, handed = std::move(handed), respond = std::move(respond),
                   onClose = std::move(onClose)] {
            if (owner && owner->m_handler)
                owner->m_handler(handed, respond, onClose);
        };
    }

    // What an answered call says, kept as it came: its body is parsed, and
    // its hand-on made, only when the outbox goes out.
    void handOnLater(quint64 id, QString path, QByteArray body)
    {
        m_outbox.push_back({{}, id, std::move(path), std::move(body)});
        if (m_outboxDue == HookServerClock::time_point::max())
            m_outboxDue = HookServerClock::now() + std::chrono::milliseconds(kHandOnDelayMs);
    }

    // Everything for the main thread goes through here, in order. Hand-ons of
    // answered calls wait in the outbox until kHandOnDelayMs after the first,
    // or until other work comes, and then all goes in one wake-up of the main
    // thread. Nothing of it runs between a reply and the next poll, where a
    // caller woken by the reply would wait for it.
    void toMain(std::function<void()> fn)
    {
        m_outbox.push_back({std::move(fn), 0, {}, {}});
        flushOutbox();
    }

    void flushOutbox()
    {
        m_outboxDue = HookServerClock::time_point::max();
        if (m_outbox.empty())
            return;
        std::vector<std::function<void()>> work;
        work.reserve(m_outbox.size());
        for (Outgoing& out : m_outbox) {
            if (out.fn)
                work.push_back(std::move(out.fn));
            else
                work.push_back(handOn(
                    out.id, Request {std::move(out.path), HookWire::readBody(out.body)}, [](const QJsonObject&) {}));
        }
        m_outbox.clear();
        if (work.size() == 1) {
            Dispatch::mainAsync(std::move(work.front()));
        } else {
            Dispatch::mainAsync([work = std::move(work)] {
                for (const auto& fn : work)
                    fn();
            });
        }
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
            toMain(std::move(callback));
        m_connections.erase(it);
    }

    // Tags of the fixed descriptors in the epoll set; connections go by their ids, which start at 1.
    static constexpr quint64 kWakeTag = ~quint64(0);
    static constexpr quint64 kListenerTag = ~quint64(0) - 1;
    static constexpr quint64 kWatchTag = ~quint64(0) - 2;

    Config m_config;
    int m_epoll = -1;
    UnixSocket::Listener m_listener;
    bool m_accepting = false; // the listener is in the epoll set
    int m_wake[2] = {-1, -1};
    std::mutex m_postMutex;
    std::vector<std::function<void(Core*)>> m_posted;
    bool m_running = true;
    std::map<quint64, Connection> m_connections;
    quint64 m_nextID = 0;
    int m_undispatched = 0;
    qint64 m_buffered = 0;
    int m_refusedPeers = 0;
    int m_cut = 0;
    int m_relistened = 0;
    bool m_down = false; // the owner was told of a failure and not yet of the recovery
    HookServerClock::time_point m_acceptPause;
    HookServerClock::time_point m_retryAt;
    struct Outgoing
    {
        std::function<void()> fn; // else the hand-on of an answered call:
        quint64 id = 0;
        QString path;
        QByteArray body;
    };
    std::vector<Outgoing> m_outbox;
    HookServerClock::time_point m_outboxDue = HookServerClock::time_point::max();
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
        m_retryMs, m_limits, m_poll, m_triage, m_link, m_listening, QPointer<HookServer>(this)});
    QString error;
    if (!core->listen(&error)) {
        delete core;
        const QString message = error;
        Dispatch::mainAsync([self = QPointer<HookServer>(this), message] {
            if (!self)
                return;
            Log::system(QStringLiteral("Quorbel hook server: ") + message);
            if (self->onError)
                self->onError(message);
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
