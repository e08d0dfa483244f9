#include "agents/HookServer.h"
#include "agents/ClaudeHooks.h"
#include "agents/HookWire.h"
#include "platform/Log.h"

#include "HookTestUtil.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace HookTest;
using TestSupport::waitUntil;

namespace {

struct Received
{
    HookServer::Request request;
    HookServer::Respond respond;
    HookServer::OnClose onClose;
};

// A started server whose handler keeps every request for the test to answer.
class ServerFixture : public ::testing::Test
{
protected:
    void startServer(int requestTimeoutMs = HookServer::kDefaultRequestTimeoutMs)
    {
        m_server = std::make_unique<HookServer>(
            QString::fromLatin1(kToken),
            [this](const HookServer::Request& r, HookServer::Respond respond, HookServer::OnClose onClose) {
                m_received.push_back({r, respond, onClose});
            },
            0);
        m_server->onError = [this](const QString& m) { m_errors.append(m); };
        m_server->setRequestTimeout(requestTimeoutMs);
        m_server->start();
        ASSERT_TRUE(m_server->isListening());
        ASSERT_NE(m_server->port(), 0);
    }

    QString command(const char* path, int timeout = 5, const QString& token = QString::fromLatin1(kToken)) const
    {
        return ClaudeHooks::command(QString::fromLatin1(path), timeout, token, m_server->port());
    }

    bool waitForRequests(size_t n, int ms = 5000)
    {
        return waitUntil([&] { return m_received.size() >= n; }, ms);
    }

    static QByteArray okReply(const QByteArray& json)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size())
            + "\r\nConnection: close\r\n\r\n" + json;
    }

    std::unique_ptr<HookServer> m_server;
    std::vector<Received> m_received;
    QStringList m_errors;
};

} // namespace

TEST_F(ServerFixture, HookCommandPostsItsInputAndPrintsTheReply)
{
    startServer();
    HookCall call(command("/claude/permission", 300), R"({"session_id":"s1","tool_input":{"path":"/tmp/a"}})");
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(m_received[0].request.path, "/claude/permission");
    EXPECT_EQ(m_received[0].request.body.value("session_id").toString(), "s1");
    EXPECT_FALSE(call.finished()); // held until answered
    m_received[0].respond({{"decision", "/allow"}});
    ASSERT_TRUE(call.waitFinished());
    EXPECT_EQ(call.exitCode(), 0);
    EXPECT_EQ(call.output(), R"({"decision":"\/allow"})");
}

TEST_F(ServerFixture, HookCommandEndsSilentlyWhenNothingListens)
{
    int exitCode = -1;
    const QString cmd = ClaudeHooks::command("/claude/stop", 5, QString::fromLatin1(kToken), unusedPort());
    EXPECT_EQ(runHook(cmd, R"({"session_id":"s"})", &exitCode), QByteArray());
    EXPECT_EQ(exitCode, 0);
}

