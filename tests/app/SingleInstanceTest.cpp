#include "app/SingleInstance.h"

#include "RunningQuorbel.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A raw connection to the hand-over socket, as any program of the user can make.
int connectTo(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

qint64 residentKiB()
{
    const QList<QByteArray> lines = TestSupport::readFile(QStringLiteral("/proc/self/status")).split('\n');
    for (const QByteArray& line : lines)
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

} // namespace

TEST(SingleInstance, ALaterStartHandsOverToTheRunningOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance"));

    // Nobody runs yet: nothing to hand over to.
    SingleInstance first(path);
    EXPECT_FALSE(first.handOver(500));
    ASSERT_TRUE(first.listen());
    EXPECT_TRUE(first.isListening());
    QSignalSpy activated(&first, &SingleInstance::activated);
    // One started meanwhile neither takes the place nor the socket.
    SingleInstance rival(path);
    EXPECT_FALSE(rival.claim());
    EXPECT_FALSE(rival.listen());

    // The hand-over blocks its caller, so the running one answers from a thread of its own.
    SingleInstance second(path);
    bool answered = false;
    std::thread later([&] { answered = second.handOver(5000); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return activated.count() == 1; }));
    later.join();
    EXPECT_TRUE(answered);
    // Only the user's own processes reach it.
    EXPECT_EQ(QFile::permissions(path)
            & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ReadGroup | QFileDevice::WriteGroup),
        QFileDevice::Permissions());
}

TEST(SingleInstance, AStaleSocketIsTakenOver)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance"));
    // What a run that was killed leaves behind: the socket's file, with nobody listening.
    TestSupport::writeFile(path, "");
    SingleInstance next(path);
    EXPECT_FALSE(next.handOver(500));
    EXPECT_TRUE(next.listen());
}

// Several started at once, as an autostart entry and a click at log-in can:
// one runs, the others hand over to it and end, and the one left answers a later start.
TEST(SingleInstance, SeveralStartedAtOnceLeaveOneRunning)
{
    QTemporaryDir home;
    RunningQuorbel::Options options;
    options.errors = true;
    std::vector<std::unique_ptr<RunningQuorbel>> starts;
    for (int i = 0; i < 3; ++i)
        starts.push_back(std::make_unique<RunningQuorbel>(home.path(), options));
    for (const auto& start : starts)
        ASSERT_TRUE(start->start());
    const auto runningCount = [&] {
        return std::count_if(starts.cbegin(), starts.cend(), [](const auto& start) { return start->running(); });
    };
    ASSERT_TRUE(TestSupport::waitUntil([&] { return runningCount() <= 1; })) << runningCount() << " run side by side";
    ASSERT_EQ(runningCount(), 1);
    for (const auto& start : starts) {
        if (start->running())
            continue;
        EXPECT_EQ(start->exitCode(), 0);
        EXPECT_TRUE(start->errors().contains("already running")) << start->errors().toStdString();
    }

    RunningQuorbel later(home.path(), options);
    ASSERT_TRUE(later.start());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !later.running(); }));
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_TRUE(later.errors().contains("already running")) << later.errors().toStdString();
    EXPECT_EQ(runningCount(), 1);
}

// A run that was killed holds nothing: the next start runs, and answers the one after it.
TEST(SingleInstance, AKilledRunLeavesNothingInTheWay)
{
    QTemporaryDir home;
    RunningQuorbel::Options options;
    options.errors = true;
    auto killed = std::make_unique<RunningQuorbel>(home.path(), options);
    ASSERT_TRUE(killed->start());
    const SingleInstance probe(home.filePath(QStringLiteral("runtime/quorbel-instance")));
    ASSERT_TRUE(probe.handOver(60000));
    killed.reset(); // SIGKILL: no clean-up of its socket or lock

    RunningQuorbel next(home.path(), options);
    ASSERT_TRUE(next.start());
    ASSERT_TRUE(probe.handOver(60000)) << next.errors().toStdString();
    EXPECT_TRUE(next.running()) << next.errors().toStdString();
}

// Anything but a regular file where the lock goes is refused at once, saying
// what is there: a FIFO would hold the start, a link would lead the lock elsewhere.
TEST(SingleInstance, AnythingButARegularFileAtTheLockIsRefusedAtOnce)
{
    const struct
    {
        const char* name;
        std::function<void(const QString& lock)> make;
        const char* said;
    } cases[] = {
        {"a FIFO", [](const QString& lock) { ::mkfifo(QFile::encodeName(lock).constData(), 0600); }, "FIFO"},
        {"a folder", [](const QString& lock) { QDir().mkpath(lock); }, "a folder"},
        {"a link to a file",
            [](const QString& lock) {
                TestSupport::writeFile(lock + QStringLiteral("-target"), "");
                QFile::link(lock + QStringLiteral("-target"), lock);
            },
            "a symbolic link"},
        {"a dangling link", [](const QString& lock) { QFile::link(QStringLiteral("/nonexistent/lock"), lock); },
            "a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("instance"));
        c.make(path + QStringLiteral(".lock"));
        SingleInstance instance(path);
        EXPECT_EQ(instance.start(30000), SingleInstance::Start::refused);
        EXPECT_TRUE(instance.refusal().contains(path + QStringLiteral(".lock"))) << instance.refusal().toStdString();
        EXPECT_TRUE(instance.refusal().contains(QLatin1String(c.said))) << instance.refusal().toStdString();
        EXPECT_FALSE(instance.listen());
    }
}

// The real program with a FIFO where its lock goes: it says so and ends at once.
TEST(SingleInstance, TheProgramRefusesAFifoAtTheLockAtOnce)
{
    QTemporaryDir home;
    RunningQuorbel::Options options;
    options.errors = true;
    RunningQuorbel quorbel(home.path(), options);
    const QString lock = home.filePath(QStringLiteral("runtime/quorbel-instance.lock"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
    ASSERT_TRUE(quorbel.start());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !quorbel.running(); }, 20000)) << "the start hangs";
    EXPECT_EQ(quorbel.exitCode(), 1);
    EXPECT_TRUE(quorbel.errors().contains("not a regular file")) << quorbel.errors().toStdString();
}

