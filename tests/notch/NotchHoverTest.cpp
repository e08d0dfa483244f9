/*
 * Drives a started NotchPanelController with pointer, click, drag, key and menu events and checks
 * when the notch opens, closes or stays as it is. A move over the notch schedules expandWork(), a
 * move off it schedules collapseWork(), and timers.advance() steps the time until they are due, so
 * a test can look at the pending work before it runs. Pins, editing, file drops and open menus
 * hold these rules back. Screen coordinates grow upwards, so the notch hangs from y = 1080 and its
 * lower edge has the smaller y. The last tests check the choice of the tab on opening as plain
 * functions, without a controller.
 */
#include "notch/NotchPanelController.h"

#include "notch/NotchHover.h"

#include "NotchTestFixture.h"
#include "fakes/FakeScreens.h"

#include "ui/HoverRegistry.h"

#include "QtPrinters.h"

#include <QWindow>

#include <functional>

#include <gtest/gtest.h>

using Tab = NotchPanelController::Tab;
using PE = EventMonitors::PointerEvent;

namespace {

// The fixture starts the controller in its constructor, so each TEST_F begins with a laid-out,
// closed notch.
class NotchHoverTest : public ::testing::Test, public NotchFixture
{
protected:
    NotchHoverTest() { c().start(); }
    NotchPanelController& c() { return *controller; }

    // Leaves the notch open and unpinned with the pointer on it, so the next move away schedules a
    // close. The ASSERT ends only this helper: after a failure here the calling test still runs
    // on.
    void openByHover()
    {
        move(onNotch());
        timers.advance(0.12);
        ASSERT_TRUE(c().isExpanded());
    }
};

} // namespace

TEST_F(NotchHoverTest, RestingOnTheClosedNotchOpensAfterTheDelay)
{
    move(onNotch());
    EXPECT_TRUE(c().expandWork());
    // One hundredth short of the 0.12 s delay: the work is still pending.
    timers.advance(0.11);
    EXPECT_FALSE(c().isExpanded());
    // Moving on inside the zone does not postpone the opening.
    move(onNotch() + QPointF(20, 0));
    // 0.11 + 0.01 reaches 0.12 s counted from the first move. Had the second move restarted the
    // delay, 0.11 s would still be left here.
    timers.advance(0.01);
    EXPECT_TRUE(c().isExpanded());
    EXPECT_FALSE(c().expandWork());
}

TEST_F(NotchHoverTest, LeavingBeforeTheDelayCancelsTheOpening)
{
    move(onNotch());
    timers.advance(0.06);
    move(farAway());
    // Leaving drops the pending work itself, and the full second after it shows that nothing fires
    // late.
    EXPECT_FALSE(c().expandWork());
    timers.advance(1);
    EXPECT_FALSE(c().isExpanded());
}

TEST_F(NotchHoverTest, OnlyAMoveOpens)
{
    // A press, a release and a drag without a move before them must not schedule an opening. Each
    // round ends closed with nothing pending, so the next type starts from the same state.
    for (PE type : {PE::leftMouseDown, PE::leftMouseUp, PE::leftMouseDragged}) {
        send(type, onNotch());
        timers.advance(1);
        EXPECT_FALSE(c().isExpanded()) << int(type);
        EXPECT_FALSE(c().expandWork());
    }
}

TEST_F(NotchHoverTest, ClosedZoneEdges)
{
    // The closed shape is 197 × 32 around x = 960; the zone adds 2 pt, and 4 more on top.
    const struct
    {
        // The edges are half-open: the smaller x and y belong to the zone, the larger ones do not.
        // On the left 861.5 - 2 = 859.5 is inside, while on the right 1058.5 + 2 = 1060.5 is
        // already outside. Vertically the zone runs from 1046, inside, to 1086, outside.
        QPointF p;
        bool inside;
    } cases[] = {
        {{861.5 - 2, 1060}, true},
        {{861.5 - 2.1, 1060}, false},
        {{1058.5 + 1.9, 1060}, true},
        {{1058.5 + 2, 1060}, false},
        {{960, 1048 - 2}, true},
        {{960, 1048 - 2.1}, false},
        {{960, 1080 + 5.9}, true},
        {{960, 1080 + 6}, false},
    };
    for (const auto& c0 : cases) {
        move(c0.p);
        // Pending work serves as the probe for the zone. No time passes in this loop, so the notch
        // stays closed for all the cases.
        EXPECT_EQ(bool(c().expandWork()), c0.inside) << c0.p.x() << "," << c0.p.y();
        // Leaving cancels what an inside case has scheduled, so that the next case starts with
        // nothing pending.
        move(farAway());
    }
}

