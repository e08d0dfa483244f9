/*
 * Runs a real HookServer on a Unix domain socket and checks it from the caller's side, either
 * through the shell command ClaudeHooks::command builds or with bytes written straight to the
 * socket. The fixture's handler answers nothing itself: it stores the request with its respond and
 * onClose callbacks in m_received, and the test decides when, in which order and whether to call
 * them. A test that needs other settings assigns the fixture's fields first, then calls
 * startServer, then waits for a request before it indexes m_received. The captured system log and
 * the switch for failing polls are shared at file scope, so the tests that use them reset them
 * before use.
 */
#include "agents/HookServer.h"
#include "agents/ClaudeHooks.h"
#include "agents/HookReplies.h"
#include "agents/HookWire.h"
#include "platform/Log.h"

#include "HookTestUtil.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using namespace HookTest;
using TestSupport::waitUntil;

namespace {

// The callbacks are kept past the handler's return. They stay callable after the client has left
// and even after the server is destroyed, which some tests do on purpose.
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
    // Copies the fixture's settings into the server before start(), so a field changed after this
    // call has no effect on the running server. The arguments cover what a test varies in the
    // constructor or in the limits.
    void startServer(int requestTimeoutMs = HookServer::kDefaultRequestTimeoutMs, HookServer::Limits limits = {},
        HookServer::Triage triage = {})
    {
        // The new server is constructed before the assignment would destroy an old one, and both
        // would use the same socket path. A test that restarts the server therefore resets
        // m_server first.
        m_server = std::make_unique<HookServer>(
            QString::fromLatin1(kToken),
            [this](const HookServer::Request& r, HookServer::Respond respond, HookServer::OnClose onClose) {
                // The vector has no lock: the tests rely on the handler running in the event loop
                // of the thread that reads it. Adding an element may move the others, so index
                // into m_received again after a wait instead of keeping a reference.
                m_received.push_back({r, respond, onClose});
            },
            std::move(triage), m_folder.socketPath(),
            HookServer::Reports {[this](const QString& m) { m_errors.append(m); }, [this] { ++m_recoveries; }});
        m_server->setRequestTimeout(requestTimeoutMs);
        m_server->setIdleTimeout(m_idleTimeoutMs);
        m_server->setRetryInterval(m_retryMs);
        m_server->setTokenFile(m_tokenFile);
        m_server->setPollForTesting(m_poll);
        m_server->setLimits(limits);
        m_server->start();
        // A failed ASSERT returns from this helper alone. The calling test goes on and then fails
        // at its first wait.
        ASSERT_TRUE(m_server->isListening());
    }

    // Needs no running server, so a test can build the command first and use the same text across
    // restarts. Passing another token gives a caller the server must refuse.
    QString command(const char* path, int timeout = 5, const QString& token = QString::fromLatin1(kToken)) const
    {
        return ClaudeHooks::command(QString::fromLatin1(path), timeout, m_folder.endpoint(token));
    }

    // Counts all requests since the test began, not new ones: after one request has been seen, the
    // next wait is for 2. It proves at least n, so a test that needs exactly n checks the size as
    // well.
    bool waitForRequests(size_t n, int ms = TestSupport::kPatienceMs)
    {
        return waitUntil([&] { return m_received.size() >= n; }, ms);
    }

    // The complete reply, byte for byte, for comparison with what a raw client received. The
    // length is taken from the JSON as sent, escapes included: {"k":"v\/w"} gives Content-Length
    // 12.
    static QByteArray okReply(const QByteArray& json)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size())
            + "\r\nConnection: close\r\n\r\n" + json;
    }

    // Declared before m_server and so destroyed after it: the folder is still there when the
    // server shuts down and removes its socket.
    HookFolder m_folder;
    int m_idleTimeoutMs = HookServer::kDefaultIdleTimeoutMs;
    int m_retryMs = HookServer::kDefaultRetryMs;
    QString m_tokenFile; // none: the commands' token file is the test's own
    HookServer::Poll m_poll = nullptr;
    std::unique_ptr<HookServer> m_server;
    std::vector<Received> m_received;
    QStringList m_errors;
    // Counts calls of the second Reports callback, which reports that the server listens again
    // after a failure.
    int m_recoveries = 0;
};

} // namespace

TEST_F(ServerFixture, HookCommandPostsItsInputAndPrintsTheReply)
{
    startServer();
    HookCall call(command("/claude/permission", 300), R"({"session_id":"s1","tool_input":{"path":"/tmp/a"}})");
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(m_received[0].request.path, QStringLiteral("/claude/permission"));
    EXPECT_EQ(m_received[0].request.body.value(QStringLiteral("session_id")).toString(), QStringLiteral("s1"));
    EXPECT_FALSE(call.finished()); // held until answered
    m_received[0].respond({{QStringLiteral("decision"), QStringLiteral("/allow")}});
    ASSERT_TRUE(call.waitFinished());
    EXPECT_EQ(call.exitCode(), 0);
    // The reply writes a slash as \/, which JSON reads as the same string. The comparison is on
    // bytes, so the backslash has to be in the expected text.
    EXPECT_EQ(call.output(), R"({"decision":"\/allow"})");
}

TEST_F(ServerFixture, HookCommandEndsSilentlyWhenNothingListens)
{
    // No socket at all, and a socket file left by a server that has ended.
    const QString cmd = command("/claude/stop");
    // Starts at -1 so that an exit code that was never filled in can't pass for the expected 0.
    int exitCode = -1;
    EXPECT_EQ(runHook(cmd, R"({"session_id":"s"})", &exitCode), QByteArray());
    EXPECT_EQ(exitCode, 0);
    startServer();
    m_server.reset();
    EXPECT_FALSE(QFileInfo::exists(m_folder.socketPath())); // removed with the server
    // mknod makes a socket file that no process listens on, so connecting to it is refused. That
    // differs from the first case, where the path does not exist at all.
    ASSERT_EQ(::mknod(QFile::encodeName(m_folder.socketPath()).constData(), S_IFSOCK | 0600, 0), 0);
    exitCode = -1;
    EXPECT_EQ(runHook(cmd, R"({"session_id":"s"})", &exitCode), QByteArray());
    EXPECT_EQ(exitCode, 0);

    // A new server takes the place of the dead socket file.
    startServer();
    HookCall call(cmd, "{}");
    ASSERT_TRUE(waitForRequests(1));
    m_received[0].respond({});
    ASSERT_TRUE(call.waitFinished());
    EXPECT_EQ(call.output(), "{}");
}

