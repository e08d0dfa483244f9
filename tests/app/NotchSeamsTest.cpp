// What the models ask of the notch and what the notch's state starts in them,
// connected by the assembly: on the application's own graph.
#include "app/AppAssembly.h"

#include "agents/AgentBridge.h"
#include "agents/Agents.h"
#include "app/NotchFeeds.h"
#include "desk/NowPlaying.h"
#include "desk/Screenshots.h"
#include "desk/Shelf.h"
#include "github/GitHubActions.h"
#include "notch/CollapsedActivity.h"
#include "notch/NotchPanelController.h"
#include "notch/NotchView.h"
#include "settings/Settings.h"
#include "terminals/EnvironmentCheck.h"
#include "ui/Text.h"

#include "AppHarness.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using Tab = NotchPanelController::Tab;
using TestSupport::drainEvents;
using TestSupport::waitUntil;

namespace {

// Sets only the kind and the repository; the tests that use it tell events apart by kind, and the
// other fields keep their defaults.
GitHubEvent repoEvent(GitHubEvent::Kind kind)
{
    GitHubEvent e;
    e.kind = kind;
    e.repo = QStringLiteral("me/app");
    return e;
}

// Each test gets its own application graph with the notch not yet started, so it can check the
// state before, during and after a run. A test moves the pointer by assigning the member, which
// the notch reads through the installed function.
class NotchSeams : public ::testing::Test
{
protected:
    NotchSeams()
    {
        // No first-run window; the notch is started by each test.
        Settings::Keys::onboardingFinishedVersion.write(harness.defaults, 2);
        Settings::Keys::notchPanel.write(harness.defaults, false);
        // The two defaults above are written first, so that the application already finds them
        // when it comes up.
        app = &harness.start();
        // The pointer rests far from every notch unless a test moves it.
        notch().setPointerSourceForTesting([this] { return pointer; });
    }

    NotchPanelController& notch() const { return app->notch(); }
    AgentBridge& bridge() const { return app->bridge(); }

    // An approval arrives through the bridge's signal.
    void arrive()
    {
        // Only the signal is sent and no card is added to the bridge. A later approvalsChanged()
        // therefore means that no approval is left.
        Q_EMIT bridge().approvalArrived(AgentBridge::Approval {});
        drainEvents();
    }

    // Handed to the pointer source as it is, so the shape's rectangle and the pointer must use the
    // same coordinates.
    QPointF insideOpenNotch() const { return notch().shapeRect(true).center(); }

    TestSupport::AppHarness harness;
    // Points at the application that the harness started; the fixture does not delete it.
    AppAssembly* app = nullptr;
    QPointF pointer {-10000, -10000};
};

} // namespace

TEST(NotchLatestFolder, NewestSessionWinsAndTheFirstOfEquals)
{
    // The folder doubles as the id, so a session needs only a folder and a time in seconds.
    const auto session = [](const char* cwd, qint64 secs) {
        AgentSession s;
        s.id = QString::fromUtf8(cwd);
        s.cwd = QString::fromUtf8(cwd);
        s.updated = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
        return s;
    };
    EXPECT_EQ(AppAssembly::latestFolder({}), std::nullopt);
    // The newest time, 30, stands in the middle, so code that simply took the first or the last
    // session would fail.
    EXPECT_EQ(
        AppAssembly::latestFolder({session("/a", 10), session("/b", 30), session("/c", 20)}), QStringLiteral("/b"));
    // The last two tie at 30. A comparison that let an equal time replace the current best would
    // return /c.
    EXPECT_EQ(
        AppAssembly::latestFolder({session("/a", 10), session("/b", 30), session("/c", 30)}), QStringLiteral("/b"));
}

// The answer must follow the panels and not whether start() was called. Only the last case tells
// these apart: the notch still runs there, but has no screen to put a panel on.
TEST_F(NotchSeams, ApprovalsArePresentableOnlyWhileAPanelExists)
{
    EXPECT_FALSE(bridge().canPresentApprovals());
    notch().start();
    ASSERT_FALSE(notch().panels().empty());
    EXPECT_TRUE(bridge().canPresentApprovals());
    notch().stop();
    EXPECT_FALSE(bridge().canPresentApprovals());
    // A display unplugged under a running notch takes its panel and the answer along.
    notch().start();
    harness.screens.setScreens({});
    ASSERT_TRUE(notch().panels().empty());
    EXPECT_FALSE(bridge().canPresentApprovals());
}

