/*
 * Checks the conversion between y-up coordinates, counted from the primary screen's bottom, and
 * Qt's y-down ones, which the method names call native; then the monitors that report the pointer,
 * keys and menus. Screen layouts come from a fake or from Qt's offscreen platform, where a layout
 * of two screens needs a child process. The monitor tests build the monitors on a fake, attach a
 * signal spy or a handler where one is needed and call start(). Polled and signalled results are
 * then waited for while the event loop runs.
 */
#include "platform/linux/DesktopEventMonitors.h"
#include "platform/linux/QtScreens.h"

#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeScreens.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

TEST(Screens, ConversionToAndFromQtCoordinates)
{
    FakeScreens screens;
    screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080), FakeScreens::display(2, 1920, 200, 1280, 1024)});
    // The primary's top-left is Qt's origin; y flips around its height.
    EXPECT_EQ(screens.toNative(QPointF(0, 1080)), QPointF(0, 0));
    EXPECT_EQ(screens.fromNative(QPointF(100, 0)), QPointF(100, 1080));
    // A rectangle is placed by its bottom edge in y-up coordinates and by its top edge in Qt's, so
    // its height comes off as well: 1080 - 776 - 304 = 0.
    EXPECT_EQ(screens.toNative(QRectF(616, 776, 688, 304)), QRectF(616, 0, 688, 304));
    // The second screen's top is at 200 + 1024 = 1224, which is 144 above the primary's 1080,
    // hence the negative y on Qt's side.
    EXPECT_EQ(screens.fromNative(QRectF(1920, -144, 1280, 1024)), QRectF(1920, 200, 1280, 1024));
    const QRectF r(10, 20, 30, 40);
    // The same formula serves both ways: y goes 1080 - 20 - 40 = 1020, then 1080 - 1020 - 40 = 20.
    EXPECT_EQ(screens.fromNative(screens.toNative(r)), r);
}

// Runs in a child process with several offscreen screens (the parent test below).
TEST(QtScreensChild, SeveralScreensInGeometryCoordinates)
{
    // An ordinary run of the whole test program reaches this test too, without the two configured
    // screens, so it is skipped unless the parent test set the variable.
    if (qEnvironmentVariableIsEmpty("QUORBEL_SCREENS_CHILD"))
        GTEST_SKIP() << "runs inside ScreensOfTheOffscreenPlatform";
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    QtScreens screens;
    const QList<ScreenInfo> list = screens.screens();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].name, QStringLiteral("left"));
    EXPECT_EQ(list[0].frame, QRectF(0, 0, 1920, 1080));
    // Qt's (1920, 100) top-left is 1080 - 100 - 1024 = -44 at the bottom in y-up coordinates.
    EXPECT_EQ(list[1].frame, QRectF(1920, -44, 1280, 1024));
    EXPECT_EQ(list[0].number, 1u);
    EXPECT_EQ(list[1].number, 2u);
    EXPECT_EQ(screens.screens()[1].number, 2u); // numbers are kept
    EXPECT_EQ(list[0].visibleFrame, list[0].frame);
    EXPECT_EQ(screens.statusBarThickness(), 32);
    EXPECT_EQ(screens.mainScreen()->name, QStringLiteral("left"));
    EXPECT_TRUE(screens.hasCompositor()); // not X11: windows composite
}

TEST(QtScreens, ScreensOfTheOffscreenPlatform)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    TestSupport::writeFile(config, R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "dpr": 1},
        {"name": "right", "x": 1920, "y": 100, "width": 1280, "height": 1024, "logicalDpi": 96, "dpr": 1}]})");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORBEL_SCREENS_CHILD"), QStringLiteral("1"));
    // Qt picks its platform when the application object is built, so this process can't change its
    // own screens any more; the setting goes into the child's environment only.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    child.setProcessEnvironment(env);
    // With both channels merged, readAll() below also returns what the child wrote to its error
    // output, for the failure messages.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The test program starts itself again, with a filter that leaves only the child's test.
    child.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=QtScreensChild.*"), QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // Exit code 0 is not enough: a skipped test gives it too, but is not counted as passed.
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}