TEST_F(ServerFixture, WrongTokenIsRefusedAndNeverHandedOn)
{
    startServer();
    for (const QString& token : {QStringLiteral("0123"), QString::fromLatin1(kToken).toUpper()}) {
        int exitCode = -1;
        EXPECT_EQ(runHook(command("/claude/stop", 5, token), "{}", &exitCode), R"({"error":"bad token"})");
        EXPECT_EQ(exitCode, 0);
    }
    RawClient missing(m_server->port());
    missing.send("POST /claude/stop HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
    ASSERT_TRUE(missing.waitClosed());
    EXPECT_EQ(missing.received(),
        "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 21\r\n"
        "Connection: close\r\n\r\n{\"error\":\"bad token\"}");
    // Requests reach the handler in order: one that passes shows the refused ones never did.
    HookCall passing(command("/claude/stop"), "{}");
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(m_received.size(), 1u);
    EXPECT_EQ(m_received[0].request.path, "/claude/stop");
    m_received[0].respond({});
    ASSERT_TRUE(passing.waitFinished());
    EXPECT_EQ(passing.output(), "{}");
}

TEST_F(ServerFixture, TokenHeaderNameMatchesInAnyCase)
{
    startServer();
    RawClient client(m_server->port());
    client.send(QByteArray("POST /claude/stop HTTP/1.1\r\nx-SARNWICK-token: ") + kToken + "\r\n\r\n");
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_TRUE(m_received[0].request.body.isEmpty());
    m_received[0].respond({});
    ASSERT_TRUE(client.waitClosed());
    EXPECT_EQ(client.received(), okReply("{}"));
}

TEST_F(ServerFixture, RequestInManySmallPacketsWithTrailingBytes)
{
    startServer();
    RawClient client(m_server->port());
    const QByteArray bytes = postRequest("/claude/question?x=1", R"({"a":"b"})") + "TRAILING GARBAGE";
    for (qsizetype i = 0; i < bytes.size(); i += 3)
        client.send(bytes.mid(i, 3));
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(m_received[0].request.path, "/claude/question?x=1");
    EXPECT_EQ(m_received[0].request.body, QJsonObject({{"a", "b"}}));
    m_received[0].respond({{"k", "v/w"}});
    ASSERT_TRUE(client.waitClosed());
    EXPECT_EQ(client.received(), okReply(R"({"k":"v\/w"})"));
}

TEST_F(ServerFixture, BodiesThatAreNotObjectsArriveEmpty)
{
    startServer();
    const QByteArray bodies[] = {"[1,2]", "not json", "", "\"s\""};
    for (const QByteArray& body : bodies) {
        const size_t expected = m_received.size() + 1;
        RawClient client(m_server->port());
        client.send(postRequest("/p", body));
        ASSERT_TRUE(waitForRequests(expected)) << body.toStdString();
        EXPECT_TRUE(m_received.back().request.body.isEmpty()) << body.toStdString();
        m_received.back().respond({});
        ASSERT_TRUE(client.waitClosed());
    }
}

TEST_F(ServerFixture, LargestBodyThroughTheHookCommand)
{
    startServer();
    // {"blob":"xxxx..."} of exactly 4,194,304 bytes.
    const QByteArray body = "{\"blob\":\"" + QByteArray(HookWire::kMaxBody - 11, 'x') + "\"}";
    ASSERT_EQ(body.size(), HookWire::kMaxBody);
    HookCall call(command("/claude/permission", 300), body);
    ASSERT_TRUE(waitForRequests(1, 15000));
    EXPECT_EQ(m_received[0].request.body.value("blob").toString().size(), HookWire::kMaxBody - 11);
    m_received[0].respond({});
    ASSERT_TRUE(call.waitFinished());
    EXPECT_EQ(call.output(), "{}");
}

TEST_F(ServerFixture, BadLengthsCloseWithoutReply)
{
    startServer();
    for (const QByteArray& length : {QByteArray("4194305"), QByteArray("-5"), QByteArray("many")}) {
        RawClient client(m_server->port());
        client.send("POST /claude/stop HTTP/1.1\r\nX-Sarnwick-Token: " + QByteArray(kToken)
            + "\r\nContent-Length: " + length + "\r\n\r\n{}");
        ASSERT_TRUE(client.waitClosed()) << length.toStdString();
        EXPECT_TRUE(client.received().isEmpty());
    }
    // Over 4 MiB without a complete head.
    RawClient flood(m_server->port());
    flood.send("POST /x HTTP/1.1\r\nX-Pad: " + QByteArray(HookWire::kMaxPendingHead + 10, 'a'));
    ASSERT_TRUE(flood.waitClosed(15000));
    EXPECT_TRUE(flood.received().isEmpty());
    EXPECT_TRUE(m_received.empty());
}

TEST_F(ServerFixture, SlowClientIsDroppedButAHandedOnRequestIsNot)
{
    EXPECT_EQ(HookServer(QString(), {}, 0).requestTimeout(), 10'000);
    startServer(300);
    RawClient silent(m_server->port());
    RawClient partial(m_server->port());
    partial.send("POST /claude/stop HTTP/1.1\r\n");
    RawClient held(m_server->port());
    held.send(postRequest("/claude/permission", "{}"));
    ASSERT_TRUE(waitForRequests(1));
    ASSERT_TRUE(silent.waitClosed(3000));
    ASSERT_TRUE(partial.waitClosed(3000));
    EXPECT_TRUE(silent.received().isEmpty());
    EXPECT_TRUE(partial.received().isEmpty());
    // A connection accepted after it is dropped later than its limit would be.
    RawClient sentinel(m_server->port());
    ASSERT_TRUE(sentinel.waitClosed(3000));
    EXPECT_FALSE(held.closed());
    m_received[0].respond({});
    ASSERT_TRUE(held.waitClosed());
    EXPECT_EQ(held.received(), okReply("{}"));
}

TEST_F(ServerFixture, RespondCountsOnceAndAfterTheClientLeftDoesNothing)
{
    startServer();
    RawClient client(m_server->port());
    client.send(postRequest("/claude/permission", "{}"));
    ASSERT_TRUE(waitForRequests(1));
    m_received[0].respond({{"first", 1}});
    m_received[0].respond({{"second", 2}});
    ASSERT_TRUE(client.waitClosed());
    EXPECT_EQ(client.received(), okReply(R"({"first":1})"));

    RawClient gone(m_server->port());
    gone.send(postRequest("/claude/permission", "{}"));
    ASSERT_TRUE(waitForRequests(2));
    bool closeSeen = false;
    m_received[1].onClose([&] { closeSeen = true; });
    gone.close();
    ASSERT_TRUE(waitUntil([&] { return closeSeen; }));
    m_received[1].respond({}); // nobody to tell; must not fail
    // Responding from another thread is allowed too.
    RawClient threaded(m_server->port());
    threaded.send(postRequest("/claude/permission", "{}"));
    ASSERT_TRUE(waitForRequests(3));
    std::thread([respond = m_received[2].respond] { respond({{"from", "thread"}}); }).join();
    ASSERT_TRUE(threaded.waitClosed());
    EXPECT_EQ(threaded.received(), okReply(R"({"from":"thread"})"));
}

TEST_F(ServerFixture, CloseWatchRunsWhenTheCallerGoesAwayOrAfterTheReply)
{
    startServer();
    HookCall killed(command("/claude/permission", 300), "{}");
    HookCall answered(command("/claude/permission", 300), "{}");
    ASSERT_TRUE(waitForRequests(2));
    int closes[2] = {0, 0};
    m_received[0].onClose([&] { ++closes[0]; });
    m_received[1].onClose([&] { ++closes[1]; });

    // Which request came from which call is not known; kill one and answer the other.
    killed.kill();
    ASSERT_TRUE(waitUntil([&] { return closes[0] + closes[1] == 1; }));
    const int open = closes[0] == 0 ? 0 : 1;
    m_received[open].respond({{"ok", true}});
    ASSERT_TRUE(answered.waitFinished());
    EXPECT_EQ(answered.output(), R"({"ok":true})");
    ASSERT_TRUE(waitUntil([&] { return closes[open] == 1; }));

    // Armed after the connection has already ended: runs at once, and after any
    // callback posted before it, so the counts below are final.
    bool late = false;
    m_received[open].onClose([&] { late = true; });
    ASSERT_TRUE(waitUntil([&] { return late; }));
    EXPECT_EQ(closes[0], 1);
    EXPECT_EQ(closes[1], 1);
}

TEST_F(ServerFixture, TwoCallsInFlightAnsweredInEitherOrder)
{
    startServer();
    HookCall first(command("/claude/permission", 300), R"({"n":1})");
    ASSERT_TRUE(waitForRequests(1));
    HookCall second(command("/claude/permission", 300), R"({"n":2})");
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(m_received[0].request.body.value("n").toInt(), 1);
    EXPECT_EQ(m_received[1].request.body.value("n").toInt(), 2);
    m_received[1].respond({{"to", 2}});
    ASSERT_TRUE(second.waitFinished());
    EXPECT_FALSE(first.finished());
    m_received[0].respond({{"to", 1}});
    ASSERT_TRUE(first.waitFinished());
    EXPECT_EQ(first.output(), R"({"to":1})");
    EXPECT_EQ(second.output(), R"({"to":2})");
}

namespace {
QStringList s_systemLog;
void captureSystemLog(const QString& line)
{
    s_systemLog.append(line);
}
} // namespace

TEST_F(ServerFixture, PortInUseIsReportedAndNothingIsHandedOn)
{
    startServer();
    Log::setSystemSinkForTesting(&captureSystemLog);
    QStringList errors;
    HookServer second(
        QString::fromLatin1(kToken), [](auto&&...) { FAIL() << "second server handed a request on"; },
        m_server->port());
    second.onError = [&](const QString& m) { errors.append(m); };
    second.start();
    EXPECT_FALSE(second.isListening());
    ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }));
    Log::setSystemSinkForTesting(nullptr);
    // Which port, and the likely cause.
    EXPECT_EQ(errors.first(),
        QStringLiteral("Port %1 on 127.0.0.1 is already in use: another Quorbel may be running.").arg(m_server->port()));
    ASSERT_EQ(s_systemLog.size(), 1);
    EXPECT_EQ(s_systemLog.first(), QStringLiteral("Quorbel hook server: ") + errors.first());
    second.start(); // no retry
    EXPECT_FALSE(second.isListening());
}

TEST_F(ServerFixture, DestroyedServerEndsOpenCallsAndIgnoresLateAnswers)
{
    startServer();
    HookCall call(command("/claude/permission", 300), "{}");
    ASSERT_TRUE(waitForRequests(1));
    m_server.reset();
    ASSERT_TRUE(call.waitFinished());
    EXPECT_EQ(call.exitCode(), 0);
    EXPECT_EQ(call.output(), QByteArray());
    m_received[0].respond({});
    bool ran = false;
    m_received[0].onClose([&] { ran = true; });
    TestSupport::drainEvents();
    EXPECT_FALSE(ran);
}
