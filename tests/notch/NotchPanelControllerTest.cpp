/*
 * Checks the controller's state, its signals and its start and stop, using the system clock,
 * QtScreens and DesktopEventMonitors rather than stepped time. The pointer's position comes from a
 * field of the fixture, and events are drained after an arrival so that the checks see a settled
 * state. The tests change the controller through its own methods or through the models' feed, then
 * read back the tab, the pins, the panels and the counts of signals. Most of them call start()
 * first, because without panels the notch cannot open.
 */
#include "notch/NotchPanelController.h"

#include "agents/AgentBridge.h"
#include "cifix/CIFixer.h"
#include "desk/NowPlaying.h"
#include "desk/Screenshots.h"
#include "desk/Shelf.h"
#include "github/GitHubActions.h"
#include "platform/UserDefaults.h"
#include "reviews/PRReviews.h"
#include "settings/Settings.h"

#include "platform/Clock.h"
#include "platform/EventMonitors.h"
#include "platform/Screens.h"
#include "platform/linux/DesktopEventMonitors.h"
#include "platform/linux/QtScreens.h"

#include "QtPrinters.h"
#include "TestModels.h"
#include "TestSupport.h"
#include "fakes/FakeDesktop.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Tab = NotchPanelController::Tab;
using TestSupport::drainEvents;
using TestSupport::waitUntil;

namespace {

// The members are declared in the order they depend on each other: the defaults file lies in the
// temporary folder, the models read the defaults, and the controller uses all of them. It comes
// last, so it is built last and destroyed first.
class ControllerTest : public ::testing::Test
{
protected:
    // The null pointer at the end is the updater: the controller has to work without one.
    ControllerTest()
        : defaults(dir.filePath(QStringLiteral("defaults.json")))
        , models(defaults, Clock::system())
        , controller(models.settings, models.notch(),
              NotchServices {screens, monitors, Clock::system(), reduceMotion,
                  [](int ms, std::function<void()> fn) { return Dispatch::mainAfter(ms, std::move(fn)); }},
              nullptr)
    {
        // The pointer rests far from every notch unless a test moves it.
        controller.setPointerSourceForTesting([this] { return pointer; });
        drainEvents();
    }

    // Opens the notch the way an arriving approval does.
    void arrive()
    {
        // Drained afterwards, so that anything the opening has queued is done before a test looks.
        controller.openForArrival();
        drainEvents();
    }

    // Needs a started controller: before start() the shape is an empty rectangle, and its centre
    // would be no point of the notch. The result depends on the current tab, as the tabs differ in
    // height.
    QPointF insideOpenNotch() const { return controller.shapeRect(true).center(); }

    QTemporaryDir dir;
    UserDefaults defaults;
    // Read anew at each query by the source set in the constructor, so a test moves the pointer by
    // assigning to this field. No move event comes with it.
    QPointF pointer {-10000, -10000};
    QtScreens screens;
    DesktopEventMonitors monitors {screens};
    FakeReduceMotion reduceMotion;
    TestSupport::TestModels models;
    NotchPanelController controller;
};

} // namespace

TEST(NotchTab, TitlesAreRawValues)
{
    const struct
    {
        Tab tab;
        const char* title;
    } cases[] = {
        {Tab::nowPlaying, "Music"}, {Tab::agents, "Agents"}, {Tab::prs, "PRs"}, {Tab::ci, "CI"}, {Tab::shelf, "Shelf"}};
    // Titles have to survive the way to text and back, as fromText() is the inverse of title().
    for (const auto& c : cases) {
        EXPECT_EQ(NotchTabs::title(c.tab), QString::fromUtf8(c.title));
        EXPECT_EQ(NotchTabs::fromText(QString::fromUtf8(c.title)), c.tab);
    }
    // The match is exact: another case, a trailing space or a null string gives no tab rather than
    // a default one.
    EXPECT_EQ(NotchTabs::fromText(QStringLiteral("music")), std::nullopt);
    EXPECT_EQ(NotchTabs::fromText(QStringLiteral("Agents ")), std::nullopt);
    EXPECT_EQ(NotchTabs::fromText(QString()), std::nullopt);
}