// Quitting and starting again at once, ten times: each round ends with the new
// one running (it waits for the old one to let go, then takes over).
TEST(SingleInstance, AStartWhileTheRunningOneQuitsTakesOverOnceItIsGone)
{
    QTemporaryDir home;
    RunningQuorbel::Options options;
    options.errors = true;
    const SingleInstance probe(home.filePath(QStringLiteral("runtime/quorbel-instance")));
    auto current = std::make_unique<RunningQuorbel>(home.path(), options);
    ASSERT_TRUE(current->start());
    ASSERT_TRUE(probe.handOver(60000)) << current->errors().toStdString();
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(::kill(pid_t(current->pid()), SIGTERM), 0);
        auto next = std::make_unique<RunningQuorbel>(home.path(), options);
        ASSERT_TRUE(next->start());
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !current->running(); }, 60000));
        EXPECT_EQ(current->exitCode(), 0) << current->errors().toStdString();
        // The one answering now can only be the new one.
        ASSERT_TRUE(probe.handOver(60000)) << next->errors().toStdString();
        ASSERT_TRUE(next->running()) << next->errors().toStdString();
        current = std::move(next);
    }
}

// With the runtime folder refused (writable by others), the lock moves with the
// hook socket to the private data folder: a second start still hands over.
TEST(SingleInstance, ARefusedRuntimeFolderStillGivesOneQuorbel)
{
    QTemporaryDir home;
    RunningQuorbel::Options options;
    options.errors = true;
    options.runtimeMode = 0777;
    RunningQuorbel first(home.path(), options);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(SingleInstance(first.dataFolder() + QStringLiteral("/quorbel-instance")).handOver(60000))
        << first.errors().toStdString();
    RunningQuorbel second(home.path(), options);
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !second.running(); }, 60000)) << "two run side by side";
    EXPECT_EQ(second.exitCode(), 0) << second.errors().toStdString();
    EXPECT_TRUE(first.running());
}

// The hand-over socket reads one short line per connection: a stranger's
// endless line costs no memory, idle connections hold few descriptors, and a
// real start is still answered meanwhile.
TEST(SingleInstance, AFloodOnTheHandOverSocketCostsNeitherMemoryNorDescriptors)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance"));
    SingleInstance running(path);
    ASSERT_TRUE(running.listen());

    // 200 MB without a line feed.
    const qint64 before = residentKiB();
    qint64 most = before;
    std::atomic<qint64> sent {0};
    std::atomic<bool> done {false};
    std::thread flood([&] {
        const int fd = connectTo(path);
        const QByteArray chunk(1 << 20, 'x');
        while (fd >= 0 && sent < 200LL << 20) {
            const ssize_t n = ::send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        if (fd >= 0)
            ::close(fd);
        done = true;
    });
    const bool ended = TestSupport::waitUntil(
        [&] {
            most = std::max(most, residentKiB());
            return done.load();
        },
        60000);
    flood.join();
    ASSERT_TRUE(ended);
    RecordProperty("residentGrowthKiB", int(most - before));
    EXPECT_LT(most - before, 10 * 1024) << "KiB grew while " << sent << " bytes were sent";
    EXPECT_LT(sent.load(), 200LL << 20) << "the endless line was read to its end";

    // Idle connections, far more than a real start makes.
    const int descriptors = openDescriptors();
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(connectTo(path));
        TestSupport::drainEvents(); // the server takes them as they come
    }
    EXPECT_TRUE(std::all_of(idle.begin(), idle.end(), [](int fd) { return fd >= 0; }));
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return openDescriptors() <= descriptors + 300 + SingleInstance::maxConnections + 4;
    })) << openDescriptors() - descriptors
        << " descriptors for 300 connections";
    RecordProperty("descriptorsFor300", openDescriptors() - descriptors);
    QSignalSpy activated(&running, &SingleInstance::activated);
    bool answered = false;
    std::thread later([&] { answered = SingleInstance(path).start(20000) == SingleInstance::Start::handedOver; });
    EXPECT_TRUE(TestSupport::waitUntil([&] { return activated.count() == 1; }, 30000));
    later.join();
    EXPECT_TRUE(answered);
    for (int fd : idle)
        if (fd >= 0)
            ::close(fd);
}
