#include "reviews/ReviewProxy.h"

#include "platform/UnixSocket.h"
#include "reviews/Logging.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>

using Host = ReviewProxy::Host;
using Request = ReviewProxy::Request;
using Limits = ReviewProxy::Limits;

namespace {

constexpr qsizetype kMaxLog = 400;

} // namespace

namespace ReviewProxyParts {

class Gate;

// The proxy's thread: the runs' listeners, and the log every run writes.
class Hub final : public QObject
{
public:
    explicit Hub(const Limits& limits)
        : m_limits(limits)
    {
        m_sayHeldBack.setSingleShot(true);
        m_sayHeldBack.setTimerType(Qt::PreciseTimer);
        connect(&m_sayHeldBack, &QTimer::timeout, this, &Hub::secondEnded);
    }

    std::optional<QString> open(const QString& path, const QString& run, const QList<Host>& allowed);
    QStringList close(const QString& run);
    void record(const QString& run, const QString& target, bool allowed)
    {
        QMutexLocker locked(&m_logLock);
        m_log.append({run, target, allowed});
        if (m_log.size() > kMaxLog)
            m_log.remove(0, m_log.size() - kMaxLog);
    }
    // Whether a line may go to the log now: a few a second, and what was held
    // back said with a count when the second ends, also when nothing follows.
    // A run that floods the proxy does not flood the user's log.
    bool mayLog()
    {
        if (!m_logClock.isValid() || m_logClock.elapsed() >= kWindowMs) {
            sayHeldBack();
            m_logClock.start();
            m_logged = 0;
        }
        if (m_logged < kLinesPerSecond) {
            ++m_logged;
            return true;
        }
        if (m_heldBack++ == 0)
            m_sayHeldBack.start(int(qMax<qint64>(0, kWindowMs - m_logClock.elapsed())));
        return false;
    }
    QList<ReviewProxy::Entry> log() const
    {
        QMutexLocker locked(&m_logLock);
        return m_log;
    }
    const Limits& limits() const { return m_limits; }

private:
    // A timer may fire a little early: the count waits for the second's end,
    // so that each second says it once.
    void secondEnded()
    {
        const qint64 left = kWindowMs - m_logClock.elapsed();
        if (left > 0)
            m_sayHeldBack.start(int(left));
        else
            sayHeldBack();
    }
    void sayHeldBack()
    {
        m_sayHeldBack.stop();
        if (m_heldBack > 0)
            qCWarning(lcReview, "review proxy: %lld more lines not shown", m_heldBack);
        m_heldBack = 0;
    }

    static constexpr int kLinesPerSecond = 5;
    static constexpr qint64 kWindowMs = 1000;
    const Limits m_limits;
    QHash<QString, Gate*> m_gates;
    QElapsedTimer m_logClock;
    // A child: it moves to the proxy's thread with the hub.
    QTimer m_sayHeldBack {this};
    int m_logged = 0;
    qint64 m_heldBack = 0;
    mutable QMutex m_logLock;
    QList<ReviewProxy::Entry> m_log;
};

// One run's listener and its connections.
class Gate final : public QObject
{
public:
    Gate(Hub& hub, QString run, QList<Host> allowed)
        : QObject(&hub)
        , m_hub(hub)
        , m_run(std::move(run))
        , m_allowed(std::move(allowed))
    {
        connect(&m_server, &QLocalServer::newConnection, this, &Gate::accept);
    }
    ~Gate() override;

    std::optional<QString> listen(const QString& path)
    {
        QLocalServer::removeServer(path);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server.listen(path))
            return m_server.errorString();
        return std::nullopt;
    }

    const Limits& limits() const { return m_hub.limits(); }
    const QStringList& refused() const { return m_refused; }

