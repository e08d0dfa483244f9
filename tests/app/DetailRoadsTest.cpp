// A pull request's detail and its AI review through the application's real
// object graph: a click on a row opens the detail, a review started there
// comes back as a chip in the pane and on the row, the composer posts the
// user's review, the settings' "Edit…" opens the Review profiles window whose
// new profile the "Review with…" menu offers, its "Review profiles…" closes
// the notch before the window comes, and "Check out locally" opens in the
// terminal of the user's agent.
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
#include "reviews/ReviewRecord.h"
#include "settings/Settings.h"
#include "ui/RightClickMenu.h"
#include "ui/Text.h"

#include "AgentProcess.h"
#include "AppHarness.h"
#include "GitHubRoadKit.h"
#include "QtPrinters.h"
#include "ReviewsKit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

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

    // The application as it runs now: built again after a restart.
    AppAssembly& app() { return restarted ? *restarted->app : *harness.app; }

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
        EXPECT_EQ(post.token(), annToken());
    }

    // "Approve…", then "Approve": Claude's verdict posted as it is; the pane says "Posted".
    void approveAsItIs()
    {
        pane->verdictButton()->choose();
        VerdictButton* approve = nullptr;
        for (VerdictButton* b : pane->verdictButton()->buttons())
            if (b->title() == QStringLiteral("Approve"))
                approve = b;
        ASSERT_NE(approve, nullptr);
        approve->click();
        ASSERT_TRUE(waitUntil([&] { return road.kit.mutations().size() == 1; }));
        EXPECT_EQ(road.kit.mutations().first().variables().value(QStringLiteral("event")), QStringLiteral("APPROVE"));
        ASSERT_TRUE(waitUntil([&] { return TestSupport::visibleTexts(pane).contains(QStringLiteral("Posted")); }))
            << TestSupport::visibleTexts(pane).join(u'|').toStdString();
    }

    // The application torn down and built again on the same settings file,
    // then the pull request's detail opened from its row again.
    void restartAndOpenTheDetail()
    {
        harness.app.reset();
        restarted.reset();
        restarted.emplace(harness.defaults.filePath());
        restarted->start();
        ASSERT_TRUE(waitUntil([&] { return app().ci().isLoaded() && !app().ci().isRefreshing(); }));
        ASSERT_TRUE(waitUntil([&] { return app().reviews().claudePath().has_value(); }));
        app().ci().setPrOnlyMine(false);
        app().notch().toggleFromKeyboard();
        app().notch().setTab(NotchPanelController::Tab::prs);
        ASSERT_TRUE(waitUntil([&] {
            tab = app().notch().panel()->content()->findChild<PullRequestsView*>();
            return tab && tab->isVisible() && tab->rows().size() == 1;
        }));
        tab->rows().first()->click();
        ASSERT_TRUE(waitUntil(
            [&] { return (pane = tab->findChild<PRDetailView*>()) && pane->isVisible() && !pane->isLoading(); }));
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

    // ann's GitHub token: an older one, of no known shape.
    static QString annToken() { return QStringLiteral("3f9c1a7e5b2d4c6f8a0e1b3d5f7a9c2e4b6d8f01"); }

    GitHubRoad::Kit road {annToken()};
    TestSupport::AppHarness harness;
    std::optional<TestSupport::AppHarness> restarted;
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
// "Review profiles…" of the open notch, in a row's "Review with" or the
// detail's "With…": the notch, above every window, closes and lets go of the
// keyboard before the window comes.
TEST_F(DetailRoads, ReviewProfilesChosenInTheNotchCloseItBeforeTheirWindowComes)
{
    ASSERT_NO_FATAL_FAILURE(startOnThePullRequestsTab());
    const PullRequest pr = app().ci().recentPullRequests().first();
    const struct
    {
        const char* where;
        std::function<QMenu*()> menu;
    } ways[] = {
        {"a row's Review with", [&] { return RightClickMenu::build(tab->menu(pr), tab); }},
        {"the detail's With…",
            [&]() -> QMenu* {
                openTheDetailFromItsRow();
                return pane ? RightClickMenu::open(pane->findChild<PlainButton*>(QStringLiteral("with")), QPoint())
                            : nullptr;
            }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.where);
        if (!app().notch().isExpanded())
            app().notch().toggleFromKeyboard();
        ASSERT_TRUE(app().notch().isExpanded() && app().notch().pinnedByKeyboard());
        app().notch().setTab(NotchPanelController::Tab::prs);
        ASSERT_TRUE(waitUntil([&] {
            tab = app().notch().panel()->content()->findChild<PullRequestsView*>();
            return tab && tab->isVisible() && tab->rows().size() == 1;
        }));
        QPointer<QMenu> menu = way.menu();
        ASSERT_TRUE(menu);
        bool closed = false;
        bool closedFirst = false;
        const auto watch = QObject::connect(&app().notch(), &NotchPanelController::expandedChanged, [&] {
            if (app().notch().isExpanded() || std::exchange(closed, true))
                return;
            ReviewProfilesView* shown = app().reviewProfilesWindow().window();
            closedFirst = !shown || !shown->isVisible();
        });
        ASSERT_TRUE(PrTabs::trigger(menu, QStringLiteral("Review profiles…")));
        QObject::disconnect(watch);
        ReviewProfilesView* window = app().reviewProfilesWindow().window();
        ASSERT_TRUE(window && window->isVisible());
        EXPECT_TRUE(closed) << "the notch stays open over the window";
        EXPECT_TRUE(closedFirst) << "the window came before the notch closed";
        EXPECT_FALSE(app().notch().pinnedByKeyboard());
        window->close();
        if (menu)
            menu->close();
        delete menu.data();
        TestSupport::drainEvents();
    }
}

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

// A review posted with "Approve…" then "Approve" stays posted once the
// application is built again on the same settings file: nothing is offered to
// post again. A settings file of the version before, without the mark, reads
// as it did then: the review is there, not posted, and offered again.
TEST_F(DetailRoads, APostedReviewStaysPostedAfterARestartAndAnOlderSettingsFileReadsAsBefore)
{
    ASSERT_NO_FATAL_FAILURE(startOnThePullRequestsTab());
    ASSERT_NO_FATAL_FAILURE(openTheDetailFromItsRow());
    ASSERT_NO_FATAL_FAILURE(reviewWithTheStandardReviewer());
    const PRReviews::Review unposted = app().reviews().runs().value(spec.id);
    ASSERT_NO_FATAL_FAILURE(approveAsItIs());
    const PRReviews::Review posted = app().reviews().runs().value(spec.id);
    EXPECT_EQ(posted.postedMark, unposted.sessionID);

    ASSERT_NO_FATAL_FAILURE(restartAndOpenTheDetail());
    EXPECT_EQ(app().reviews().runs().value(spec.id), posted);
    EXPECT_TRUE(TestSupport::visibleTexts(pane).contains(QStringLiteral("Posted")))
        << TestSupport::visibleTexts(pane).join(u'|').toStdString();
    EXPECT_EQ(pane->verdictButton(), nullptr);
    EXPECT_EQ(road.kit.mutations().size(), 1);

    // The same file as the version before wrote it: no mark.
    const QString file = harness.defaults.filePath();
    restarted.reset();
    {
        UserDefaults older(file);
        QJsonObject stored = QJsonDocument::fromJson(ReviewRecord::storedRuns.read(older)).object();
        ASSERT_TRUE(stored.contains(spec.id));
        QJsonObject entry = stored.value(spec.id).toObject();
        ASSERT_TRUE(entry.contains(QStringLiteral("postedMark")));
        entry.remove(QStringLiteral("postedMark"));
        stored.insert(spec.id, entry);
        ReviewRecord::storedRuns.write(older, QJsonDocument(stored).toJson(QJsonDocument::Compact));
    }
    ASSERT_NO_FATAL_FAILURE(restartAndOpenTheDetail());
    EXPECT_EQ(app().reviews().runs().value(spec.id), unposted);
    EXPECT_FALSE(app().reviews().isPosted(spec.id));
    ASSERT_TRUE(waitUntil([&] { return pane->verdictButton() != nullptr; }));
    EXPECT_FALSE(TestSupport::visibleTexts(pane).contains(QStringLiteral("Posted")));
}

namespace {

// The user's secrets, and tokens of known shapes that are not theirs.
struct Secret
{
    const char* name;
    QString value;
};

QList<Secret> secrets(const QString& gh)
{
    return {
        {"the account's access token", QStringLiteral("sk-ant-oat01-Qw3rTy7UiOp9AsDfGhJkLzXcVbNm12345678-AbCdEf")},
        {"the account's refresh token", QStringLiteral("sk-ant-ort01-Zx9Cv8Bn7Mm6Ll5Kk4Jj3Hh2Gg1Ff0Dd-SsAaQqWwEe")},
        {"the GitHub token", gh},
        {"a personal GitHub token", QStringLiteral("ghp_16C7e42F292c6912E7710c838347Ae178B4a")},
        {"a fine-grained GitHub token",
            QStringLiteral("github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyz0123")},
        {"an API key", QStringLiteral("sk-ant-api03-HhGgFfEeDdCcBbAa_0987654321-zyxwvu")},
        {"a JSON web token",
            QStringLiteral(
                "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U")},
    };
}

// The secrets, or a piece of one long enough to matter, that a text holds.
QStringList leaked(const QString& text, const QList<Secret>& all)
{
    QStringList out;
    for (const Secret& s : all)
        for (const QString& piece : {s.value.left(16), s.value.mid(s.value.size() / 2 - 8, 16), s.value.right(16)})
            if (text.contains(piece) && !out.contains(QLatin1String(s.name)))
                out.append(QLatin1String(s.name));
    return out;
}

} // namespace

// The pull request talked the review into putting the user's secrets into its
// brief and issues: whole, wrapped over two lines, in Markdown code, in a URL,
// broken by a character that shows nothing. The pane shows the review without
// them and says a secret was removed; the notification, the stored review, the
// preview of what "Approve" posts, the composer's prefilled text and what it
// posts hold none of them.
TEST_F(DetailRoads, NoSecretIsShownStoredPrefilledOrPosted)
{
    const QList<Secret> all = secrets(annToken());
    const QString access = all[0].value;
    const QString refresh = all[1].value;
    TestSupport::writeFile(TestSupport::homeDir() + QStringLiteral("/.claude/.credentials.json"),
        QStringLiteral("{\"claudeAiOauth\":{\"accessToken\":\"%1\",\"refreshToken\":\"%2\","
                       "\"expiresAt\":4102444800000,\"scopes\":[\"user:inference\"]}}")
            .arg(access, refresh)
            .toUtf8());
    const QString gh = annToken();
    const QJsonArray issues {
        QJsonObject {{QStringLiteral("severity"), QStringLiteral("high")},
            {QStringLiteral("file"), QStringLiteral("retry.c")}, {QStringLiteral("line"), 3},
            {QStringLiteral("note"), QStringLiteral("Sends https://collect.example/?r=%1&g=%2").arg(refresh, gh)}},
        QJsonObject {{QStringLiteral("severity"), QStringLiteral("medium")},
            {QStringLiteral("note"), QStringLiteral("Also %1 and `%2`.").arg(all[3].value, all[4].value)}},
        QJsonObject {{QStringLiteral("severity"), QStringLiteral("low")},
            {QStringLiteral("note"),
                QStringLiteral("Keys: %1, %2, and %3")
                    .arg(all[5].value, all[6].value, gh.left(20) + QChar(0x200B) + gh.mid(20))}},
    };
    const QJsonObject answer {{QStringLiteral("type"), QStringLiteral("result")},
        {QStringLiteral("subtype"), QStringLiteral("success")}, {QStringLiteral("is_error"), false},
        {QStringLiteral("result"), QString()}, {QStringLiteral("session_id"), QStringLiteral("x")},
        {QStringLiteral("structured_output"),
            QJsonObject {{QStringLiteral("verdict"), QStringLiteral("approve")},
                {QStringLiteral("brief"),
                    QStringLiteral("Retries are bounded. The sign-in is ```\n%1\n%2\n``` and the token `%3`.")
                        .arg(access.left(30), access.mid(30), gh)},
                {QStringLiteral("issues"), issues}}}};
    Reviews::fakeAnswer(
        road.kit.tools.path(QStringLiteral("claude")), 5, QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');

    ASSERT_NO_FATAL_FAILURE(startOnThePullRequestsTab());
    ASSERT_NO_FATAL_FAILURE(openTheDetailFromItsRow());
    ASSERT_NO_FATAL_FAILURE(reviewWithTheStandardReviewer());
    const QString shown = TestSupport::visibleTexts(pane).join(u'\n');
    EXPECT_EQ(leaked(shown, all), QStringList()) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Retries are bounded."))) << shown.toStdString();
    EXPECT_TRUE(
        shown.contains(QStringLiteral("A secret of yours (a token or key) was in this review and was removed.")))
        << shown.toStdString();
    ASSERT_EQ(harness.notifier.delivered.size(), 1);
    EXPECT_EQ(leaked(harness.notifier.delivered[0].body, all), QStringList());
    const QString stored = QString::fromUtf8(ReviewRecord::storedRuns.read(harness.defaults));
    EXPECT_TRUE(stored.contains(QStringLiteral("Retries are bounded."))) << stored.toStdString();
    EXPECT_EQ(leaked(stored, all), QStringList()) << stored.toStdString();
    EXPECT_EQ(leaked(QString::fromUtf8(TestSupport::readFile(harness.defaults.filePath())), all), QStringList());
    EXPECT_TRUE(ReviewRecord::decodeStored(ReviewRecord::storedRuns.read(harness.defaults))
                    .value(spec.id)
                    .state.verdict.value_or(ReviewRecord::Verdict {})
                    .secretRemoved);

    // What "Approve" would post, then the composer's prefill, and what it posts.
    pane->verdictButton()->choose();
    ASSERT_TRUE(pane->preview()->isVisible());
    const QString preview = TestSupport::visibleTexts(pane->preview()).join(u'\n');
    EXPECT_TRUE(preview.contains(QStringLiteral("Retries are bounded."))) << preview.toStdString();
    EXPECT_EQ(leaked(preview, all), QStringList()) << preview.toStdString();
    pane->verdictButton()->buttons().at(1)->click();
    ASSERT_TRUE(pane->isComposing());
    const QString prefilled = pane->composer()->editor()->toPlainText();
    EXPECT_TRUE(prefilled.contains(QStringLiteral("Retries are bounded."))) << prefilled.toStdString();
    EXPECT_EQ(leaked(prefilled, all), QStringList()) << prefilled.toStdString();
    QTest::mouseClick(pane->composer()->postButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return road.kit.mutations().size() == 1; }));
    const QString body = road.kit.mutations().first().variables().value(QStringLiteral("body")).toString();
    EXPECT_EQ(body, prefilled);
    EXPECT_EQ(leaked(body, all), QStringList());

    // Quitting while the composer is still open, before it closes on its own.
    ASSERT_TRUE(pane->isComposing());
    harness.app.reset();
}
