/*
 * A small HTTP server on a loopback port that plays GitHub for tests, with builders for the JSON
 * it hands out and a setup of the gh command. Socket work runs on a thread of its own: bytes
 * collect until a request is whole, the request is logged, an answer is sought among the handlers
 * and set replies, and the connection closes after it. The test's thread changes handlers, replies
 * and log under one mutex, and passes work on the sockets to the server thread by blocking calls.
 * The builders keep no state; they turn a filled-in spec into nested objects for a reply.
 */
#include "FakeGitHub.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

// MARK: ScopedEnv

ScopedEnv::ScopedEnv(const char* name, const QString& value)
    : m_name(name)
{
    // The old value is kept only if the variable existed, so that one set to an empty string and
    // one not set at all are told apart when it is put back.
    if (qEnvironmentVariableIsSet(name))
        m_old = qgetenv(name);
    qputenv(name, value.toLocal8Bit());
}

// Takes the variable away for the guard's lifetime. Setting it empty would not do the same:
// programs that test for its presence would still see it.
ScopedEnv::ScopedEnv(const char* name)
    : m_name(name)
{
    if (qEnvironmentVariableIsSet(name))
        m_old = qgetenv(name);
    qunsetenv(name);
}

// Two guards on one variable must end in the reverse order of their creation, or the value saved
// by the inner one is what stays. The environment belongs to the whole process, so other threads
// see the change too.
ScopedEnv::~ScopedEnv()
{
    if (m_old)
        qputenv(m_name.constData(), *m_old);
    else
        qunsetenv(m_name.constData());
}

// MARK: Requests and replies

QString FakeGitHub::Request::token() const
{
    // Only the exact prefix counts, seven characters with its space: "Bearer abc" gives "abc", and
    // another scheme gives a null string.
    const QByteArray auth = header("authorization");
    return auth.startsWith("Bearer ") ? QString::fromUtf8(auth.mid(7)) : QString();
}

QJsonObject FakeGitHub::Request::json() const
{
    // A body that is not JSON, or is JSON but no object, yields an empty object, so graphQLQuery()
    // and variables() come back empty instead of failing. The body is parsed anew at each call.
    return QJsonDocument::fromJson(body).object();
}

QString FakeGitHub::Request::graphQLQuery() const
{
    return json().value(QLatin1String("query")).toString();
}

QJsonObject FakeGitHub::Request::variables() const
{
    return json().value(QLatin1String("variables")).toObject();
}

// Only arrays and objects can be a body here. Another value, such as a string or null, goes
// through toObject() and is sent as {}.
FakeGitHub::Reply FakeGitHub::Reply::json(const QJsonValue& value, int status)
{
    Reply r;
    r.status = status;
    r.body = value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                             : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return r;
}

FakeGitHub::Reply FakeGitHub::Reply::error(int code)
{
    Reply r;
    r.status = code;
    const auto message = [code]() -> QString {
        switch (code) {
        case 401:
            return QStringLiteral("Bad credentials");
        case 403:
            return QStringLiteral("API rate limit exceeded for user ID 1.");
        case 404:
            return QStringLiteral("Not Found");
        case 429:
            return QStringLiteral("You have exceeded a secondary rate limit.");
        default:
            return QStringLiteral("Server Error");
        }
    };
    // A 304 has no body in HTTP. respond() leaves out its content type for the same reason.
    if (code != 304)
        r.body
            = QJsonDocument(QJsonObject {{QStringLiteral("message"), message()},
                                {QStringLiteral("documentation_url"), QStringLiteral("https://docs.github.com/rest")}})
                  .toJson(QJsonDocument::Compact);
    return r;
}

// Returns a changed copy, so calls can be chained on a temporary and a shared reply stays as it
// was. The header is appended, not replaced: given twice, it is sent twice.
FakeGitHub::Reply FakeGitHub::Reply::withHeader(const QByteArray& name, const QByteArray& value) const
{
    Reply r = *this;
    r.headers.append({name, value});
    return r;
}

// Gives a body of the asked size without holding it in memory: the "[" is the body proper, and the
// rest is cut from one repeated piece while sending. The array is not closed and ends wherever the
// count runs out, so this serves tests of size, not of parsing.
FakeGitHub::Reply FakeGitHub::Reply::huge(qint64 bytes)
{
    Reply r;
    r.body = "[";
    // 26 bytes repeated 2048 times, so 53248 bytes a piece.
    const QByteArray piece = QByteArray("{\"id\":1,\"name\":\"padding\"},").repeated(2048);
    // One less for the "[" already in the body: 1000 asked gives 999 here. For 0 or 1 nothing is
    // left to stream, and the answer is still that one byte.
    r.streamLength = qMax<qint64>(0, bytes - 1);
    // A factory, not the generator itself. The last reply for a path is used again for later
    // requests, and each use needs a fresh count; a shared generator would be empty the second
    // time.
    r.stream = [piece, length = r.streamLength] {
        return [piece, left = length]() mutable -> QByteArray {
            // At the end n is 0 and the piece comes out empty, which tells respond() to close the
            // connection.
            const qint64 n = qMin<qint64>(left, piece.size());
            left -= n;
            return piece.left(n);
        };
    };
    return r;
}