// The registry is asked right after each step, with no events run after collapse(), the keyboard
// toggle or stop(). It must therefore see the notch's present state and not a copy that is brought
// up to date later.
TEST_F(NotchSeams, RegistryAsksWhetherTheNotchIsOpen)
{
    notch().start();
    EXPECT_FALSE(app->agents().isPanelOpen());
    arrive();
    ASSERT_TRUE(notch().isExpanded());
    EXPECT_TRUE(app->agents().isPanelOpen());
    notch().collapse();
    EXPECT_FALSE(app->agents().isPanelOpen());
    notch().toggleFromKeyboard();
    EXPECT_TRUE(app->agents().isPanelOpen());
    // Stopped while still open, so stopping alone has to turn the answer to false.
    notch().stop();
    EXPECT_FALSE(app->agents().isPanelOpen());
}

TEST_F(NotchSeams, ArrivalWhileStoppedOpensNothing)
{
    arrive();
    Q_EMIT bridge().questionArrived(AgentBridge::Question {});
    // Arrivals are handled on a later turn of the queue. Without this the checks below would pass
    // before a handler had run.
    drainEvents();
    EXPECT_FALSE(notch().isExpanded());
    EXPECT_FALSE(notch().pinnedForApproval());
}

TEST_F(NotchSeams, ArrivalWhileClosedOpensOnAgentsAndPins)
{
    notch().start();
    arrive();
    EXPECT_TRUE(notch().isExpanded());
    EXPECT_EQ(notch().tab(), Tab::agents);
    EXPECT_TRUE(notch().pinnedForApproval());
    // The pointer rests far away, so an opening caused by an arrival must not count as a visit by
    // the pointer.
    EXPECT_FALSE(notch().pointerVisited());
}

TEST_F(NotchSeams, QuestionArrivalOpensLikeAnApproval)
{
    notch().start();
    Q_EMIT bridge().questionArrived(AgentBridge::Question {});
    // Delivered on a later turn of the main queue, not synchronously.
    EXPECT_FALSE(notch().isExpanded());
    drainEvents();
    EXPECT_TRUE(notch().isExpanded());
    EXPECT_TRUE(notch().pinnedForApproval());
}

TEST_F(NotchSeams, ArrivalWhileOpenOnlySwitchesTab)
{
    notch().start();
    notch().toggleFromKeyboard();
    // Starts on another tab, so that the switch to the agents tab can be seen.
    notch().setTab(Tab::prs);
    arrive();
    EXPECT_TRUE(notch().isExpanded());
    EXPECT_EQ(notch().tab(), Tab::agents);
    // The notch was already open by the user's hand, so the arrival takes no pin. With a pin, the
    // last answered approval would close a notch that the arrival had not opened.
    EXPECT_FALSE(notch().pinnedForApproval());
}

// The pin exists only for the approval. Once the bridge reports a change and has nothing left to
// show, the pin goes, and the position of the pointer decides whether the notch stays open; here
// it is still at its far resting place.
TEST_F(NotchSeams, NoApprovalLeftReleasesThePinAndClosesWithThePointerElsewhere)
{
    notch().start();
    arrive();
    ASSERT_TRUE(notch().pinnedForApproval());
    // The bridge publishes its (now empty) cards.
    Q_EMIT bridge().approvalsChanged();
    drainEvents();
    EXPECT_FALSE(notch().pinnedForApproval());
    EXPECT_FALSE(notch().isExpanded());
}

TEST_F(NotchSeams, NoApprovalLeftKeepsTheNotchOpenUnderThePointer)
{
    notch().start();
    arrive();
    // Moved after the arrival but before the release, since the pointer's position matters when
    // the pin is let go.
    pointer = insideOpenNotch();
    // The bridge publishes its (now empty) questions.
    Q_EMIT bridge().questionsChanged();
    drainEvents();
    EXPECT_FALSE(notch().pinnedForApproval());
    EXPECT_TRUE(notch().isExpanded());
}