    // The allowed host a request may reach; none when it may not (recorded).
    std::optional<Host> allow(const Request& request)
    {
        const QString host
            = request.host.contains(u':') ? QLatin1Char('[') + request.host + QLatin1Char(']') : request.host;
        const QString target = host + QLatin1Char(':') + QString::number(request.port);
        for (const Host& h : std::as_const(m_allowed))
            if (h.name == request.host && h.port == request.port
                && (request.kind == Request::Kind::connect || h.plainHttp)) {
                m_hub.record(m_run, target, true);
                if (m_hub.mayLog())
                    qCInfo(
                        lcReview, "review proxy: %s reaches %s", qUtf8Printable(m_run.left(8)), qUtf8Printable(target));
                return h;
            }
        m_hub.record(m_run, target, false);
        if (!m_refused.contains(target))
            m_refused.append(target);
        if (m_hub.mayLog())
            qCWarning(
                lcReview, "review proxy: refused %s to %s", qUtf8Printable(target), qUtf8Printable(m_run.left(8)));
        return std::nullopt;
    }
    void malformed(const QString& problem)
    {
        m_hub.record(m_run, problem, false);
        if (m_hub.mayLog())
            qCWarning(lcReview, "review proxy: refused a request of %s: %s", qUtf8Printable(m_run.left(8)),
                qUtf8Printable(problem));
    }
    void ended() { --m_open; }

private:
    void accept();

    Hub& m_hub;
    const QString m_run;
    const QList<Host> m_allowed;
    QLocalServer m_server;
    int m_open = 0;
    QStringList m_refused;
};

// One connection from the sandbox: its request head, then the tunnel, or the
// requests to the one allowed host it named (each head checked and sent on in
// origin-form, each body by its length), both ways, never holding more than
// the limit per direction.
class Link final : public QObject
{
public:
    Link(Gate& gate, QLocalSocket* client)
        : QObject(&gate)
        , m_gate(gate)
        , m_client(client)
    {
        m_client->setParent(this);
        m_client->setReadBufferSize(gate.limits().bufferBytes);
        connect(m_client, &QLocalSocket::readyRead, this, &Link::clientReadable);
        connect(m_client, &QLocalSocket::bytesWritten, this, [this] { pumpAnswer(); });
        connect(m_client, &QLocalSocket::disconnected, this, [this] { clientClosed(); });
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_phase == Phase::head)
                answer("408 Request Timeout", QByteArray());
            else if (m_phase == Phase::connecting)
                answer("504 Gateway Timeout", "The host did not answer in time.\n");
        });
        m_timer.start(gate.limits().headerTimeoutMs);
        clientReadable();
    }
    ~Link() override { m_gate.ended(); }