TEST_F(ServerFixture, WrongTokenIsRefusedAndNeverHandedOn)
{
    startServer();
    // One token is simply different, the other is the right one in upper case. The token's value
    // is compared with regard to case, while the name of its header is not.
    for (const QString& token : {QStringLiteral("0123"), QString::fromLatin1(kToken).toUpper()}) {
        int exitCode = -1;
        EXPECT_EQ(runHook(command("/claude/stop", 5, token), "{}", &exitCode), R"({"error":"bad token"})");
        // The refusal is printed like any other reply and the command still reports success.
        EXPECT_EQ(exitCode, 0);
    }
    // The third way to fail: no token header at all. The raw client also shows the whole reply,
    // whose length 21 is that of {"error":"bad token"}.
    RawClient missing(m_folder.socketPath());
    missing.send("POST /claude/stop HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
    ASSERT_TRUE(missing.waitClosed());
    EXPECT_EQ(missing.received(),
        "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 21\r\n"
        "Connection: close\r\n\r\n{\"error\":\"bad token\"}");
    // Requests reach the handler in order: one that passes shows the refused ones never did.
    HookCall passing(command("/claude/stop"), "{}");
    // The wait alone would also pass with two or more requests, so the size is checked right after
    // it.
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(m_received.size(), 1u);
    EXPECT_EQ(m_received[0].request.path, QStringLiteral("/claude/stop"));
    m_received[0].respond({});
    ASSERT_TRUE(passing.waitFinished());
    EXPECT_EQ(passing.output(), "{}");
}

TEST_F(ServerFixture, TokenHeaderNameMatchesInAnyCase)
{
    startServer();
    RawClient client(m_folder.socketPath());
    // There is no Content-Length either. The request is then complete at the blank line and is
    // handed on with an empty body.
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
    RawClient client(m_folder.socketPath());
    // The bytes after the body must not be taken into it: with them it would no longer parse as an
    // object and would arrive empty.
    const QByteArray bytes = postRequest("/claude/question?x=1", R"({"a":"b"})") + "TRAILING GARBAGE";
    // Steps of three bytes split the request line, the line ends, the header names and the body,
    // so the server has to put the request together across reads.
    for (qsizetype i = 0; i < bytes.size(); i += 3)
        client.send(bytes.mid(i, 3));
    ASSERT_TRUE(waitForRequests(1));
    // The query is neither cut off nor parsed; the handler gets it as part of the path.
    EXPECT_EQ(m_received[0].request.path, QStringLiteral("/claude/question?x=1"));
    EXPECT_EQ(m_received[0].request.body, QJsonObject({{QStringLiteral("a"), QStringLiteral("b")}}));
    m_received[0].respond({{QStringLiteral("k"), QStringLiteral("v/w")}});
    ASSERT_TRUE(client.waitClosed());
    EXPECT_EQ(client.received(), okReply(R"({"k":"v\/w"})"));
}

TEST_F(ServerFixture, BodiesThatAreNotObjectsArriveEmpty)
{
    startServer();
    // An array, text that isn't JSON, nothing at all, and a bare JSON string. None of them is
    // refused: the request is handed on with an empty object, so a handler can't tell these cases
    // from {}.
    const QByteArray bodies[] = {"[1,2]", "not json", "", "\"s\""};
    for (const QByteArray& body : bodies) {
        // m_received keeps the requests of earlier rounds, so the wait is for 1, 2, 3 and then 4.
        const size_t expected = m_received.size() + 1;
        RawClient client(m_folder.socketPath());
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
    EXPECT_EQ(m_received[0].request.body.value(QStringLiteral("blob")).toString().size(), HookWire::kMaxBody - 11);
    m_received[0].respond({});
    ASSERT_TRUE(call.waitFinished());
    EXPECT_EQ(call.output(), "{}");
}

TEST_F(ServerFixture, BadLengthsCloseWithoutReply)
{
    startServer();
    // One byte over the largest body, a negative number, and no number. The token is right in all
    // three, so the length alone is the reason, and unlike a wrong token it gets no reply.
    for (const QByteArray& length : {QByteArray("4194305"), QByteArray("-5"), QByteArray("many")}) {
        RawClient client(m_folder.socketPath());
        client.send("POST /claude/stop HTTP/1.1\r\nX-Sarnwick-Token: " + QByteArray(kToken)
            + "\r\nContent-Length: " + length + "\r\n\r\n{}");
        ASSERT_TRUE(client.waitClosed()) << length.toStdString();
        EXPECT_TRUE(client.received().isEmpty());
    }
    // Over 4 MiB without a complete head.
    RawClient flood(m_folder.socketPath());
    // No blank line ever ends this head, and the padding by itself is longer than kMaxHead.
    // Without a limit the server would go on buffering while it waited for the end.
    flood.send("POST /x HTTP/1.1\r\nX-Pad: " + QByteArray(HookWire::kMaxHead + 10, 'a'));
    ASSERT_TRUE(flood.waitClosed(15000));
    EXPECT_TRUE(flood.received().isEmpty());
    EXPECT_TRUE(m_received.empty());
}

TEST_F(ServerFixture, SlowClientIsDroppedButAHandedOnRequestIsNot)
{
    // This server is never started; it exists only to read the default limit of 10,000 ms, so an
    // empty token and handler will do.
    EXPECT_EQ(HookServer(QString(), {}, {}, QString(), {[](const QString&) {}, [] {}}).requestTimeout(), 10'000);
    // 300 ms instead of 10,000, so that the dropped connections end well within the 3000 ms the
    // waits below allow.
    startServer(300);
    RawClient silent(m_folder.socketPath());
    RawClient partial(m_folder.socketPath());
    partial.send("POST /claude/stop HTTP/1.1\r\n");
    RawClient held(m_folder.socketPath());
    held.send(postRequest("/claude/permission", "{}"));
    // From here on the request is the handler's, and the time limit for receiving it no longer
    // applies. The two clients above never get that far: one sends nothing, the other no blank
    // line.
    ASSERT_TRUE(waitForRequests(1));
    ASSERT_TRUE(silent.waitClosed(3000));
    ASSERT_TRUE(partial.waitClosed(3000));
    EXPECT_TRUE(silent.received().isEmpty());
    EXPECT_TRUE(partial.received().isEmpty());
    // A connection accepted after it is dropped later than its limit would be.
    RawClient sentinel(m_folder.socketPath());
    ASSERT_TRUE(sentinel.waitClosed(3000));
    EXPECT_FALSE(held.closed());
    m_received[0].respond({});
    ASSERT_TRUE(held.waitClosed());
    EXPECT_EQ(held.received(), okReply("{}"));
}

TEST_F(ServerFixture, RespondCountsOnceAndAfterTheClientLeftDoesNothing)
{
    startServer();
    RawClient client(m_folder.socketPath());
    client.send(postRequest("/claude/permission", "{}"));
    ASSERT_TRUE(waitForRequests(1));
    m_received[0].respond({{QStringLiteral("first"), 1}});
    // The first answer has settled the call, so this one is ignored and no second reply follows on
    // the connection.
    m_received[0].respond({{QStringLiteral("second"), 2}});
    ASSERT_TRUE(client.waitClosed());
    EXPECT_EQ(client.received(), okReply(R"({"first":1})"));

    RawClient gone(m_folder.socketPath());
    gone.send(postRequest("/claude/permission", "{}"));
    ASSERT_TRUE(waitForRequests(2));
    bool closeSeen = false;
    // Waiting for this callback makes sure the server has noticed the client leaving. Without it,
    // the respond below might still find an open connection and test nothing.
    m_received[1].onClose([&] { closeSeen = true; });
    gone.close();
    ASSERT_TRUE(waitUntil([&] { return closeSeen; }));
    m_received[1].respond({}); // nobody to tell; must not fail
    // Responding from another thread is allowed too.
    RawClient threaded(m_folder.socketPath());
    threaded.send(postRequest("/claude/permission", "{}"));
    ASSERT_TRUE(waitForRequests(3));
    // The callback is copied into the lambda, so the thread does not touch m_received. It is
    // joined before the reply is awaited.
    std::thread([respond = m_received[2].respond] {
        respond({{QStringLiteral("from"), QStringLiteral("thread")}});
    }).join();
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
    // The sum is used because either counter may be the one that goes up.
    ASSERT_TRUE(waitUntil([&] { return closes[0] + closes[1] == 1; }));
    // Picks the call that has not ended: with closes at {1, 0} this is 1, with {0, 1} it is 0.
    const int open = closes[0] == 0 ? 0 : 1;
    m_received[open].respond({{QStringLiteral("ok"), true}});
    ASSERT_TRUE(answered.waitFinished());
    EXPECT_EQ(answered.output(), R"({"ok":true})");
    // The watch also runs when a call ends in the normal way, after its reply, so cleanup hung on
    // onClose covers both endings.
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
    // Waiting before the second call starts fixes the order: m_received[0] is known to be n 1 and
    // m_received[1] to be n 2.
    ASSERT_TRUE(waitForRequests(1));
    HookCall second(command("/claude/permission", 300), R"({"n":2})");
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(m_received[0].request.body.value(QStringLiteral("n")).toInt(), 1);
    EXPECT_EQ(m_received[1].request.body.value(QStringLiteral("n")).toInt(), 2);
    // Answers the later call first. A reply must go to the connection its respond was made for,
    // not to the oldest one open.
    m_received[1].respond({{QStringLiteral("to"), 2}});
    ASSERT_TRUE(second.waitFinished());
    EXPECT_FALSE(first.finished());
    m_received[0].respond({{QStringLiteral("to"), 1}});
    ASSERT_TRUE(first.waitFinished());
    EXPECT_EQ(first.output(), R"({"to":1})");
    EXPECT_EQ(second.output(), R"({"to":2})");
}

namespace {
// At file scope because the plain function below can't capture a local. Lines stay here from one
// test to the next, so clear it before installing the sink.
QStringList s_systemLog;
void captureSystemLog(const QString& line)
{
    s_systemLog.append(line);
}
} // namespace

TEST_F(ServerFixture, SocketInUseIsReportedAndNothingIsHandedOn)
{
    startServer();
    s_systemLog.clear();
    Log::setSystemSinkForTesting(&captureSystemLog);
    QStringList errors;
    // Uses the path the first server is listening on and keeps its own error list, so its failure
    // does not end up in m_errors. Its handler fails the test if any request reaches it.
    HookServer second(QString::fromLatin1(kToken), [](auto&&...) { FAIL() << "second server handed a request on"; }, {},
        m_folder.socketPath(), {[&](const QString& m) { errors.append(m); }, [] {}});
    second.start();
    EXPECT_FALSE(second.isListening());
    ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }));
    Log::setSystemSinkForTesting(nullptr);
    EXPECT_FALSE(errors.first().isEmpty());
    // The failure is reported once to the callback and once to the system log, with the same
    // message behind a prefix.
    ASSERT_EQ(s_systemLog.size(), 1);
    EXPECT_EQ(s_systemLog.first(), QStringLiteral("Quorbel hook server: ") + errors.first());
    second.start(); // no retry
    EXPECT_FALSE(second.isListening());
    // The first one still answers: its socket was left alone.
    HookCall call(command("/claude/stop"), "{}");
    ASSERT_TRUE(waitForRequests(1));
    m_received[0].respond({});
    ASSERT_TRUE(call.waitFinished());
    EXPECT_EQ(call.output(), "{}");
}