// An empty list closes only a notch that an approval had pinned. The pin set by the keyboard is a
// separate one and must survive both signals, although the pointer is elsewhere.
TEST_F(NotchSeams, EmptyApprovalsWithoutAPinChangeNothing)
{
    notch().start();
    notch().toggleFromKeyboard();
    ASSERT_TRUE(notch().isExpanded());
    Q_EMIT bridge().approvalsChanged();
    Q_EMIT bridge().questionsChanged();
    drainEvents();
    EXPECT_TRUE(notch().isExpanded());
    EXPECT_TRUE(notch().pinnedByKeyboard());
}

TEST_F(NotchSeams, ScreenshotsAreWatchedWhileTheNotchRuns)
{
    Screenshots& shots = app->screenshots();
    EXPECT_FALSE(shots.isRunning());
    notch().start();
    EXPECT_TRUE(shots.isRunning());
    notch().stop();
    EXPECT_FALSE(shots.isRunning());
    // Stopping a stopped notch must leave the watch off, and the start after it must still turn
    // the watch on again.
    notch().stop();
    EXPECT_FALSE(shots.isRunning());
    notch().start();
    EXPECT_TRUE(shots.isRunning());
}

TEST_F(NotchSeams, ScreenshotOfferTest)
{
    const auto offer = [&] { return app->screenshots().shouldOffer(); };
    // The raw key lets the test store a value of the wrong type or remove the entry, which the
    // settings object's own setters would not show.
    const QString toAgents = Settings::Keys::screenshotsToAgents.key();
    Settings& settings = app->settings();
    // No panel: never.
    settings.setNotchScreenshotPreview(true);
    EXPECT_FALSE(offer());
    notch().start();
    EXPECT_TRUE(offer());
    // Switched off explicitly.
    harness.defaults.set(toAgents, false);
    // Only a stored Boolean false refuses the offer. The text "no" and a missing entry both leave
    // it on, as the next two steps show.
    EXPECT_FALSE(offer());
    // A non-Boolean counts as on.
    harness.defaults.set(toAgents, QStringLiteral("no"));
    EXPECT_TRUE(offer());
    harness.defaults.remove(toAgents);
    EXPECT_TRUE(offer());
    // Without the notch's own preview, only while an agent session runs (none here).
    settings.setNotchScreenshotPreview(false);
    EXPECT_FALSE(offer());
    // The preview is switched on again after the stop, so the missing panel is the only reason
    // left to refuse.
    notch().stop();
    settings.setNotchScreenshotPreview(true);
    EXPECT_FALSE(offer());
}

// Offers are handled inside the signal, unlike approvals, so no events need to run before the
// checks. An offer opens the notch, pins it and starts a hold; collapsing it must clear both the
// pin and the hold.
TEST_F(NotchSeams, ScreenshotOfferOpensAndHolds)
{
    Screenshots& shots = app->screenshots();
    Q_EMIT shots.offered();
    EXPECT_FALSE(notch().isExpanded()); // no panel: withdrawn

    notch().start();
    Q_EMIT shots.offered();
    EXPECT_TRUE(notch().isExpanded());
    EXPECT_EQ(notch().tab(), Tab::agents);
    EXPECT_TRUE(notch().pinnedForScreenshot());
    ASSERT_TRUE(notch().screenshotWork());
    // Kept so that the first hold can still be examined after the second offer has put another in
    // its place.
    const auto hold = notch().screenshotWork();
    // A later offer restarts the hold.
    Q_EMIT shots.offered();
    // The old hold has to be cancelled and not just replaced, or it could still run out and end
    // the new one early.
    EXPECT_TRUE(hold->isCancelled());
    EXPECT_NE(notch().screenshotWork(), hold);
    notch().collapse();
    EXPECT_FALSE(notch().pinnedForScreenshot());
    EXPECT_FALSE(notch().screenshotWork());
}

// As with approvals, a notch the user opened gets no pin and no hold, so the offer has nothing
// that would later close it.
TEST_F(NotchSeams, ScreenshotOfferOnAnOpenNotchOnlySwitchesTab)
{
    notch().start();
    notch().toggleFromKeyboard();
    notch().setTab(Tab::ci);
    Q_EMIT app->screenshots().offered();
    EXPECT_EQ(notch().tab(), Tab::agents);
    EXPECT_FALSE(notch().pinnedForScreenshot());
    EXPECT_FALSE(notch().screenshotWork());
}