private:
    enum class Phase { head, connecting, piping, closing };

    // Bytes from the client: what was read ahead first.
    QByteArray take(qint64 count)
    {
        if (m_pending.isEmpty())
            return m_client->read(count);
        const QByteArray out = m_pending.left(count);
        m_pending.remove(0, out.size());
        return out;
    }
    bool hasClientBytes() const { return !m_pending.isEmpty() || m_client->bytesAvailable() > 0; }

    // A whole request head read into m_head (what follows it back to m_pending);
    // false while it is not whole, or when it is over the limit (answered).
    bool readHead()
    {
        const int limit = m_gate.limits().maxHeaderBytes;
        while (m_head.indexOf("\r\n\r\n") < 0 && m_head.size() <= limit && hasClientBytes())
            m_head += take(limit + 1 - m_head.size());
        const qsizetype end = m_head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_head.size() > limit) {
                m_gate.malformed(QStringLiteral("a request head over the limit"));
                answer("431 Request Header Fields Too Large", QByteArray());
            }
            return false;
        }
        m_pending.prepend(m_head.mid(end + 4));
        m_head.truncate(end + 4);
        return true;
    }

    void clientReadable()
    {
        if (m_phase == Phase::piping) {
            pumpRequest();
            return;
        }
        // Nothing goes on before the host answers; what waits stays within the read limit.
        if (m_phase != Phase::head || !readHead())
            return;
        const Request request = ReviewProxy::parse(m_head);
        m_head.clear();
        decide(request);
    }

    void decide(const Request& request)
    {
        if (request.kind == Request::Kind::malformed) {
            m_gate.malformed(request.problem);
            answer("400 Bad Request", request.problem.toUtf8() + '\n');
            return;
        }
        const auto host = m_gate.allow(request);
        if (!host) {
            answer("403 Forbidden",
                "Quorbel's review sandbox reaches only Claude's API; " + request.host.toUtf8() + ':'
                    + QByteArray::number(request.port) + " is not one of them.\n");
            return;
        }
        m_request = request;
        m_phase = Phase::connecting;
        m_timer.start(m_gate.limits().connectTimeoutMs);
        m_upstream = new QTcpSocket(this);
        m_upstream->setReadBufferSize(m_gate.limits().bufferBytes);
        connect(m_upstream, &QTcpSocket::connected, this, &Link::upstreamConnected);
        connect(m_upstream, &QTcpSocket::readyRead, this, [this] { pumpAnswer(); });
        connect(m_upstream, &QTcpSocket::bytesWritten, this, [this] { pumpRequest(); });
        connect(m_upstream, &QTcpSocket::disconnected, this, [this] { upstreamClosed(); });
        connect(m_upstream, &QTcpSocket::errorOccurred, this, [this] {
            if (m_phase == Phase::connecting)
                answer("502 Bad Gateway", "The host could not be reached.\n");
            else if (m_upstream->state() == QAbstractSocket::UnconnectedState)
                upstreamClosed();
        });
        // By the configured name: the client's spelling of the host reaches nothing.
        m_upstream->connectToHost(host->name, host->port);
    }

    void upstreamConnected()
    {
        m_timer.stop();
        m_phase = Phase::piping;
        if (m_request.kind == Request::Kind::connect) {
            m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        } else {
            m_upstream->write(m_request.head);
            m_bodyLeft = m_request.bodyLength;
        }
        pumpRequest();
        pumpAnswer();
    }

    // Client to host: a tunnel's bytes as they come; plain requests one by
    // one, each head checked and rewritten, each body by its length.
    void pumpRequest(bool all = false)
    {
        if (m_phase != Phase::piping)
            return;
        const qint64 limit = m_gate.limits().bufferBytes;
        const auto room = [&] { return all ? limit : limit - m_upstream->bytesToWrite(); };
        while (room() > 0 && hasClientBytes()) {
            if (m_request.kind == Request::Kind::connect || m_bodyLeft > 0) {
                const qint64 want = m_request.kind == Request::Kind::connect ? room() : qMin(room(), m_bodyLeft);
                const QByteArray chunk = take(want);
                if (chunk.isEmpty())
                    break;
                m_upstream->write(chunk);
                if (m_request.kind != Request::Kind::connect)
                    m_bodyLeft -= chunk.size();
                continue;
            }
            if (!readHead())
                return;
            const Request next = ReviewProxy::parse(m_head);
            m_head.clear();
            // One connection, one host: another request elsewhere ends it.
            if (next.kind != Request::Kind::absolute || next.host != m_request.host || next.port != m_request.port) {
                m_gate.malformed(next.kind == Request::Kind::malformed
                        ? next.problem
                        : QStringLiteral("a request for another host on the same connection"));
                m_phase = Phase::closing;
                m_upstream->abort();
                m_client->disconnectFromServer();
                return;
            }
            m_upstream->write(next.head);
            m_bodyLeft = next.bodyLength;
        }
    }

    // Host to client, as it comes.
    void pumpAnswer(bool all = false)
    {
        if (m_phase != Phase::piping || !m_upstream)
            return;
        const qint64 limit = m_gate.limits().bufferBytes;
        while (m_upstream->bytesAvailable() > 0 && (all || m_client->bytesToWrite() < limit)) {
            const QByteArray chunk
                = m_upstream->read(all ? m_upstream->bytesAvailable() : limit - m_client->bytesToWrite());
            if (chunk.isEmpty())
                break;
            m_client->write(chunk);
        }
    }

    // One side ended: what it sent goes on, then the other side ends too.
    void clientClosed()
    {
        pumpRequest(true);
        end();
    }
    void upstreamClosed()
    {
        pumpAnswer(true);
        end();
    }
    void end()
    {
        m_phase = Phase::closing;
        m_timer.stop();
        if (m_client->state() != QLocalSocket::UnconnectedState)
            m_client->disconnectFromServer();
        if (m_upstream && m_upstream->state() != QAbstractSocket::UnconnectedState)
            m_upstream->disconnectFromHost();
        if (m_client->state() == QLocalSocket::UnconnectedState
            && (!m_upstream || m_upstream->state() == QAbstractSocket::UnconnectedState))
            deleteLater();
    }

    // An answer of the proxy's own, then the end of the connection.
    void answer(const QByteArray& status, const QByteArray& body)
    {
        if (m_phase == Phase::closing)
            return;
        m_phase = Phase::closing;
        m_timer.stop();
        if (m_upstream)
            m_upstream->abort();
        m_client->write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        m_client->disconnectFromServer();
        if (m_client->state() == QLocalSocket::UnconnectedState)
            deleteLater();
    }

    Gate& m_gate;
    QLocalSocket* m_client;
    QTcpSocket* m_upstream = nullptr;
    QByteArray m_head; // a request head being read
    QByteArray m_pending; // read from the client ahead of the host
    Request m_request; // the first: the host and how the connection goes on
    qint64 m_bodyLeft = 0; // of the plain request being sent on
    Phase m_phase = Phase::head;
    QTimer m_timer;
};