TEST_F(NotchHoverTest, DraggingFilesOpensAtOnceOnTheShelfInTheWideZone)
{
    monitors.setDragHasFiles(true);
    // 30 pt left of the closed shape: outside the plain zone, inside the wide one.
    send(PE::leftMouseDragged, QPointF(861.5 - 30, 1040));
    // No time has been advanced since the drag: files open the notch without the hover delay.
    EXPECT_TRUE(c().isExpanded());
    EXPECT_EQ(c().tab(), Tab::shelf);
}

TEST_F(NotchHoverTest, DraggingWithoutFilesDoesNotOpen)
{
    monitors.setDragHasFiles(false);
    // The point is on the notch itself, so only the missing files keep it closed, and the second
    // that follows rules out a delayed opening as well.
    send(PE::leftMouseDragged, onNotch());
    timers.advance(1);
    EXPECT_FALSE(c().isExpanded());
}

TEST_F(NotchHoverTest, LeavingTheOpenNotchClosesAfterADelayAndComingBackKeepsItOpen)
{
    openByHover();
    move(farAway());
    // The close is only scheduled here; the notch is still open until the delay is over.
    ASSERT_TRUE(c().collapseWork());
    timers.advance(0.2);
    move(farAway() + QPointF(5, 0)); // not rescheduled
    // 0.2 + 0.04 = 0.24 s since leaving, just short of the 0.25 s after which the notch closes.
    timers.advance(0.04);
    EXPECT_TRUE(c().isExpanded());
    // Coming back cancels the pending close, and a later leave starts a new, full delay.
    move(onNotch());
    EXPECT_FALSE(c().collapseWork());
    timers.advance(1);
    EXPECT_TRUE(c().isExpanded());
    move(farAway());
    timers.advance(0.25);
    EXPECT_FALSE(c().isExpanded());
}

TEST_F(NotchHoverTest, DraggingFilesAwayClosesFaster)
{
    openByHover();
    monitors.setDragHasFiles(true);
    send(PE::leftMouseDragged, farAway());
    // With files in the drag 0.05 s is enough, where a plain leave takes 0.25 s.
    timers.advance(0.05);
    EXPECT_FALSE(c().isExpanded());
}

TEST_F(NotchHoverTest, OpenZoneIsTheOpenShapeGrownBy14)
{
    openByHover();
    // The Music tab: 640 × 196 around x = 960, hanging from y = 1080.
    const struct
    {
        // The open shape spans x from 960 - 320 = 640 to 1280 and y from 1080 - 196 = 884. Grown
        // by 14 it starts at x = 626, still inside, and ends at x = 1294, already outside; the
        // lowest y inside is 870.
        QPointF p;
        bool inside;
    } cases[] = {{{640 - 14, 1000}, true}, {{640 - 14.1, 1000}, false}, {{1280 + 13.9, 1000}, true},
        {{1280 + 14, 1000}, false}, {{960, 884 - 14}, true}, {{960, 884 - 14.1}, false}};
    for (const auto& c0 : cases) {
        move(c0.p);
        // While the notch is open, a point outside the zone shows as a scheduled close, hence the
        // negation.
        EXPECT_EQ(!c().collapseWork(), c0.inside) << c0.p.x() << "," << c0.p.y();
        // Back onto the notch to cancel that close before the next case.
        move(onNotch());
    }
}

TEST_F(NotchHoverTest, AClickElsewhereClosesAtOnceUnlessItIsInOurOwnWindow)
{
    c().toggleFromKeyboard(); // pinned
    // The last argument says whether the click landed in one of our own windows. Such a click
    // leaves the notch open even though it is far from the shape.
    send(PE::leftMouseDown, farAway(), true);
    EXPECT_TRUE(c().isExpanded());
    // A click elsewhere closes without a delay, and the keyboard pin does not hold it off.
    send(PE::leftMouseDown, farAway(), false);
    EXPECT_FALSE(c().isExpanded());
}