// An event is marked seen only while the notch is open on the tab its kind belongs to. Of the
// first three events, the pull request tab takes approved and conflicts and leaves pushFailed,
// which the CI tab then takes. The remaining kinds are compared in their order.
TEST_F(NotchSeams, SeeingThePRsOrCITabMarksItsEventsSeen)
{
    using K = GitHubEvent::Kind;
    GitHubActions& ci = app->ci();
    const auto kinds = [&] {
        QList<K> out;
        for (const auto& e : ci.unseen())
            out << e.kind;
        return out;
    };
    notch().start();
    ci.setUnseenForTesting({repoEvent(K::pushFailed), repoEvent(K::approved), repoEvent(K::conflicts)});
    // Closed: nothing is marked, whatever the tab.
    notch().setTab(Tab::prs);
    drainEvents();
    EXPECT_EQ(kinds(), (QList<K> {K::pushFailed, K::approved, K::conflicts}));

    notch().toggleFromKeyboard();
    notch().setTab(Tab::prs);
    drainEvents();
    EXPECT_EQ(kinds(), (QList<K> {K::pushFailed}));
    // An event arriving while the tab is shown is marked too.
    ci.setUnseenForTesting({repoEvent(K::merged), repoEvent(K::pushFailed)});
    drainEvents();
    EXPECT_EQ(kinds(), (QList<K> {K::pushFailed}));

    notch().setTab(Tab::ci);
    drainEvents();
    EXPECT_TRUE(ci.unseen().isEmpty());

    // The events come while the CI tab is still selected, but the tab changes before the queue
    // runs. Nothing may be marked on behalf of the tab that has just been left.
    ci.setUnseenForTesting({repoEvent(K::pushPassed), repoEvent(K::approved)});
    notch().setTab(Tab::agents);
    drainEvents();
    EXPECT_EQ(kinds(), (QList<K> {K::pushPassed, K::approved}));
}

// The first event shown by the closed notch costs no more than later ones: its
// banner is made before any event comes, and every event fills that one in.
TEST_F(NotchSeams, GitHubEventsFillTheBannerMadeBeforeTheFirst)
{
    notch().start();
    drainEvents();
    auto* view = qobject_cast<NotchView*>(notch().panel()->content());
    ASSERT_TRUE(view);
    // Taken before any event comes. The loop below compares pointers with this list, so a label
    // made later would be noticed even if it read the same.
    const QList<Text*> made = view->collapsedActivity()->findChildren<Text*>();
    ASSERT_EQ(made.size(), 2);
    // The text on screen that reads `title`.
    const auto showing = [&](const QString& title) -> Text* {
        // Visibility is asked relative to the view, so a label hidden inside it is passed over
        // whether or not the view itself is on screen.
        for (Text* t : view->collapsedActivity()->findChildren<Text*>())
            if (t->isVisibleTo(view) && t->text() == title)
                return t;
        return nullptr;
    };

    // The pull request keeps the same id and number in every round, so the outcome of its checks
    // is what moves from one state to the next.
    const auto pull = [](const QString& checks) {
        PullRequest p;
        p.id = QStringLiteral("PR_1");
        p.repo = QStringLiteral("acme/app");
        p.number = 7;
        p.title = QStringLiteral("Fix the login");
        p.url = QUrl(QStringLiteral("https://github.com/acme/app/pull/7"));
        p.branch = QStringLiteral("fix-login");
        p.author = p.login = QStringLiteral("ann");
        p.checks = PullRequest::checksFrom(checks);
        p.updated = QDateTime::currentDateTimeUtc();
        return GitHubClient::PullRequests {{p}, {}, {}, {}};
    };
    const GitHubClient::Result result {{}, {QStringLiteral("acme/app")}, {QStringLiteral("ann")}, std::nullopt};
    GitHubActions& ci = app->ci();
    // An event needs a change of outcome, so each result follows a PENDING round. Those rounds
    // have an empty title and are applied without looking for a banner.
    for (const auto& [checks, title] : {std::pair {"PENDING", ""}, std::pair {"FAILURE", "Checks failed"},
             std::pair {"PENDING", ""}, std::pair {"SUCCESS", "Checks passed"}}) {
        ci.applyForTesting(result, pull(QString::fromLatin1(checks)));
        drainEvents();
        if (!*title)
            continue;
        ASSERT_EQ(notch().activity().kind, NotchActivity::Kind::github) << title;
        Text* text = showing(QString::fromLatin1(title));
        ASSERT_TRUE(text) << title;
        EXPECT_TRUE(made.contains(text)) << title;
    }
}

