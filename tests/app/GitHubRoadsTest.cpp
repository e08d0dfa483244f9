// The GitHub roads through the application's real object graph: the assembly
// the program builds, with a fake GitHub on loopback (QUORBEL_GITHUB_API), a
// fake gh signed in, and a real clone among the recent projects.
#include "app/AppAssembly.h"
#include "app/AppModel.h"
#include "cifix/CIFixer.h"
#include "github/GitHubActions.h"
#include "notch/NotchPanelController.h"
#include "platform/ProgramEnvironment.h"

#include "GitHubRoadKit.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using TestSupport::waitUntil;
using Reply = FakeGitHub::Reply;

namespace {

class GitHubRoads : public GitHubRoad::AppOnFakeGitHub
{
protected:
    GitHubRoads()
        : AppOnFakeGitHub(QStringLiteral("road"))
    {
        // A folder is a Claude Code profile once it has its projects.
        madeProfile = QDir().mkpath(QDir::homePath() + QStringLiteral("/.claude/projects"));
    }

    ~GitHubRoads() override
    {
        harness.app.reset();
        if (madeProfile)
            QDir(QDir::homePath() + QStringLiteral("/.claude/projects")).removeRecursively();
    }

    // A push on main still running, and the pull request's checks as GitHub's next poll answers them.
    void answer(const QString& checks)
    {
        FakeGitHub::RunSpec run;
        run.repo = QStringLiteral("acme/app");
        run.actor = QStringLiteral("ann");
        run.created = harness.timers.clock.now();
        run.status = QStringLiteral("in_progress");
        run.conclusion = std::nullopt;
        run.branch = QStringLiteral("main");
        github.setReply("GET", QStringLiteral("/repos/acme/app/actions/runs"),
            Reply::json(FakeGitHub::workflowRuns({FakeGitHub::workflowRun(run)})));
        answerPullRequest(fixLogin(checks));
    }

    bool madeProfile = false;
};

} // namespace

// Where the program finds GitHub: an Enterprise server is known by its own host,
// a loopback server keeps the public host, anything unsafe is not followed.
TEST(GitHubPlatform, TheApiAddressComesFromTheEnvironment)
{
    {
        ScopedEnv api("QUORBEL_GITHUB_API", QStringLiteral("https://api.ghe.example.com"));
        const auto config = AppPlatform::standardGitHub(ProgramEnvironment::current());
        EXPECT_EQ(config.host, QStringLiteral("ghe.example.com"));
        EXPECT_TRUE(config.remoteHosts.contains(QStringLiteral("ghe.example.com")));
    }
    {
        ScopedEnv api("QUORBEL_GITHUB_API", QStringLiteral("http://127.0.0.1:9"));
        const auto config = AppPlatform::standardGitHub(ProgramEnvironment::current());
        EXPECT_EQ(config.api, QUrl(QStringLiteral("http://127.0.0.1:9")));
        EXPECT_EQ(config.host, QStringLiteral("github.com"));
        EXPECT_EQ(config.remoteHosts, QStringList({QStringLiteral("github.com"), QStringLiteral("127.0.0.1")}));
    }
    {
        ScopedEnv api("QUORBEL_GITHUB_API", QStringLiteral("http://example.com"));
        EXPECT_EQ(AppPlatform::standardGitHub(ProgramEnvironment::current()).api,
            QUrl(QStringLiteral("https://api.github.com")));
    }
}