TEST_F(ServerFixture, ASocketRemovedWhileRunningIsMadeAgainAndCallsStillArrive)
{
    // The third case below deletes the token file along with its folder. The server needs the path
    // to put the file back, since the command reads the token from it.
    m_tokenFile = m_folder.tokenFile();
    startServer();
    s_systemLog.clear();
    Log::setSystemSinkForTesting(&captureSystemLog);
    // Takes the sink out again even when a failed ASSERT leaves the test early.
    const auto restoreLog = qScopeGuard([] { Log::setSystemSinkForTesting(nullptr); });
    const QString socket = m_folder.socketPath();
    // Built once, before anything is removed: callers keep using an entry written earlier, so path
    // and token must stay the same across all three rounds.
    const QString cmd = command("/claude/stop");
    // Three ways for the path to disappear. After the rename the old socket still exists under
    // another name, but callers look only at the original path, so the server has to notice that
    // too.
    const struct
    {
        const char* name;
        std::function<bool()> remove;
    } cases[] = {
        {"the socket file removed", [&] { return QFile::remove(socket); }},
        {"the socket file renamed away", [&] { return QFile::rename(socket, socket + QStringLiteral(".old")); }},
        {"the folder removed with the token file", [&] { return QDir(m_folder.path()).removeRecursively(); }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.remove());
        ++round;
        // relistened is a running total, so it reads 1, 2 and 3 in the three rounds. Listening
        // twice for one removal would go past the expected number.
        ASSERT_TRUE(waitUntil([&] { return m_server->stats().relistened == round; }));
        EXPECT_TRUE(m_server->isListening());
        // The entries as they were written still reach it, with the same token from the same file.
        HookCall call(cmd, R"({"session_id":"again"})");
        ASSERT_TRUE(waitForRequests(size_t(round)));
        EXPECT_EQ(
            m_received.back().request.body.value(QStringLiteral("session_id")).toString(), QStringLiteral("again"));
        m_received.back().respond({});
        ASSERT_TRUE(call.waitFinished());
        EXPECT_EQ(call.output(), "{}");
        // In the last round the folder and the file are new, so their permissions must have been
        // set again and not merely left as they were.
        EXPECT_EQ(permissionBits(m_folder.path()), 0700u);
        EXPECT_EQ(permissionBits(m_folder.tokenFile()), 0600u);
    }
    // One line each, and not a failure: nothing to show, since it listens again at once.
    ASSERT_EQ(s_systemLog.size(), 3) << s_systemLog.join(u'\n').toStdString();
    for (const QString& line : std::as_const(s_systemLog)) {
        EXPECT_EQ(line,
            QStringLiteral("Quorbel hook server: its socket was removed, so it was made again; listening on ")
                + socket);
        EXPECT_FALSE(line.contains(QLatin1String("failed")));
    }
    EXPECT_TRUE(m_errors.isEmpty());
}