namespace {

// Bits of a deflate stream, least significant first as the format packs them.
class FakeDeflateBits
{
public:
    // Header fields and padding go in low bit first: number(1, 2) writes a 1 and then a 0.
    void number(quint32 value, int bits)
    {
        for (int i = 0; i < bits; ++i)
            bit((value >> i) & 1);
    }
    // Huffman codes go most significant bit first.
    void code(quint32 value, int bits)
    {
        // code(0x30, 8) writes 0 0 1 1 0 0 0 0 in that order, the reverse of what number() does
        // with the same value.
        for (int i = bits - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    // Blocks are joined as whole bytes, so one that ended inside a byte would shift the meaning of
    // everything after it.
    QByteArray bytes() const
    {
        Q_ASSERT(m_used == 0); // blocks are made to end on a byte
        return m_bytes;
    }

private:
    // Fills each byte from its lowest bit up and opens a new zero byte when the last one is full.
    // After the bits 1, 1, 0 the byte is 0x03 and m_used is 3.
    void bit(quint32 b)
    {
        if (m_used == 0)
            m_bytes.append('\0');
        m_bytes.back() = char(quint8(m_bytes.back()) | (b << m_used));
        m_used = (m_used + 1) % 8;
    }
    QByteArray m_bytes;
    // Bits taken in the last byte, 0 to 7; at 0 the next bit opens a new byte.
    int m_used = 0;
};

// One block of fixed codes: a zero first (when asked), then `matches` copies of
// 258 bytes at distance 1. 8190 matches make the block end on a byte.
constexpr int kFakeMatches = 8190;
// 3 header bits, 8190 matches of 8 + 5 bits and 7 bits of end code make 106480 bits, exactly 13310
// bytes. A leading literal adds 8 bits, so one byte. The last block has no matches: 3 + 7 bits and
// 6 of padding are 2 bytes. A new kFakeMatches must keep the sum divisible by 8, or bytes()
// asserts.
QByteArray fakeZeroBlock(bool literalFirst, bool last)
{
    FakeDeflateBits bits;
    bits.number(last ? 1 : 0, 1);
    bits.number(1, 2); // fixed Huffman codes
    // Distance 1 copies the byte before it, so there must be one. Only the first block of a stream
    // needs the literal; later blocks reach back into the output of the block before them.
    if (literalFirst)
        bits.code(0x30, 8); // literal 0
    for (int i = 0; i < (last ? 0 : kFakeMatches); ++i) {
        bits.code(0xC5, 8); // length 258 (symbol 285)
        bits.code(0, 5); // distance 1
    }
    bits.code(0, 7); // end of block
    // What follows the deflate data starts on a byte boundary, and the 10 bits used so far leave 6
    // to fill.
    if (last)
        bits.number(0, 6); // up to the byte
    return bits.bytes();
}

} // namespace

// Answers with gzip data that unpacks to at least the asked number of bytes, rounded up to whole
// blocks. Little goes over the wire: each block of 13310 bytes stands for 2113020, about 159 times
// as much.
FakeGitHub::Reply FakeGitHub::Reply::inflating(qint64 bytes)
{
    constexpr qint64 perBlock = qint64(kFakeMatches) * 258;
    const QByteArray gzipHeader = QByteArray::fromHex("1f8b0800000000000003");
    const QByteArray first = fakeZeroBlock(true, false);
    const QByteArray block = fakeZeroBlock(false, false);
    // 2 bytes of closing block, then 8 in the place of gzip's trailer: 10 in all.
    const QByteArray end = fakeZeroBlock(false, true) + QByteArray(8, '\0');
    const qint64 rest = bytes - 1 - perBlock; // beyond the first block
    // Rounds up. For 10000000 bytes rest is 7886979, which takes 4 blocks, and 10565101 bytes come
    // out in the end. A small size leaves rest at or below 0, and only the first block and the end
    // are sent.
    const qint64 blocks = rest > 0 ? (rest + perBlock - 1) / perBlock : 0;
    Reply r;
    r.headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
    r.body = gzipHeader + first;
    // Counts bytes on the wire, not unpacked ones, since Content-Length describes the encoded
    // body: 4 blocks give 4 * 13310 + 10 = 53250. It must agree with what the generator yields, or
    // the client is told a wrong length.
    r.streamLength = blocks * block.size() + end.size();
    r.stream = [block, end, blocks] {
        return [block, end, left = blocks, ended = false]() mutable -> QByteArray {
            if (left > 0) {
                // A few blocks per piece: the fewer pieces, the faster the bomb goes out.
                const qint64 n = qMin<qint64>(left, 64);
                left -= n;
                return block.repeated(n);
            }
            // An empty piece means the end of the stream, so the closing bytes are handed out once
            // and the call after that returns nothing.
            if (ended)
                return {};
            ended = true;
            return end;
        };
    };
    return r;
}

// MARK: The server

class FakeGitHub::Server final : public QObject
{
public:
    // Returns only when the listener is up, so the port is known before url() can be asked for it.
    // The object is made without a parent because moveToThread() refuses one that has a parent.
    Server()
    {
        m_thread.setObjectName(QStringLiteral("fake-github"));
        moveToThread(&m_thread);
        m_thread.start();
        // Waits in the queue until the new thread's event loop runs. The listener has to be made
        // on that thread, as a child must live in the same thread as its parent.
        QMetaObject::invokeMethod(
            this, [this] { listen(); }, Qt::BlockingQueuedConnection);
    }

    // Must not run on the server's own thread, for instance from a handler: the blocking call
    // would wait for itself. A handler still at work is waited for.
    ~Server() override
    {
        QThread* here = QThread::currentThread();
        QMetaObject::invokeMethod(
            this,
            [this, here] {
                delete m_listener;
                m_listener = nullptr;
                // An object can be moved only from the thread it lives in, so the move back
                // happens here. The open sockets come along as children and are deleted with the
                // server, after its thread has ended.
                moveToThread(here);
            },
            Qt::BlockingQueuedConnection);
        // The thread has to be finished before m_thread is destroyed, because destroying a running
        // QThread aborts the program.
        m_thread.quit();
        m_thread.wait();
    }

    // Off: connections are refused (those open are cut), as by a host that is down.
    void setListening(bool on)
    {
        // Blocks until the change is made, so the next connection already meets the new state.
        // Called from a handler it would deadlock, since handlers run on the thread it waits for.
        QMetaObject::invokeMethod(
            this,
            [this, on] {
                if (!on) {
                    m_listener->close();
                    // abort() drops unsent data and leads to disconnected(), which only schedules
                    // the deletion, so the pointers in the list stay valid through the loop.
                    for (QTcpSocket* socket : findChildren<QTcpSocket*>())
                        socket->abort();
                } else if (!m_listener->isListening()) {
                    // The same port again, so an address taken from url() earlier still holds.
                    m_listener->listen(QHostAddress::LocalHost, port);
                }
            },
            Qt::BlockingQueuedConnection);
    }

