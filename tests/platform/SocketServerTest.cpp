#include "platform/SocketServer.h"

#include "platform/Log.h"
#include "platform/UnixSocket.h"

#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FailingInotify.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using TestSupport::waitUntil;

namespace {

using Next = SocketServer::Reading::Next;

// A protocol of lines: a connection's bytes up to its first newline, whose
// first byte says what becomes of it: 'a' answered with the line, 'r' refused,
// 'h' held, anything else dropped. Records what the server told it.
class LineProtocol final : public SocketServer::Protocol
{
public:
    SocketServer::Reading received(quint64 id, QByteArrayView bytes) override
    {
        std::lock_guard lock(mutex);
        ++readings;
        QByteArray& line = lines[id];
        line += bytes;
        if (!line.endsWith('\n'))
            return {Next::more, {}};
        switch (line.at(0)) {
        case 'a':
            return {Next::answer, "answer:" + line};
        case 'r':
            return {Next::refuse, "refused\n"};
        case 'h':
            held.push_back(id);
            return {Next::hold, {}};
        default:
            return {Next::drop, {}};
        }
    }
    void ended(quint64 id) override
    {
        std::lock_guard lock(mutex);
        endings.push_back(id);
    }
    void prepare() override { ++prepared; }
    void down(const QString& message) override
    {
        std::lock_guard lock(mutex);
        downs.append(message);
    }
    void back() override { ++backs; }
    SocketServer::Clock::time_point due() const override { return wakeAt.load(); }
    void catchUp() override
    {
        wakeAt = SocketServer::Clock::time_point::max();
        ++catchUps;
    }

    template <typename T> T read(const T& field)
    {
        std::lock_guard lock(mutex);
        return field;
    }