TEST_F(NotchHoverTest, AClickInsideTheOpenNotchChangesNothing)
{
    openByHover();
    // The close is made pending first, so that the test can see whether the click touches it.
    move(farAway());
    ASSERT_TRUE(c().collapseWork());
    send(PE::leftMouseDown, onNotch());
    // The click stops at the visit: the pending close is not cancelled by it.
    EXPECT_TRUE(c().isExpanded());
    EXPECT_TRUE(c().pointerVisited());
    EXPECT_TRUE(c().collapseWork());
}

TEST_F(NotchHoverTest, PinnedNotchWaitsForAVisitBeforeHoverClosesIt)
{
    c().toggleFromKeyboard();
    ASSERT_TRUE(c().pinnedByKeyboard());
    // The pointer has not been on the notch since it was pinned, so being outside schedules no
    // close, however long it lasts.
    move(farAway());
    timers.advance(2);
    EXPECT_TRUE(c().isExpanded());
    EXPECT_FALSE(c().collapseWork());
    // This visit hands the notch over to the hover rules: from here on a leave closes it after the
    // usual delay, though it was opened by the keyboard.
    move(onNotch());
    EXPECT_TRUE(c().pointerVisited());
    move(farAway());
    timers.advance(0.25);
    EXPECT_FALSE(c().isExpanded());
    // Closing clears the pins, not the visit.
    EXPECT_FALSE(c().pinnedByKeyboard());
    EXPECT_TRUE(c().pointerVisited());
}

TEST_F(NotchHoverTest, TypingOrFilesOverThePanelKeepItOpen)
{
    openByHover();
    // While the user is typing, a leave schedules no close at all, so text is not lost to a stray
    // pointer.
    c().setEditing(true);
    move(farAway());
    timers.advance(1);
    EXPECT_TRUE(c().isExpanded());
    c().setEditing(false);
    move(farAway());
    ASSERT_TRUE(c().collapseWork());
    // Files dragged over the panel cancel the pending close.
    c().setDropTargeted(true);
    EXPECT_FALSE(c().collapseWork());
    // As long as the drop target is set, further moves outside do not schedule the close again.
    move(farAway());
    timers.advance(1);
    EXPECT_TRUE(c().isExpanded());
    // A direct collapse() ignores both holds and resets them, so neither carries over into the
    // next opening.
    c().collapse();
    EXPECT_FALSE(c().isDropTargeted());
    EXPECT_FALSE(c().isEditing());
}

TEST_F(NotchHoverTest, AMenuPausesTheHoverRules)
{
    openByHover();
    monitors.sendMenuTracking(true);
    EXPECT_TRUE(c().menuOpen());
    // With the menu open, leaving has no effect, since the pointer may well be in the menu.
    move(farAway());
    timers.advance(1);
    EXPECT_TRUE(c().isExpanded());
    // The menu closes with the pointer outside: the close starts at once.
    monitors.sendMenuTracking(false);
    EXPECT_FALSE(c().menuOpen());
    EXPECT_TRUE(c().collapseWork());
    timers.advance(0.25);
    EXPECT_FALSE(c().isExpanded());
}

TEST_F(NotchHoverTest, MenusWhileClosedChangeNothing)
{
    // Menu tracking that begins while the notch is closed is not recorded, so hovering still opens
    // it.
    monitors.sendMenuTracking(true);
    EXPECT_FALSE(c().menuOpen());
    move(onNotch());
    EXPECT_TRUE(c().expandWork());
}

TEST_F(NotchHoverTest, CollapseDuringAMenuKeepsItPausedUntilTheMenuEnds)
{
    openByHover();
    monitors.sendMenuTracking(true);
    // Collapsing does not reset the menu state; only the end of the tracking does. Until then a
    // move onto the closed notch schedules nothing.
    c().collapse();
    EXPECT_TRUE(c().menuOpen());
    move(onNotch());
    EXPECT_FALSE(c().expandWork());
    monitors.sendMenuTracking(false);
    EXPECT_FALSE(c().menuOpen());
    // Re-evaluated at once: the pointer rests on the notch.
    EXPECT_TRUE(c().expandWork());
}