    // Needs no lock: it is written once, inside the constructor's blocking call, and only read
    // after that.
    quint16 port = 0;
    // Guards the log, the replies and both handlers, which the test's thread and the server's
    // thread share.
    mutable QMutex lock;
    QList<Request> log;
    QHash<QString, QList<Reply>> replies; // "METHOD path" -> replies, the last repeats
    Handler graphQL;
    Handler handler;

private:
    void listen()
    {
        m_listener = new QTcpServer(this);
        // With port 0 the system picks a free one, so several servers can run side by side.
        m_listener->listen(QHostAddress::LocalHost, 0);
        port = m_listener->serverPort();
        connect(m_listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
                // As children of the server the sockets are found by setListening() and move along
                // in the destructor. Left with the listener, they would be deleted together with
                // it.
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
                // The socket is the context of its own connections, so they end with it. Deletion
                // is put off because the signal comes while the socket's own code is still
                // running.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    // Runs for each chunk that arrives, and one request may come in several. What has come so far
    // waits in the socket's buffer, and the method returns early until the header and the whole
    // body are there.
    void read(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Split at the newline alone; trimmed() removes the carriage return left on each line.
        // Where a malformed request line has too few words, value() gives an empty item instead of
        // reading past the end.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = QString::fromUtf8(first.value(1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // The 4 is the length of the blank line's two line ends. With the header ending at 200 and
        // a Content-Length of 50, the buffer must hold 254 bytes. Without a Content-Length the
        // body counts as empty.
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        // buffer refers into this hash and is gone after the removal, so the body has to be copied
        // out before it.
        m_buffers.remove(socket);
        // An absolute-form target: the GitHub CLI through a proxy.
        const QUrl url(request.target.startsWith(QLatin1String("http://"))
                ? request.target
                : QStringLiteral("http://fake") + request.target);
        // The path comes without the query, and replies are keyed by it: a request for
        // "/notifications?all=true" is found under "/notifications".
        request.path = url.path();
        request.query = QUrlQuery(url);
        respond(socket, answer(request));
    }

    // Asks the general handler, then the GraphQL handler, then the replies set for method and
    // path, and ends with a 404. A handler that returns nothing passes the request on. Logging
    // comes first, so the test also sees requests that nobody answered.
    Reply answer(const Request& request)
    {
        Handler first;
        Handler graph;
        {
            QMutexLocker locked(&lock);
            log.append(request);
            // Copied, so that the test can replace a handler while the old one is still running.
            first = handler;
            graph = graphQL;
        }
        // Outside the lock: a handler may wait, and the test must still read the log.
        if (first) {
            if (auto reply = first(request))
                return *reply;
        }
        if (graph && request.method == "POST" && request.path == QLatin1String("/graphql")) {
            if (auto reply = graph(request))
                return *reply;
        }
        // Locked again because takeFirst() changes a list that the test may be replacing at this
        // moment.
        QMutexLocker locked(&lock);
        auto it = replies.find(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
        // With a 500 and a 200 queued, the first request gets the 500 and the later ones the 200,
        // as the last reply is read without being taken. An empty list counts as no reply.
        if (it != replies.end() && !it->isEmpty())
            return it->size() > 1 ? it->takeFirst() : it->first();
        return Reply::error(404);
    }

    // Codes not named here, such as 406 or 500, get a filler word; clients are to go by the
    // number.
    static QByteArray reason(int status)
    {
        switch (status) {
        case 200:
            return "OK";
        case 304:
            return "Not Modified";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        default:
            return "Status";
        }
    }

    void respond(QTcpSocket* socket, const Reply& reply)
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
        out += "Server: GitHub.com\r\n";
        if (reply.status != 304)
            out += "Content-Type: application/json; charset=utf-8\r\n";
        const qint64 length = reply.body.size() + (reply.stream ? reply.streamLength : 0);
        // A stream with a negative streamLength has no length announced; the closing of the
        // connection then marks its end.
        if (!reply.stream || reply.streamLength >= 0)
            out += "Content-Length: " + QByteArray::number(length) + "\r\n";
        // One request per connection, so read() has no second request in the same buffer to deal
        // with.
        out += "Connection: close\r\n";
        for (const auto& [name, value] : reply.headers)
            out += name + ": " + value + "\r\n";
        out += "\r\n";
        out += reply.body;
        socket->write(out);
        if (!reply.stream) {
            // Unlike abort(), this lets the data already written go out before the connection
            // closes.
            socket->disconnectFromHost();
            return;
        }
        // The rest as the peer takes it, a little ahead of what it took. A peer
        // that hung up takes nothing more: making the rest of a huge stream for
        // nobody would keep this thread from the next request for seconds.
        const auto next = std::make_shared<std::function<QByteArray()>>(reply.stream());
        // connect() keeps one copy of this function and the call below uses another. The shared
        // pointer makes both draw from one generator, so no piece is sent twice.
        const auto feed = [socket, next] {
            // The limit is checked before each piece, so the queue can pass 1 MiB by one piece, up
            // to 851840 bytes for inflating(). Once disconnectFromHost() is called the state is no
            // longer connected, and late bytesWritten signals do nothing.
            while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 1024 * 1024) {
                const QByteArray piece = (*next)();
                if (piece.isEmpty()) {
                    socket->disconnectFromHost();
                    return;
                }
                if (socket->write(piece) < 0)
                    return;
            }
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, feed);
        feed();
    }

    QThread m_thread;
    QTcpServer* m_listener = nullptr;
    // Requests not yet complete, by connection. Only the server thread uses it, so it lies outside
    // the lock.
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

FakeGitHub::FakeGitHub()
    : m_server(std::make_unique<Server>())
{
}

// Defined here, where Server is a complete type, as the unique_ptr needs that to delete it.
FakeGitHub::~FakeGitHub() = default;

void FakeGitHub::setListening(bool on)
{
    m_server->setListening(on);
}

QString FakeGitHub::url() const
{
    // The port changes from run to run, so a test has to take the address from here and not write
    // it down.
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->port);
}

// Drops what was queued for this method and path. As the only one in its list, the reply is
// repeated for each later request.
void FakeGitHub::setReply(const QByteArray& method, const QString& path, const Reply& reply)
{
    queueReplies(method, path, {reply});
}

// Replaces the list for this method and path; it does not add to it. The path must look as read()
// stores it, with no host or query, and the method must be in the letter case the client sends.
void FakeGitHub::queueReplies(const QByteArray& method, const QString& path, const QList<Reply>& replies)
{
    QMutexLocker locked(&m_server->lock);
    m_server->replies.insert(QString::fromLatin1(method) + QLatin1Char(' ') + path, replies);
}

// The handler will run on the server's thread, so state it shares with the test needs protection
// of its own. A request already being answered goes on with the handler it copied.
void FakeGitHub::setGraphQL(Handler handler)
{
    QMutexLocker locked(&m_server->lock);
    m_server->graphQL = std::move(handler);
}

void FakeGitHub::setHandler(Handler handler)
{
    QMutexLocker locked(&m_server->lock);
    m_server->handler = std::move(handler);
}

// Returns a copy made under the lock, so the test can go through it while new requests come in.
QList<FakeGitHub::Request> FakeGitHub::requests() const
{
    QMutexLocker locked(&m_server->lock);
    return m_server->log;
}

QList<FakeGitHub::Request> FakeGitHub::requests(const QByteArray& method, const QString& path) const
{
    QList<Request> out;
    // Filters a snapshot: the lock is free again before the loop starts.
    for (const Request& r : requests())
        if (r.method == method && r.path == path)
            out.append(r);
    return out;
}

// Handlers stay, and queued replies keep their place; only the record of what was asked starts
// over.
void FakeGitHub::clearRequests()
{
    QMutexLocker locked(&m_server->lock);
    m_server->log.clear();
}

// MARK: GitHub-shaped bodies

namespace {

// Turned to UTC so that the text ends in Z, and cut to whole seconds: 14:00:00.250 at +02:00
// becomes 12:00:00Z. A test that compares times should start from whole seconds.
QString fakeIso(const QDateTime& d)
{
    return d.toUTC().toString(Qt::ISODate);
}

// No caller here passes an id, so the users in these bodies share the id 1 and differ by login
// only.
QJsonObject fakeUser(const QString& login, qint64 id = 1)
{
    const QString api = QStringLiteral("https://api.github.com/users/") + login;
    // The QString() around a sum matters when Qt's string builder is on: + then yields a helper
    // type that does not turn into a QJsonValue by itself.
    return {{QStringLiteral("login"), login}, {QStringLiteral("id"), id},
        {QStringLiteral("node_id"), QStringLiteral("MDQ6VXNlcjE=")},
        {QStringLiteral("avatar_url"), QStringLiteral("https://github.com/images/error/octocat_happy.gif")},
        {QStringLiteral("gravatar_id"), QString()}, {QStringLiteral("url"), api},
        {QStringLiteral("html_url"), QString(QStringLiteral("https://github.com/") + login)},
        {QStringLiteral("followers_url"), QString(api + QStringLiteral("/followers"))},
        {QStringLiteral("repos_url"), QString(api + QStringLiteral("/repos"))},
        {QStringLiteral("type"), QStringLiteral("User")}, {QStringLiteral("site_admin"), false}};
}

QJsonObject fakeRepository(const QString& repo)
{
    // From "octocat/Hello-World" this takes "Hello-World" and the next line "octocat". Without a
    // slash the repository's name comes out empty.
    const QString name = repo.section(u'/', 1);
    const QString owner = repo.section(u'/', 0, 0);
    return {{QStringLiteral("id"), 1296269},
        {QStringLiteral("node_id"), QStringLiteral("MDEwOlJlcG9zaXRvcnkxMjk2MjY5")}, {QStringLiteral("name"), name},
        {QStringLiteral("full_name"), repo}, {QStringLiteral("owner"), fakeUser(owner)},
        {QStringLiteral("private"), false},
        {QStringLiteral("html_url"), QString(QStringLiteral("https://github.com/") + repo)},
        {QStringLiteral("description"), QStringLiteral("This your first repo!")}, {QStringLiteral("fork"), false},
        {QStringLiteral("url"), QString(QStringLiteral("https://api.github.com/repos/") + repo)}};
}

} // namespace

// Only what the spec holds differs between runs; run number, workflow and check suite are fixed.
// The id also goes into the links, so runs in one list need ids of their own.
QJsonObject FakeGitHub::workflowRun(const RunSpec& s)
{
    const QString api = QStringLiteral("https://api.github.com/repos/") + s.repo + QStringLiteral("/actions/runs/")
        + QString::number(s.id);
    // Created, started and updated all take s.created, so a run shows no duration. A conclusion
    // that is not set is sent as null, not left out.
    return {
        {QStringLiteral("id"), s.id},
        {QStringLiteral("name"), s.name},
        {QStringLiteral("node_id"), QStringLiteral("MDEyOldvcmtmbG93IFJ1bjI2OTI4OQ==")},
        {QStringLiteral("check_suite_id"), 42},
        {QStringLiteral("check_suite_node_id"), QStringLiteral("MDEwOkNoZWNrU3VpdGU0Mg==")},
        {QStringLiteral("head_branch"), s.branch},
        {QStringLiteral("head_sha"), s.sha},
        {QStringLiteral("path"), QStringLiteral(".github/workflows/build.yml@main")},
        {QStringLiteral("run_number"), 562},
        {QStringLiteral("event"), QStringLiteral("push")},
        {QStringLiteral("display_title"), s.title},
        {QStringLiteral("status"), s.status},
        {QStringLiteral("conclusion"), s.conclusion ? QJsonValue(*s.conclusion) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("workflow_id"), 159038},
        {QStringLiteral("url"), api},
        {QStringLiteral("html_url"),
            QString(QStringLiteral("https://github.com/") + s.repo + QStringLiteral("/actions/runs/")
                + QString::number(s.id))},
        {QStringLiteral("pull_requests"), QJsonArray {}},
        {QStringLiteral("created_at"), fakeIso(s.created)},
        {QStringLiteral("updated_at"), fakeIso(s.created)},
        {QStringLiteral("actor"), fakeUser(s.actor)},
        {QStringLiteral("run_attempt"), 1},
        {QStringLiteral("run_started_at"), fakeIso(s.created)},
        {QStringLiteral("triggering_actor"), fakeUser(s.actor)},
        {QStringLiteral("jobs_url"), QString(api + QStringLiteral("/jobs"))},
        {QStringLiteral("logs_url"), QString(api + QStringLiteral("/logs"))},
        {QStringLiteral("check_suite_url"),
            QString(
                QStringLiteral("https://api.github.com/repos/") + s.repo + QStringLiteral("/check-suites/414944374"))},
        {QStringLiteral("artifacts_url"), QString(api + QStringLiteral("/artifacts"))},
        {QStringLiteral("cancel_url"), QString(api + QStringLiteral("/cancel"))},
        {QStringLiteral("rerun_url"), QString(api + QStringLiteral("/rerun"))},
        {QStringLiteral("workflow_url"),
            QString(QStringLiteral("https://api.github.com/repos/") + s.repo
                + QStringLiteral("/actions/workflows/159038"))},
        {QStringLiteral("head_commit"),
            QJsonObject {{QStringLiteral("id"), s.sha},
                {QStringLiteral("tree_id"), QStringLiteral("d23f6eedb1e1b9610bbc754ddb5197bfe7271223")},
                {QStringLiteral("message"), s.title}, {QStringLiteral("timestamp"), fakeIso(s.created)},
                {QStringLiteral("author"),
                    QJsonObject {{QStringLiteral("name"), QStringLiteral("Monalisa Octocat")},
                        {QStringLiteral("email"), QStringLiteral("monalisa.octocat@example.com")}}},
                {QStringLiteral("committer"),
                    QJsonObject {{QStringLiteral("name"), QStringLiteral("Monalisa Octocat")},
                        {QStringLiteral("email"), QStringLiteral("monalisa.octocat@example.com")}}}}},
        {QStringLiteral("repository"), fakeRepository(s.repo)},
        {QStringLiteral("head_repository"), fakeRepository(s.repo)},
    };
}

// The total is the number of runs given, so the client sees one complete page.
QJsonObject FakeGitHub::workflowRuns(const QList<QJsonObject>& runs)
{
    QJsonArray array;
    for (const QJsonObject& r : runs)
        array.append(r);
    return {{QStringLiteral("total_count"), runs.size()}, {QStringLiteral("workflow_runs"), array}};
}

QJsonObject FakeGitHub::pullRequestNode(const PRSpec& s)
{
    // A missing person becomes null and not an object with an empty login, so clients meet the
    // null they have to handle.
    const auto login = [](const std::optional<QString>& l) {
        return l ? QJsonValue(QJsonObject {{QStringLiteral("login"), *l}}) : QJsonValue(QJsonValue::Null);
    };
    // A review without a commit of its own counts as made on the current head. Another commit in
    // the spec gives a review that belongs to an older state of the branch. An empty author is
    // sent as null.
    QJsonArray reviews;
    for (const ReviewSpec& r : s.reviews)
        reviews.append(QJsonObject {{QStringLiteral("id"), r.id}, {QStringLiteral("state"), r.state},
            {QStringLiteral("author"), login(r.author.isEmpty() ? std::nullopt : std::optional(r.author))},
            {QStringLiteral("commit"),
                QJsonObject {{QStringLiteral("oid"), r.commit.isEmpty() ? s.headSHA : r.commit}}}});
    QJsonArray requests;
    for (const QString& reviewer : s.requestedReviewers)
        requests.append(
            QJsonObject {{QStringLiteral("requestedReviewer"), QJsonObject {{QStringLiteral("login"), reviewer}}}});
    // Null stands for a head commit that has no checks, which is not the same as a rollup in some
    // state.
    const QJsonValue rollup
        = s.checks ? QJsonValue(QJsonObject {{QStringLiteral("state"), *s.checks}}) : QJsonValue(QJsonValue::Null);
    return {
        {QStringLiteral("id"), s.id},
        {QStringLiteral("number"), s.number},
        {QStringLiteral("title"), s.title},
        {QStringLiteral("url"),
            QString(
                QStringLiteral("https://github.com/") + s.repo + QStringLiteral("/pull/") + QString::number(s.number))},
        {QStringLiteral("state"), s.state},
        {QStringLiteral("isDraft"), s.isDraft},
        {QStringLiteral("mergeable"), s.mergeable},
        {QStringLiteral("mergeStateStatus"), s.mergeState},
        {QStringLiteral("reviewDecision"),
            s.reviewDecision ? QJsonValue(*s.reviewDecision) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("headRefName"), s.branch},
        {QStringLiteral("headRefOid"), s.headSHA},
        {QStringLiteral("updatedAt"), fakeIso(s.updated)},
        {QStringLiteral("author"), login(s.author)},
        {QStringLiteral("mergedBy"), login(s.mergedBy)},
        {QStringLiteral("autoMergeRequest"),
            s.autoMergeEnabled ? QJsonValue(QJsonObject {{QStringLiteral("enabledAt"), fakeIso(s.updated)}})
                               : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("repository"),
            QJsonObject {{QStringLiteral("nameWithOwner"), s.repo},
                {QStringLiteral("viewerDefaultMergeMethod"), s.mergeMethod},
                {QStringLiteral("autoMergeAllowed"), s.autoMergeAllowed}}},
        {QStringLiteral("commits"),
            QJsonObject {{QStringLiteral("nodes"),
                QJsonArray {QJsonObject {
                    {QStringLiteral("commit"), QJsonObject {{QStringLiteral("statusCheckRollup"), rollup}}}}}}}},
        {QStringLiteral("reviews"), QJsonObject {{QStringLiteral("nodes"), reviews}}},
        {QStringLiteral("reviewRequests"), QJsonObject {{QStringLiteral("nodes"), requests}}},
    };
}

// An empty list still gives "nodes" with an empty array, so the field is there either way.
QJsonObject FakeGitHub::nodes(const QList<QJsonObject>& items)
{
    QJsonArray array;
    for (const QJsonObject& i : items)
        array.append(i);
    return {{QStringLiteral("nodes"), array}};
}

QJsonObject FakeGitHub::pollAnswer(const PollAnswer& a)
{
    QJsonObject data {
        {QStringLiteral("viewer"),
            QJsonObject {{QStringLiteral("open"), nodes(a.open)}, {QStringLiteral("done"), nodes(a.done)}}},
        {QStringLiteral("requested"), nodes(a.requested)},
        {QStringLiteral("reviewed"), nodes(a.reviewed)},
        {QStringLiteral("reviewedDone"), nodes(a.reviewedDone)},
        {QStringLiteral("requestedDone"), nodes(a.requestedDone)},
    };
    // Each entry answers under a name made of "r" and its key: key 2 becomes "r2". The keys must
    // agree with the names used in the client's query, or it will not find the answer.
    for (auto it = a.repos.cbegin(); it != a.repos.cend(); ++it)
        data.insert(QLatin1Char('r') + QString::number(it.key()),
            QJsonObject {{QStringLiteral("pullRequests"), nodes(it.value())}});
    return {{QStringLiteral("data"), data}};
}

// Without checks the rollup is still an object, with an empty list in it, where pullRequestNode()
// sends null.
QJsonObject FakeGitHub::detailAnswer(const DetailSpec& spec)
{
    QJsonArray contexts;
    for (const CheckSpec& c : spec.checks) {
        // A missing conclusion or link is sent as null because GraphQL answers each field that was
        // asked for.
        QJsonObject run {{QStringLiteral("__typename"), QStringLiteral("CheckRun")}, {QStringLiteral("name"), c.name},
            {QStringLiteral("status"), c.status},
            {QStringLiteral("conclusion"), c.conclusion ? QJsonValue(*c.conclusion) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("detailsUrl"), c.url ? QJsonValue(*c.url) : QJsonValue(QJsonValue::Null)}};
        contexts.append(run);
    }
    const QJsonObject rollup {{QStringLiteral("contexts"), QJsonObject {{QStringLiteral("nodes"), contexts}}}};
    const QJsonObject node {{QStringLiteral("baseRefName"), spec.base}, {QStringLiteral("additions"), spec.additions},
        {QStringLiteral("deletions"), spec.deletions}, {QStringLiteral("changedFiles"), spec.files},
        {QStringLiteral("commits"),
            QJsonObject {{QStringLiteral("nodes"),
                QJsonArray {QJsonObject {
                    {QStringLiteral("commit"), QJsonObject {{QStringLiteral("statusCheckRollup"), rollup}}}}}}}}};
    return {{QStringLiteral("data"), QJsonObject {{QStringLiteral("node"), node}}}};
}

// The answer to a mutation that worked, so there is no "errors" beside the data. The field is the
// mutation's name, the key under which its result stands.
QJsonObject FakeGitHub::mutationAnswer(const QString& field)
{
    return {{QStringLiteral("data"),
        QJsonObject {{field, QJsonObject {{QStringLiteral("clientMutationId"), QJsonValue(QJsonValue::Null)}}}}}};
}

// GraphQL reports failures inside an ordinary body, so a client has to look at "errors" and not at
// the status alone. With a field, the error's path names it and the data holds it as null; without
// one, the data as a whole is null.
QJsonObject FakeGitHub::errorAnswer(const QString& message, const QString& field)
{
    QJsonObject error {{QStringLiteral("type"), QStringLiteral("UNPROCESSABLE")},
        {QStringLiteral("locations"),
            QJsonArray {QJsonObject {{QStringLiteral("line"), 2}, {QStringLiteral("column"), 3}}}},
        {QStringLiteral("message"), message}};
    if (!field.isEmpty())
        error.insert(QStringLiteral("path"), QJsonArray {field});
    QJsonObject answer {{QStringLiteral("errors"), QJsonArray {error}}};
    answer.insert(QStringLiteral("data"),
        field.isEmpty() ? QJsonValue(QJsonValue::Null)
                        : QJsonValue(QJsonObject {{field, QJsonValue(QJsonValue::Null)}}));
    return answer;
}

// The one time given serves as the last read time too. The type goes into the subject, and the id
// also forms the thread's links.
QJsonObject FakeGitHub::notification(const QString& type, const QDateTime& updated, const QString& id)
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("repository"), fakeRepository(QStringLiteral("octocat/Hello-World"))},
        {QStringLiteral("subject"),
            QJsonObject {{QStringLiteral("title"), QStringLiteral("Greetings")},
                {QStringLiteral("url"), QStringLiteral("https://api.github.com/repos/octokit/octokit.rb/issues/123")},
                {QStringLiteral("latest_comment_url"),
                    QStringLiteral("https://api.github.com/repos/octokit/octokit.rb/issues/comments/123")},
                {QStringLiteral("type"), type}}},
        {QStringLiteral("reason"), QStringLiteral("subscribed")},
        {QStringLiteral("unread"), true},
        {QStringLiteral("updated_at"), fakeIso(updated)},
        {QStringLiteral("last_read_at"), fakeIso(updated)},
        {QStringLiteral("url"), QString(QStringLiteral("https://api.github.com/notifications/threads/") + id)},
        {QStringLiteral("subscription_url"),
            QString(QStringLiteral("https://api.github.com/notifications/threads/") + id
                + QStringLiteral("/subscription"))},
    };
}

