// When the session registry scans: on events while they show every change to
// what it lists, on its timer while they would not, never sooner than the gap
// after the last scan; and a merge when a turn that is the user's turns idle by age.
#include "agents/ScanPacing.h"

#include "AgentProcess.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

struct Counts
{
    int scans = 0;
    int merges = 0;
};

AgentSession yourTurn(const QDateTime& updated)
{
    AgentSession s;
    s.id = QStringLiteral("claude:a");
    s.sessionID = QStringLiteral("a");
    s.status = AgentSession::Status::yourTurn;
    s.updated = updated;
    return s;
}

} // namespace

TEST(ScanPacing, OnEventsWhileTheyShowEveryChangeOnTheTimerOtherwise)
{
    Counts counts;
    ScanPacing pacing(
        60000, 60000, TestSupport::homeDir(), [&] { ++counts.scans; }, [&] { ++counts.merges; });
    TestSupport::HostedAgent agent({});
    ASSERT_GT(agent.pid, 0);
    // Nothing listed: new sessions show in the watched folders.
    pacing.scanned(false, {}, {});
    EXPECT_FALSE(pacing.onTimer());
    // A listed session whose changes would go unseen (no transcript found, a Codex thread).
    pacing.scanned(true, {}, SessionFolders::Watch {{}, {agent.pid}, false});
    EXPECT_TRUE(pacing.onTimer());
    // All of them watched.
    pacing.scanned(true, {}, SessionFolders::Watch {{}, {agent.pid}, true});
    EXPECT_FALSE(pacing.onTimer());
    EXPECT_EQ(counts.scans, 0);

    // The process ends: a scan.
    ASSERT_EQ(::kill(pid_t(agent.pid), SIGKILL), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return counts.scans == 1; }));
    EXPECT_FALSE(pacing.onTimer());
}

TEST(ScanPacing, ChangesBringScansNoSoonerThanTheGapAfterTheLastOne)
{
    Counts counts;
    ScanPacing pacing(
        60000, 300, TestSupport::homeDir(), [&] { ++counts.scans; }, [&] { ++counts.merges; });
    // The first change since a long while: at once.
    pacing.scanSoon();
    EXPECT_EQ(counts.scans, 1);
    // A scan just began: the next changes wait for the period, and bring one scan.
    pacing.scanStarted();
    pacing.scanSoon();
    pacing.scanSoon();
    EXPECT_EQ(counts.scans, 1);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return counts.scans == 2; }));
    TestSupport::drainEvents();
    EXPECT_EQ(counts.scans, 2);
}

// A turn that is the user's turns idle an hour after the session last changed,
// with nothing on disk to say so: a merge comes then, also when the pacing
// turned from its timer to events after the merge that saw the turn.
TEST(ScanPacing, AMergeComesWhenATurnAgesOutAlsoAfterTheTimerStopped)
{
    Counts counts;
    ScanPacing pacing(
        60000, 60000, TestSupport::homeDir(), [&] { ++counts.scans; }, [&] { ++counts.merges; });
    TestSupport::HostedAgent agent({});
    ASSERT_GT(agent.pid, 0);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    pacing.scanned(true, {}, SessionFolders::Watch {{}, {agent.pid}, false});
    ASSERT_TRUE(pacing.onTimer());
    // Its hour ends in a moment.
    pacing.merged({yourTurn(now.addSecs(-3600).addMSecs(200))}, now);
    pacing.scanned(true, {}, SessionFolders::Watch {{}, {agent.pid}, true});
    ASSERT_FALSE(pacing.onTimer());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return counts.merges == 1; }));
}