TEST_F(NotchHoverTest, EscClosesOnlyWhenTheKeyWentToTheLivePanel)
{
    openByHover();
    // Never shown; it serves only as a window that is not the panel's.
    QWindow other;
    // sendKey() returns whether the key was consumed. It is only when three things hold: the key
    // is Esc, it went to the live panel's window, and the notch is open. The calls below break one
    // condition at a time.
    EXPECT_FALSE(monitors.sendKey(Qt::Key_Escape, &other));
    EXPECT_TRUE(c().isExpanded());
    EXPECT_FALSE(monitors.sendKey(Qt::Key_A, c().panel()->windowHandle()));
    EXPECT_TRUE(c().isExpanded());
    EXPECT_TRUE(monitors.sendKey(Qt::Key_Escape, c().panel()->windowHandle()));
    EXPECT_FALSE(c().isExpanded());
    // Closed: Esc passes on.
    EXPECT_FALSE(monitors.sendKey(Qt::Key_Escape, c().panel()->windowHandle()));
}

TEST_F(NotchHoverTest, HoverRegistryGetsThePointerInPanelCoordinatesWhileOpen)
{
    move(onNotch());
    ASSERT_TRUE(c().panel());
    // The registry of the panel's window: its views' frames are in the panel's coordinates.
    const HoverRegistry& registry = HoverRegistry::of(c().panel());
    // The pointer is already on the notch, but a closed notch reports none to its views.
    EXPECT_FALSE(registry.pointer());
    timers.advance(0.12);
    move(QPointF(700, 1000));
    // The panel is 688 × 304 at x = 616, its top at the display's top (1080).
    ASSERT_TRUE(registry.pointer());
    // x is 700 - 616 = 84. y is flipped, because it grows downwards in the panel: 1080 - 1000 =
    // 80.
    EXPECT_EQ(*registry.pointer(), QPointF(84, 80));
    c().collapse();
    // Closing clears the pointer, so no view keeps a hover state from the last opening.
    EXPECT_FALSE(registry.pointer());
}

