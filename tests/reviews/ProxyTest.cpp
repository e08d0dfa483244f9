// The review proxy: the request heads it understands and refuses (tables of
// odd and hostile forms), the hosts a run may reach, and the proxy itself on
// real Unix sockets with a real loopback host: tunnels and plain requests to an
// allowed host only, huge and slow heads, many connections at once, a large
// transfer, and runs kept apart.
#include "reviews/ReviewProxy.h"

#include "LoopbackHttpServer.h"
#include "ModelStandIn.h"
#include "ReviewsKit.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using Request = ReviewProxy::Request;
using Kind = ReviewProxy::Request::Kind;
using TestSupport::waitUntil;

TEST(ReviewProxyHeads, WhatARequestHeadAsksForAndWhatIsRefused)
{
    struct Case
    {
        const char* head;
        Kind kind;
        const char* host = "";
        quint16 port = 0;
        const char* sentOn = ""; // absolute: the head the host gets
        qint64 body = 0; // absolute: the length of the body after it
    };
    const Case cases[] = {
        {"CONNECT api.example.com:443 HTTP/1.1\r\nHost: api.example.com:443\r\n\r\n", Kind::connect, "api.example.com",
            443},
        {"CONNECT API.Example.COM:443 HTTP/1.1\r\n\r\n", Kind::connect, "api.example.com", 443},
        {"CONNECT 127.0.0.1:8080 HTTP/1.0\r\n\r\n", Kind::connect, "127.0.0.1", 8080},
        {"CONNECT [::1]:8443 HTTP/1.1\r\n\r\n", Kind::connect, "::1", 8443},
        {"GET http://127.0.0.1:8080/v1/messages?beta=true HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
         "Proxy-Connection: keep-alive\r\nConnection: keep-alive\r\nKeep-Alive: 5\r\nProxy-Authorization: x\r\n"
         "Content-Length: 2\r\n\r\n",
            Kind::absolute, "127.0.0.1", 8080,
            "GET /v1/messages?beta=true HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 2\r\n\r\n", 2},
        {"HEAD HTTP://Stand.In HTTP/1.1\r\n\r\n", Kind::absolute, "stand.in", 80, "HEAD / HTTP/1.1\r\n\r\n"},
        {"GET http://stand.in:81?q HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", Kind::absolute,
            "stand.in", 81, "GET /?q HTTP/1.1\r\n\r\n"},
        {"POST http://stand.in/ HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n", Kind::absolute, "stand.in",
            80, "POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n", 5},
        // Where a body ends must be certain, or a second request could hide in it.
        {"POST http://stand.in/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", Kind::malformed},
        {"POST http://stand.in/ HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", Kind::malformed},
        {"POST http://stand.in/ HTTP/1.1\r\nContent-Length: +5\r\n\r\n", Kind::malformed},
        {"POST http://stand.in/ HTTP/1.1\r\nContent-Length: 5 5\r\n\r\n", Kind::malformed},
        {"POST http://stand.in/ HTTP/1.1\r\nContent-Length: 99999999999999999\r\n\r\n", Kind::malformed},
        // Who the host is must be plain: no user, no zone, no encoding, a real port.
        {"CONNECT user@api.example.com:443 HTTP/1.1\r\n\r\n", Kind::malformed},
        {"CONNECT api.example.com:443@evil.example:443 HTTP/1.1\r\n\r\n", Kind::malformed},
        {"CONNECT api.example.com HTTP/1.1\r\n\r\n", Kind::malformed},
        {"CONNECT api.example.com: HTTP/1.1\r\n\r\n", Kind::malformed},
        {"CONNECT api.example.com:0443 HTTP/1.1\r\n\r\n", Kind::malformed},
        {"CONNECT api.example.com:+443 HTTP/1.1\r\n\r\n", Kind::malformed},
        {"CONNECT api.example.com:65536 HTTP/1.1\r\n\r\n", Kind::malformed},
        {"CONNECT api.example.com:0 HTTP/1.1\r\n\r\n", Kind::malformed},
        {"CONNECT api%2eexample.com:443 HTTP/1.1\r\n\r\n", Kind::malformed},
        {"CONNECT [::1%25lo]:443 HTTP/1.1\r\n\r\n", Kind::malformed},
        {"CONNECT [::1]x:443 HTTP/1.1\r\n\r\n", Kind::malformed},
        {"CONNECT [not-an-address]:443 HTTP/1.1\r\n\r\n", Kind::malformed},
        {"CONNECT  api.example.com:443 HTTP/1.1\r\n\r\n", Kind::malformed},
        {"CONNECT api.example.com:443 HTTP/1.1 \r\n\r\n", Kind::malformed},
        {"CONNECT api.example.com:443 HTTP/2\r\n\r\n", Kind::malformed},
        {"CONNECT api.example.com:443 HTTP/1.1\r\n", Kind::malformed},
        {"GET http://evil@127.0.0.1:8080/ HTTP/1.1\r\n\r\n", Kind::malformed},
        {"GET http://127.0.0.1:8080/#x HTTP/1.1\r\n\r\n", Kind::malformed},
        {"GET https://api.example.com/ HTTP/1.1\r\n\r\n", Kind::malformed},
        {"GET /v1/messages HTTP/1.1\r\nHost: api.example.com\r\n\r\n", Kind::malformed},
        {"GET * HTTP/1.1\r\n\r\n", Kind::malformed},
        // Headers that would smuggle a second request to the host, or fold.
        {"GET http://a.example/ HTTP/1.1\r\nX-A: 1\rX-B: 2\r\n\r\n", Kind::malformed},
        {"GET http://a.example/ HTTP/1.1\r\nX-A: 1\r\n continued\r\n\r\n", Kind::malformed},
        {"GET http://a.example/ HTTP/1.1\r\nno colon\r\n\r\n", Kind::malformed},
        {"GET http://a.example/ HTTP/1.1\r\nX-A: \x01\r\n\r\n", Kind::malformed},
        {"GET http://a.example/\x7f HTTP/1.1\r\n\r\n", Kind::malformed},
        {"\r\n\r\n", Kind::malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        const Request r = ReviewProxy::parse(QByteArray(c.head));
        EXPECT_EQ(r.kind, c.kind) << r.problem.toStdString();
        if (c.kind == Kind::malformed) {
            EXPECT_FALSE(r.problem.isEmpty());
            continue;
        }
        EXPECT_EQ(r.host, QString::fromLatin1(c.host));
        EXPECT_EQ(r.port, c.port);
        EXPECT_EQ(r.head, QByteArray(c.sentOn));
        EXPECT_EQ(r.bodyLength, c.body);
    }
}

TEST(ReviewProxyHeads, OnlyTheModelsHostsAreAllowedByTheirConfiguredNames)
{
    using Host = ReviewProxy::Host;
    const auto env = [](const char* base, const char* github = nullptr) {
        QProcessEnvironment e;
        if (base)
            e.insert(QStringLiteral("ANTHROPIC_BASE_URL"), QString::fromLatin1(base));
        if (github)
            e.insert(QStringLiteral("QUORBEL_GITHUB_API"), QString::fromLatin1(github));
        return e;
    };
    const QList<Host> anthropic {{QStringLiteral("api.anthropic.com"), 443, false},
        {QStringLiteral("platform.claude.com"), 443, false}, {QStringLiteral("console.anthropic.com"), 443, false}};
    // GitHub never: what a review reads of it is read before the run.
    EXPECT_EQ(ReviewProxy::allowedHosts(env(nullptr)), anthropic);
    EXPECT_EQ(ReviewProxy::allowedHosts(env(nullptr, "https://ghe.example/api/v3")), anthropic);
    // A base address that is none: Anthropic's.
    EXPECT_EQ(ReviewProxy::allowedHosts(env("not a url")), anthropic);
    EXPECT_EQ(ReviewProxy::allowedHosts(env("ftp://gateway.example")), anthropic);
    EXPECT_EQ(ReviewProxy::allowedHosts(env("https://Gateway.Example:8443/anthropic")),
        (QList<Host> {{QStringLiteral("gateway.example"), 8443, false}}));
    EXPECT_EQ(ReviewProxy::allowedHosts(env("http://127.0.0.1:4000", "http://127.0.0.1:5000")),
        (QList<Host> {{QStringLiteral("127.0.0.1"), 4000, true}}));
    EXPECT_EQ(ReviewProxy::allowedHosts(env("http://[::1]:4000")), (QList<Host> {{QStringLiteral("::1"), 4000, true}}));
}

namespace {

// A run's proxy on real sockets, with a loopback host it may reach.
class ProxyTest : public ::testing::Test
{
protected:
    ProxyTest()
        : proxy(Reviews::EngineKit::proxyFolder(), limits())
    {
        allowed = {{QStringLiteral("127.0.0.1"), port(), true}, {QStringLiteral("localhost"), port(), false}};
        host.answer(QStringLiteral("/"), QByteArray("served"));
        socket = *proxy.open(QStringLiteral("run-a"), allowed);
    }

    static ReviewProxy::Limits limits()
    {
        ReviewProxy::Limits l;
        l.maxConnections = 4;
        l.headerTimeoutMs = 60000;
        l.maxHeaderBytes = 4096;
        l.bufferBytes = 16 * 1024;
        return l;
    }
    quint16 port() const { return quint16(host.url(QStringLiteral("/")).port()); }

    std::unique_ptr<QLocalSocket> connectTo(const QString& path)
    {
        auto s = std::make_unique<QLocalSocket>();
        s->connectToServer(path);
        EXPECT_TRUE(s->waitForConnected(10000));
        return s;
    }
    // What the proxy answers until it closes the connection, the main thread serving the host meanwhile.
    static QByteArray readToEnd(QLocalSocket& s, int ms = 20000)
    {
        QByteArray out;
        waitUntil(
            [&] {
                out += s.readAll();
                return s.state() == QLocalSocket::UnconnectedState;
            },
            ms);
        return out + s.readAll();
    }

    TestSupport::LoopbackHttpServer host;
    ReviewProxy proxy;
    QList<ReviewProxy::Host> allowed;
    QString socket;
};

} // namespace

TEST_F(ProxyTest, OnlyAnAllowedHostAndPortIsReachedAndByItsConfiguredName)
{
    QTcpServer elsewhere;
    ASSERT_TRUE(elsewhere.listen(QHostAddress::LocalHost, 0));
    int reachedElsewhere = 0;
    QObject::connect(&elsewhere, &QTcpServer::newConnection, [&] { ++reachedElsewhere; });
    const QString p = QString::number(port());
    const QString e = QString::number(elsewhere.serverPort());
    struct Case
    {
        QString head;
        QByteArray status;
    };
    const Case cases[] = {
        {QStringLiteral("CONNECT 127.0.0.1:") + e, "403"},
        {QStringLiteral("CONNECT 127.1:") + p, "403"},
        {QStringLiteral("CONNECT 0x7f000001:") + p, "403"},
        {QStringLiteral("CONNECT [::ffff:127.0.0.1]:") + p, "403"},
        {QStringLiteral("CONNECT localhost.:") + p, "403"},
        {QStringLiteral("CONNECT user@127.0.0.1:") + p, "400"},
        {QStringLiteral("GET http://127.0.0.1:%1/x").arg(e), "403"},
        {QStringLiteral("GET http://localhost:%1/x").arg(p), "403"}, // allowed for tunnels only
        {QStringLiteral("GET /x"), "400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head.toStdString());
        auto client = connectTo(socket);
        client->write(c.head.toUtf8() + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const QByteArray answer = readToEnd(*client);
        EXPECT_TRUE(answer.startsWith(QByteArray(QByteArray("HTTP/1.1 ") + c.status))) << answer.toStdString();
    }
    EXPECT_EQ(reachedElsewhere, 0);

    // A tunnel to the host by its configured name, the client's spelling aside.
    auto tunnel = connectTo(socket);
    host.answer(QStringLiteral("/through"), QByteArray("tunnelled"));
    tunnel->write(QStringLiteral("CONNECT LOCALHOST:%1 HTTP/1.1\r\n\r\nGET /through HTTP/1.1\r\nHost: x\r\n\r\n")
                      .arg(p)
                      .toUtf8());
    const QByteArray answer = readToEnd(*tunnel);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200")) << answer.toStdString();
    EXPECT_TRUE(answer.endsWith("tunnelled"));

    // What the run was refused, each once, in order; and the log of everything.
    const QString refusedElsewhere = QStringLiteral("127.0.0.1:") + e;
    EXPECT_EQ(proxy.close(QStringLiteral("run-a")),
        (QStringList {refusedElsewhere, QStringLiteral("127.1:") + p, QStringLiteral("0x7f000001:") + p,
            QStringLiteral("[::ffff:127.0.0.1]:") + p, QStringLiteral("localhost.:") + p,
            QStringLiteral("localhost:") + p}));
    const QList<ReviewProxy::Entry> log = proxy.log();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.last(), (ReviewProxy::Entry {QStringLiteral("run-a"), QStringLiteral("localhost:") + p, true}));
    EXPECT_FALSE(QFileInfo::exists(socket));
}

TEST_F(ProxyTest, APlainRequestGoesOnWholeAsTheHostExpectsItThenTheConnectionCloses)
{
    host.answer(QStringLiteral("/v1/messages"), {200, "{\"ok\":true}", "application/json"});
    auto client = connectTo(socket);
    const QByteArray body(100 * 1024, 'b');
    client->write(QStringLiteral("POST http://127.0.0.1:%1/v1/messages HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n"
                                 "Proxy-Connection: keep-alive\r\nContent-Length: %2\r\n\r\n")
                      .arg(port())
                      .arg(body.size())
                      .toUtf8()
        + body);
    const QByteArray answer = readToEnd(*client);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(200).toStdString();
    EXPECT_TRUE(answer.endsWith("{\"ok\":true}"));
    ASSERT_EQ(host.received(QStringLiteral("/v1/messages")).size(), 1);
    const auto request = host.received(QStringLiteral("/v1/messages")).first();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.body, body);
    EXPECT_FALSE(request.header("proxy-connection").has_value());
}

TEST_F(ProxyTest, KeptAliveRequestsGoOnOneByOneAndOnlyToTheHostTheConnectionBeganWith)
{
    using namespace ModelStandIns;
    ModelStandIn model([](const QJsonObject&) {
        return streamed({QJsonObject {{QStringLiteral("type"), QStringLiteral("text")},
                            {QStringLiteral("text"), QStringLiteral("Hi.")}}},
            QStringLiteral("end_turn"));
    });
    const QUrl url(model.url());
    const auto path = proxy.open(QStringLiteral("run-k"), {{QStringLiteral("127.0.0.1"), quint16(url.port()), true}});
    ASSERT_TRUE(path.ok()) << path.error().message.toStdString();
    auto client = connectTo(*path);
    const QByteArray body = "{\"messages\":[]}";
    const QByteArray request = "POST " + url.toString().toUtf8() + "/v1/messages HTTP/1.1\r\nHost: x\r\n"
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    // Two at once, as a client that keeps its connection writes them.
    client->write(request + request);
    QByteArray answers;
    ASSERT_TRUE(waitUntil([&] {
        answers += client->readAll();
        return answers.count("HTTP/1.1 200") == 2 && answers.count("event: message_stop") == 2;
    })) << answers.toStdString();
    EXPECT_EQ(model.requests().size(), 2);
    // A third for another host on the same connection ends it; nothing reaches anyone.
    client->write("GET http://127.0.0.1:" + QByteArray::number(port()) + "/ HTTP/1.1\r\n\r\n");
    readToEnd(*client);
    EXPECT_EQ(host.requests(QStringLiteral("/")), 0);
    EXPECT_EQ(model.requests().size(), 2);
}

TEST_F(ProxyTest, AHugeOrSlowHeadIsCutAndTheProxyGoesOnServing)
{
    // A head line far over the limit, without its end.
    auto huge = connectTo(socket);
    huge->write("CONNECT 127.0.0.1:" + QByteArray(64 * 1024, '1'));
    EXPECT_TRUE(readToEnd(*huge).startsWith("HTTP/1.1 431"));
    // Half a head, then nothing: cut once its time is up.
    ReviewProxy::Limits quick = limits();
    quick.headerTimeoutMs = 200;
    ReviewProxy impatient(Reviews::EngineKit::proxyFolder(), quick);
    auto slow = connectTo(*impatient.open(QStringLiteral("run-slow"), allowed));
    slow->write("CONNECT 127.0.0.1:");
    EXPECT_TRUE(readToEnd(*slow).startsWith("HTTP/1.1 408"));
    // Still serving.
    auto after = connectTo(socket);
    after->write(QStringLiteral("GET http://127.0.0.1:%1/ HTTP/1.1\r\n\r\n").arg(port()).toUtf8());
    EXPECT_TRUE(readToEnd(*after).startsWith("HTTP/1.1 200"));
}

TEST_F(ProxyTest, AHostNotListeningIsABadGateway)
{
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
    const quint16 gonePort = gone.serverPort();
    gone.close();
    const auto path = proxy.open(QStringLiteral("run-b"), {{QStringLiteral("127.0.0.1"), gonePort, false}});
    ASSERT_TRUE(path.ok()) << path.error().message.toStdString();
    auto client = connectTo(*path);
    client->write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n").arg(gonePort).toUtf8());
    EXPECT_TRUE(readToEnd(*client).startsWith("HTTP/1.1 502"));
}

TEST_F(ProxyTest, ConnectionsAreCappedPerRunAndFreedWhenTheyEnd)
{
    // Many at once: the first few are held, the rest are closed.
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int i = 0; i < 200; ++i) {
        auto s = std::make_unique<QLocalSocket>();
        s->connectToServer(socket);
        clients.push_back(std::move(s));
    }
    const auto open = [&] {
        int n = 0;
        for (const auto& c : clients) {
            c->readAll();
            n += c->state() == QLocalSocket::ConnectedState;
        }
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return open() == limits().maxConnections; }, 20000)) << open();
    // A run's cap is its own.
    const auto other = proxy.open(QStringLiteral("run-b"), allowed);
    ASSERT_TRUE(other.ok()) << other.error().message.toStdString();
    auto elsewhere = connectTo(*other);
    elsewhere->write(QStringLiteral("GET http://127.0.0.1:%1/ HTTP/1.1\r\n\r\n").arg(port()).toUtf8());
    EXPECT_TRUE(readToEnd(*elsewhere).startsWith("HTTP/1.1 200"));
    // Those held end; the run is served again.
    clients.clear();
    ASSERT_TRUE(waitUntil([&] {
        auto again = connectTo(socket);
        again->write(QStringLiteral("GET http://127.0.0.1:%1/ HTTP/1.1\r\n\r\n").arg(port()).toUtf8());
        return readToEnd(*again).startsWith("HTTP/1.1 200");
    }));
}

