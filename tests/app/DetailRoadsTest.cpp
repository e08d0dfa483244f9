// A pull request's detail and its AI review through the application's real
// object graph: a click on a row opens the detail, a review started there
// comes back as a chip in the pane and on the row, the composer posts the
// user's review, the settings' "Edit…" opens the Review profiles window whose
// new profile the "Review with…" menu offers, and "Check out locally" opens in
// the terminal of the user's agent.
#include "agents/Agents.h"
#include "github/GitHubActions.h"
#include "notch/NotchPanel.h"
#include "notch/NotchPanelController.h"
#include "notch/NotchView.h"
#include "pr_tabs/PullRequestsView.h"
#include "review_views/DetailPieces.h"
#include "review_views/PRDetailView.h"
#include "review_views/ReviewChips.h"
#include "review_views/ReviewComposer.h"
#include "review_views/ReviewProfilesWindow.h"
#include "settings/Settings.h"
#include "ui/Text.h"

#include "AgentProcess.h"
#include "AppHarness.h"
#include "GitHubRoadKit.h"
#include "QtPrinters.h"
#include "ReviewsKit.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

// One pull request with a branch to review, a reviewer that approves it, and
// the application started on it; each step of the road is a function.
class DetailRoads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
        road.useRecently(harness.timers.clock.now().addSecs(-3600));
        spec = road.pullRequestWithDetailToReview(harness.timers.clock.now());
    }

    AppAssembly& app() { return *harness.app; }

    void startOnThePullRequestsTab()
    {
        harness.start();
        ASSERT_TRUE(waitUntil([&] { return app().ci().isLoaded() && !app().ci().isRefreshing(); }));
        ASSERT_TRUE(waitUntil([&] { return app().reviews().claudePath().has_value(); }));
        app().ci().setPrOnlyMine(false);

        // The PRs tab: the row asks for a review.
        app().notch().toggleFromKeyboard();
        app().notch().setTab(NotchPanelController::Tab::prs);
        ASSERT_TRUE(waitUntil([&] {
            tab = app().notch().panel()->content()->findChild<PullRequestsView*>();
            return tab && tab->isVisible() && tab->rows().size() == 1;
        }));
        EXPECT_EQ(tab->trailingOf(spec.id).kind, PullRequestRowLayout::Trailing::Kind::review);
    }

    // A click on the row opens its detail, which tells where a review's data goes.
    void openTheDetailFromItsRow()
    {
        tab->rows().first()->click();
        ASSERT_TRUE(waitUntil(
            [&] { return (pane = tab->findChild<PRDetailView*>()) && pane->isVisible() && !pane->isLoading(); }));
        EXPECT_EQ(app().notch().prDetailID(), spec.id);
        EXPECT_TRUE(TestSupport::visibleTexts(pane).contains(PRDetailView::dataNotice()));
        EXPECT_EQ(pane->findChild<Text*>(QStringLiteral("subtitle"))->text(),
            QStringLiteral("app · topic-5 → main · bob · +40 −2 in 1 file"));
    }

    // "Review with…" → the standard review; its verdict shows in the pane, and the line is not said again.
    void reviewWithTheStandardReviewer()
    {
        ASSERT_TRUE(
            PrTabs::trigger(RightClickMenu::open(pane->findChild<PlainButton*>(QStringLiteral("with")), QPoint()),
                QStringLiteral("Standard review · Sonnet (default)")));
        ASSERT_TRUE(waitUntil([&] {
            return app().reviews().runs().value(spec.id).state.kind == PRReviews::Review::State::Kind::done;
        })) << app().reviews().runs().value(spec.id).state.message.toStdString();
        ASSERT_TRUE(waitUntil([&] { return pane->verdictButton() != nullptr; }));
        EXPECT_TRUE(Settings::Keys::reviewsDataNoticeSeen.read(harness.defaults));
        EXPECT_FALSE(TestSupport::visibleTexts(pane).contains(PRDetailView::dataNotice()));
        qobject_cast<NotchView*>(app().notch().panel()->content())->finishAnimations();
        TestSupport::saveSnapshot(app().notch().panel()->content(), QStringLiteral("app-road-detail-verdict"));
    }

    // "Approve…", then "With comments…": the composer, prefilled; what it shows is what it posts.
    void approveWithComments()
    {
        pane->verdictButton()->choose();
        pane->verdictButton()->buttons().at(1)->click();
        ASSERT_TRUE(pane->isComposing());
        pane->composer()->editor()->appendPlainText(QStringLiteral("Thanks!"));
        const QString shown = pane->composer()->editor()->toPlainText();
        EXPECT_EQ(shown, QStringLiteral("## \u2705 Verdict: Approved\n\nRetries are bounded.\nThanks!"));
        QTest::mouseClick(pane->composer()->postButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return road.kit.mutations().size() == 1; }));
        const auto post = road.kit.mutations().first();
        EXPECT_TRUE(post.graphQLQuery().contains(QLatin1String("addPullRequestReview")));
        EXPECT_EQ(post.variables(),
            (QJsonObject {{QStringLiteral("id"), spec.id}, {QStringLiteral("event"), QStringLiteral("APPROVE")},
                {QStringLiteral("body"), shown}}));
        EXPECT_EQ(post.token(), QStringLiteral("tok-ann-1"));
    }

    // The composer says "Posted" and closes; the pane says it too and offers nothing more to post.
    void thePostIsNotOfferedAgain()
    {
        ASSERT_TRUE(
            waitUntil([&] { return TestSupport::visibleTexts(pane->composer()).contains(QStringLiteral("Posted")); }));
        EXPECT_FALSE(pane->composer()->postButton()->isEnabled());
        harness.timers.advance(ReviewComposer::kCloseAfterPostMs / 1000.0);
        ASSERT_TRUE(waitUntil([&] { return !pane->isComposing(); }));
        EXPECT_TRUE(waitUntil([&] { return TestSupport::visibleTexts(pane).contains(QStringLiteral("Posted")); }))
            << TestSupport::visibleTexts(pane).join(u'|').toStdString();
        // A second click on whatever the pane still offers posts nothing.
        QPointer<PostVerdictButton> again = pane->verdictButton();
        if (again && again->isVisible()) {
            again->buttons().first()->click();
            waitUntil([&] { return !again || again->state().kind != ReviewPostState::Kind::posting; });
        }
        EXPECT_EQ(road.kit.mutations().size(), 1);
    }

    // Back to the list: the row carries the verdict's chip.
    void backToTheList()
    {
        pane->findChild<PlainButton*>(QStringLiteral("back"))->click();
        ASSERT_TRUE(
            waitUntil([&] { return tab->shown() == PullRequestsView::Content::list && tab->rows().size() == 1; }));
        EXPECT_EQ(tab->trailingOf(spec.id).kind, PullRequestRowLayout::Trailing::Kind::claude);
        ASSERT_TRUE(waitUntil([&] { return tab->findChild<ReviewChip*>() != nullptr; }));
        EXPECT_EQ(tab->findChild<ReviewChip*>()->shown().text, QStringLiteral("Approve"));
    }

    // The settings' "Edit…" opens the window; a profile made there is offered in "Review with…".
    void makeAProfileInTheSettings()
    {
        PopoverView::Services settings = app().settingsServices();
        ASSERT_TRUE(settings.showReviewProfiles);
        settings.showReviewProfiles();
        ReviewProfilesView* window = app().reviewProfilesWindow().window();
        ASSERT_TRUE(window && window->isVisible());
        window->emptyPane()->findChild<QPushButton*>(QStringLiteral("newProfile"))->click();
        const PullRequest pr = app().ci().recentPullRequests().first();
        const QStringList entries = PrTabs::itemTexts(tab->menu(pr));
        EXPECT_TRUE(entries.join(u'|').contains(QStringLiteral("New reviewer · Sonnet")))
            << entries.join(u'|').toStdString();
        window->close();
    }

    GitHubRoad::Kit road;
    TestSupport::AppHarness harness;
    FakeGitHub::PRSpec spec;
    PullRequestsView* tab = nullptr;
    PRDetailView* pane = nullptr;
};

} // namespace