TEST_F(NotchHoverTest, ClosedPanelsLetClicksThroughAndTheLiveOpenOneTakesThem)
{
    NotchPanel* live = c().panel();
    ASSERT_TRUE(live);
    // The panel is larger than the closed shape, so its own flag and the window's flag must both
    // let input through, or the area around the notch would swallow clicks.
    EXPECT_TRUE(live->ignoresMouseEvents());
    EXPECT_TRUE(live->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
    openByHover();
    EXPECT_FALSE(live->ignoresMouseEvents());
    EXPECT_FALSE(live->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
    c().collapse();
    EXPECT_TRUE(live->ignoresMouseEvents());
}

TEST_F(NotchHoverTest, MonitorsWatchClosely)
{
    ASSERT_EQ(monitors.zones().size(), 1);
    // The zone is the whole panel frame, 688 × 304 centred on x = 960, and not just the closed
    // shape.
    EXPECT_EQ(monitors.zones().first(), QRectF(616, 1080 - 304, 688, 304));
    EXPECT_FALSE(monitors.open());
    openByHover();
    EXPECT_TRUE(monitors.open());
    c().collapse();
    EXPECT_FALSE(monitors.open());
    c().stop();
    EXPECT_FALSE(monitors.isRunning());
}

// The notch may go with an opening, a closing or a screenshot's hold still
// due: none of them runs on what is gone (the sanitizers stop a run that does).
TEST(NotchHoverLifetime, WorkDueWhenTheNotchGoesNeverRuns)
{
    // Each case gives a way to get work pending and a way to read it from the controller.
    const struct
    {
        const char* due;
        std::function<void(NotchFixture&)> schedule;
        std::function<const Dispatch::WorkItemPtr&(NotchPanelController&)> work;
    } cases[] = {
        {"opening", [](NotchFixture& f) { f.move(NotchFixture::onNotch()); },
            [](NotchPanelController& c) -> const Dispatch::WorkItemPtr& { return c.expandWork(); }},
        {"closing",
            [](NotchFixture& f) {
                f.move(NotchFixture::onNotch());
                f.timers.advance(NotchHover::kOpenDelay);
                f.move(NotchFixture::farAway());
            },
            [](NotchPanelController& c) -> const Dispatch::WorkItemPtr& { return c.collapseWork(); }},
        {"screenshot hold", [](NotchFixture& f) { ASSERT_TRUE(f.controller->offerScreenshot()); },
            [](NotchPanelController& c) -> const Dispatch::WorkItemPtr& { return c.screenshotWork(); }},
    };
    for (const auto& kase : cases) {
        SCOPED_TRACE(kase.due);
        // A fresh fixture for each case, started by hand, as the constructor of NotchHoverTest is
        // not involved here.
        NotchFixture f;
        f.controller->start();
        kase.schedule(f);
        // Copied on purpose: the accessor returns a reference into the controller, which would
        // dangle after the reset below.
        const Dispatch::WorkItemPtr item = kase.work(*f.controller);
        ASSERT_TRUE(item);
        f.controller.reset();
        EXPECT_TRUE(item->isCancelled());
        // The timers outlive the controller, so this runs past every pending delay with the
        // controller gone.
        f.timers.advance(10);
    }
}

TEST_F(NotchHoverTest, ReopeningWithNothingNewKeepsTheTab)
{
    openByHover();
    // A tab the opening rules would not pick with nothing to show, so finding it again proves that
    // it was kept.
    c().setTab(Tab::ci);
    c().collapse();
    ASSERT_TRUE(c().leftOff());
    // The time of the close is stored to tell later what is new since then.
    EXPECT_EQ(c().leftOff()->at, timers.clock.now());
    move(farAway());
    openByHover();
    EXPECT_EQ(c().tab(), Tab::ci);
}

TEST_F(NotchHoverTest, TheFirstOpeningPicksTheTabByTheRules)
{
    // Without an earlier close there is nothing to return to, so the tab set here gives way to the
    // rules.
    c().setTab(Tab::ci);
    openByHover();
    EXPECT_EQ(c().tab(), Tab::nowPlaying); // nothing anywhere: Music
}

TEST_F(NotchHoverTest, TheLivePanelFollowsThePointerWhileClosed)
{
    screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080), FakeScreens::display(2, 1920, 0, 1280, 1024)});
    TestSupport::drainEvents();
    ASSERT_EQ(c().panels().size(), 2u);
    EXPECT_EQ(c().activeDisplay(), 1u);
    // While the notch is closed, the live display changes with the move itself, without any delay.
    move(QPointF(2500, 500));
    EXPECT_EQ(c().activeDisplay(), 2u);
    // The second display's notch: centred at 1920 + 640, its top at 1024.
    move(QPointF(2560, 1015));
    timers.advance(0.12);
    EXPECT_TRUE(c().isExpanded());
    EXPECT_TRUE(c().isExpanded(2));
    EXPECT_FALSE(c().isExpanded(1));
    // While open the live display stays.
    move(QPointF(100, 500));
    EXPECT_EQ(c().activeDisplay(), 2u);
}

TEST_F(NotchHoverTest, TheShortcutOpensOnTheDisplayUnderThePointer)
{
    screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080), FakeScreens::display(2, 1920, 0, 1280, 1024)});
    TestSupport::drainEvents();
    // Only the pointer's position is set and no move is sent: the shortcut has to look the
    // position up itself.
    screens.setPointer(QPointF(2000, 10));
    c().toggleFromKeyboard();
    EXPECT_EQ(c().activeDisplay(), 2u);
    EXPECT_TRUE(c().isExpanded(2));
    EXPECT_TRUE(c().pinnedByKeyboard());
    c().toggleFromKeyboard();
    EXPECT_FALSE(c().isExpanded());
}

namespace {

// Builds a state inside a table row: the callback sets the fields that matter, the others keep
// their defaults.
NotchPanelController::OpeningState state(const std::function<void(NotchPanelController::OpeningState&)>& set)
{
    NotchPanelController::OpeningState s;
    set(s);
    return s;
}

} // namespace