TEST_F(ServerFixture, WhileItCannotListenAgainItSaysSoAndKeepsTrying)
{
    // A short interval, so that the retry that succeeds comes soon after the path is free.
    m_retryMs = 50;
    startServer();
    s_systemLog.clear();
    Log::setSystemSinkForTesting(&captureSystemLog);
    const auto restoreLog = qScopeGuard([] { Log::setSystemSinkForTesting(nullptr); });
    // Another program's file takes the socket's place: never removed, so no socket can be made there.
    const QString socket = m_folder.socketPath();
    const QString other = m_folder.path() + QStringLiteral("/other");
    ASSERT_TRUE(TestSupport::writeFile(other, "not ours"));
    // rename replaces the socket in one step. Removing it first and then moving the file would
    // leave the path free for a moment, in which the server could make a new socket. QFile::rename
    // would not do, as it refuses to overwrite.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(socket).constData()), 0);
    ASSERT_TRUE(waitUntil([&] { return !m_errors.isEmpty(); }));
    EXPECT_EQ(m_errors.first(),
        QStringLiteral("Hook server: its socket was removed, and it can't listen again: ") + socket
            + QStringLiteral(" is taken by something that is not a socket"));
    EXPECT_FALSE(m_server->isListening());
    EXPECT_EQ(TestSupport::readFile(socket), "not ours");
    // Meanwhile a hook ends at once and silently, as when the application is not running.
    int exitCode = -1;
    EXPECT_EQ(runHook(command("/claude/stop"), "{}", &exitCode), QByteArray());
    EXPECT_EQ(exitCode, 0);

    // Nothing else tells the server that the path is free; its next retry has to find out.
    ASSERT_TRUE(QFile::remove(socket));
    ASSERT_TRUE(waitUntil([&] { return m_recoveries == 1; }));
    EXPECT_TRUE(m_server->isListening());
    HookCall call(command("/claude/stop"), "{}");
    ASSERT_TRUE(waitForRequests(1));
    m_received[0].respond({});
    ASSERT_TRUE(call.waitFinished());
    EXPECT_EQ(call.output(), "{}");
    // Several retries may have failed in the meantime, but the failure is reported once, not once
    // per try.
    EXPECT_EQ(m_errors.size(), 1);
    ASSERT_EQ(s_systemLog.size(), 2) << s_systemLog.join(u'\n').toStdString();
    // Builds the log line from the callback's message: "Hook server: X" becomes "Quorbel hook
    // server failed: X". The replace changes the stored message itself, so don't compare m_errors
    // with the original text after this.
    EXPECT_EQ(s_systemLog[0],
        QStringLiteral("Quorbel ")
            + m_errors.first().replace(QStringLiteral("Hook server: "), QStringLiteral("hook server failed: ")));
    EXPECT_EQ(s_systemLog[1], QStringLiteral("Quorbel hook server: listening again on ") + socket);
}

namespace {
// Atomic because the test sets it while the server's own thread reads it in failingPoll.
std::atomic<bool> s_pollFails {false};
// Takes the place of epoll_wait and passes calls through until the switch is set. Then it fails as
// the real one does, with -1 and a reason in errno.
int failingPoll(int epollFd, epoll_event* events, int maxEvents, int timeout)
{
    if (!s_pollFails)
        return ::epoll_wait(epollFd, events, maxEvents, timeout);
    errno = ENOMEM;
    return -1;
}
} // namespace