TEST(QtScreens, OneOffscreenScreen)
{
    QtScreens screens;
    ASSERT_FALSE(screens.screens().isEmpty());
    const ScreenInfo first = screens.screens().first();
    const QRect native = QGuiApplication::primaryScreen()->geometry();
    // The primary's bottom-left corner is the origin of y-up coordinates, so its frame starts at
    // (0, 0) whatever its size.
    EXPECT_EQ(first.frame, QRectF(0, 0, native.width(), native.height()));
    EXPECT_TRUE(first.number);
}

TEST(MonitorsWithoutXInput, SlowFarAwayFastNearANotchOrWhileOpen)
{
    FakeScreens screens;
    screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080)});
    DesktopEventMonitors monitors(screens);
    // An interval of 0 means that no polling goes on, both before start() and after stop().
    EXPECT_EQ(monitors.currentInterval(), 0);
    monitors.start();
    EXPECT_EQ(monitors.currentInterval(), DesktopEventMonitors::kSlowIntervalMs);
    // A pointer resting far away is read rarely.
    EXPECT_TRUE(
        TestSupport::waitUntil([&] { return monitors.currentInterval() == DesktopEventMonitors::kRestIntervalMs; }));
    monitors.setAttention({QRectF(616, 776, 688, 304)}, true);
    // Nothing is waited for here: setAttention() itself has to change the pace, since the next
    // read at the resting pace could be a while away.
    EXPECT_EQ(monitors.currentInterval(), DesktopEventMonitors::kFastIntervalMs);
    monitors.setAttention({QRectF(616, 776, 688, 304)}, false);
    // A move far away brings the ordinary pace back.
    QCursor::setPos(QCursor::pos() + QPoint(3, 0));
    EXPECT_TRUE(
        TestSupport::waitUntil([&] { return monitors.currentInterval() == DesktopEventMonitors::kSlowIntervalMs; }));
    monitors.stop();
    EXPECT_EQ(monitors.currentInterval(), 0);
    EXPECT_FALSE(monitors.dragHasFiles()); // no X11 here: no drag
}

TEST(MonitorsWithoutXInput, ReportsPointerMovesAsEvents)
{
    FakeScreens screens;
    screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080)});
    DesktopEventMonitors monitors(screens);
    QSignalSpy spy(&monitors, &EventMonitors::pointerEvent);
    // The pointer is placed before start(), so that the first report already has a known position.
    QCursor::setPos(200, 300);
    monitors.start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return spy.count() >= 1; }));
    EXPECT_EQ(spy.last().at(0).value<EventMonitors::PointerEvent>(), EventMonitors::PointerEvent::mouseMoved);
    // The location is in y-up coordinates: Qt's y of 300 becomes 1080 - 300 = 780.
    EXPECT_EQ(monitors.location(), QPointF(200, 1080 - 300));
    // A pointer at rest sends nothing more: the poll slows down only after
    // many reads that saw it still.
    const int before = spy.count();
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return monitors.currentInterval() == DesktopEventMonitors::kRestIntervalMs; }));
    EXPECT_EQ(spy.count(), before);
    QCursor::setPos(210, 300);
    // More than one event may report the same move, so the count only has to grow.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return spy.count() > before; }));
    EXPECT_EQ(monitors.location(), QPointF(210, 780));
}

TEST(MonitorsWithoutXInput, KeysReachTheHandlerOncePerPress)
{
    FakeScreens screens;
    DesktopEventMonitors monitors(screens);
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    // show() creates the native window; until then windowHandle() is null, and there would be
    // nothing to send keys to. The attribute set above keeps it off the screen.
    window.show();
    QList<int> keys;
    // Returns true for Escape and false for other keys, so the two presses below cover both
    // answers.
    monitors.keyHandler = [&](int key, QWindow* target) {
        EXPECT_EQ(target, window.windowHandle());
        keys << key;
        return key == Qt::Key_Escape;
    };
    monitors.start();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(window.windowHandle(), &esc);
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // The handler answers false for this key, so the press goes on from the window to its widget.
    // The list compared below must still hold it only once.
    QCoreApplication::sendEvent(window.windowHandle(), &a);
    EXPECT_EQ(keys, (QList<int> {Qt::Key_Escape, Qt::Key_A}));
    monitors.stop();
    // sendEvent() does not take the event over, so the one on the stack can be sent again. After
    // stop() the handler must not hear of it.
    QCoreApplication::sendEvent(window.windowHandle(), &esc);
    EXPECT_EQ(keys.size(), 2);
}

