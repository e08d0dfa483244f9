#include "agents/HookServer.h"

#include "agents/HookOutbox.h"
#include "agents/HookToken.h"
#include "agents/HookWire.h"
#include "agents/Logging.h"
#include "platform/Log.h"

#include <QMutex>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// How long what a stop or notification call says may wait for company on its
// way to the main thread: each hand-on otherwise wakes it on its own.
constexpr int kHandOnDelayMs = 20;

} // namespace

// What outlives the server: respond and close-watch functions reach the server
// thread through this, and do nothing once the server is gone.
struct HookServer::Link
{
    QMutex mutex;
    Core* core = nullptr;

    void post(std::function<void(Core*)> fn);
};

// The hook protocol on the connections the socket server brings: one POST per
// connection, its token checked before any of the body is kept, then answered
// on the server thread or handed on to the main thread and held for its answer.
class HookServer::Core final : public SocketServer::Protocol
{
public:
    struct Config
    {
        QString token;
        QString tokenFile;
        Limits limits;
        Triage triage;
        std::shared_ptr<Link> link;
        HookServer* owner = nullptr; // outlives the server thread: it stops it before it goes
    };

    Core(Config config, SocketServer::Config socket)
        : m_config(std::move(config))
        , m_token(m_config.token.toUtf8())
        , m_outbox(
              m_config.owner,
              [this](quint64 id, QString path, QByteArray body) {
                  return handOn(id, Request {std::move(path), HookWire::readBody(body)}, [](const QJsonObject&) {});
              },
              std::chrono::milliseconds(kHandOnDelayMs))
        , m_socket(std::move(socket), *this)
    {
    }

    Expected<void> start() { return m_socket.start(); }
    void stop() { m_socket.stop(); }
    bool isListening() const { return m_socket.isListening(); }

    // Any thread (through Link, under its lock).
    void post(std::function<void(Core*)> fn)
    {
        m_socket.post([this, fn = std::move(fn)] { fn(this); });
    }

    void send(quint64 id, QByteArray bytes) { m_socket.send(id, std::move(bytes)); }

    void watch(quint64 id, std::function<void()> callback)
    {
        const auto it = m_calls.find(id);
        if (it == m_calls.end()) {
            toMain(std::move(callback));
            return;
        }
        it->second.closeCallbacks.push_back(std::move(callback));
    }

    Stats stats()
    {
        m_outbox.flush(); // "everything done before has been handed on"
        const SocketServer::Stats socket = m_socket.stats();
        Stats s;
        s.connections = socket.connections;
        s.undispatched = socket.pending;
        s.buffered = m_buffered;
        s.refusedPeers = socket.refusedPeers;
        s.cut = socket.cut;
        s.relistened = socket.relistened;
        s.held = m_held;
        s.turnedAway = m_turnedAway;
        return s;
    }

    SocketServer::Reading received(quint64 id, QByteArrayView bytes) override
    {
        using Next = SocketServer::Reading::Next;
        if (m_buffered + bytes.size() > m_config.limits.maxBufferedBytes)
            return {Next::drop, {}}; // over the shared budget: dropped without a reply
        Call& call = m_calls[id];
        const HookWire::Outcome outcome = call.reader.feed(bytes);
        recount(call, call.reader.buffered());
        if (outcome == HookWire::Outcome::rejected)
            return {Next::drop, {}};
        if (!call.tokenChecked && call.reader.hasHead()) {
            call.tokenChecked = true;
            // Refused before any of the body is kept.
            if (!call.reader.tokenMatches(m_token))
                return refuse(call);
            call.reader.reserveBody();
        }
        if (outcome == HookWire::Outcome::complete)
            return dispatch(id, call);
        return {Next::more, {}};
    }

    void ended(quint64 id) override
    {
        const auto it = m_calls.find(id);
        if (it == m_calls.end())
            return;
        Call& call = it->second;
        if (call.held && --m_held <= m_config.limits.maxHeld / 2)
            m_saturated = false;
        recount(call, 0);
        for (auto& callback : call.closeCallbacks)
            toMain(std::move(callback));
        m_calls.erase(it);
    }

    // The commands read the token from this file before they call.
    void prepare() override
    {
        if (!m_config.tokenFile.isEmpty() && !HookToken::writeHeaderFile(m_config.tokenFile, m_config.token))
            qCWarning(lcHooks) << "couldn't write the hook token file" << m_config.tokenFile;
    }

    void down(const QString& message) override
    {
        toMain(
            [owner = m_config.owner, message] { owner->m_reports.onError(QStringLiteral("Hook server: ") + message); });
    }

    void back() override
    {
        toMain([owner = m_config.owner] { owner->m_reports.onRecovered(); });
    }