// Only an open notch on a GitHub tab shows that tab's events: the PRs tab the
// pull requests', the CI tab the pushes'.
TEST(NotchTab, TheGitHubEventsAnOpenTabShows)
{
    const struct
    {
        Tab tab;
        // Three answers in one value: true for the pull requests' events, false for the pushes',
        // and none where the tab shows no GitHub events.
        std::optional<bool> open;
    } cases[] = {{Tab::nowPlaying, std::nullopt}, {Tab::agents, std::nullopt}, {Tab::prs, true}, {Tab::ci, false},
        {Tab::shelf, std::nullopt}};
    for (const auto& c : cases) {
        const QString title = NotchTabs::title(c.tab);
        EXPECT_EQ(NotchTabs::githubEventsShown(true, c.tab), c.open) << title.toStdString();
        // A closed notch shows no events whatever its tab is, so none may count as seen.
        EXPECT_EQ(NotchTabs::githubEventsShown(false, c.tab), std::nullopt) << title.toStdString();
    }
}

TEST_F(ControllerTest, StartsClosedOnWhatItWasGiven)
{
    // Compares addresses: the controller works on the models' own feed and not on a copy.
    EXPECT_EQ(&controller.feed(), &models.feed);
    EXPECT_EQ(controller.updater(), nullptr);
    EXPECT_FALSE(controller.isExpanded());
    EXPECT_EQ(controller.tab(), Tab::nowPlaying);
    EXPECT_TRUE(controller.panels().empty());
    EXPECT_TRUE(controller.geometries().empty());
    // Stays empty until the first close, which is how a first opening is told from a later one.
    EXPECT_FALSE(controller.leftOff());
}

TEST_F(ControllerTest, ArrivalWhileClosedOpensOnAgentsAndPins)
{
    controller.start();
    arrive();
    EXPECT_TRUE(controller.isExpanded());
    EXPECT_EQ(controller.tab(), Tab::agents);
    EXPECT_TRUE(controller.pinnedForApproval());
    // The notch opened by itself with the pointer far away, so nobody has visited it yet.
    EXPECT_FALSE(controller.pointerVisited());
}

TEST_F(ControllerTest, ArrivalWhileOpenOnlySwitchesTab)
{
    controller.start();
    // Opened by the user before the approval arrives, and on another tab.
    controller.toggleFromKeyboard();
    controller.setTab(Tab::prs);
    ASSERT_TRUE(controller.isExpanded());
    arrive();
    EXPECT_TRUE(controller.isExpanded());
    EXPECT_EQ(controller.tab(), Tab::agents);
    // The pin is set only when the arrival opens the notch. Here it was open already, so the end
    // of the approvals must not close it.
    EXPECT_FALSE(controller.pinnedForApproval());
}

TEST_F(ControllerTest, NoApprovalLeftReleasesThePinAndClosesWithThePointerElsewhere)
{
    controller.start();
    arrive();
    ASSERT_TRUE(controller.pinnedForApproval());
    // The pointer is far outside, so the notch closes within this call, without the delay of a
    // hover close.
    controller.releaseApprovalPin();
    EXPECT_FALSE(controller.pinnedForApproval());
    EXPECT_FALSE(controller.isExpanded());
}

TEST_F(ControllerTest, NoApprovalLeftKeepsTheNotchOpenUnderThePointer)
{
    controller.start();
    arrive();
    // Moved in after the opening and without an event: releaseApprovalPin() has to ask for the
    // position to notice it.
    pointer = insideOpenNotch();
    controller.releaseApprovalPin();
    EXPECT_FALSE(controller.pinnedForApproval());
    EXPECT_TRUE(controller.isExpanded());
}