TEST(NotchTabRules, ChoosingTheTabOnOpening)
{
    using S = NotchPanelController::OpeningState;
    GitHubEvent push;
    push.kind = GitHubEvent::Kind::pushFailed;
    GitHubEvent review;
    review.kind = GitHubEvent::Kind::approved;
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const struct
    {
        // The rows go from the strongest rule to the weakest. Many also set a field of a weaker
        // rule, to prove which one wins: a waiting session beats a failed push, and a track beats
        // idle sessions.
        const char* what;
        S state;
        Tab tab;
    } cases[] = {
        {"nothing", S(), Tab::nowPlaying},
        {"a session needs the user", state([&](S& s) {
             s.needsAttention = {QStringLiteral("a")};
             s.latest = push;
         }),
            Tab::agents},
        {"a finished turn", state([&](S& s) {
             s.lastCompletion = t;
             s.latest = push;
         }),
            Tab::agents},
        {"the latest event is a push", state([&](S& s) {
             // The unseen review alone would lead to the PRs tab; the latest event goes first.
             s.latest = push;
             s.unseen = {review};
         }),
            Tab::ci},
        {"the latest event is a review", state([&](S& s) { s.latest = review; }), Tab::prs},
        {"else the newest unseen", state([&](S& s) {
             // The list has the newest event first, so the push decides and not the review.
             s.unseen = {push, review};
         }),
            Tab::ci},
        {"agents working, no music", state([&](S& s) {
             // There is a track but it is not playing, so the working agents win. In the next row
             // it plays and Music wins.
             s.working = true;
             s.hasContent = true;
         }),
            Tab::agents},
        {"agents working over music", state([&](S& s) {
             s.working = true;
             s.isPlaying = true;
             s.hasContent = true;
         }),
            Tab::nowPlaying},
        {"a track", state([&](S& s) {
             s.hasContent = true;
             s.hasSessions = true;
         }),
            Tab::nowPlaying},
        {"idle sessions", state([&](S& s) {
             s.hasSessions = true;
             s.shelfHasItems = true;
         }),
            Tab::agents},
        {"files on the shelf", state([&](S& s) { s.shelfHasItems = true; }), Tab::shelf},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotchTabs::choose(c.state), c.tab) << c.what;
}

TEST(NotchTabRules, SomethingNewSinceTheLastClose)
{
    using S = NotchPanelController::OpeningState;
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    // The notch was closed at this time, while session a was waiting.
    const NotchPanelController::LeftOff leftOff {at, {QStringLiteral("a")}};
    const auto eventAt = [](const QDateTime& date) {
        GitHubEvent e;
        e.date = date;
        return e;
    };
    const struct
    {
        // New means strictly later than the close: a turn that finished at the same instant is
        // old, one a millisecond later is new. Waiting sessions are compared by their ids instead,
        // so only b counts in the row with a and b.
        const char* what;
        S state;
        bool isNew;
    } cases[] = {
        {"nothing", S(), false},
        {"the same session still waits", state([&](S& s) { s.needsAttention = {QStringLiteral("a")}; }), false},
        {"another session waits", state([&](S& s) {
             s.needsAttention = {QStringLiteral("a"), QStringLiteral("b")};
         }),
            true},
        {"a turn finished at the close", state([&](S& s) { s.lastCompletion = at; }), false},
        {"a turn finished later", state([&](S& s) { s.lastCompletion = at.addMSecs(1); }), true},
        {"the latest event at the close", state([&](S& s) { s.latest = eventAt(at); }), false},
        {"a later latest event", state([&](S& s) { s.latest = eventAt(at.addSecs(5)); }), true},
        {"an older unseen event", state([&](S& s) { s.unseen = {eventAt(at.addSecs(-5))}; }), false},
        {"a newer unseen event", state([&](S& s) {
             // The newer event stands second here, so looking at the first one alone would miss
             // it.
             s.unseen = {eventAt(at.addSecs(-5)), eventAt(at.addSecs(1))};
         }),
            true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotchTabs::somethingNew(leftOff, c.state), c.isNew) << c.what;
}