TEST(MonitorsWithoutXInput, MenusOpeningAndClosing)
{
    FakeScreens screens;
    DesktopEventMonitors monitors(screens);
    QSignalSpy spy(&monitors, &EventMonitors::menuTracking);
    monitors.start();
    QMenu menu;
    // The entry matters: a menu without any has no size and is not counted as open.
    menu.addAction(QStringLiteral("One"));
    menu.setAttribute(Qt::WA_DontShowOnScreen);
    // popup() returns at once, unlike exec(), which would block here until the menu closed.
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return spy.count() == 1; }));
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    menu.hide();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return spy.count() == 2; }));
    EXPECT_FALSE(spy.at(1).at(0).toBool());
}

// However a menu or other pop-up goes, the hover rules hear that none is shown
// any more, once every one has gone.
TEST(MonitorsWithoutXInput, MenusCountWhileShownHoweverTheyEnd)
{
    // One way for pop-ups to come and go. Whatever is left in `keep` is deleted after the case, so
    // a widget that is deleted earlier must not stay in it.
    struct Case
    {
        const char* what;
        // Opens pop-ups (owned by `keep`), then ends them; menuTracking must say
        // true once, then false once.
        std::function<void(QList<QWidget*>& keep)> open;
        std::function<void(QList<QWidget*>& keep)> end;
    };
    // Shows the widget in the way its type needs and returns it, so that a case can store it in
    // `keep` in the same expression.
    const auto popUp = [](QWidget* w) {
        if (auto* menu = qobject_cast<QMenu*>(w))
            menu->popup(QPoint(10, 10));
        else
            w->show();
        return w;
    };
    const auto menuWith = [](int entries) {
        // The menu has no parent, so whoever calls this has to see to its deletion.
        auto* menu = new QMenu;
        for (int i = 0; i < entries; ++i)
            menu->addAction(QStringLiteral("Entry %1").arg(i));
        return menu;
    };
    // The lambdas capture the two helpers above by reference, which holds because the helpers
    // outlive this list.
    const QList<Case> cases {
        {"hidden", [&](QList<QWidget*>& keep) { keep << popUp(menuWith(1)); },
            [](QList<QWidget*>& keep) { keep.first()->hide(); }},
        {"deleted while shown", [&](QList<QWidget*>& keep) { keep << popUp(menuWith(1)); },
            [](QList<QWidget*>& keep) { delete keep.takeFirst(); }},
        {"closed, deleting itself",
            [&](QList<QWidget*>&) {
                // Left out of `keep` on purpose: closing deletes it, and qDeleteAll() would then
                // delete it a second time.
                QMenu* menu = menuWith(1);
                menu->setAttribute(Qt::WA_DeleteOnClose);
                popUp(menu);
            },
            [](QList<QWidget*>&) {
                // No pointer to the menu was stored, so it is looked up among the top-level
                // widgets. The call returns a list of its own, which closing a menu does not
                // change.
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible())
                        menu->close();
            }},
        {"a pop-up that is no menu", [&](QList<QWidget*>& keep) { keep << popUp(new QWidget(nullptr, Qt::Popup)); },
            [](QList<QWidget*>& keep) { keep.first()->hide(); }},
        {"shown twice, hidden once",
            [&](QList<QWidget*>& keep) {
                // Shown, hidden and shown again before the event loop runs: the hide in between
                // must not be reported, as only one signal, saying true, may come from opening.
                keep << popUp(menuWith(1));
                keep.first()->hide();
                popUp(keep.first());
            },
            [](QList<QWidget*>& keep) { keep.first()->hide(); }},
        {"two, overlapping", [&](QList<QWidget*>& keep) { keep << popUp(menuWith(1)) << popUp(menuWith(1)); },
            [](QList<QWidget*>& keep) {
                // One menu ends by hiding and the other by deletion, and only when both are gone
                // may false be reported. takeLast() also removes the deleted one from `keep`,
                // leaving the hidden one for qDeleteAll().
                keep.first()->hide();
                delete keep.takeLast();
            }},
    };
    for (const Case& c : cases) {
        FakeScreens screens;
        // Each case gets new monitors and a new spy, so signals from one case can't be counted in
        // the next.
        DesktopEventMonitors monitors(screens);
        QSignalSpy spy(&monitors, &EventMonitors::menuTracking);
        monitors.start();
        QList<QWidget*> keep;
        c.open(keep);
        // EXPECT rather than ASSERT, so that one failing case does not keep the others from
        // running.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return spy.count() == 1; }, 2000)) << c.what;
        c.end(keep);
        EXPECT_TRUE(TestSupport::waitUntil([&] { return spy.count() == 2; }, 2000)) << c.what;
        // A count of 2 may have been seen just before a surplus third signal, so pending events
        // are handled before it is checked again.
        TestSupport::drainEvents();
        EXPECT_EQ(spy.count(), 2) << c.what;
        // The checks above let the test go on after a failure, and reading a signal that never
        // came would be out of range.
        if (spy.count() == 2) {
            EXPECT_TRUE(spy.at(0).at(0).toBool()) << c.what;
            EXPECT_FALSE(spy.at(1).at(0).toBool()) << c.what;
        }
        qDeleteAll(keep);
    }

    // A menu without entries has no size: Qt marks it shown, but it never
    // reaches the screen, and no key can close it. It pauses nothing.
    FakeScreens screens;
    DesktopEventMonitors monitors(screens);
    QSignalSpy spy(&monitors, &EventMonitors::menuTracking);
    monitors.start();
    std::unique_ptr<QMenu> empty(menuWith(0));
    empty->popup(QPoint(10, 10));
    ASSERT_TRUE(empty->isVisible());
    QMenu other;
    other.addAction(QStringLiteral("One"));
    other.popup(QPoint(10, 10));
    // This signal alone does not tell which menu caused it. The next one does: with the empty menu
    // still visible, it could not come if that menu counted.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return spy.count() == 1; }, 2000));
    other.hide();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return spy.count() == 2; }, 2000)) << "the empty menu counts as shown";
    EXPECT_TRUE(empty->isVisible());
}