// MARK: The GitHub CLI

FakeGitHub::GhInstall::~GhInstall()
{
    // Empty as long as installGh() has not got to the profile. This runs before the members are
    // destroyed, so the file is gone before the environment is put back.
    if (!m_profile.isEmpty())
        QFile::remove(m_profile);
}

// The fake gh prints this for --version, so a test that compares with it stays in step.
QByteArray FakeGitHub::currentGhVersion()
{
    return "gh version 2.62.0 (2024-11-14)\nhttps://github.com/cli/cli/releases/tag/v2.62.0\n";
}

// Sets up gh with the given accounts, the first of them active. The current form is a fake tool
// with canned answers; the other links to Debian's real program, which reads the hosts file
// itself. The changes to the environment last as long as the returned object, so the caller must
// hold it for the whole test.
std::unique_ptr<FakeGitHub::GhInstall> FakeGitHub::installGh(
    TestSupport::FakeTools& tools, const QList<std::pair<QString, QString>>& loginsAndTokens, Gh kind)
{
    auto install = std::make_unique<GhInstall>();
    install->configDir = tools.path(QStringLiteral("gh-config"));
    install->hostsFile = install->configDir + QStringLiteral("/hosts.yml");
    install->gh = tools.path(QStringLiteral("gh"));
    // Nothing when no accounts are given: the hosts file then names no user, and the current form
    // answers a request for a token with an error text.
    const std::optional<std::pair<QString, QString>> active
        = loginsAndTokens.isEmpty() ? std::nullopt : std::optional(loginsAndTokens.first());
    QByteArray hosts = "github.com:\n";
    if (kind == Gh::current) {
        // As gh 2.40 and later write it: every account under "users:", the
        // active one's token also where older versions read it.
        hosts += "    users:\n";
        for (const auto& [login, token] : loginsAndTokens)
            hosts += "        " + login.toUtf8() + ":\n            oauth_token: " + token.toUtf8() + "\n";
        if (active)
            hosts += "    git_protocol: https\n    user: " + active->first.toUtf8()
                + "\n    oauth_token: " + active->second.toUtf8() + "\n";
        QList<TestSupport::FakeRule> rules {{{QStringLiteral("--version")}, currentGhVersion()}};
        for (const auto& [login, token] : loginsAndTokens) {
            const QStringList prefix {QStringLiteral("auth"), QStringLiteral("token"), QStringLiteral("--hostname"),
                QStringLiteral("github.com"), QStringLiteral("--user"), login};
            // An empty token stands for an account that gh lists but has no token for. The answer
            // is then an error text and not an empty line.
            if (token.isEmpty())
                rules.append({prefix, "no oauth token found for github.com account " + login.toUtf8() + "\n", 1});
            else
                rules.append({prefix, token.toUtf8() + "\n"});
        }
        // These arguments are the beginning of the --user rules above. Keep this rule after them:
        // a search that takes the first matching beginning would otherwise stop here and give the
        // active account's token for any login.
        const QStringList activeOnly {QStringLiteral("auth"), QStringLiteral("token"), QStringLiteral("--hostname"),
            QStringLiteral("github.com")};
        if (active && !active->second.isEmpty())
            rules.append({activeOnly, active->second.toUtf8() + "\n"});
        else
            rules.append({activeOnly, "no oauth token found for github.com\n", 1});
        // Commands without a rule get the failure, so a call the test did not foresee shows up.
        tools.add(QStringLiteral("gh"), rules, "unknown command\n", 1);
    } else {
        // gh 2.23's own form: one account, its token beside it.
        if (active)
            hosts += "    oauth_token: " + active->second.toUtf8() + "\n    user: " + active->first.toUtf8()
                + "\n    git_protocol: https\n";
        const QString debian = QStringLiteral("/usr/bin/gh");
        // ADD_FAILURE marks the test as failed without stopping it, so the steps below still run
        // and the returned object is complete.
        if (!QFileInfo(debian).isExecutable())
            ADD_FAILURE() << "Debian's gh is needed at /usr/bin/gh: scripts/install-deps installs the gh package";
        // QFile::link() does not overwrite, so a gh already in the tools directory has to go
        // first.
        QFile::remove(install->gh);
        QFile::link(debian, install->gh);
    }
    // The fake gh answers from its rules and not from this file, so a change to how accounts are
    // written has to be made in both.
    TestSupport::writeFile(install->hostsFile, hosts);
    // Each variable gets one guard here, so the order in which they are undone makes no
    // difference.
    install->m_env.push_back(std::make_unique<ScopedEnv>("GH_CONFIG_DIR", install->configDir));
    // gh prefers these to its files.
    for (const char* name : {"GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN", "GITHUB_ENTERPRISE_TOKEN", "GH_HOST"})
        install->m_env.push_back(std::make_unique<ScopedEnv>(name));
    // The login shell finds the test's tools first, as a user's rc file puts their own there.
    install->m_profile = QDir::homePath() + QStringLiteral("/.profile");
    // The home directory must be the test's own, as its .profile is written here and deleted by
    // the destructor. The old PATH stays behind the tools, so ordinary commands are still found.
    TestSupport::writeFile(install->m_profile,
        QStringLiteral("PATH=%1:\"$PATH\"\nexport PATH\n").arg(TestSupport::FakeTools::quoted(tools.dir())).toUtf8());
    // sh reads .profile when started as a login shell. Another shell, such as zsh, would read
    // other files and miss the PATH set above.
    install->m_env.push_back(std::make_unique<ScopedEnv>("SHELL", QStringLiteral("/bin/sh")));
    return install;
}