TEST_F(ControllerTest, EmptyApprovalsWithoutAPinChangeNothing)
{
    controller.start();
    controller.toggleFromKeyboard();
    ASSERT_TRUE(controller.isExpanded());
    // Without an approval pin this does nothing. The pointer is far away here, so a check of its
    // position alone would have closed the notch.
    controller.releaseApprovalPin();
    EXPECT_TRUE(controller.isExpanded());
    EXPECT_TRUE(controller.pinnedByKeyboard());
}

TEST_F(ControllerTest, StartAndStopAreIdempotent)
{
    controller.start();
    ASSERT_EQ(controller.panels().size(), 1u);
    // Kept as a plain address to see that the second start() does not build the panel again.
    NotchPanel* first = controller.panels().begin()->second.get();
    const auto geometries = controller.geometries();
    controller.start();
    EXPECT_EQ(controller.panels().begin()->second.get(), first);
    EXPECT_EQ(controller.geometries(), geometries);

    arrive();
    ASSERT_TRUE(controller.isExpanded());
    // Stopping an open notch removes the panels and geometries and also resets the open state,
    // which would otherwise refer to a panel that is gone.
    controller.stop();
    EXPECT_TRUE(controller.panels().empty());
    EXPECT_TRUE(controller.geometries().empty());
    EXPECT_FALSE(controller.isExpanded());
    // stop() does not go through collapse(): the pin stays.
    EXPECT_TRUE(controller.pinnedForApproval());
    // A second stop() finds no panels and must leave it at that.
    controller.stop();
    EXPECT_TRUE(controller.panels().empty());

    // Stopping is not final: the next start() lays the panels out again.
    controller.start();
    EXPECT_EQ(controller.panels().size(), 1u);
}

// start() and stop() say so once each; the panels' and the open state's
// listeners hear of every change.
TEST_F(ControllerTest, SignalsItsRunningPanelsAndOpenState)
{
    QSignalSpy running(&controller, &NotchPanelController::runningChanged);
    QSignalSpy panels(&controller, &NotchPanelController::panelsChanged);
    QSignalSpy expanded(&controller, &NotchPanelController::expandedChanged);
    QSignalSpy opened(&controller, &NotchPanelController::opened);
    controller.start();
    controller.start();
    ASSERT_EQ(running.count(), 1);
    // Taken off the spy, so that the count after stop() is again that of a single signal.
    EXPECT_EQ(running.takeFirst().at(0).toBool(), true);
    // At least one, since the layout may report its panels more than once while starting.
    EXPECT_GE(panels.count(), 1);
    arrive();
    EXPECT_EQ(expanded.count(), 1);
    EXPECT_EQ(opened.count(), 1);
    // A tab change of an open notch is no opening.
    controller.setTab(Tab::prs);
    EXPECT_EQ(opened.count(), 1);
    controller.collapse();
    // One signal for the opening and one for the close, while opened() counts the opening only.
    EXPECT_EQ(expanded.count(), 2);
    // Cleared so that the count below belongs to stop() alone.
    panels.clear();
    controller.stop();
    ASSERT_EQ(running.count(), 1);
    EXPECT_EQ(running.takeFirst().at(0).toBool(), false);
    EXPECT_EQ(panels.count(), 1);
}

