// The PRs and CI tabs through the application's real object graph: the
// assembly on fake outermost backends, the GitHub model reading a fake GitHub,
// a real repository among the recent projects, Claude Code in a fake terminal.
#include "cifix/CIFixer.h"
#include "github/GitHubActions.h"
#include "notch/CollapsedActivity.h"
#include "notch/ExpandedContent.h"
#include "notch/IndicatorView.h"
#include "notch/NotchPanel.h"
#include "notch/NotchPanelController.h"
#include "notch/NotchView.h"
#include "pr_tabs/CIView.h"
#include "pr_tabs/FixButton.h"
#include "pr_tabs/MergeButton.h"
#include "pr_tabs/PullRequestsView.h"
#include "pr_tabs/PushRow.h"
#include "settings/Settings.h"
#include "terminals/EnvironmentCheck.h"
#include "ui/ClockGlyph.h"
#include "ui/KeyedList.h"
#include "ui/MinutesAgo.h"
#include "ui/PipelineSpinner.h"
#include "ui/TabPieces.h"

#include "AgentProcess.h"
#include "AppHarness.h"
#include "GitHubRoadKit.h"
#include "QtPrinters.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>

using TestSupport::waitUntil;

namespace {

class GitHubTabRoads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
        for (const char* key : {"ci.prOnlyMine", "ci.onlyMine", "ci.mutedRepos"})
            harness.defaults.remove(QString::fromLatin1(key));
        CIFixer::Keys::worktrees.remove(harness.defaults);
        CIFixer::Keys::agent.remove(harness.defaults);
        road.useRecently(now().addSecs(-3600));
    }
    void TearDown() override { harness.app.reset(); }

    QDateTime now() const { return harness.timers.clock.now(); }
    AppAssembly& app() const { return *harness.app; }
    // Starts the application and waits for its first GitHub poll.
    void start()
    {
        harness.start();
        ASSERT_TRUE(waitUntil([&] { return app().ci().isLoaded() && !app().ci().isRefreshing(); }));
        // The agents on offer are what the first installed-tools check finds.
        ASSERT_TRUE(waitUntil([&] { return app().tools().environment().gh.has_value(); }));
    }
    // Opens the notch on a tab and returns the tab's view.
    template <typename T> T* open(NotchPanelController::Tab tab)
    {
        if (!app().notch().isExpanded())
            app().notch().toggleFromKeyboard();
        app().notch().setTab(tab);
        T* view = nullptr;
        waitUntil([&] {
            NotchPanel* panel = app().notch().panel();
            view = panel ? panel->content()->findChild<T*>() : nullptr;
            return view && view->isVisible();
        });
        if (view)
            qobject_cast<NotchView*>(app().notch().panel()->content())->finishAnimations();
        return view;
    }
    FakeGitHub::PRSpec pullRequest(const QString& id, qint64 number, const QString& author)
    {
        FakeGitHub::PRSpec s;
        s.id = id;
        s.repo = QStringLiteral("acme/app");
        s.number = number;
        s.title = QStringLiteral("Change %1").arg(number);
        s.branch = QStringLiteral("topic-%1").arg(number);
        s.author = author;
        s.updated = now().addSecs(-600 * number);
        return s;
    }

    // Thirty pull requests of ann's; every fifth has its checks running when asked.
    void serveThirty(bool someRunning)
    {
        QList<FakeGitHub::PRSpec> prs;
        for (int i = 1; i <= 30; ++i) {
            FakeGitHub::PRSpec pr = pullRequest(QStringLiteral("PR_%1").arg(i), i, QStringLiteral("ann"));
            if (someRunning && i % 5 == 0)
                pr.checks = QStringLiteral("PENDING");
            prs << pr;
        }
        road.kit.setPullRequests(prs);
    }
    NotchView* notchView() const { return qobject_cast<NotchView*>(app().notch().panel()->content()); }
    // The notch's clock-driven glyphs that turn now.
    QList<ClockGlyph*> turning() const
    {
        QList<ClockGlyph*> out;
        for (ClockGlyph* glyph : notchView()->findChildren<ClockGlyph*>())
            if (glyph->isTicking())
                out << glyph;
        return out;
    }
    // The notch's minutes-ago labels whose minute timer runs.
    qsizetype counting() const
    {
        const auto labels = notchView()->findChildren<MinutesAgo*>();
        return std::count_if(labels.begin(), labels.end(), [](MinutesAgo* m) { return m->isCounting(); });
    }
    // Closes the notch and waits until the open contents have faded out.
    void close()
    {
        app().notch().collapse();
        ASSERT_TRUE(waitUntil([&] { return notchView()->expandedContent()->isHidden(); }));
    }

    GitHubRoad::Kit road;
    TestSupport::AppHarness harness;
};

} // namespace