    SocketServer::Clock::time_point due() const override { return m_outbox.due(); }
    void catchUp() override { m_outbox.flush(); }

private:
    // One connection's request, from its first bytes until it ends.
    struct Call
    {
        HookWire::Reader reader;
        bool tokenChecked = false;
        bool held = false; // handed on for an answer: counts against the cap of held calls
        qint64 counted = 0; // bytes of this call in m_buffered
        std::vector<std::function<void()>> closeCallbacks;
    };

    void recount(Call& call, qint64 bytes)
    {
        m_buffered += bytes - call.counted;
        call.counted = bytes;
    }

    SocketServer::Reading refuse(Call& call)
    {
        call.reader = HookWire::Reader();
        recount(call, 0);
        static const QByteArray forbidden
            = HookWire::reply("403 Forbidden", QJsonObject {{QStringLiteral("error"), QStringLiteral("bad token")}});
        return {SocketServer::Reading::Next::refuse, forbidden};
    }

    SocketServer::Reading dispatch(quint64 id, Call& call)
    {
        using Next = SocketServer::Reading::Next;
        QString path = call.reader.path();
        QByteArray bytes = call.reader.body();
        call.reader = HookWire::Reader();
        recount(call, 0);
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
            if (immediate->handOn)
                m_outbox.handOnLater(id, std::move(path), std::move(bytes));
            return {Next::answer, HookWire::reply("200 OK", immediate->reply)};
        }
        if (m_held >= m_config.limits.maxHeld)
            return turnAway();
        call.held = true;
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
        return {Next::hold, {}};
    }

    // Past the cap of held calls: closed unanswered, as when nothing listens.
    // Said once until the held calls have gone down to half the cap.
    SocketServer::Reading turnAway()
    {
        ++m_turnedAway;
        if (!m_saturated) {
            m_saturated = true;
            Log::system(QStringLiteral("Quorbel hook server: %1 calls wait for an answer already; further ones go "
                                       "back to their terminals until some are answered")
                            .arg(m_held));
        }
        return {SocketServer::Reading::Next::drop, {}};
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

    Config m_config;
    const QByteArray m_token; // as the header carries it
    HookOutbox m_outbox;
    std::map<quint64, Call> m_calls;
    qint64 m_buffered = 0;
    int m_held = 0;
    int m_turnedAway = 0;
    bool m_saturated = false; // the cap of held calls was reached, and said
    SocketServer m_socket; // last: it goes first, stopping its thread while the rest is still there
};

void HookServer::Link::post(std::function<void(Core*)> fn)
{
    QMutexLocker lock(&mutex);
    if (core)
        core->post(std::move(fn));
}

HookServer::HookServer(
    QString token, Handler handler, Triage triage, QString socketPath, Reports reports, QObject* parent)
    : QObject(parent)
    , m_token(std::move(token))
    , m_handler(std::move(handler))
    , m_reports(std::move(reports))
    , m_triage(std::move(triage))
    , m_socketPath(std::move(socketPath))
    , m_link(std::make_shared<Link>())
{
    Q_ASSERT_X(m_reports.onError && m_reports.onRecovered, "HookServer", "the owner hears of failures and recovery");
}

HookServer::~HookServer()
{
    {
        QMutexLocker lock(&m_link->mutex);
        m_link->core = nullptr; // late answers and watches now do nothing
    }
    if (m_core)
        m_core->stop();
}

bool HookServer::isListening() const
{
    return m_core && m_core->isListening();
}

void HookServer::start()
{
    if (m_started)
        return;
    m_started = true;
    SocketServer::Config socket;
    socket.socketPath = m_socketPath;
    socket.threadName = QStringLiteral("app.sarnwick.hooks");
    socket.logName = QStringLiteral("hook server");
    socket.backlog = kListenBacklog;
    socket.requestTimeoutMs = m_requestTimeoutMs;
    socket.idleTimeoutMs = m_idleTimeoutMs;
    socket.retryMs = m_retryMs;
    socket.maxPending = m_limits.maxUndispatched;
    socket.poll = m_poll;
    auto core = std::make_unique<Core>(Core::Config {m_token, m_tokenFile, m_limits, m_triage, m_link, this}, socket);
    if (const auto started = core->start(); !started) {
        const QString message = started.error().message;
        QMetaObject::invokeMethod(
            this,
            [this, message] {
                Log::system(QStringLiteral("Quorbel hook server: ") + message);
                m_reports.onError(message);
            },
            Qt::QueuedConnection);
        return;
    }
    m_core = std::move(core);
    QMutexLocker lock(&m_link->mutex);
    m_link->core = m_core.get();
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