// Each listener hears of its own part, also when a close resets it.
TEST_F(ControllerTest, SignalsEachPartOfItsState)
{
    controller.start();
    QSignalSpy tab(&controller, &NotchPanelController::tabChanged);
    QSignalSpy detail(&controller, &NotchPanelController::detailSessionChanged);
    QSignalSpy prDetail(&controller, &NotchPanelController::prDetailChanged);
    QSignalSpy composing(&controller, &NotchPanelController::composingChanged);
    QSignalSpy drop(&controller, &NotchPanelController::dropTargetChanged);
    // Takes all five counts at once, in the order tab, session detail, PR detail, composing, drop
    // target. Each comparison thus also shows that the other signals stayed silent.
    const auto counts = [&] {
        return QList<int> {
            int(tab.count()), int(detail.count()), int(prDetail.count()), int(composing.count()), int(drop.count())};
    };
    controller.toggleFromKeyboard();
    // The opening may pick a tab and signal it; only the changes made below are to be counted.
    tab.clear();
    controller.setTab(Tab::ci);
    EXPECT_EQ(counts(), (QList<int> {1, 0, 0, 0, 0}));
    controller.setDetailSessionID(QStringLiteral("s1"));
    controller.setPrDetailID(QStringLiteral("p1"));
    EXPECT_EQ(counts(), (QList<int> {1, 1, 1, 0, 0}));
    // This and the next setter share composingChanged, so the two calls bring its count to 2.
    controller.setComposingAgent(true);
    controller.setConfirmEndOnOpen(true);
    controller.setDropTargeted(true);
    EXPECT_EQ(counts(), (QList<int> {1, 1, 1, 2, 1}));
    // The close resets both composing flags with a single signal, 2 to 3, and the drop target with
    // another, 1 to 2. The tab and the two details do not signal.
    controller.collapse();
    EXPECT_EQ(counts(), (QList<int> {1, 1, 1, 3, 2}));
    EXPECT_FALSE(controller.isComposingAgent());
    EXPECT_FALSE(controller.isDropTargeted());
    // A close that resets nothing says nothing of it.
    controller.toggleFromKeyboard();
    // The flags are already reset and the tab is kept from the last close, so all the counts stay
    // as they were.
    controller.collapse();
    EXPECT_EQ(counts(), (QList<int> {1, 1, 1, 3, 2}));
}

TEST_F(ControllerTest, ForwardsWhatItShowsOnlyWhileStarted)
{
    QSignalSpy activity(&controller, &NotchPanelController::activityChanged);
    QSignalSpy marks(&controller, &NotchPanelController::marksChanged);
    // Shared by both sources and never reset, so a value fed after a restart differs from those
    // fed while stopped.
    int n = 0;
    // Runs one change and tells whether either spy heard of it. Clearing first keeps earlier
    // signals out, and nothing is drained, so only signals sent during the call count.
    const auto forwarded = [&](auto emitIt) {
        activity.clear();
        marks.clear();
        emitIt();
        return activity.count() + marks.count() > 0;
    };
    // Each call feeds a new value.
    const std::function<void()> sources[] = {
        [&] {
            ActivityInputs in;
            in.claudeWorking = ++n;
            models.feed.setActivity(in);
        },
        [&] {
            NotchTabMarks marks;
            marks.prompts = ++n;
            models.feed.setMarks(marks);
        },
    };
    controller.start();
    // A model's signal that changes nothing the notch shows is not heard.
    EXPECT_FALSE(forwarded([&] { Q_EMIT models.nowPlaying.trackChanged(); }));
    // The models' own signals are not the notch's concern: it listens to the feed, which holds the
    // values already worked out from them.
    EXPECT_FALSE(forwarded([&] { Q_EMIT models.nowPlaying.playbackChanged(); }));
    EXPECT_FALSE(forwarded([&] { Q_EMIT models.bridge.approvalsChanged(); }));
    EXPECT_FALSE(forwarded([&] { Q_EMIT models.bridge.questionsChanged(); }));
    EXPECT_FALSE(forwarded([&] { Q_EMIT models.bridge.hookStateChanged(); }));
    EXPECT_FALSE(forwarded([&] { Q_EMIT models.bridge.sessionStateChanged(); }));
    EXPECT_FALSE(forwarded([&] { Q_EMIT models.screenshots.shotsChanged(); }));
    EXPECT_FALSE(forwarded([&] { Q_EMIT models.screenshots.targetChanged(); }));
    EXPECT_FALSE(forwarded([&] { Q_EMIT models.screenshots.watchedFolderChanged(); }));
    EXPECT_FALSE(forwarded([&] { Q_EMIT models.shelf.itemsChanged(); }));
    controller.stop();
    // The feed still changes here, but a stopped controller passes nothing on.
    for (const auto& s : sources)
        EXPECT_FALSE(forwarded(s));
    controller.start();
    for (const auto& s : sources)
        EXPECT_TRUE(forwarded(s));
    // What decides an opening is read when it opens.
    EXPECT_FALSE(forwarded([&] {
        // Changing this state sends no signal, although the controller is running, since no
        // visible part of the notch depends on it.
        NotchOpeningState state;
        state.hasSessions = true;
        models.feed.setOpeningState(state);
    }));
    // Stopping a second time must cut the connections that the restart has made.
    controller.stop();
    for (const auto& s : sources)
        EXPECT_FALSE(forwarded(s));
}