TEST_F(GitHubTabRoads, ThePRsTabListsTheServedPullRequestsAndADoubleClickMerges)
{
    road.kit.setPullRequests({pullRequest(QStringLiteral("PR_mine"), 1, QStringLiteral("ann")),
        pullRequest(QStringLiteral("PR_bob"), 2, QStringLiteral("bob"))});
    start();
    auto* tab = open<PullRequestsView>(NotchPanelController::Tab::prs);
    ASSERT_TRUE(tab);
    // Mine first, then all of them.
    ASSERT_EQ(tab->rows().size(), 1);
    QTest::mouseClick(tab->scope()->all(), Qt::LeftButton);
    ASSERT_EQ(tab->rows().size(), 2);
    QStringList numbers;
    for (PullRequestRow* row : tab->rows())
        numbers << QString::number(row->content().pr.number);
    EXPECT_EQ(numbers, (QStringList {QStringLiteral("1"), QStringLiteral("2")}));
    TestSupport::saveSnapshot(app().notch().panel()->content(), QStringLiteral("app-road-prs"));

    MergeButton* merge = tab->mergeButton(QStringLiteral("PR_mine"));
    ASSERT_TRUE(merge);
    // A double click as the window system delivers it: press, release, double-click press, release.
    QTest::mousePress(merge, Qt::LeftButton);
    QTest::mouseRelease(merge, Qt::LeftButton);
    QTest::mouseDClick(merge, Qt::LeftButton);
    QTest::mouseRelease(merge, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return road.kit.mutations().size() == 1; }));
    const auto mutation = road.kit.mutations().first();
    EXPECT_TRUE(mutation.graphQLQuery().contains(QLatin1String("mergePullRequest")));
    EXPECT_EQ(mutation.variables().value(QLatin1String("id")).toString(), QStringLiteral("PR_mine"));
    EXPECT_EQ(mutation.token(), QStringLiteral("tok-ann-1"));
    EXPECT_TRUE(waitUntil(
        [&] { return app().ci().merges().value(QStringLiteral("PR_mine")) == GitHubActions::MergeStatus::merged(); }));
}

TEST_F(GitHubTabRoads, AStrangersPullRequestTitleShowsInItsTooltipAsWritten)
{
    // An image tag in a tooltip would be read from disk as the pointer rests on the row.
    const QString secret = TestSupport::homeDir() + QStringLiteral("/.ssh/id_ed25519");
    QDir().mkpath(QFileInfo(secret).path());
    QFile key(secret);
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("not an image");
    key.close();
    const QStringList titles {
        QStringLiteral("<img src=\"") + secret + QStringLiteral("\"> Bump the parser"),
        QStringLiteral("Fix <b>bold</b> & <a href=\"https://example.com\">links</a>"),
    };
    QList<FakeGitHub::PRSpec> prs;
    for (int i = 0; i < titles.size(); ++i) {
        FakeGitHub::PRSpec pr = pullRequest(QStringLiteral("PR_%1").arg(i + 1), i + 1, QStringLiteral("ann"));
        pr.title = titles[i];
        prs << pr;
    }
    road.kit.setPullRequests(prs);
    start();
    auto* tab = open<PullRequestsView>(NotchPanelController::Tab::prs);
    ASSERT_TRUE(tab);
    ASSERT_EQ(tab->rows().size(), titles.size());
    for (PullRequestRow* row : tab->rows()) {
        const QPoint at = row->rect().center();
        QHelpEvent hover(QEvent::ToolTip, at, row->mapToGlobal(at));
        QApplication::sendEvent(row, &hover);
        ASSERT_TRUE(QToolTip::isVisible());
        const QString tip = QToolTip::text();
        QTextDocument shown;
        shown.setHtml(tip);
        // Qt reads a tooltip as HTML where it looks like HTML: what is read is what is shown.
        const QString text = Qt::mightBeRichText(tip) ? shown.toPlainText() : tip;
        EXPECT_TRUE(text.startsWith(row->content().pr.title + QLatin1Char('\n'))) << text.toStdString();
        QToolTip::hideText();
    }
}

