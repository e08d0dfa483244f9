// The GitHub tabs of the assembled application on a real X server, driven by
// real pointer events (xdotool): the notch opens under the pointer, a click on
// a tab shows it, a click on Fix starts Claude Code in a new worktree of a real
// repository, and a double click on Merge merges.
#include "cifix/CIFixer.h"
#include "github/GitHubActions.h"
#include "notch/NotchPanel.h"
#include "notch/NotchPanelController.h"
#include "notch/TabButton.h"
#include "platform/Clock.h"
#include "platform/EventMonitors.h"
#include "platform/Screens.h"
#include "platform/linux/DesktopEventMonitors.h"
#include "platform/linux/QtScreens.h"
#include "pr_tabs/CIView.h"
#include "pr_tabs/FixButton.h"
#include "pr_tabs/MergeButton.h"
#include "pr_tabs/PullRequestsView.h"
#include "pr_tabs/PushRow.h"
#include "settings/Settings.h"
#include "ui/TabPieces.h"

#include "AppHarness.h"
#include "GitHubRoadKit.h"
#include "QtPrinters.h"
#include "XvfbRoads.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QWindow>

#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

using namespace XvfbRoads;

} // namespace

TEST_F(GitHubOnXvfb, ClickingFixStartsClaudeInANewWorktree)
{
    QDir().mkpath(TestSupport::homeDir() + QStringLiteral("/.claude/projects"));
    const QString sha = road.failedPush(QDateTime::currentDateTimeUtc());
    start();
    // Claude is offered once the installed-tools check has found it.
    ASSERT_TRUE(waitUntil([&] { return app().fixer().agent().has_value(); }));
    auto* tab = openTab<CIView>(QStringLiteral("CI"));
    ASSERT_TRUE(tab);
    ASSERT_TRUE(waitUntil([&] { return tab->rows().size() == 1; }));
    FixButton* fix = tab->fixButton(tab->rows().first()->push().id);
    ASSERT_TRUE(fix);
    ASSERT_TRUE(waitUntil([&] { return fix->isVisible() && acceptsClicks(fix); }));

    syncX();
    clickAt(centerOf(fix));
    ASSERT_TRUE(waitUntil([&] { return !road.claudeCalls().isEmpty(); }));
    const QString worktree = road.repo->clone + QStringLiteral("-worktrees/fix-ci-feature-login-") + sha.left(7);
    EXPECT_TRUE(waitUntil([&] { return road.claudeFolder() == worktree; }));
    EXPECT_EQ(PrTabs::git(worktree, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), sha);
}

TEST_F(GitHubOnXvfb, ADoubleClickOnMergeMerges)
{
    const FakeGitHub::PRSpec mine = GitHubRoad::pullRequest(QStringLiteral("PR_mine"), 7, QStringLiteral("Login page"),
        QStringLiteral("feature/login"), QStringLiteral("ann"), QDateTime::currentDateTimeUtc().addSecs(-600));
    road.kit.setPullRequests({mine});
    start();
    auto* tab = openTab<PullRequestsView>(QStringLiteral("PRs"));
    ASSERT_TRUE(tab);
    ASSERT_TRUE(waitUntil([&] { return tab->mergeButton(QStringLiteral("PR_mine")) != nullptr; }));
    MergeButton* merge = tab->mergeButton(QStringLiteral("PR_mine"));
    ASSERT_TRUE(waitUntil([&] { return merge->isVisible() && acceptsClicks(merge); }));

    syncX();
    clickAt(centerOf(merge), 2);
    ASSERT_TRUE(waitUntil([&] { return road.kit.mutations().size() == 1; }));
    EXPECT_EQ(
        road.kit.mutations().first().variables().value(QLatin1String("id")).toString(), QStringLiteral("PR_mine"));
}

// GitHub answering 503, then refusing connections, then back: the PRs tab says
// each failure in one line (never "none"), then lists the pull requests; a
// failure once they are listed stays beside the list until the next good poll.
TEST_F(GitHubOnXvfb, ThePullRequestsTabSaysWhyGitHubFailedThenListsThem)
{
    const FakeGitHub::PRSpec mine = GitHubRoad::pullRequest(QStringLiteral("PR_mine"), 7, QStringLiteral("Login page"),
        QStringLiteral("feature/login"), QStringLiteral("ann"), QDateTime::currentDateTimeUtc().addSecs(-600));
    road.kit.setPullRequests({mine});
    road.kit.failPolls(503);
    start();
    auto* tab = openTab<PullRequestsView>(QStringLiteral("PRs"));
    ASSERT_TRUE(tab);
    const auto says = [&](const QString& line) {
        return waitUntil(
            [&] { return tab->errorLine() && tab->errorLine()->isVisible() && tab->errorLine()->text() == line; },
            20000);
    };
    const auto poll = [&] { app().ci().refreshForTesting(GitHubActions::Refresh::pullRequestPoll()); };
    ASSERT_TRUE(says(QStringLiteral("Couldn't load pull requests: GitHub returned 503.")))
        << (tab->errorLine() ? tab->errorLine()->text().toStdString() : "no failure line");
    EXPECT_EQ(tab->shown(), PullRequestsView::Content::error);
    EXPECT_FALSE(TestSupport::visibleTexts(tab).contains(QStringLiteral("No pull requests of yours")));
    TestSupport::saveSnapshot(tab, QStringLiteral("xvfb-prs-503"));

    road.kit.github.setListening(false);
    poll();
    ASSERT_TRUE(says(QStringLiteral("Couldn't load pull requests: Connection refused")))
        << (tab->errorLine() ? tab->errorLine()->text().toStdString() : "no failure line");

    road.kit.failPolls(std::nullopt);
    road.kit.github.setListening(true);
    poll();
    ASSERT_TRUE(waitUntil([&] { return tab->rows().size() == 1; }, 20000));
    EXPECT_EQ(tab->rows().first()->content().pr.id, QStringLiteral("PR_mine"));
    EXPECT_EQ(tab->errorLine(), nullptr);

    // Failing again while the list shows: the line above it, the list kept.
    road.kit.failPolls(503);
    poll();
    ASSERT_TRUE(says(QStringLiteral("Couldn't load pull requests: GitHub returned 503.")));
    EXPECT_EQ(tab->shown(), PullRequestsView::Content::list);
    EXPECT_EQ(tab->rows().size(), 1);
    TestSupport::saveSnapshot(tab, QStringLiteral("xvfb-prs-503-with-list"));
    road.kit.failPolls(std::nullopt);
    poll();
    ASSERT_TRUE(waitUntil([&] { return tab->errorLine() == nullptr; }, 20000));
    EXPECT_EQ(tab->rows().size(), 1);
}