TEST_F(ServerFixture, APollThatFailsClosesTheSocketUntilPollingWorksAgain)
{
    m_retryMs = 50;
    s_pollFails = false;
    // Has to be set before startServer, which hands it to the server before its loop starts.
    m_poll = &failingPoll;
    startServer();
    s_systemLog.clear();
    Log::setSystemSinkForTesting(&captureSystemLog);
    const auto restoreLog = qScopeGuard([] { Log::setSystemSinkForTesting(nullptr); });
    // Affects only polls that begin after this. One already blocked in epoll_wait goes on waiting
    // until something wakes it.
    s_pollFails = true;
    m_server->stats(); // wakes its loop, whose next poll fails
    ASSERT_TRUE(waitUntil([&] { return !m_errors.isEmpty(); }));
    EXPECT_TRUE(m_errors.first().startsWith(QStringLiteral("Hook server: its poll failed")))
        << m_errors.first().toStdString();
    EXPECT_FALSE(m_server->isListening());
    // Callers find no socket and go on at once, instead of waiting in a queue nobody reads.
    EXPECT_FALSE(QFileInfo::exists(m_folder.socketPath()));
    int exitCode = -1;
    EXPECT_EQ(runHook(command("/claude/stop"), "{}", &exitCode), QByteArray());
    EXPECT_EQ(exitCode, 0);

    // The server retries by itself, so clearing the switch is enough for it to open the socket
    // again.
    s_pollFails = false;
    ASSERT_TRUE(waitUntil([&] { return m_recoveries == 1; }));
    HookCall call(command("/claude/stop"), "{}");
    ASSERT_TRUE(waitForRequests(1));
    m_received[0].respond({});
    ASSERT_TRUE(call.waitFinished());
    EXPECT_EQ(call.output(), "{}");
    EXPECT_EQ(m_errors.size(), 1);
    ASSERT_EQ(s_systemLog.size(), 2) << s_systemLog.join(u'\n').toStdString();
    // The text in brackets is the system's own for ENOMEM, the error failingPoll sets.
    EXPECT_EQ(s_systemLog[0], QStringLiteral("Quorbel hook server failed: its poll failed (Cannot allocate memory)"));
}

TEST_F(ServerFixture, DestroyedServerEndsOpenCallsAndIgnoresLateAnswers)
{
    startServer();
    HookCall call(command("/claude/permission", 300), "{}");
    ASSERT_TRUE(waitForRequests(1));
    // Destroying the server closes the held connection without a reply, which the command treats
    // like no server at all: no output and exit code 0.
    m_server.reset();
    ASSERT_TRUE(call.waitFinished());
    EXPECT_EQ(call.exitCode(), 0);
    EXPECT_EQ(call.output(), QByteArray());
    m_received[0].respond({});
    bool ran = false;
    m_received[0].onClose([&] { ran = true; });
    TestSupport::drainEvents();
    // With the server gone the watch is dropped. This differs from a connection that ended while
    // its server lives on, where a late onClose runs at once.
    EXPECT_FALSE(ran);
}

namespace {

// The processes of one process group, with their command lines.
QList<std::pair<qint64, QByteArray>> commandLinesOfGroup(qint64 group)
{
    // Reads /proc directly, so a process that starts or ends during the loop may be missed.
    // Callers should hold the processes they look for in a waiting state.
    QList<std::pair<qint64, QByteArray>> out;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool ok = false;
        const qint64 id = pid.toLongLong(&ok);
        // /proc also has folders that are not processes; their names are not numbers and are
        // skipped.
        if (!ok)
            continue;
        const QByteArray stat = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // Fields after the command name: state, ppid, pgrp.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // An empty stat splits into a single empty field, so the size check leaves it out.
        if (fields.size() > 2 && fields.at(2).toLongLong() == group)
            out.append({id, TestSupport::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid))});
    }
    return out;
}

} // namespace

TEST_F(ServerFixture, TokenIsOnNoCommandLineNorInTheEntry)
{
    startServer();
    const QString cmd = command("/claude/permission", 300);
    EXPECT_FALSE(cmd.contains(QLatin1String(kToken)));
    HookCall call(cmd, R"({"session_id":"s"})");
    ASSERT_TRUE(waitForRequests(1)); // curl is connected and waits for the answer
    const auto processes = commandLinesOfGroup(call.pid());
    // Makes sure the check below has something to look at: with no curl found, an absent token
    // would prove nothing.
    const bool sawCurl
        = std::any_of(processes.begin(), processes.end(), [](const auto& p) { return p.second.startsWith("curl\0"); });
    EXPECT_TRUE(sawCurl) << "no curl in the hook's process group";
    // Looks at the whole group, so the shell that runs the command is covered as well as curl. The
    // zero bytes between arguments become spaces only in the failure message.
    for (const auto& [pid, line] : processes)
        EXPECT_FALSE(line.contains(kToken)) << pid << ": " << QByteArray(line).replace('\0', ' ').toStdString();
    // The file it reads the header from is the user's alone.
    EXPECT_EQ(permissionBits(m_folder.tokenFile()), 0600u);
    m_received[0].respond({});
    ASSERT_TRUE(call.waitFinished());
}

TEST_F(ServerFixture, WrongTokenIsRefusedAsSoonAsTheHeadIsIn)
{
    startServer();
    RawClient client(m_folder.socketPath());
    // Announces the largest body and sends none of it: the refusal does not wait for it.
    client.send("POST /claude/permission HTTP/1.1\r\nX-Sarnwick-Token: nope\r\nContent-Length: 4194304\r\n\r\n");
    // Waits for the reply's last bytes, not for the connection to end, because the client stays
    // open and goes on sending below.
    ASSERT_TRUE(waitUntil([&] { return client.received().endsWith("{\"error\":\"bad token\"}"); }));
    EXPECT_TRUE(client.received().startsWith("HTTP/1.1 403 Forbidden\r\n"));
    EXPECT_EQ(m_server->stats().buffered, 0);
    // What the client still sends is read and dropped until it leaves.
    client.send(QByteArray(256 * 1024, 'x'));
    EXPECT_EQ(m_server->stats().buffered, 0);
    client.close();
    ASSERT_TRUE(waitUntil([&] { return m_server->stats().connections == 0; }));
    EXPECT_TRUE(m_received.empty());
}