TEST_F(ProxyTest, ALargeAnswerComesThroughATunnelWholeToASlowReader)
{
    QByteArray big(4 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 % 251);
    host.answer(QStringLiteral("/big"), {200, big, "application/octet-stream"});
    auto client = connectTo(socket);
    client->setReadBufferSize(4096);
    client->write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\nGET /big HTTP/1.1\r\nHost: x\r\n\r\n")
                      .arg(port())
                      .toUtf8());
    const QByteArray answer = readToEnd(*client, 60000);
    ASSERT_GT(answer.size(), big.size());
    EXPECT_EQ(answer.right(big.size()), big);
}

TEST_F(ProxyTest, TheProxyAnswersWhileTheMainThreadIsBlocked)
{
    auto client = connectTo(socket);
    client->write("CONNECT elsewhere.example:443 HTTP/1.1\r\n\r\n");
    // Blocking here: a proxy on this thread could not answer.
    ASSERT_TRUE(client->waitForReadyRead(20000));
    EXPECT_TRUE(client->readAll().startsWith("HTTP/1.1 403"));
}

TEST_F(ProxyTest, ClosingARunCutsItsTunnelsAndItsSocket)
{
    auto tunnel = connectTo(socket);
    tunnel->write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n").arg(port()).toUtf8());
    ASSERT_TRUE(waitUntil([&] { return tunnel->bytesAvailable() > 0; }));
    EXPECT_TRUE(tunnel->readAll().startsWith("HTTP/1.1 200"));
    EXPECT_EQ(proxy.close(QStringLiteral("run-a")), QStringList());
    EXPECT_TRUE(waitUntil([&] { return tunnel->state() == QLocalSocket::UnconnectedState; }));
    EXPECT_FALSE(QFileInfo::exists(socket));
    // A run the proxy does not know: nothing.
    EXPECT_EQ(proxy.close(QStringLiteral("never")), QStringList());
}