TEST_F(NotchSeams, EachOpeningChecksTheInstalledToolsAgain)
{
    EnvironmentCheck& tools = app->tools();
    // The check made at start-up has to end first, or it could be mistaken for the one that the
    // opening starts.
    ASSERT_TRUE(waitUntil([&] { return !tools.isChecking(); }));
    notch().start();
    notch().toggleFromKeyboard();
    // Asked without running events, so the check must have begun within the opening itself.
    EXPECT_TRUE(tools.isChecking());
    ASSERT_TRUE(waitUntil([&] { return !tools.isChecking(); }));
    // A tab change of the open notch is no opening.
    notch().setTab(Tab::ci);
    EXPECT_FALSE(tools.isChecking());
}

// The feed passes a model's change on only when what the notch shows of it
// changed, and each part only to its own listeners.
TEST_F(NotchSeams, TheFeedsPassOnOnlyRealChanges)
{
    using K = GitHubEvent::Kind;
    const NotchFeed& feed = notch().feed();
    // The notch is never started here: the feed is expected to keep its state without a panel. The
    // spies are attached after the application has come up, so signals sent during start-up are
    // not counted.
    QSignalSpy opening(&feed, &NotchFeed::openingStateChanged);
    QSignalSpy activity(&feed, &NotchFeed::activityChanged);
    QSignalSpy marks(&feed, &NotchFeed::marksChanged);
    // The order is opening state, activity, marks; the lists below are read the same way.
    const auto counts = [&] { return QList<int> {int(opening.count()), int(activity.count()), int(marks.count())}; };

    // Signals that change nothing the notch shows.
    Q_EMIT app->nowPlaying().trackChanged();
    Q_EMIT app->nowPlaying().playbackChanged();
    Q_EMIT bridge().approvalsChanged();
    Q_EMIT bridge().questionsChanged();
    Q_EMIT app->agents().sessionsChanged();
    Q_EMIT app->agents().attentionChanged();
    Q_EMIT app->shelf().itemsChanged();
    Q_EMIT app->ci().alertsChanged();
    EXPECT_EQ(counts(), (QList<int> {0, 0, 0}));

    app->ci().setUnseenForTesting({repoEvent(K::checksFailed)});
    // One unseen event touches all three parts, and each must be announced once, not once for
    // every signal that led to it.
    EXPECT_EQ(counts(), (QList<int> {1, 1, 1}));
    EXPECT_EQ(feed.openingState().unseen.size(), 1);
    // A failed check counts for the pull requests and not for the pushes, so only one of the two
    // marks gets a tone.
    EXPECT_EQ(feed.marks().pullRequestsTone, GitHubEvent::Tone::bad);
    EXPECT_EQ(feed.marks().pushesTone, std::nullopt);
    EXPECT_EQ(feed.activity().unseenCount, 1);

    // The shelf is only part of the opening state.
    const QString file = TestSupport::homeDir() + QStringLiteral("/parked.txt");
    ASSERT_TRUE(TestSupport::writeFile(file, "x"));
    app->shelf().add({QUrl::fromLocalFile(file)});
    ASSERT_TRUE(waitUntil([&] { return !app->shelf().items().isEmpty(); }));
    // Only the first count rises, from 1 to 2; listeners to the activity and the marks hear
    // nothing of the shelf.
    EXPECT_EQ(counts(), (QList<int> {2, 1, 1}));
    EXPECT_TRUE(feed.openingState().shelfHasItems);
    // Emptied, and the file deleted, so that neither is left behind in the test home folder.
    app->shelf().clear();
    QFile::remove(file);
}