TEST_F(ServerFixture, PastTheCapANewConnectionTakesTheIdlestOnesPlace)
{
    // Room for three connections that have not yet delivered a complete request; the buffer budget
    // stays at its usual size.
    startServer(HookServer::kDefaultRequestTimeoutMs, {3, HookServer::kMaxBufferedBytes});
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<RawClient>(m_folder.socketPath()));
        // Waits after each connect so that the server takes them in a known order, with idle[0]
        // the oldest.
        ASSERT_TRUE(waitUntil([&] { return m_server->stats().undispatched == i + 1; }));
    }
    // The oldest has sent part of a head since: the second one is now the idlest.
    idle[0]->send("POST /claude/stop HTTP/1.1\r\n");
    // Needs a fourth place, so one of the three has to go. Going by age alone would cut idle[0];
    // going by the last sign of life cuts idle[1].
    HookCall call(command("/claude/stop"), "{}");
    ASSERT_TRUE(waitForRequests(1));
    m_received[0].respond({});
    ASSERT_TRUE(call.waitFinished());
    EXPECT_EQ(call.output(), "{}");
    ASSERT_TRUE(idle[1]->waitClosed());
    EXPECT_TRUE(idle[1]->received().isEmpty());
    EXPECT_FALSE(idle[0]->closed());
    EXPECT_FALSE(idle[2]->closed());
    const HookServer::Stats stats = m_server->stats();
    EXPECT_EQ(stats.cut, 1);
    // idle[0] and idle[2]. The call that pushed idle[1] out has been handed on and no longer
    // counts here.
    EXPECT_EQ(stats.undispatched, 2);
    // Held calls do not count against the cap.
    HookCall held(command("/claude/permission", 300), "{}");
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(m_server->stats().undispatched, 2);
    m_received[1].respond({});
    ASSERT_TRUE(held.waitFinished());
}