namespace {

// The head commit's checks of a page, as the rollup of the pull request's last commit.
QJsonObject pageRollup(const FakeGitHub::PageSpec& spec)
{
    using PageSpec = FakeGitHub::PageSpec;
    // Commit statuses and check runs go into one list in the order of the spec; a client tells
    // them apart by __typename.
    QJsonArray contexts;
    for (const PageSpec::Check& c : spec.checks) {
        // A status has a single value, so the spec's conclusion is sent as its state, and its
        // status, workflow and completion time are not used.
        if (c.isStatus) {
            contexts.append(QJsonObject {{QStringLiteral("__typename"), QStringLiteral("StatusContext")},
                {QStringLiteral("context"), c.name}, {QStringLiteral("state"), c.conclusion},
                {QStringLiteral("targetUrl"), c.url.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(c.url)},
                {QStringLiteral("createdAt"), c.startedAt}, {QStringLiteral("isRequired"), c.required}});
            continue;
        }
        // A conclusion in the spec shows only when the status is COMPLETED: IN_PROGRESS with
        // SUCCESS is sent as null. The completion time is not tied to this, so the spec has to set
        // it to fit.
        const bool done = c.status == QLatin1String("COMPLETED");
        contexts.append(QJsonObject {{QStringLiteral("__typename"), QStringLiteral("CheckRun")},
            {QStringLiteral("name"), c.name},
            {QStringLiteral("checkSuite"),
                QJsonObject {{QStringLiteral("workflowRun"),
                    c.workflow.isEmpty() ? QJsonValue(QJsonValue::Null)
                                         : QJsonValue(QJsonObject {{QStringLiteral("workflow"),
                                             QJsonObject {{QStringLiteral("name"), c.workflow}}}})}}},
            {QStringLiteral("status"), c.status},
            {QStringLiteral("conclusion"), done ? QJsonValue(c.conclusion) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("startedAt"), c.startedAt},
            {QStringLiteral("completedAt"), c.completedAt ? QJsonValue(*c.completedAt) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("detailsUrl"), c.url}, {QStringLiteral("isRequired"), c.required}});
    }
    // With no checks the inner rollup is null while the commit around it stays. hasNextPage is
    // false, so a client that reads page by page stops after this list.
    const QJsonObject rollup {{QStringLiteral("nodes"),
        QJsonArray {QJsonObject {{QStringLiteral("commit"),
            QJsonObject {{QStringLiteral("statusCheckRollup"),
                spec.checks.isEmpty()
                    ? QJsonValue(QJsonValue::Null)
                    : QJsonValue(QJsonObject {{QStringLiteral("contexts"),
                        QJsonObject {{QStringLiteral("nodes"), contexts},
                            {QStringLiteral("pageInfo"),
                                QJsonObject {{QStringLiteral("hasNextPage"), false},
                                    {QStringLiteral("endCursor"), QJsonValue(QJsonValue::Null)}}}}}})}}}}}}};
    return rollup;
}

} // namespace

