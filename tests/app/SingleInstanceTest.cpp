#include "app/SingleInstance.h"

#include "RunningQuorbel.h"
#include "TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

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