TEST_F(GitHubTabRoads, FixOnAFailingRunStartsClaudeInANewWorktree)
{
    QDir().mkpath(TestSupport::homeDir() + QStringLiteral("/.claude/projects"));
    const QString sha = road.failedPush(now());
    start();
    auto* tab = open<CIView>(NotchPanelController::Tab::ci);
    ASSERT_TRUE(tab);
    ASSERT_EQ(tab->rows().size(), 1);
    const GitHubPush push = tab->rows().first()->push();
    FixButton* fix = tab->fixButton(push.id);
    ASSERT_TRUE(fix);
    EXPECT_EQ(fix->toolTip(),
        QStringLiteral(
            "Fix with Claude: start it in a new worktree of feature/login to investigate and fix the failure"));
    TestSupport::saveSnapshot(app().notch().panel()->content(), QStringLiteral("app-road-ci"));

    QTest::mouseClick(fix, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !road.claudeCalls().isEmpty(); }));
    const QString worktree = road.repo->clone + QStringLiteral("-worktrees/fix-ci-feature-login-") + sha.left(7);
    EXPECT_TRUE(waitUntil([&] { return road.claudeFolder() == worktree; }));
    EXPECT_EQ(PrTabs::git(worktree, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), sha);
    EXPECT_EQ(road.claudeCalls().first().first(), QStringLiteral("--"));
    EXPECT_TRUE(road.claudeCalls().first().last().startsWith(
        QStringLiteral("CI failed on acme/app, branch \"feature/login\", commit ") + sha.left(7)));
    EXPECT_EQ(road.kit.tools.environments(QStringLiteral("claude")).first(),
        QStringList {QStringLiteral("GH_TOKEN=tok-ann-1")});
    EXPECT_TRUE(waitUntil([&] { return app().fixer().worktrees().value(push.id) == worktree; }));
    EXPECT_EQ(harness.defaults.dictionary(CIFixer::Keys::worktrees.key()).value(push.id).toString(), worktree);
}

TEST_F(GitHubTabRoads, TheNotificationsFixActionStartsTheFix)
{
    road.failedPush(now());
    start();
    // A failed run's notification as the model posts it, clicked on its "Fix" action.
    Notifier::Request failed;
    failed.identifier = QStringLiteral("gh-push-failed");
    failed.title = QStringLiteral("CI failed");
    failed.categoryIdentifier = QStringLiteral("ci-failed");
    failed.userInfo = {{QStringLiteral("repo"), QStringLiteral("acme/app")},
        {QStringLiteral("branch"), QStringLiteral("feature/login")},
        {QStringLiteral("url"), QStringLiteral("https://github.com")}};
    harness.notifier.deliver(failed);
    harness.notifier.click(failed.identifier, QStringLiteral("fix"));
    ASSERT_TRUE(waitUntil([&] { return !app().fixer().launching().isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return app().fixer().launching().isEmpty(); }));
    ASSERT_EQ(app().fixer().worktrees().size(), 1);
    EXPECT_TRUE(waitUntil([&] { return road.claudeFolder() == app().fixer().worktrees().begin().value(); }));
}

TEST_F(GitHubTabRoads, FixStartsTheClaudeTheInstalledToolsCheckFoundThoughTheLoginShellLacksIt)
{
    QDir().mkpath(TestSupport::homeDir() + QStringLiteral("/.claude/projects"));
    // Claude Code on Quorbel's own PATH only; the login profile sets a PATH of its own.
    QFile::remove(road.kit.tools.path(QStringLiteral("claude")));
    TestSupport::FakeTools local;
    local.add(QStringLiteral("claude"), {});
    road.terminal.setLoginPath(QStringLiteral("/usr/bin:/bin"));
    road.failedPush(now());
    start();
    ASSERT_TRUE(waitUntil(
        [&] { return app().tools().environment().agents.value(0).path == local.path(QStringLiteral("claude")); }));

    auto* tab = open<CIView>(NotchPanelController::Tab::ci);
    ASSERT_TRUE(tab);
    ASSERT_EQ(tab->rows().size(), 1);
    QTest::mouseClick(tab->fixButton(tab->rows().first()->push().id), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !local.calls(QStringLiteral("claude")).isEmpty(); }));
    EXPECT_EQ(local.calls(QStringLiteral("claude")).first().first(), QStringLiteral("--"));
}

