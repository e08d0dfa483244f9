#include "reviews/ReviewProxy.h"

#include "platform/UnixSocket.h"
#include "reviews/Logging.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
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
constexpr qsizetype kMaxHostName = 253;

bool isTokenChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

// Printable ASCII and tabs; no control characters, no bytes above 0x7e.
bool isFieldText(QByteArrayView text)
{
    for (char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7f || (static_cast<unsigned char>(c) & 0x80))
            return false;
    return true;
}

std::optional<quint16> portOf(QByteArrayView digits)
{
    if (digits.isEmpty() || digits.size() > 5 || digits.front() == '0')
        return std::nullopt;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

// "host:port", "[v6]:port", or without the port when `defaultPort` is set. No
// user information, no zone, no percent-encoding: a name, an IPv4 or IPv6 literal.
bool parseAuthority(QByteArrayView text, quint16 defaultPort, Request& r)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9._-]+$"));
    QByteArrayView host;
    QByteArrayView port;
    bool hasPort = false;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return false;
        host = text.sliced(1, close - 1);
        const QByteArrayView after = text.sliced(close + 1);
        if (!after.isEmpty() && !after.startsWith(':'))
            return false;
        hasPort = !after.isEmpty();
        port = hasPort ? after.sliced(1) : QByteArrayView();
        const QHostAddress address(QString::fromLatin1(host.toByteArray()));
        if (address.protocol() != QAbstractSocket::IPv6Protocol || host.contains('%'))
            return false;
    } else {
        const qsizetype colon = text.lastIndexOf(':');
        hasPort = colon >= 0;
        host = hasPort ? text.first(colon) : text;
        port = hasPort ? text.sliced(colon + 1) : QByteArrayView();
        if (host.size() > kMaxHostName || !name.match(QString::fromLatin1(host.toByteArray())).hasMatch())
            return false;
    }
    const std::optional<quint16> number = hasPort ? portOf(port) : std::optional<quint16>(defaultPort);
    if (!number || *number == 0)
        return false;
    r.host = QString::fromLatin1(host.toByteArray()).toLower();
    r.port = *number;
    return true;
}

Request malformed(const QString& problem)
{
    Request r;
    r.problem = problem;
    return r;
}

// Hop-by-hop headers of the client's request, not sent on: they are between
// the client and the proxy (and no connection is upgraded to anything else).
bool isHopByHop(QByteArrayView name)
{
    for (const char* hop : {"connection", "proxy-connection", "keep-alive", "proxy-authorization", "upgrade", "te"})
        if (name.compare(QByteArrayView(hop), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// An absolute-form request for a plain-http host, turned into origin-form.
Request absolute(QByteArrayView method, QByteArrayView target, QByteArrayView version, const QList<QByteArray>& fields)
{
    const QByteArrayView rest = target.sliced(7); // after "http://"
    qsizetype end = rest.size();
    for (char c : {'/', '?', '#'}) {
        const qsizetype at = rest.indexOf(c);
        if (at >= 0 && at < end)
            end = at;
    }
    Request r;
    if (!parseAuthority(rest.first(end), 80, r))
        return malformed(QStringLiteral("bad host in ") + QString::fromLatin1(target.toByteArray().left(200)));
    QByteArray path = rest.sliced(end).toByteArray();
    if (path.contains('#'))
        return malformed(QStringLiteral("a fragment in the request target"));
    if (!path.startsWith('/'))
        path.prepend('/');
    r.kind = Request::Kind::absolute;
    r.head = method.toByteArray() + ' ' + path + ' ' + version.toByteArray() + "\r\n";
    std::optional<qint64> length;
    for (const QByteArray& field : fields) {
        const QByteArray name = field.left(field.indexOf(':'));
        const QByteArray value = field.mid(field.indexOf(':') + 1).trimmed();
        // Only bodies of a stated length: where one request ends is then certain.
        if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
            return malformed(QStringLiteral("a request body without a length"));
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            const bool digits = !value.isEmpty() && value.size() <= 15
                && std::all_of(value.cbegin(), value.cend(), [](char c) { return c >= '0' && c <= '9'; });
            if (!digits || (length && *length != value.toLongLong()))
                return malformed(QStringLiteral("a bad Content-Length"));
            length = value.toLongLong();
        }
        if (!isHopByHop(name))
            r.head += field + "\r\n";
    }
    r.head += "\r\n";
    r.bodyLength = length.value_or(0);
    return r;
}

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

ReviewProxy::Request ReviewProxy::parse(const QByteArray& head)
{
    if (!head.endsWith("\r\n\r\n"))
        return malformed(QStringLiteral("no end of the request head"));
    QList<QByteArray> lines;
    qsizetype from = 0;
    const qsizetype end = head.size() - 4;
    while (from <= end) {
        qsizetype at = head.indexOf("\r\n", from);
        if (at < 0 || at > end)
            at = end;
        lines.append(head.mid(from, at - from));
        from = at + 2;
    }
    const QList<QByteArray> parts = lines.first().split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty() || !isFieldText(parts[1])
        || (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0"))
        return malformed(QStringLiteral("a malformed request line"));
    const QList<QByteArray> fields = lines.mid(1);
    for (const QByteArray& field : fields) {
        const qsizetype colon = field.indexOf(':');
        if (colon <= 0 || !isToken(QByteArrayView(field).first(colon)) || !isFieldText(field) || field.contains('\r')
            || field.contains('\n'))
            return malformed(QStringLiteral("a malformed header"));
    }
    if (parts[0] == "CONNECT") {
        Request r;
        if (!parseAuthority(parts[1], 0, r))
            return malformed(QStringLiteral("bad host in CONNECT ") + QString::fromLatin1(parts[1].left(200)));
        r.kind = Request::Kind::connect;
        return r;
    }
    if (parts[1].size() > 7 && parts[1].first(7).toLower() == "http://")
        return absolute(parts[0], parts[1], parts[2], fields);
    return malformed(QStringLiteral("not a CONNECT or an absolute http:// request"));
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
