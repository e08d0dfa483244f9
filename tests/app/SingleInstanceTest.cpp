#include "app/SingleInstance.h"

#include "TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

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

    // The hand-over blocks its caller, so the running one answers from a thread of its own.
    SingleInstance second(path);
    bool answered = false;
    std::thread later([&] { answered = second.handOver(5000); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return activated.count() == 1; }, 10000));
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