Gate::~Gate()
{
    // The connections first, while they can still tell the gate they ended.
    qDeleteAll(findChildren<Link*>(QString(), Qt::FindDirectChildrenOnly));
}

void Gate::accept()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        // The folder is the user's alone; the sender is checked all the same.
        if (m_open >= m_hub.limits().maxConnections || !UnixSocket::isFromThisUser(int(socket->socketDescriptor()))) {
            if (m_open >= m_hub.limits().maxConnections)
                malformed(QStringLiteral("too many connections"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_open;
        new Link(*this, socket);
    }
}

std::optional<QString> Hub::open(const QString& path, const QString& run, const QList<Host>& allowed)
{
    auto* gate = new Gate(*this, run, allowed);
    if (auto error = gate->listen(path)) {
        delete gate;
        return error;
    }
    delete m_gates.value(run);
    m_gates.insert(run, gate);
    return std::nullopt;
}

QStringList Hub::close(const QString& run)
{
    Gate* gate = m_gates.take(run);
    if (!gate)
        return {};
    const QStringList refused = gate->refused();
    delete gate;
    return refused;
}

} // namespace ReviewProxyParts

ReviewProxy::ReviewProxy(QString folder)
    : ReviewProxy(std::move(folder), Limits {})
{
}

ReviewProxy::ReviewProxy(QString folder, Limits limits)
    : m_folder(std::move(folder))
    , m_limits(limits)
    , m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(QStringLiteral("review proxy"));
    m_hub = new ReviewProxyParts::Hub(m_limits);
    m_hub->moveToThread(m_thread.get());
    m_thread->start();
}

ReviewProxy::~ReviewProxy()
{
    QMetaObject::invokeMethod(
        m_hub, [hub = m_hub] { delete hub; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

QList<Host> ReviewProxy::allowedHosts(const QProcessEnvironment& environment)
{
    QList<Host> out;
    const auto add = [&](const QUrl& url) {
        const QString scheme = url.scheme().toLower();
        if (url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return false;
        const Host h {url.host().toLower(), quint16(url.port(scheme == QLatin1String("https") ? 443 : 80)),
            scheme == QLatin1String("http")};
        if (!out.contains(h))
            out.append(h);
        return true;
    };
    // The model: the API Claude Code is pointed at, else Anthropic's API and
    // the sign-in hosts its token refresh uses (older releases use the console's).
    if (!add(QUrl(environment.value(QStringLiteral("ANTHROPIC_BASE_URL"))))) {
        for (const char* host : {"api.anthropic.com", "platform.claude.com", "console.anthropic.com"})
            add(QUrl(QStringLiteral("https://") + QString::fromLatin1(host)));
    }
    return out;
}

Expected<QString> ReviewProxy::open(const QString& run, const QList<Host>& allowed)
{
    Q_ASSERT_X(QThread::currentThread() != m_thread.get(), "ReviewProxy", "not from the proxy's own thread");
    if (m_folder.isEmpty())
        return Failure {QStringLiteral("there is no folder only you can enter for its socket")};
    // Numbered for the whole process: no two runs, of any proxy, share a socket.
    static std::atomic<quint64> next {0};
    const quint64 n = ++next;
    const QString path = m_folder + QStringLiteral("/review-") + QString::number(n) + QStringLiteral(".sock");
    if (path.toUtf8().size() > UnixSocket::maxPathLength())
        return Failure {QStringLiteral("The path of the review's proxy socket is too long: ") + path};
    std::optional<QString> failed;
    QMetaObject::invokeMethod(
        m_hub, [&] { failed = m_hub->open(path, run, allowed); }, Qt::BlockingQueuedConnection);
    if (failed)
        return Failure {*failed};
    return path;
}

QStringList ReviewProxy::close(const QString& run)
{
    Q_ASSERT_X(QThread::currentThread() != m_thread.get(), "ReviewProxy", "not from the proxy's own thread");
    QStringList refused;
    QMetaObject::invokeMethod(
        m_hub, [&] { refused = m_hub->close(run); }, Qt::BlockingQueuedConnection);
    return refused;
}

QList<ReviewProxy::Entry> ReviewProxy::log() const
{
    return m_hub->log();
}