TEST_F(ControllerTest, IsExpandedOnADisplay)
{
    // Without a display given, the question is whether the notch is open at all.
    EXPECT_FALSE(controller.isExpanded(std::nullopt));
    controller.start();
    const auto active = controller.activeDisplay();
    ASSERT_TRUE(active);
    EXPECT_FALSE(controller.isExpanded(*active));
    arrive();
    EXPECT_TRUE(controller.isExpanded(std::nullopt));
    EXPECT_TRUE(controller.isExpanded(*active));
    // An id other than the live display's: the notch is open on one display only, so the answer is
    // no.
    EXPECT_FALSE(controller.isExpanded(*active + 100));
}

TEST_F(ControllerTest, OnEveryDisplayReadsOnlyBooleans)
{
    const QString key = Settings::Keys::notchOnEveryDisplay.key();
    // Nothing is stored yet, so this is the default.
    EXPECT_TRUE(controller.onEveryDisplay());
    defaults.set(key, false);
    EXPECT_FALSE(controller.onEveryDisplay());
    defaults.set(key, true);
    EXPECT_TRUE(controller.onEveryDisplay());
    // A text is not taken for a boolean, even if it reads like one, and the default applies. The
    // same goes for the number 0 below, which must not count as false.
    defaults.set(key, QStringLiteral("NO"));
    EXPECT_TRUE(controller.onEveryDisplay());
    defaults.set(key, 0);
    EXPECT_TRUE(controller.onEveryDisplay());
}

TEST_F(ControllerTest, ShapeRectOfTheOpenNotchHangsFromTheScreenTop)
{
    // Before start() there is no geometry to work from, so the shape is empty.
    EXPECT_EQ(controller.shapeRect(true), QRectF());
    controller.start();
    const auto g = controller.geometry(controller.activeDisplay());
    ASSERT_TRUE(g);
    // The open shape can be asked for while the notch is closed.
    const QRectF open = controller.shapeRect(true);
    EXPECT_DOUBLE_EQ(open.width(), 640);
    EXPECT_DOUBLE_EQ(open.height(), 196); // the Music tab
    // With y growing upwards, top() is the lower edge in QRectF's terms, so top() + height() gives
    // the upper edge of both the shape and the screen.
    EXPECT_DOUBLE_EQ(open.top() + open.height(), g->screenFrame.top() + g->screenFrame.height());
    EXPECT_DOUBLE_EQ(open.center().x(), g->notch.center().x());
    // The height follows the tab at once, 196 for Music and 280 for Agents, without the notch
    // being open.
    controller.setTab(Tab::agents);
    EXPECT_DOUBLE_EQ(controller.shapeRect(true).height(), 280);
}

TEST_F(ControllerTest, KeyboardToggleOpensAndCloses)
{
    controller.toggleFromKeyboard();
    EXPECT_FALSE(controller.isExpanded()); // no panel
    controller.start();
    controller.toggleFromKeyboard();
    EXPECT_TRUE(controller.isExpanded());
    EXPECT_TRUE(controller.pinnedByKeyboard());
    // Set only to see that the closing toggle resets it.
    controller.setComposingAgent(true);
    // The second press closes the way collapse() does: it clears the pin and the composing flag
    // and records where the user left off. stop() does not clear a pin.
    controller.toggleFromKeyboard();
    EXPECT_FALSE(controller.isExpanded());
    EXPECT_FALSE(controller.pinnedByKeyboard());
    EXPECT_FALSE(controller.isComposingAgent());
    ASSERT_TRUE(controller.leftOff());
}
