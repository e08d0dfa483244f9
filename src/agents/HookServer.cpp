#include "agents/HookServer.h"

#include "agents/HookWire.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"

#include <QHostAddress>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <unordered_map>
#include <vector>

// What outlives the server: respond and close-watch functions reach the server
// thread through this, and do nothing once the server is gone.
struct HookServer::Link
{
    QMutex mutex;
    Core* core = nullptr;

    void post(std::function<void(Core*)> fn);
};

// Lives on the server thread: the listener and every connection.
class HookServer::Core final : public QObject
{
public:
    Core(QString token, int requestTimeoutMs, std::shared_ptr<Link> link, QPointer<HookServer> owner)
        : m_token(std::move(token))
        , m_requestTimeoutMs(requestTimeoutMs)
        , m_link(std::move(link))
        , m_owner(std::move(owner))
    {
    }

    ~Core() override
    {
        for (auto& [id, conn] : m_connections) {
            QObject::disconnect(conn->socket, nullptr, this, nullptr);
            conn->socket->abort();
            delete conn->socket;
        }
        m_connections.clear();
    }

    bool listen(quint16 port, QString* error)
    {
        m_server = new QTcpServer(this);
        if (!m_server->listen(QHostAddress::LocalHost, port)) {
            // Qt's own text names no port; the usual cause is a second Quorbel.
            *error = m_server->serverError() == QAbstractSocket::AddressInUseError
                ? QStringLiteral("Port %1 on 127.0.0.1 is already in use: another Quorbel may be running.").arg(port)
                : m_server->errorString();
            delete m_server;
            m_server = nullptr;
            return false;
        }
        QObject::connect(m_server, &QTcpServer::newConnection, this, &Core::accept);
        QObject::connect(m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
            // Qt stops accepting after an error that is not temporary: the listener has failed.
            const QString message = m_server->errorString();
            Dispatch::mainAsync([owner = m_owner, message] {
                if (owner)
                    owner->reportError(QStringLiteral("Quorbel hook server failed: ") + message,
                        QStringLiteral("Hook server: ") + message);
            });
        });
        return true;
    }

    quint16 port() const { return m_server ? m_server->serverPort() : 0; }

    void send(quint64 id, const QByteArray& bytes)
    {
        const auto conn = find(id);
        if (!conn || conn->closed)
            return; // the client went away: nothing to say it to
        conn->socket->write(bytes);
        conn->socket->disconnectFromHost(); // after the bytes are out; then `disconnected`
    }

    void watch(quint64 id, std::function<void()> callback)
    {
        const auto conn = find(id);
        if (!conn || conn->closed) {
            Dispatch::mainAsync(std::move(callback));
            return;
        }
        conn->closeCallbacks.push_back(std::move(callback));
    }