TEST(MonitorsWithoutXInput, UnderXWaylandLeavingOurWindowMeansBeingOutside)
{
    FakeScreens screens;
    screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080)});
    // Set before the monitors are built on these screens; further down the same setting is changed
    // on the monitors themselves.
    screens.setPointerOnlyOverOwnWindows(true);
    DesktopEventMonitors monitors(screens);
    QWidget window;
    // Covers x from 600 to 1300 and Qt's y from 0 to 300, so (900, 100) is over the window and
    // (100, 500) is outside it.
    window.setGeometry(600, 0, 700, 300);
    window.show();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    QSignalSpy spy(&monitors, &EventMonitors::pointerEvent);
    QCursor::setPos(900, 100);
    monitors.start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return monitors.location() == QPointF(900, 980); }));

    // The pointer leaves for a window the X server does not see: the position it
    // still reports is stale, so the pointer counts as far from every notch.
    const int before = spy.count();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(window.windowHandle(), &leave);
    // sendEvent() delivers before it returns, so the leave has to be reported at once, without
    // waiting for a poll.
    EXPECT_GT(spy.count(), before);
    // The only screen starts at x = 0, so a value below -1000 is well off it.
    EXPECT_LT(monitors.location().x(), -1000);
    EXPECT_EQ(spy.last().at(0).value<EventMonitors::PointerEvent>(), EventMonitors::PointerEvent::mouseMoved);

    // Seen again somewhere: the real position counts from then on.
    QCursor::setPos(100, 500);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return monitors.location() == QPointF(100, 580); }));

    // Back on our window, then gone again; on plain X11 a leave by itself moves nothing.
    QCursor::setPos(900, 100);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return monitors.location() == QPointF(900, 980); }));
    monitors.setPointerOnlyOverOwnWindows(false);
    QCoreApplication::sendEvent(window.windowHandle(), &leave);
    EXPECT_EQ(monitors.location(), QPointF(900, 980));
    monitors.stop();
}