namespace {

// The process's standard error into a file while it lives: what the proxy's
// log writes there, by the real descriptor.
class CapturedErrors
{
public:
    explicit CapturedErrors(const QString& file)
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedErrors()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    CapturedErrors(const CapturedErrors&) = delete;
    CapturedErrors& operator=(const CapturedErrors&) = delete;

private:
    int m_saved = -1;
};

// What the log said of the flood: the refusals it showed, and the lines it
// said it held back.
struct Said
{
    qint64 shown = 0;
    qint64 heldBack = 0;
    qint64 countLines = 0;
};

Said saidIn(const QByteArray& errors)
{
    static const QRegularExpression count(QStringLiteral("review proxy: (\\d+) more lines not shown"));
    Said said;
    for (const QByteArray& line : errors.split('\n')) {
        if (line.contains("review proxy: refused a request of run-a: too many connections"))
            ++said.shown;
        const QRegularExpressionMatch m = count.match(QString::fromUtf8(line));
        if (m.hasMatch()) {
            said.heldBack += m.captured(1).toLongLong();
            ++said.countLines;
        }
    }
    return said;
}

} // namespace

// A run that connects to its proxy socket as fast as it can, past its cap:
// every connection is refused and counted, but the user's log gets a few lines
// a second and how many it held back, also for the last second of the flood.
TEST_F(ProxyTest, AConnectFloodAddsAFewLinesASecondToStandardErrorAndSaysHowManyItHeldBack)
{
    // The run's places all held, so that every further connection is refused.
    std::vector<std::unique_ptr<QLocalSocket>> held;
    for (int i = 0; i < limits().maxConnections; ++i)
        held.push_back(connectTo(socket));
    QTemporaryFile errorsFile;
    ASSERT_TRUE(errorsFile.open());
    const QByteArray path = QFile::encodeName(socket);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    qint64 connects = 0;
    QElapsedTimer flood;
    QByteArray errors;
    {
        CapturedErrors captured(errorsFile.fileName());
        // A few seconds, and many thousands at the least.
        flood.start();
        while ((flood.elapsed() < 3000 || connects < 10000) && flood.elapsed() < TestSupport::kPatienceMs) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
                ++connects;
            ::close(fd);
        }
        // The proxy catches up and says what it held back, without a further line to push it out.
        EXPECT_TRUE(waitUntil([&] {
            errors = TestSupport::readFile(errorsFile.fileName());
            const Said said = saidIn(errors);
            return said.shown + said.heldBack == connects;
        })) << connects
            << " connects; " << saidIn(errors).shown << " shown, " << saidIn(errors).heldBack << " held back";
    }
    const double seconds = double(flood.elapsed()) / 1000.0;
    const Said said = saidIn(errors);
    RecordProperty("connects", int(connects));
    RecordProperty("stderr_bytes", int(errors.size()));
    ASSERT_GE(connects, 10000);
    EXPECT_LE(errors.size(), 1024 * 1024);
    // Five lines a second and a count each second, the seconds it took to catch up included.
    EXPECT_LE(said.shown, 5 * (qint64(seconds) + 2)) << errors.left(2000).toStdString();
    EXPECT_GE(said.countLines, 1);
    EXPECT_LE(said.countLines, qint64(seconds) + 2);

    // Still serving the run once its places are free.
    held.clear();
    EXPECT_TRUE(waitUntil([&] {
        auto again = connectTo(socket);
        again->write(QStringLiteral("GET http://127.0.0.1:%1/ HTTP/1.1\r\n\r\n").arg(port()).toUtf8());
        return readToEnd(*again).startsWith("HTTP/1.1 200");
    }));
}