TEST_F(GitHubRoads, AFailingCheckLightsTheNotchAndItsNotificationOffersTheFix)
{
    answer(QStringLiteral("PENDING"));
    harness.start();
    ASSERT_TRUE(githubSettled());
    // Found through the recent projects, read with ann's token.
    EXPECT_EQ(ci().repos(), QStringList({QStringLiteral("acme/app")}));
    EXPECT_EQ(ci().client().folder(QStringLiteral("acme/app")), clone.folder);
    EXPECT_EQ(github.requests().first().token(), QStringLiteral("tok-ann-111111"));
    // The collapsed notch counts the user's running work: the pull request's checks and the push on main.
    const ActivityInputs running = harness.app->notch().activityInputs();
    EXPECT_EQ(running.myRunningCount, 2);
    EXPECT_EQ(running.runningLabel, QStringLiteral("fix-login"));

    // The next pull-request poll (30 s later) finds the checks failed.
    answer(QStringLiteral("FAILURE"));
    harness.timers.advance(30);
    ASSERT_TRUE(waitUntil([&] { return !harness.notifier.delivered.isEmpty(); }));
    const Notifier::Request notice = harness.notifier.delivered.first();
    EXPECT_EQ(notice.title, QStringLiteral("\u2717 Checks failed"));
    EXPECT_EQ(notice.subtitle, QStringLiteral("GitHub · app · fix-login"));
    EXPECT_EQ(notice.body, QStringLiteral("#7 Fix login"));
    EXPECT_EQ(notice.categoryIdentifier, QStringLiteral("ci-failed"));
    ASSERT_EQ(harness.notifier.categories.size(), 1);
    EXPECT_EQ(harness.notifier.categories[0].actions.value(0).title, harness.app->fixer().buttonTitle());

    // The notch shows the event, then its unseen count with the alert.
    const auto activity = harness.app->notch().activity();
    ASSERT_TRUE(activity.event);
    EXPECT_EQ(activity.event->kind, GitHubEvent::Kind::checksFailed);
    EXPECT_EQ(harness.app->notch().activityInputs().unseenCount, 1);
    EXPECT_EQ(ci().unseenAlert()->kind, GitHubEvent::Kind::checksFailed);
    harness.timers.advance(6);
    EXPECT_FALSE(harness.app->notch().activity().event);

    // A click on the notification opens the pull request in the browser.
    harness.notifier.click(notice.identifier);
    ASSERT_TRUE(waitUntil([&] {
        return harness.workspace.actions().contains(QStringLiteral("url https://github.com/acme/app/pull/7"));
    }));
}

TEST_F(GitHubRoads, SwitchingGitHubOffInTheSettingsStopsThePolling)
{
    answer(QStringLiteral("PENDING"));
    harness.start();
    ASSERT_TRUE(githubSettled());
    harness.app->settings().setGithubActions(false);
    EXPECT_FALSE(ci().isEnabled());
    EXPECT_EQ(ci().armedTick(), std::nullopt);
    const auto sent = github.requests().size();
    harness.timers.advance(600);
    TestSupport::drainEvents();
    EXPECT_EQ(github.requests().size(), sent);

    harness.app->settings().setGithubActions(true);
    ASSERT_TRUE(waitUntil([&] { return github.requests().size() > sent; }));
}

TEST_F(GitHubRoads, AMergeWhenGreenOrderWhosePullRequestIsGoneIsDroppedAndNeverMergedLater)
{
    // An order from an earlier run, for a pull request the polls no longer list.
    harness.defaults.set(QStringLiteral("ci.mergeWhenGreen"), QStringList {QStringLiteral("PR_GONE")});
    answer(QStringLiteral("PENDING"));
    harness.start();
    ASSERT_TRUE(githubSettled());
    EXPECT_TRUE(ci().mergeWhenGreen().isEmpty());
    EXPECT_TRUE(harness.defaults.stringList(QStringLiteral("ci.mergeWhenGreen")).isEmpty());
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& r : harness.notifier.delivered)
            if (r.identifier == QLatin1String("gh-wait-PR_GONE"))
                return r.title == QStringLiteral("\u2717 Stopped waiting to merge");
        return false;
    }));

    // It comes back open and green: nothing merges it without a new click.
    FakeGitHub::PRSpec back;
    back.id = QStringLiteral("PR_GONE");
    back.repo = QStringLiteral("acme/app");
    back.number = 9;
    back.author = QStringLiteral("ann");
    back.checks = QStringLiteral("SUCCESS");
    back.updated = harness.timers.clock.now();
    answerPullRequest(back);
    harness.timers.advance(30);
    ASSERT_TRUE(waitUntil([&] { return ci().pullRequests().size() == 1 && !ci().isRefreshing(); }));
    for (const auto& r : github.graphQLRequests())
        EXPECT_FALSE(r.graphQLQuery().contains(QLatin1String("mergePullRequest")));
    EXPECT_TRUE(ci().merges().isEmpty());
}