// The fields are the same whatever the query selected; a client has to pick out what it asked for.
QJsonObject FakeGitHub::pullRequestPage(const PageSpec& spec)
{
    const auto nodes = [](const QJsonArray& items) { return QJsonObject {{QStringLiteral("nodes"), items}}; };
    const auto login = [](const QString& name) {
        return name.isEmpty() ? QJsonValue(QJsonValue::Null)
                              : QJsonValue(QJsonObject {{QStringLiteral("login"), name}});
    };
    const QString url
        = QStringLiteral("https://github.com/") + spec.repo + QStringLiteral("/pull/") + QString::number(spec.number);
    QJsonArray labels;
    for (const QString& l : spec.labels)
        labels.append(
            QJsonObject {{QStringLiteral("id"), QString(QStringLiteral("LA_") + l)}, {QStringLiteral("name"), l},
                {QStringLiteral("description"), QString()}, {QStringLiteral("color"), QStringLiteral("d73a4a")}});
    QJsonArray assignees;
    for (const QString& a : spec.assignees)
        assignees.append(QJsonObject {{QStringLiteral("id"), QString(QStringLiteral("U_") + a)},
            {QStringLiteral("login"), a}, {QStringLiteral("name"), a.toUpper()}});
    QJsonArray requested;
    for (const QString& r : spec.requested)
        requested.append(QJsonObject {{QStringLiteral("requestedReviewer"),
            QJsonObject {{QStringLiteral("__typename"), QStringLiteral("User")}, {QStringLiteral("login"), r}}}});
    QJsonArray comments;
    // One count for comments and reviews: two comments get IC_1 and IC_2, and the review after
    // them PRR_3. Braced lists are worked out from left to right, so the link of a comment uses
    // the number its id has just got.
    int n = 0;
    for (const PageSpec::Comment& c : spec.comments) {
        QJsonObject author = login(c.author).toObject();
        comments.append(QJsonObject {{QStringLiteral("id"), QStringLiteral("IC_%1").arg(++n)},
            {QStringLiteral("author"), c.author.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(author)},
            {QStringLiteral("authorAssociation"), c.association}, {QStringLiteral("body"), c.body},
            {QStringLiteral("createdAt"), c.createdAt}, {QStringLiteral("includesCreatedEdit"), c.edited},
            {QStringLiteral("isMinimized"), c.minimized},
            {QStringLiteral("minimizedReason"), c.minimized ? QStringLiteral("spam") : QString()},
            {QStringLiteral("reactionGroups"), QJsonArray()},
            {QStringLiteral("url"), QString(url + QStringLiteral("#issuecomment-%1").arg(n))},
            {QStringLiteral("viewerDidAuthor"), false}});
    }
    QJsonArray reviews;
    for (const PageSpec::Review& r : spec.reviews)
        reviews.append(QJsonObject {{QStringLiteral("id"), QStringLiteral("PRR_%1").arg(++n)},
            {QStringLiteral("author"), login(r.author)}, {QStringLiteral("authorAssociation"), r.association},
            {QStringLiteral("submittedAt"), r.submittedAt}, {QStringLiteral("body"), r.body},
            {QStringLiteral("state"), r.state},
            {QStringLiteral("commit"), QJsonObject {{QStringLiteral("oid"), QStringLiteral("abc123")}}},
            {QStringLiteral("reactionGroups"), QJsonArray()}});
    const QJsonObject rollup = pageRollup(spec);
    // closed holds for any state but OPEN, so for MERGED as well. The head commit is the same
    // fixed id that the reviews carry, so each review counts as made on the current head.
    return {{QStringLiteral("id"), QStringLiteral("PR_page_%1").arg(spec.number)}, {QStringLiteral("url"), url},
        {QStringLiteral("number"), spec.number}, {QStringLiteral("title"), spec.title},
        {QStringLiteral("state"), spec.state}, {QStringLiteral("body"), spec.body},
        {QStringLiteral("author"),
            QJsonObject {{QStringLiteral("login"), spec.author},
                {QStringLiteral("id"), QString(QStringLiteral("U_") + spec.author)},
                {QStringLiteral("name"), spec.author.toUpper()}}},
        {QStringLiteral("isDraft"), spec.isDraft}, {QStringLiteral("closed"), spec.state != QLatin1String("OPEN")},
        {QStringLiteral("maintainerCanModify"), false}, {QStringLiteral("mergeable"), QStringLiteral("MERGEABLE")},
        {QStringLiteral("reviewDecision"), QJsonValue(QJsonValue::Null)}, {QStringLiteral("additions"), spec.additions},
        {QStringLiteral("deletions"), spec.deletions}, {QStringLiteral("changedFiles"), 1},
        {QStringLiteral("commits"), QJsonObject {{QStringLiteral("totalCount"), 1}}},
        {QStringLiteral("baseRefName"), QStringLiteral("main")}, {QStringLiteral("headRefName"), spec.branch},
        {QStringLiteral("headRefOid"), QStringLiteral("abc123")},
        {QStringLiteral("headRepositoryOwner"),
            QJsonObject {{QStringLiteral("id"), QString(QStringLiteral("U_") + spec.author)},
                {QStringLiteral("login"), spec.author}, {QStringLiteral("name"), spec.author.toUpper()}}},
        {QStringLiteral("headRepository"),
            QJsonObject {
                {QStringLiteral("id"), QStringLiteral("R_1")}, {QStringLiteral("name"), spec.repo.section(u'/', 1)}}},
        {QStringLiteral("isCrossRepository"), false},
        {QStringLiteral("createdAt"), QStringLiteral("2023-01-01T00:00:00Z")},
        {QStringLiteral("updatedAt"), QStringLiteral("2023-01-03T00:00:00Z")},
        {QStringLiteral("reviewRequests"), nodes(requested)}, {QStringLiteral("reviews"), nodes(reviews)},
        {QStringLiteral("assignees"), nodes(assignees)}, {QStringLiteral("labels"), nodes(labels)},
        {QStringLiteral("projectCards"), nodes({})},
        {QStringLiteral("milestone"),
            spec.milestone ? QJsonValue(QJsonObject {{QStringLiteral("number"), 1},
                {QStringLiteral("title"), *spec.milestone}, {QStringLiteral("description"), QString()},
                {QStringLiteral("dueOn"), QJsonValue(QJsonValue::Null)}})
                           : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("comments"), nodes(comments)}, {QStringLiteral("reactionGroups"), QJsonArray()},
        {QStringLiteral("files"), nodes({})}, {QStringLiteral("statusCheckRollup"), rollup}};
}