TEST_F(ServerFixture, PastTheCapOfHeldCallsTheNextGoesToItsTerminalAsWhenNothingListens)
{
    // The third limit allows two calls to wait for an answer. The triage is needed too: it lets
    // the stop below be answered without being held.
    startServer(HookServer::kDefaultRequestTimeoutMs, {HookServer::kMaxUndispatched, HookServer::kMaxBufferedBytes, 2},
        &HookReplies::immediateReply);
    s_systemLog.clear();
    Log::setSystemSinkForTesting(&captureSystemLog);
    const auto restoreLog = qScopeGuard([] { Log::setSystemSinkForTesting(nullptr); });
    HookCall first(command("/claude/permission", 300), R"({"session_id":"s1"})");
    ASSERT_TRUE(waitForRequests(1));
    HookCall second(
        command("/claude/question", 300), R"({"session_id":"s2","tool_input":{"questions":[{"question":"Q?"}]}})");
    ASSERT_TRUE(waitForRequests(2));
    // The hook ends at once, silently and with success, exactly as with no
    // application at all; Claude Code then asks in its terminal.
    for (const char* path : {"/claude/permission", "/claude/question"}) {
        // One body serves both paths, since the limit depends on how many calls are held and not
        // on what this one asks.
        HookCall past(command(path, 300), R"({"session_id":"s3","tool_input":{"questions":[{"question":"Q?"}]}})");
        ASSERT_TRUE(past.waitFinished()) << path;
        EXPECT_EQ(past.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(past.exitCode(), 0) << path;
        EXPECT_EQ(past.output(), QByteArray()) << path;
    }
    // Calls answered on the server's thread hold nothing and still pass.
    int exitCode = -1;
    EXPECT_EQ(runHook(command("/claude/stop"), R"({"session_id":"s1"})", &exitCode), "{}");
    EXPECT_EQ(exitCode, 0);
    HookServer::Stats stats = m_server->stats();
    // Held are the first and second call; turned away are the two from the loop. The stop adds to
    // neither.
    EXPECT_EQ(stats.held, 2);
    EXPECT_EQ(stats.turnedAway, 2);
    // The two held calls and the stop's hand-on: what was turned away never reaches the handler.
    ASSERT_TRUE(waitForRequests(3));
    // Waiting for three would also pass with more, so whatever is still queued is delivered before
    // the exact count is checked.
    TestSupport::drainEvents();
    EXPECT_EQ(m_received.size(), 3u);
    EXPECT_FALSE(first.finished());
    EXPECT_FALSE(second.finished());

    // Once one is answered there is room again.
    m_received[0].respond({{QStringLiteral("ok"), 1}});
    ASSERT_TRUE(first.waitFinished());
    EXPECT_EQ(first.output(), R"({"ok":1})");
    HookCall again(command("/claude/permission", 300), R"({"session_id":"s4"})");
    ASSERT_TRUE(waitForRequests(4));
    // Index 3, because the stop took index 2. The calls turned away left no gap, as they were
    // never handed on.
    EXPECT_EQ(m_received[3].request.body.value(QStringLiteral("session_id")).toString(), QStringLiteral("s4"));
    EXPECT_FALSE(again.finished());
    m_received[3].respond({{QStringLiteral("ok"), 4}});
    ASSERT_TRUE(again.waitFinished());
    EXPECT_EQ(again.output(), R"({"ok":4})");
    m_received[1].respond({});
    ASSERT_TRUE(second.waitFinished());
    stats = m_server->stats();
    EXPECT_EQ(stats.held, 0);
    EXPECT_EQ(stats.turnedAway, 2);
    // Said once, not once per call.
    EXPECT_EQ(s_systemLog,
        QStringList {QStringLiteral("Quorbel hook server: 2 calls wait for an answer already; further ones go back to "
                                    "their terminals until some are answered")});
}

TEST_F(ServerFixture, OutOfDescriptorsTheListenerWaitsAndTakesTheCallOnceOneIsFree)
{
    startServer(HookServer::kDefaultRequestTimeoutMs, {}, &HookReplies::immediateReply);
    s_systemLog.clear();
    Log::setSystemSinkForTesting(&captureSystemLog);
    const auto restoreLog = qScopeGuard([] { Log::setSystemSinkForTesting(nullptr); });
    // The client's socket is made first: connecting it takes no descriptor.
    const QByteArray path = QFile::encodeName(m_folder.socketPath());
    // Zeroed first, so the path copied below is followed by a zero byte. That holds as long as the
    // path is shorter than sun_path.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    const auto closeClient = qScopeGuard([client] { ::close(client); });
    m_server->stats(); // its thread is up, with all it makes at start
    // Then no descriptor is left in this process: the lowest free one is the limit.
    rlimit own {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    // dup returns the lowest free number, which is closed again and used as the limit. If it is
    // 17, descriptors 0 to 16 are taken and the limit of 17 allows no higher one, so the next open
    // fails.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    // Lowers only the soft limit. With the hard limit unchanged, the process may raise it back.
    const rlimit none {rlim_t(lowestFree), own.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    // The limit covers the whole process, so leaving it low after an early return would make later
    // tests fail as well.
    auto restoreLimit = qScopeGuard([own] { ::setrlimit(RLIMIT_NOFILE, &own); });

    // Succeeds although the server can't accept: the kernel queues the connection at the listening
    // socket, and the bytes sent next wait there too.
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    const QByteArray request = postRequest("/claude/stop", R"({"session_id":"s"})");
    ASSERT_EQ(::send(client, request.constData(), size_t(request.size()), MSG_NOSIGNAL), request.size());
    ASSERT_TRUE(waitUntil([&] { return !s_systemLog.isEmpty(); }));
    EXPECT_TRUE(m_server->isListening());
    // From here the limit is put back by hand, so that the result can be checked.
    restoreLimit.dismiss();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    // Taken once a descriptor is free, and answered.
    QByteArray reply;
    // recv gives -1 while nothing has arrived, and the wait goes on. 0 means the server has closed
    // the connection, so the reply is complete. The triage writes it; the test never calls
    // respond.
    ASSERT_TRUE(waitUntil([&] {
        char buffer[512];
        const ssize_t n = ::recv(client, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0)
            reply.append(buffer, n);
        return n == 0;
    }));
    EXPECT_EQ(reply, okReply("{}"));
    // Said once, not every time it tried again.
    EXPECT_EQ(s_systemLog,
        QStringList {QStringLiteral(
            "Quorbel hook server: no call can be taken now (Too many open files); trying again every 100 ms")});
}

TEST(HookLimits, TheCapsLeaveTheRestOfTheDescriptorsToTheApplication)
{
    // The two caps together take at most a quarter of a small limit: 64 gives 4 + 12 = 16, and 8
    // gives 1 + 1 = 2. From 1024 to 1,048,576 they stay at 64 and 256, so a larger limit does not
    // raise them further.
    const struct
    {
        qint64 descriptors;
        int undispatched;
        int held;
    } cases[] = {
        {128, 8, 24}, // a limit such as `ulimit -n 128`
        {1024, 64, 256}, // the usual soft limit
        {1'048'576, 64, 256},
        {64, 4, 12}, // below the reserve: a quarter of the limit
        {8, 1, 1},
    };
    for (const auto& c : cases) {
        const HookServer::Limits limits = HookServer::Limits::forDescriptors(c.descriptors);
        EXPECT_EQ(limits.maxUndispatched, c.undispatched) << c.descriptors;
        EXPECT_EQ(limits.maxHeld, c.held) << c.descriptors;
        EXPECT_EQ(limits.maxBufferedBytes, HookServer::kMaxBufferedBytes);
    }
    // Tries limits between the rows of the table too. The sum must fit into what is left after the
    // reserve or, where that is smaller or negative, into a quarter of the limit.
    for (qint64 descriptors = 16; descriptors <= 4096; descriptors += 16) {
        const HookServer::Limits limits = HookServer::Limits::forDescriptors(descriptors);
        EXPECT_LE(limits.maxUndispatched + limits.maxHeld,
            std::max(descriptors - HookServer::Limits::kReservedDescriptors, descriptors / 4))
            << descriptors;
    }
}

TEST_F(ServerFixture, ConnectionsThatSendNothingAreCutAfterTheIdleTime)
{
    // Far below the 3000 ms the waits allow, which is itself below the default request limit of
    // 10,000 ms. A close in that time is therefore the idle limit's doing.
    m_idleTimeoutMs = 200;
    startServer();
    HookCall held(command("/claude/permission", 300), "{}");
    ASSERT_TRUE(waitForRequests(1));
    RawClient silent(m_folder.socketPath());
    RawClient partial(m_folder.socketPath());
    partial.send("POST /claude/stop HTTP/1.1\r\n");
    ASSERT_TRUE(silent.waitClosed(3000));
    ASSERT_TRUE(partial.waitClosed(3000));
    EXPECT_TRUE(silent.received().isEmpty());
    EXPECT_TRUE(partial.received().isEmpty());
    // The silent and the partial connection. The held call has been quiet just as long but is not
    // counted.
    EXPECT_EQ(m_server->stats().cut, 2);
    // A request handed on waits for its answer however long that takes.
    EXPECT_FALSE(held.finished());
    m_received[0].respond({});
    ASSERT_TRUE(held.waitFinished());
    EXPECT_EQ(held.output(), "{}");
}

TEST_F(ServerFixture, ACompleteRequestDoesNotWaitBehindEightHundredStalledConnections)
{
    // The user's own programs may hold connections open without a word: a
    // hung script, a client stopped in a debugger. Room for their descriptors first.
    rlimit files {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Both ends of the connections belong to this process, so 800 clients can need far more
    // descriptors than the usual soft limit of 1024 leaves. The limit is raised as far as the hard
    // one permits, and never lowered.
    if (files.rlim_cur < 4096 && files.rlim_max > files.rlim_cur) {
        files.rlim_cur = std::min<rlim_t>(4096, files.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    startServer();
    const QByteArray path = QFile::encodeName(m_folder.socketPath());
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // Stops in the middle of a header, so the server can neither hand the request on nor refuse it
    // for its token.
    const QByteArray partial = "POST /claude/stop HTTP/1.1\r\nX-Pad: ";
    std::vector<int> stalled;
    const auto closeAll = qScopeGuard([&] {
        for (int fd : stalled)
            ::close(fd);
    });
    // These connects block when the listener's queue is full. They get through because the server
    // accepts on its own thread while this one waits.
    for (int i = 0; i < 800; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        stalled.push_back(fd);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << i;
        if (i % 2 == 1) { // half of them begin a request and stop there
            ASSERT_GT(::send(fd, partial.constData(), size_t(partial.size()), MSG_NOSIGNAL), 0);
        }
    }
    HookCall call(command("/claude/permission", 300), R"({"session_id":"behind"})");
    // 3000 ms is less than the request limit, so the call can't have got its turn merely because
    // the stalled connections timed out.
    ASSERT_TRUE(waitForRequests(1, 3000));
    EXPECT_EQ(m_received[0].request.body.value(QStringLiteral("session_id")).toString(), QStringLiteral("behind"));
    m_received[0].respond({{QStringLiteral("ok"), true}});
    ASSERT_TRUE(call.waitFinished());
    EXPECT_EQ(call.output(), R"({"ok":true})");
    const HookServer::Stats stats = m_server->stats();
    EXPECT_LE(stats.undispatched, HookServer::kMaxUndispatched);
    // The one extra leaves room for a connection whose request has been handed on, as the answered
    // call's was.
    EXPECT_LE(stats.connections, HookServer::kMaxUndispatched + 1);
}

TEST_F(ServerFixture, BufferedBytesHaveOneBudgetForAllConnections)
{
    // The budget is 1 MiB, or 1,048,576 bytes. One body part of 716,800 bytes fits, while two make
    // 1,433,600 and don't.
    startServer(HookServer::kDefaultRequestTimeoutMs, {HookServer::kMaxUndispatched, 1024 * 1024});
    // Announces 4 MiB, of which only 700 KiB follow. The requests stay incomplete, so their bytes
    // remain in the buffers.
    const QByteArray head = "POST /claude/permission HTTP/1.1\r\nX-Sarnwick-Token: " + QByteArray(kToken)
        + "\r\nContent-Length: 4194304\r\n\r\n";
    RawClient first(m_folder.socketPath());
    first.send(head + QByteArray(700 * 1024, 'a'));
    // The first part has to be counted before the second client starts; otherwise it would be open
    // which of the two goes over the budget.
    ASSERT_TRUE(waitUntil([&] { return m_server->stats().buffered >= 700 * 1024; }));
    RawClient second(m_folder.socketPath());
    second.send(head + QByteArray(700 * 1024, 'b'));
    ASSERT_TRUE(second.waitClosed());
    EXPECT_TRUE(second.received().isEmpty());
    EXPECT_FALSE(first.closed());
    EXPECT_LE(m_server->stats().buffered, 1024 * 1024);
    first.close();
    // Bytes of a connection that ends go back to the budget.
    ASSERT_TRUE(waitUntil([&] { return m_server->stats().buffered == 0; }));
}

TEST_F(ServerFixture, ImmediateRepliesDoNotWaitForTheMainThread)
{
    // Atomic because the triage runs on the server's thread while this one reads the count.
    std::atomic<int> triaged {0};
    // The triage has three outcomes: a reply with true is sent and the request still handed on, a
    // reply with false is sent and that is all, and no value leaves the answer to the handler. The
    // two paths used below cover the first two.
    startServer(HookServer::kDefaultRequestTimeoutMs, {}, [&](const QString& path, const HookServer::Body&) {
        ++triaged;
        if (path == QLatin1String("/claude/stop"))
            return std::optional<HookServer::Immediate>(
                HookServer::Immediate {{{QStringLiteral("quick"), true}}, true});
        if (path == QLatin1String("/nowhere"))
            return std::optional<HookServer::Immediate>(
                HookServer::Immediate {{{QStringLiteral("error"), QStringLiteral("unknown hook")}}, false});
        return std::optional<HookServer::Immediate>();
    });
    // Run blocking on this (the main) thread: no event of it is processed meanwhile.
    const auto blocking = [&](const char* path) {
        QProcess curl;
        curl.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command(path)});
        curl.write("{}");
        curl.closeWriteChannel();
        EXPECT_TRUE(curl.waitForFinished(10000)) << path;
        return curl.readAllStandardOutput();
    };
    EXPECT_EQ(blocking("/claude/stop"), R"({"quick":true})");
    EXPECT_EQ(blocking("/nowhere"), R"({"error":"unknown hook"})");
    // The triage sees a request once; handing the stop on does not run it again.
    EXPECT_EQ(triaged.load(), 2);
    // The stop is still handed on for what it says; its respond does nothing more.
    ASSERT_TRUE(waitForRequests(1));
    TestSupport::drainEvents();
    // Just the stop: /nowhere was answered with false and never reaches the handler.
    ASSERT_EQ(m_received.size(), 1u);
    EXPECT_EQ(m_received[0].request.path, QStringLiteral("/claude/stop"));
    m_received[0].respond({{QStringLiteral("late"), true}});
}

TEST_F(ServerFixture, ConnectionsFromAnotherUserAreClosedUnread)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "needs root and setpriv to connect as another user";
    // A folder anyone may enter, so that only the peer check stands in the way.
    // (The test's own temporary folder lies in one only its user can enter.)
    QTemporaryDir open(QStringLiteral("/tmp/quorbel-open-XXXXXX"));
    ASSERT_EQ(::chmod(QFile::encodeName(open.path()).constData(), 0777), 0);
    const QString socket = open.filePath(QStringLiteral("hooks.sock"));
    // The server has the right token and a socket that is opened to everyone below, so the
    // caller's user is the one thing left to refuse it for.
    HookServer server(QString::fromLatin1(kToken), [](auto&&...) { FAIL() << "a stranger's request was handed on"; },
        {}, socket, {[](const QString&) {}, [] {}});
    server.start();
    ASSERT_TRUE(server.isListening());
    ::chmod(QFile::encodeName(socket).constData(), 0777);
    QProcess stranger;
    // Runs curl under user and group 65534 with no further groups, and with the right token. A 403
    // would therefore mean the request had been read.
    stranger.start(QStringLiteral("setpriv"),
        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
            QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("5"),
            QStringLiteral("--unix-socket"), socket, QStringLiteral("-H"),
            QStringLiteral("X-Sarnwick-Token: ") + QLatin1String(kToken), QStringLiteral("--data-binary"),
            QStringLiteral("{}"), QStringLiteral("http://quorbel/claude/stop")});
    ASSERT_TRUE(stranger.waitForFinished(10000));
    EXPECT_NE(stranger.exitCode(), 0); // curl saw the connection end without a reply
    EXPECT_TRUE(stranger.readAllStandardOutput().isEmpty());
    EXPECT_EQ(server.stats().refusedPeers, 1);
    // Delivers anything still queued while the server exists, so that a request handed on by
    // mistake would reach the failing handler.
    TestSupport::drainEvents();
}