TEST_F(GitHubTabRoads, TheFixOpensInTheTerminalOfTheLatestAgentSession)
{
    // The user's agent runs in a terminal that no table of Quorbel's names.
    const QString xfce = road.terminal.add(QStringLiteral("xfce4-terminal"), QStringLiteral("-x"));
    TestSupport::HostedAgent agent({xfce, QStringLiteral("-x")});
    ASSERT_GT(agent.pid, 0);
    harness.workspace.owners = {agent.hostPid()};
    ASSERT_TRUE(GitHubRoad::Kit::writeSession(agent.pid, QStringLiteral("in-xfce"), now()));
    const QString sha = road.failedPush(now());
    start();
    ASSERT_TRUE(GitHubRoad::Kit::scanFinds(app().agents(), agent.pid));

    auto* tab = open<CIView>(NotchPanelController::Tab::ci);
    ASSERT_TRUE(tab);
    ASSERT_EQ(tab->rows().size(), 1);
    QTest::mouseClick(tab->fixButton(tab->rows().first()->push().id), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !road.claudeCalls().isEmpty(); }));
    const QString worktree = road.repo->clone + QStringLiteral("-worktrees/fix-ci-feature-login-") + sha.left(7);
    const auto calls = road.kit.tools.calls(QStringLiteral("xfce4-terminal"));
    ASSERT_EQ(calls.size(), 2); // the agent's own window, then the fix's
    EXPECT_EQ(
        calls[1].mid(0, 2), (QStringList {QStringLiteral("--working-directory=") + worktree, QStringLiteral("-x")}));
    EXPECT_TRUE(road.kit.tools.calls(QStringLiteral("x-terminal-emulator")).isEmpty());
}

TEST_F(GitHubTabRoads, WithTheNotchClosedIdlePullRequestsAnimateNothing)
{
    serveThirty(false);
    start();
    ASSERT_EQ(app().ci().pullRequests().size(), 30);
    auto* tab = open<PullRequestsView>(NotchPanelController::Tab::prs);
    ASSERT_TRUE(tab);
    ASSERT_FALSE(tab->rows().isEmpty());
    // Open, the rows' ages count their minutes.
    ASSERT_TRUE(waitUntil([&] { return counting() > 0; }));

    close();
    EXPECT_TRUE(waitUntil([&] { return turning().isEmpty() && counting() == 0; }));
    // Nothing runs, so the closed notch shows no spinner at all.
    for (IndicatorView* indicator : notchView()->collapsedActivity()->rightIndicators())
        EXPECT_TRUE(indicator->findChildren<PipelineSpinner*>().isEmpty()) << indicator->indicator().id().toStdString();
}

TEST_F(GitHubTabRoads, OnlyWhatIsOnScreenTurnsAndTheClosedNotchOnlyItsRunningPipelines)
{
    serveThirty(true);
    start();
    ASSERT_EQ(app().ci().myRunningCount(), 6);
    auto* tab = open<PullRequestsView>(NotchPanelController::Tab::prs);
    ASSERT_TRUE(tab);
    // Spinners of rows out of sight (scrolled away, clipped by the notch) do not turn.
    const auto rowSpinners = [&] { return tab->findChildren<PipelineSpinner*>(); };
    ASSERT_FALSE(rowSpinners().isEmpty());
    const auto outOfSight = [](PipelineSpinner* s) { return s->visibleRegion().isEmpty(); };
    const auto all = rowSpinners();
    // The running ones come first: five rows in sight, the sixth below the fold.
    ASSERT_TRUE(std::any_of(all.begin(), all.end(), outOfSight));
    ASSERT_FALSE(std::all_of(all.begin(), all.end(), outOfSight));
    const auto onlyInSightTurn = [&] {
        return std::all_of(
            all.begin(), all.end(), [&](PipelineSpinner* s) { return s->isTicking() == !outOfSight(s); });
    };
    EXPECT_TRUE(waitUntil(onlyInSightTurn));
    // Scrolled down to, the last one turns; those scrolled away stop.
    auto* last = *std::find_if(all.begin(), all.end(), outOfSight);
    ASSERT_TRUE(tab->list());
    QWidget* row = last;
    while (row && !qobject_cast<PullRequestRow*>(row))
        row = row->parentWidget();
    ASSERT_TRUE(row);
    tab->list()->ensureVisible(qobject_cast<PullRequestRow*>(row)->content().pr.id);
    EXPECT_TRUE(waitUntil([&] { return last->isTicking() && onlyInSightTurn(); }));

    // Closed, the one spinner left is the running indicator's, and no age counts.
    close();
    ASSERT_TRUE(waitUntil([&] { return turning().size() == 1 && counting() == 0; }));
    QWidget* indicator = turning().first()->parentWidget();
    while (indicator && !qobject_cast<IndicatorView*>(indicator))
        indicator = indicator->parentWidget();
    ASSERT_TRUE(indicator);
    EXPECT_EQ(qobject_cast<IndicatorView*>(indicator)->indicator().kind, NotchIndicator::Kind::ciRunning);
    // It turns with the application's clock: a full turn later it shows the same frame again.
    ClockGlyph* spinner = turning().first();
    const QImage before = spinner->grab().toImage();
    harness.timers.clock.advance(0.3);
    EXPECT_NE(spinner->grab().toImage(), before);
    harness.timers.clock.advance(1.1 - 0.3);
    EXPECT_EQ(spinner->grab().toImage(), before);
}