// Returns nothing for a request that is not about one of the pages, so a handler can pass the
// result on and let the server try its other answers.
std::optional<FakeGitHub::Reply> FakeGitHub::answerPage(const Request& request, const QList<PageSpec>& pages)
{
    const auto data = [](const QJsonObject& d) { return Reply::json(QJsonObject {{QStringLiteral("data"), d}}); };
    if (request.method == "POST" && request.path == QLatin1String("/graphql")) {
        const QString query = request.graphQLQuery();
        const QJsonObject v = request.variables();
        // This query finds its page by node id, and the id must be the one pullRequestPage()
        // gives, "PR_page_7" for number 7. The repository is not part of it, so of two pages with
        // one number the first in the list wins.
        if (query.contains(QLatin1String("PullRequestStatusChecks"))) {
            for (const PageSpec& p : pages)
                if (v.value(QLatin1String("id")).toString() == QStringLiteral("PR_page_%1").arg(p.number))
                    return data({{QStringLiteral("node"),
                        QJsonObject {{QStringLiteral("statusCheckRollup"),
                            pullRequestPage(p).value(QLatin1String("statusCheckRollup"))}}}});
            return std::nullopt;
        }
        // Compares the query's text as it stands: with a space after the bracket it would not be
        // recognized.
        if (!query.contains(QLatin1String("pullRequest(number:")))
            return std::nullopt;
        const QString repo
            = v.value(QLatin1String("owner")).toString() + QLatin1Char('/') + v.value(QLatin1String("repo")).toString();
        // Queries name this variable in two ways. If neither is there the number is 0, which
        // matches no ordinary page.
        const qint64 number = v.contains(QLatin1String("pr_number")) ? v.value(QLatin1String("pr_number")).toInteger()
                                                                     : v.value(QLatin1String("number")).toInteger();
        for (const PageSpec& p : pages)
            if (p.repo == repo && p.number == number)
                return data({{QStringLiteral("repository"),
                    QJsonObject {{QStringLiteral("pullRequest"), pullRequestPage(p)}}}});
        return std::nullopt;
    }
    if (request.method != "GET")
        return std::nullopt;
    for (const PageSpec& p : pages) {
        // The whole path must be equal, so "/repos/o/r/pulls/7/files" does not get the diff of 7.
        if (request.path != QStringLiteral("/repos/") + p.repo + QStringLiteral("/pulls/") + QString::number(p.number))
            continue;
        const QByteArray accept = request.header("accept");
        // A spec without a diff plays GitHub's refusal of one that is too large, and a request for
        // the patch is refused as well. A diff that is set but empty is sent as an empty body.
        if (!p.diff)
            return Reply::json(
                QJsonObject {{QStringLiteral("message"),
                                 QStringLiteral("Sorry, the diff exceeded the maximum number of lines (20000)")},
                    {QStringLiteral("documentation_url"),
                        QStringLiteral("https://docs.github.com/rest/pulls/pulls#get-a-pull-request")}},
                406);
        Reply reply;
        reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
        // The Accept header decides: a type with "patch" in it gets the patch, and any other the
        // diff, even one that asks for JSON.
        reply.body = accept.contains("patch") ? p.patch : *p.diff;
        return reply;
    }
    return std::nullopt;
}