private:
    struct Connection
    {
        quint64 id = 0;
        QTcpSocket* socket = nullptr;
        HookWire::Reader reader;
        bool dispatched = false;
        bool closed = false;
        std::vector<std::function<void()>> closeCallbacks;
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    ConnectionPtr find(quint64 id) const
    {
        const auto it = m_connections.find(id);
        return it == m_connections.end() ? nullptr : it->second;
    }

    void accept()
    {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            auto conn = std::make_shared<Connection>();
            conn->id = ++m_nextID;
            conn->socket = socket;
            // Qt keeps reading into its own buffer; cap it like one receive.
            socket->setReadBufferSize(HookWire::kReceiveChunk);
            m_connections.emplace(conn->id, conn);
            const quint64 id = conn->id;
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, id] { read(id); });
            QObject::connect(socket, &QTcpSocket::disconnected, this, [this, id] { finish(id); });
            QObject::connect(socket, &QTcpSocket::errorOccurred, this, [this, id](QAbstractSocket::SocketError e) {
                if (e != QAbstractSocket::RemoteHostClosedError)
                    finish(id);
            });
            QTimer::singleShot(m_requestTimeoutMs, socket, [this, id] {
                const auto c = find(id);
                if (c && !c->dispatched)
                    finish(id); // too slow: dropped without a reply
            });
            if (socket->bytesAvailable() > 0)
                read(id);
        }
    }

    void read(quint64 id)
    {
        const auto conn = find(id);
        if (!conn || conn->closed)
            return;
        QTcpSocket* socket = conn->socket;
        if (conn->dispatched) {
            socket->readAll(); // anything after the request is ignored
            return;
        }
        while (socket->bytesAvailable() > 0) {
            const QByteArray chunk = socket->read(HookWire::kReceiveChunk);
            switch (conn->reader.feed(chunk)) {
            case HookWire::Outcome::incomplete:
                continue;
            case HookWire::Outcome::rejected:
                finish(id);
                return;
            case HookWire::Outcome::complete:
                socket->readAll();
                dispatch(conn);
                return;
            }
        }
    }

    void dispatch(const ConnectionPtr& conn)
    {
        conn->dispatched = true;
        const HookWire::Request& request = conn->reader.request();
        if (!HookWire::tokenMatches(request.headers, m_token)) {
            send(conn->id,
                HookWire::reply("403 Forbidden", QJsonObject {{QStringLiteral("error"), QStringLiteral("bad token")}}));
            return;
        }
        Request handed {request.path, HookWire::readBody(request.body)};

        struct Answered
        {
            QMutex mutex;
            bool done = false;
        };
        auto answered = std::make_shared<Answered>();
        const quint64 id = conn->id;
        Respond respond = [answered, link = m_link, id](const QJsonObject& reply) {
            {
                QMutexLocker lock(&answered->mutex);
                if (answered->done)
                    return;
                answered->done = true;
            }
            const QByteArray bytes = HookWire::reply("200 OK", reply);
            link->post([id, bytes](Core* core) { core->send(id, bytes); });
        };
        OnClose onClose = [link = m_link, id](std::function<void()> callback) {
            link->post([id, callback = std::move(callback)](Core* core) { core->watch(id, callback); });
        };
        Dispatch::mainAsync(
            [owner = m_owner, handed = std::move(handed), respond = std::move(respond), onClose = std::move(onClose)] {
                if (owner && owner->m_handler)
                    owner->m_handler(handed, respond, onClose);
            });
    }

    // The connection has ended, whoever ended it: run the close watches once.
    void finish(quint64 id)
    {
        const auto conn = find(id);
        if (!conn || conn->closed)
            return;
        conn->closed = true;
        m_connections.erase(id);
        QObject::disconnect(conn->socket, nullptr, this, nullptr);
        conn->socket->abort();
        conn->socket->deleteLater();
        for (auto& callback : conn->closeCallbacks)
            Dispatch::mainAsync(std::move(callback));
        conn->closeCallbacks.clear();
    }

    QString m_token;
    int m_requestTimeoutMs;
    std::shared_ptr<Link> m_link;
    QPointer<HookServer> m_owner;
    QTcpServer* m_server = nullptr;
    std::unordered_map<quint64, ConnectionPtr> m_connections;
    quint64 m_nextID = 0;
};

void HookServer::Link::post(std::function<void(Core*)> fn)
{
    QMutexLocker lock(&mutex);
    if (!core)
        return;
    QMetaObject::invokeMethod(
        core, [c = core, fn = std::move(fn)] { fn(c); }, Qt::QueuedConnection);
}

HookServer::HookServer(QString token, Handler handler, quint16 port, QObject* parent)
    : QObject(parent)
    , m_token(std::move(token))
    , m_handler(std::move(handler))
    , m_port(port)
    , m_link(std::make_shared<Link>())
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("app.sarnwick.hooks"));
    m_thread->start();
}

HookServer::~HookServer()
{
    if (m_core) {
        Core* core = m_core;
        auto link = m_link;
        QMetaObject::invokeMethod(
            core,
            [core, link] {
                {
                    QMutexLocker lock(&link->mutex);
                    link->core = nullptr;
                }
                delete core;
            },
            Qt::BlockingQueuedConnection);
        m_core = nullptr;
    }
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void HookServer::start()
{
    if (m_started)
        return;
    m_started = true;
    auto* core = new Core(m_token, m_requestTimeoutMs, m_link, QPointer<HookServer>(this));
    core->moveToThread(m_thread);
    bool ok = false;
    QString error;
    quint16 bound = 0;
    QMetaObject::invokeMethod(
        core,
        [&] {
            ok = core->listen(m_port, &error);
            bound = core->port();
        },
        Qt::BlockingQueuedConnection);
    {
        QMutexLocker lock(&m_link->mutex);
        m_link->core = core;
    }
    m_core = core;
    if (!ok) {
        const QString message = error;
        Dispatch::mainAsync([self = QPointer<HookServer>(this), message] {
            if (self)
                self->reportError(QStringLiteral("Quorbel hook server: ") + message, message);
        });
        return;
    }
    m_boundPort = bound;
    m_listening = true;
}

void HookServer::reportError(const QString& logLine, const QString& message)
{
    m_listening = false;
    Log::system(logLine);
    if (onError)
        onError(message);
}