// Each tab rebuilds for what it shows: a poll that changes only the runs leaves
// the PRs tab alone and rebuilds the CI tab once; one that changes only a pull
// request does the reverse.
TEST_F(GitHubTabRoads, APollRebuildsOnlyTheTabThatShowsWhatItChanged)
{
    FakeGitHub::PRSpec mine = pullRequest(QStringLiteral("PR_mine"), 1, QStringLiteral("ann"));
    road.kit.setPullRequests({mine});
    const QString sha = road.failedPush(now());
    start();
    QSignalSpy runs(&app().ci(), &GitHubActions::runsChanged);
    QSignalSpy pulls(&app().ci(), &GitHubActions::pullRequestsChanged);
    // The CI workflow of the push ends as `conclusion`, Lint passed.
    const auto serveRuns = [&](const char* conclusion) {
        auto ci = PrTabs::TabsKit::run(101, QStringLiteral("CI"), QStringLiteral("feature/login"), sha, conclusion);
        ci.created = now().addSecs(-600);
        auto lint = PrTabs::TabsKit::run(102, QStringLiteral("Lint"), QStringLiteral("feature/login"), sha, "success");
        lint.created = ci.created;
        road.kit.runs(QStringLiteral("acme/app"), {ci, lint});
    };
    // A full poll of GitHub, finished; what it changed is in the spies.
    const auto poll = [&] {
        runs.clear();
        pulls.clear();
        app().ci().refreshForTesting({false, std::nullopt, true});
        ASSERT_TRUE(waitUntil([&] { return runs.count() + pulls.count() > 0; }));
        ASSERT_TRUE(waitUntil([&] { return !app().ci().isRefreshing(); }));
        TestSupport::drainEvents();
    };

    auto* prs = open<PullRequestsView>(NotchPanelController::Tab::prs);
    ASSERT_TRUE(prs);
    ASSERT_EQ(prs->rows().size(), 1);
    // The opening's look at the installed tools has landed.
    ASSERT_TRUE(waitUntil([&] { return !app().tools().isChecking(); }));
    TestSupport::drainEvents();
    int before = prs->refreshCount();
    serveRuns("success");
    poll();
    EXPECT_EQ(runs.count(), 1);
    EXPECT_EQ(pulls.count(), 0);
    EXPECT_EQ(prs->refreshCount(), before);

    mine.title = QStringLiteral("Change 1, renamed");
    road.kit.setPullRequests({mine});
    poll();
    EXPECT_EQ(runs.count(), 0);
    EXPECT_EQ(pulls.count(), 1);
    EXPECT_EQ(prs->refreshCount(), before + 1);
    ASSERT_EQ(prs->rows().size(), 1);
    EXPECT_EQ(prs->rows().first()->content().pr.title, mine.title);

    auto* ci = open<CIView>(NotchPanelController::Tab::ci);
    ASSERT_TRUE(ci);
    ASSERT_EQ(ci->rows().size(), 1);
    before = ci->refreshCount();
    mine.title = QStringLiteral("Change 1");
    road.kit.setPullRequests({mine});
    poll();
    EXPECT_EQ(runs.count(), 0);
    EXPECT_EQ(pulls.count(), 1);
    EXPECT_EQ(ci->refreshCount(), before);

    serveRuns("failure");
    poll();
    EXPECT_EQ(runs.count(), 1);
    EXPECT_EQ(pulls.count(), 0);
    EXPECT_EQ(ci->refreshCount(), before + 1);
    ASSERT_EQ(ci->rows().size(), 1);
    EXPECT_TRUE(app().ci().failedPush(QStringLiteral("acme/app"), QStringLiteral("feature/login")).has_value());
}