TEST_F(DetailRoads, ARowOpensItsDetailWhoseReviewComesBackAsAChipAndWhoseComposerPosts)
{
    ASSERT_NO_FATAL_FAILURE(startOnThePullRequestsTab());
    ASSERT_NO_FATAL_FAILURE(openTheDetailFromItsRow());
    ASSERT_NO_FATAL_FAILURE(reviewWithTheStandardReviewer());
    ASSERT_NO_FATAL_FAILURE(approveWithComments());
    ASSERT_NO_FATAL_FAILURE(thePostIsNotOfferedAgain());
    ASSERT_NO_FATAL_FAILURE(backToTheList());
    makeAProfileInTheSettings();
}

// "Check out locally" opens the pull request's worktree in the terminal the
// user's agent runs in, as the session registry lists it, with the login
// shell the application was started with.
TEST_F(DetailRoads, CheckingOutOpensTheWorktreeInTheTerminalOfTheLatestAgentSession)
{
    const QString xfce = road.terminal.add(QStringLiteral("xfce4-terminal"), QStringLiteral("-x"));
    TestSupport::HostedAgent agent({xfce, QStringLiteral("-x")});
    ASSERT_GT(agent.pid, 0);
    harness.workspace.owners = {agent.hostPid()};
    ASSERT_TRUE(GitHubRoad::Kit::writeSession(agent.pid, QStringLiteral("in-xfce"), harness.timers.clock.now()));
    ASSERT_NO_FATAL_FAILURE(startOnThePullRequestsTab());
    ASSERT_TRUE(GitHubRoad::Kit::scanFinds(app().agents(), agent.pid));
    ASSERT_NO_FATAL_FAILURE(openTheDetailFromItsRow());

    DetailPane::ActionButton* checkout = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (auto* b : pane->findChildren<DetailPane::ActionButton*>())
            if (b->title() == QStringLiteral("Check out locally") && b->isVisible())
                checkout = b;
        return checkout != nullptr;
    }));
    // What the process's environment says by now is not what the application was given.
    qputenv("SHELL", "/nonexistent/shell-set-later");
    checkout->click();
    ASSERT_TRUE(waitUntil([&] { return pane->checkout().kind != PRDetailView::CheckoutState::Kind::working; }));
    EXPECT_EQ(pane->checkout(), PRDetailView::CheckoutState {}) << pane->checkout().message.toStdString();
    const auto calls = road.kit.tools.calls(QStringLiteral("xfce4-terminal"));
    ASSERT_EQ(calls.size(), 2); // the agent's own window, then the checkout's
    EXPECT_EQ(calls[1].first(),
        QStringLiteral("--working-directory=") + road.repo->clone + QStringLiteral("-worktrees/topic-5"));
    EXPECT_EQ(calls[1].mid(1, 3), (QStringList {QStringLiteral("-x"), road.terminal.shell(), QStringLiteral("-lc")}));
    EXPECT_TRUE(road.kit.tools.calls(QStringLiteral("x-terminal-emulator")).isEmpty());
}