    std::mutex mutex;
    int readings = 0;
    std::map<quint64, QByteArray> lines;
    std::vector<quint64> held;
    std::vector<quint64> endings;
    QStringList downs;
    std::atomic<int> prepared {0};
    std::atomic<int> backs {0};
    std::atomic<int> catchUps {0};
    std::atomic<SocketServer::Clock::time_point> wakeAt {SocketServer::Clock::time_point::max()};
};

// A client of the server's socket, reading with a time-out.
class LineClient
{
public:
    explicit LineClient(const QString& path)
        : m_fd(UnixSocket::connect(path))
    {
        const timeval limit {10, 0};
        if (m_fd >= 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    ~LineClient() { close(); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool isConnected() const { return m_fd >= 0; }
    bool send(QByteArrayView bytes)
    {
        return ::send(m_fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Everything until the server ends its side; none when it did not within the time-out.
    std::optional<QByteArray> readToEnd()
    {
        QByteArray out;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (n == 0)
                return out;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::nullopt;
            out.append(buffer, n);
        }
    }
    // Whether the server has ended its side, looked at without waiting.
    bool endedByServer() const
    {
        char byte = 0;
        return ::recv(m_fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
    }
    int fd() const { return m_fd; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

class SocketServerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString socketPath() const { return m_dir.filePath(QStringLiteral("run/line.sock")); }

    SocketServer::Config config() const
    {
        SocketServer::Config c;
        c.socketPath = socketPath();
        c.threadName = QStringLiteral("test.lines");
        c.logName = QStringLiteral("line server");
        c.backlog = 64;
        // Nothing is cut unless a test asks for it, however slow the machine.
        c.requestTimeoutMs = 600'000;
        c.idleTimeoutMs = 600'000;
        return c;
    }

    void start(SocketServer::Config c)
    {
        m_server = std::make_unique<SocketServer>(std::move(c), m_protocol);
        const auto started = m_server->start();
        ASSERT_TRUE(started) << started.error().message.toStdString();
        ASSERT_TRUE(m_server->isListening());
    }

    // The server's figures, asked on its thread.
    SocketServer::Stats stats()
    {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<SocketServer::Stats> out;
        m_server->post([&] {
            std::lock_guard lock(mutex);
            out = m_server->stats();
            done.notify_all();
        });
        std::unique_lock lock(mutex);
        done.wait_for(lock, std::chrono::seconds(10), [&] { return out.has_value(); });
        return out.value_or(SocketServer::Stats {-1, -1, -1, -1, -1});
    }

    QTemporaryDir m_dir;
    LineProtocol m_protocol;
    std::unique_ptr<SocketServer> m_server;
};

} // namespace

TEST_F(SocketServerTest, EachConnectionEndsAsTheProtocolSays)
{
    start(config());
    // The folder was made for the socket, private, and the protocol prepared before it listened.
    struct stat st
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(m_dir.filePath(QStringLiteral("run"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(m_protocol.prepared.load(), 1);

    // Answered, in one piece or in two, then closed: one request per connection.
    LineClient whole(socketPath());
    ASSERT_TRUE(whole.send("a1\n"));
    EXPECT_EQ(whole.readToEnd(), QByteArray("answer:a1\n"));
    LineClient pieces(socketPath());
    ASSERT_TRUE(pieces.send("a2"));
    ASSERT_TRUE(waitUntil([&] { return m_protocol.read(m_protocol.readings) == 2; }));
    ASSERT_TRUE(pieces.send(" and more\n"));
    EXPECT_EQ(pieces.readToEnd(), QByteArray("answer:a2 and more\n"));

    // Dropped without a word.
    LineClient dropped(socketPath());
    ASSERT_TRUE(dropped.send("x\n"));
    EXPECT_EQ(dropped.readToEnd(), QByteArray());

    // Held: no longer pending, answered once when the protocol sends.
    LineClient held(socketPath());
    ASSERT_TRUE(held.send("h\n"));
    ASSERT_TRUE(waitUntil([&] { return m_protocol.read(m_protocol.held).size() == 1; }));
    SocketServer::Stats s = stats();
    EXPECT_EQ(s.connections, 1);
    EXPECT_EQ(s.pending, 0);
    const quint64 heldID = m_protocol.read(m_protocol.held).front();
    m_server->post([&] {
        m_server->send(heldID, "late\n");
        m_server->send(heldID, "twice\n");
    });
    EXPECT_EQ(held.readToEnd(), QByteArray("late\n"));

    // Refused: the refusal, then our side's end; what the client still sends is read and dropped.
    LineClient refused(socketPath());
    ASSERT_TRUE(refused.send("r\n"));
    EXPECT_EQ(refused.readToEnd(), QByteArray("refused\n"));
    const int readings = m_protocol.read(m_protocol.readings);
    ASSERT_TRUE(refused.send("a3\n"));
    s = stats();
    EXPECT_EQ(s.connections, 1);
    EXPECT_EQ(s.pending, 1);
    refused.close();
    ASSERT_TRUE(waitUntil([&] { return stats().connections == 0; }));
    EXPECT_EQ(m_protocol.read(m_protocol.readings), readings);

    // Every connection ended once, each under its own id.
    const std::vector<quint64> endings = m_protocol.read(m_protocol.endings);
    EXPECT_EQ(endings.size(), 5u);
    EXPECT_EQ(std::set<quint64>(endings.begin(), endings.end()).size(), endings.size());
    EXPECT_EQ(stats().pending, 0);
}

TEST_F(SocketServerTest, PendingConnectionsAreCutWhenSilentButHeldOnesAreNot)
{
    SocketServer::Config c = config();
    c.idleTimeoutMs = 500;
    start(c);
    LineClient held(socketPath());
    ASSERT_TRUE(held.send("h\n"));
    ASSERT_TRUE(waitUntil([&] { return m_protocol.read(m_protocol.held).size() == 1; }));
    // Connected after the held one, silent, or silent after a first piece.
    LineClient silent(socketPath());
    LineClient begun(socketPath());
    ASSERT_TRUE(begun.send("a"));
    EXPECT_EQ(silent.readToEnd(), QByteArray());
    EXPECT_EQ(begun.readToEnd(), QByteArray());
    const SocketServer::Stats s = stats();
    EXPECT_EQ(s.cut, 2);
    EXPECT_EQ(s.connections, 1);
    // Held longer than either waited, and still open.
    EXPECT_FALSE(held.endedByServer());
}

TEST_F(SocketServerTest, PastTheCapANewConnectionTakesTheSilentLongestsPlace)
{
    SocketServer::Config c = config();
    c.maxPending = 2;
    start(c);
    LineClient first(socketPath());
    ASSERT_TRUE(waitUntil([&] { return stats().pending == 1; }));
    LineClient second(socketPath());
    ASSERT_TRUE(second.send("a"));
    ASSERT_TRUE(waitUntil([&] { return m_protocol.read(m_protocol.readings) == 1; }));
    LineClient third(socketPath());
    // The first has kept silent longest: it goes, the others stay.
    EXPECT_EQ(first.readToEnd(), QByteArray());
    ASSERT_TRUE(second.send("\n"));
    EXPECT_EQ(second.readToEnd(), QByteArray("answer:a\n"));
    ASSERT_TRUE(third.send("a3\n"));
    EXPECT_EQ(third.readToEnd(), QByteArray("answer:a3\n"));
    EXPECT_EQ(stats().cut, 1);
}

TEST_F(SocketServerTest, ARemovedSocketIsMadeAgainAfterThePreparation)
{
    start(config());
    TestSupport::systemLines().clear();
    Log::setSystemSinkForTesting(&TestSupport::captureSystemLine);
    const auto restoreLog = qScopeGuard([] { Log::setSystemSinkForTesting(nullptr); });
    ASSERT_TRUE(QDir(m_dir.filePath(QStringLiteral("run"))).removeRecursively());
    ASSERT_TRUE(waitUntil([&] { return stats().relistened == 1; }));
    EXPECT_EQ(m_protocol.prepared.load(), 2);
    EXPECT_TRUE(m_server->isListening());
    LineClient client(socketPath());
    ASSERT_TRUE(client.send("a\n"));
    EXPECT_EQ(client.readToEnd(), QByteArray("answer:a\n"));
    EXPECT_EQ(TestSupport::systemLines(),
        QStringList {QStringLiteral("Quorbel line server: its socket was removed, so it was made again; listening on ")
            + socketPath()});
    EXPECT_TRUE(m_protocol.read(m_protocol.downs).isEmpty());
}

// With no inotify instance left, the socket's folder cannot be watched: a
// removed socket is found by looking, and made again all the same.
TEST_F(SocketServerTest, WithoutAFolderWatchARemovedSocketIsFoundAndMadeAgain)
{
    FailingInotify::Scope failing(FailingInotify::Fail::instances);
    start(config());
    ASSERT_TRUE(QFile::remove(socketPath()));
    ASSERT_TRUE(waitUntil([&] { return stats().relistened == 1; }, 10000));
    LineClient client(socketPath());
    ASSERT_TRUE(client.send("a\n"));
    EXPECT_EQ(client.readToEnd(), QByteArray("answer:a\n"));
}

namespace {

std::atomic<bool> s_socketServerWaitFails {false};

int socketServerWait(int epollFd, epoll_event* events, int maxEvents, int timeout)
{
    if (!s_socketServerWaitFails)
        return ::epoll_wait(epollFd, events, maxEvents, timeout);
    errno = ENOMEM;
    return -1;
}

} // namespace

TEST_F(SocketServerTest, AFailingWaitTakesTheSocketAwayUntilWaitingWorksAgain)
{
    s_socketServerWaitFails = false;
    SocketServer::Config c = config();
    c.poll = &socketServerWait;
    c.retryMs = 20;
    start(c);
    s_socketServerWaitFails = true;
    stats(); // wakes the loop, whose next wait fails
    ASSERT_TRUE(waitUntil([&] { return !m_protocol.read(m_protocol.downs).isEmpty(); }));
    EXPECT_EQ(m_protocol.read(m_protocol.downs),
        QStringList {QStringLiteral("its poll failed (%1)").arg(QString::fromLocal8Bit(std::strerror(ENOMEM)))});
    EXPECT_FALSE(m_server->isListening());
    // No one is left waiting in a queue that nobody reads.
    EXPECT_FALSE(QFileInfo::exists(socketPath()));
    EXPECT_FALSE(LineClient(socketPath()).isConnected());
    // What other threads hand it still runs meanwhile.
    EXPECT_EQ(stats().connections, 0);

    s_socketServerWaitFails = false;
    ASSERT_TRUE(waitUntil([&] { return m_protocol.backs.load() == 1; }));
    EXPECT_TRUE(m_server->isListening());
    LineClient client(socketPath());
    ASSERT_TRUE(client.send("a\n"));
    EXPECT_EQ(client.readToEnd(), QByteArray("answer:a\n"));
    EXPECT_EQ(m_protocol.read(m_protocol.downs).size(), 1);
}

TEST_F(SocketServerTest, OutOfDescriptorsAcceptingPausesAndTheCallIsTakenLater)
{
    start(config());
    TestSupport::systemLines().clear();
    Log::setSystemSinkForTesting(&TestSupport::captureSystemLine);
    const auto restoreLog = qScopeGuard([] { Log::setSystemSinkForTesting(nullptr); });
    // The client's socket is made first: connecting it takes no descriptor.
    const QByteArray path = QFile::encodeName(socketPath());
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    const auto closeClient = qScopeGuard([client] { ::close(client); });
    stats(); // its thread is up, with all it makes at start
    // No descriptor is left in this process: the lowest free one is the limit.
    rlimit own {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    const rlimit none {rlim_t(lowestFree), own.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    auto restoreLimit = qScopeGuard([own] { ::setrlimit(RLIMIT_NOFILE, &own); });

    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::send(client, "a\n", 2, MSG_NOSIGNAL), 2);
    ASSERT_TRUE(waitUntil([&] { return !TestSupport::systemLines().isEmpty(); }));
    EXPECT_TRUE(m_server->isListening());
    restoreLimit.dismiss();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    // Taken once a descriptor is free, and answered.
    QByteArray reply;
    ASSERT_TRUE(waitUntil([&] {
        char buffer[512];
        const ssize_t n = ::recv(client, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0)
            reply.append(buffer, n);
        return n == 0;
    }));
    EXPECT_EQ(reply, "answer:a\n");
    // Said once, not every time it tried again.
    EXPECT_EQ(TestSupport::systemLines(),
        QStringList {QStringLiteral(
            "Quorbel line server: no call can be taken now (Too many open files); trying again every 100 ms")});
}

TEST_F(SocketServerTest, TheProtocolsOwnTimeComesWithoutTraffic)
{
    start(config());
    m_server->post([&] { m_protocol.wakeAt = SocketServer::Clock::now() + std::chrono::milliseconds(20); });
    ASSERT_TRUE(waitUntil([&] { return m_protocol.catchUps.load() == 1; }));
    EXPECT_EQ(m_protocol.wakeAt.load(), SocketServer::Clock::time_point::max());
    // And once more as the loop ends.
    m_server->stop();
    EXPECT_EQ(m_protocol.catchUps.load(), 2);
}

TEST_F(SocketServerTest, StoppingEndsEveryConnectionWithoutTellingTheProtocol)
{
    start(config());
    LineClient held(socketPath());
    ASSERT_TRUE(held.send("h\n"));
    ASSERT_TRUE(waitUntil([&] { return m_protocol.read(m_protocol.held).size() == 1; }));
    LineClient silent(socketPath());
    ASSERT_TRUE(waitUntil([&] { return stats().connections == 2; }));
    m_server.reset();
    EXPECT_EQ(held.readToEnd(), QByteArray());
    EXPECT_EQ(silent.readToEnd(), QByteArray());
    EXPECT_TRUE(m_protocol.read(m_protocol.endings).empty());
    EXPECT_FALSE(QFileInfo::exists(socketPath()));
}

TEST_F(SocketServerTest, AStartThatCannotListenSaysWhy)
{
    start(config());
    LineProtocol other;
    SocketServer second(config(), other);
    const auto started = second.start();
    ASSERT_FALSE(started);
    const QString error = started.error().message;
    EXPECT_FALSE(second.isListening());
    EXPECT_TRUE(error.contains(socketPath())) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String("in use"))) << error.toStdString();
    // The one listening is untouched.
    LineClient client(socketPath());
    ASSERT_TRUE(client.send("a\n"));
    EXPECT_EQ(client.readToEnd(), QByteArray("answer:a\n"));
}

namespace {

// Holds the server's thread in a posted call until release(): connections
// made meanwhile are taken afterwards, with what their clients wrote already there.
// The held call shares its state, so it may still wake after this is gone.
class HeldLoop
{
public:
    explicit HeldLoop(SocketServer& server)
        : m_state(std::make_shared<State>())
    {
        server.post([state = m_state] {
            std::unique_lock lock(state->mutex);
            state->holding = true;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
        });
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_state->holding; });
    }
    ~HeldLoop() { release(); }
    HeldLoop(const HeldLoop&) = delete;
    HeldLoop& operator=(const HeldLoop&) = delete;

    void release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->released = true;
        m_state->changed.notify_all();
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool released = false;
    };
    std::shared_ptr<State> m_state;
};

} // namespace

TEST_F(SocketServerTest, BytesAlreadyThereWhenAConnectionIsTakenAreReadAtOnce)
{
    start(config());
    std::optional<LineClient> whole, begun, gone;
    {
        HeldLoop held(*m_server);
        whole.emplace(socketPath());
        ASSERT_TRUE(whole->send("a1\n"));
        begun.emplace(socketPath());
        ASSERT_TRUE(begun->send("a2"));
    }
    EXPECT_EQ(whole->readToEnd(), QByteArray("answer:a1\n"));
    // The rest of a request begun before it was taken still comes in.
    ASSERT_TRUE(waitUntil([&] { return m_protocol.read(m_protocol.lines)[2] == "a2"; }));
    ASSERT_TRUE(begun->send(" and more\n"));
    EXPECT_EQ(begun->readToEnd(), QByteArray("answer:a2 and more\n"));
    // A client that wrote and ended its side before it was taken is still answered.
    {
        HeldLoop held(*m_server);
        gone.emplace(socketPath());
        ASSERT_TRUE(gone->send("a3\n"));
        ASSERT_EQ(::shutdown(gone->fd(), SHUT_WR), 0);
    }
    EXPECT_EQ(gone->readToEnd(), QByteArray("answer:a3\n"));
    EXPECT_EQ(stats().connections, 0);
}

TEST_F(SocketServerTest, BytesAnotherUserWroteBeforeTheConnectionWasTakenAreNeverRead)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to write as another user";
    start(config());
    std::optional<LineClient> stranger, ours;
    {
        HeldLoop held(*m_server);
        // Connected by this user, written by another: the bytes, not the connection, are checked.
        stranger.emplace(socketPath());
        const int fd = stranger->fd();
        const pid_t child = ::fork();
        if (child == 0) {
            const bool other = ::syscall(SYS_setresgid, 65534, 65534, 65534) == 0
                && ::syscall(SYS_setresuid, 65534, 65534, 65534) == 0;
            _exit(other && ::send(fd, "a1\n", 3, MSG_NOSIGNAL) == 3 ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ours.emplace(socketPath());
        ASSERT_TRUE(ours->send("a2\n"));
    }
    EXPECT_EQ(stranger->readToEnd(), QByteArray());
    EXPECT_EQ(ours->readToEnd(), QByteArray("answer:a2\n"));
    EXPECT_EQ(stats().refusedPeers, 1);
    EXPECT_EQ(m_protocol.read(m_protocol.readings), 1);
}
