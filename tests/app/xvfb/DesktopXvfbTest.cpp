// The notch's desktop on a real X server driven by real input (xdotool): the
// pointer followed on events, not a poll, however it moves; with raw events
// only, a poll only after a move they did not report, until an event comes,
// and never while the pointer is in one of our windows; Escape held only while
// the open notch is pointed at; the panel's tooltips without the keyboard; a
// spinner over the closed notch turning with no repaint of the panel.
#include "notch/NotchPanel.h"
#include "platform/Clock.h"
#include "platform/linux/DesktopEventMonitors.h"
#include "platform/linux/QtScreens.h"
#include "ui/Animations.h"
#include "ui/PipelineSpinner.h"

#include "TestSupport.h"
#include "XvfbRoads.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QToolTip>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

using TestSupport::waitUntil;
using XvfbRoads::syncX;
using XvfbRoads::xdotool;
using PointerEvent = EventMonitors::PointerEvent;

namespace {

// Moves the pointer as a mouse does: relative motion, which the server reports.
int nudge(int dx, int dy)
{
    return xdotool(
        {QStringLiteral("mousemove_relative"), QStringLiteral("--"), QString::number(dx), QString::number(dy)});
}

int moveTo(int x, int y)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)});
}

class PaintCounter final : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

class MonitorsOnXvfb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsSet("QUORBEL_TEST_NO_X")
            || QGuiApplication::platformName() != QLatin1String("xcb")
            || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            << "Xvfb and xdotool are needed (scripts/install-deps installs them)";
        ASSERT_EQ(moveTo(200, 800), 0);
    }

    QtScreens screens;
    DesktopEventMonitors monitors {screens};
};

} // namespace

TEST_F(MonitorsOnXvfb, EveryMoveIsFollowedOnEventsAndNothingPolls)
{
    QSignalSpy events(&monitors, &EventMonitors::pointerEvent);
    monitors.start();
    ASSERT_TRUE(monitors.followsEvents());
    ASSERT_TRUE(monitors.reportsEveryMove());
    // No reading on a timer at all, open or closed.
    EXPECT_EQ(monitors.currentInterval(), 0);
    monitors.setAttention({QRectF(616, 776, 688, 304)}, true);
    EXPECT_EQ(monitors.currentInterval(), 0);
    monitors.setAttention({QRectF(616, 776, 688, 304)}, false);

    // A move as a mouse makes it reaches the hover rules at once, in the
    // geometry's coordinates (y upward); so does a pointer put somewhere (a
    // warp, as tablets, virtual machines and remote desktops place it).
    ASSERT_EQ(nudge(30, -40), 0);
    ASSERT_TRUE(waitUntil([&] { return monitors.location() == QPointF(230, 1080 - 760); }));
    EXPECT_EQ(events.last().at(0).value<PointerEvent>(), PointerEvent::mouseMoved);
    ASSERT_EQ(moveTo(960, 8), 0);
    ASSERT_TRUE(waitUntil([&] { return monitors.location() == QPointF(960, 1072); }));
    EXPECT_EQ(events.last().at(0).value<PointerEvent>(), PointerEvent::mouseMoved);
    ASSERT_EQ(moveTo(900, 500), 0);
    ASSERT_TRUE(waitUntil([&] { return monitors.location() == QPointF(900, 580); }));
    EXPECT_EQ(monitors.currentInterval(), 0);

    // A click elsewhere: a press and a release, where they happened, outside
    // the application's windows; a press after a move comes after the move.
    events.clear();
    ASSERT_EQ(xdotool({QStringLiteral("mousemove"), QStringLiteral("700"), QStringLiteral("600"),
                  QStringLiteral("click"), QStringLiteral("1")}),
        0);
    ASSERT_TRUE(waitUntil([&] { return events.count() >= 3; }));
    EXPECT_EQ(events.at(0).at(0).value<PointerEvent>(), PointerEvent::mouseMoved);
    EXPECT_EQ(events.at(1).at(0).value<PointerEvent>(), PointerEvent::leftMouseDown);
    EXPECT_FALSE(events.at(1).at(1).toBool());
    EXPECT_EQ(events.at(2).at(0).value<PointerEvent>(), PointerEvent::leftMouseUp);
    EXPECT_EQ(monitors.location(), QPointF(700, 480));
    EXPECT_TRUE(monitors.followsEvents());
    monitors.stop();
    EXPECT_EQ(monitors.currentInterval(), 0);
}

// As on a server that keeps no record of device events: raw events say that
// the pointer moved, and a rare reading finds the moves they do not report.
TEST_F(MonitorsOnXvfb, WithRawEventsOnlyAWarpIsPolledUntilAnEventComes)
{
    DesktopEventMonitors raw(screens, {200, 400, X11InputWatch::Source::rawEvents});
    raw.start();
    ASSERT_TRUE(raw.followsEvents());
    EXPECT_FALSE(raw.reportsEveryMove());
    EXPECT_EQ(raw.currentInterval(), 200);
    // A reported move proves the pointer reports: the check slows down.
    ASSERT_EQ(nudge(30, -40), 0);
    ASSERT_TRUE(waitUntil([&] { return raw.location() == QPointF(230, 1080 - 760); }));
    EXPECT_EQ(raw.currentInterval(), 400);

    // A warp comes with no raw motion: the next reading finds the pointer
    // moved, and the pointer is polled from then on.
    ASSERT_EQ(moveTo(960, 8), 0);
    ASSERT_TRUE(waitUntil([&] { return !raw.followsEvents(); }));
    EXPECT_GT(raw.currentInterval(), 0);
    EXPECT_LT(raw.currentInterval(), 200);
    ASSERT_TRUE(waitUntil([&] { return raw.location() == QPointF(960, 1072); }));
    ASSERT_EQ(moveTo(900, 500), 0);
    ASSERT_TRUE(waitUntil([&] { return raw.location() == QPointF(900, 580); }));

    // The first reported move brings events back.
    ASSERT_EQ(nudge(3, 0), 0);
    ASSERT_TRUE(waitUntil([&] { return raw.followsEvents(); }));
    EXPECT_EQ(raw.currentInterval(), 400);
    EXPECT_EQ(raw.location(), QPointF(903, 580));
}

// While the pointer rests in one of the application's windows, that window's
// own moves and its leaving say where it is: nothing polls, even where moves
// go unreported.
TEST_F(MonitorsOnXvfb, NothingPollsWhileThePointerRestsInOurWindow)
{
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    panel.setAttribute(Qt::WA_ShowWithoutActivating);
    panel.setGeometry(616, 0, 688, 304);
    panel.show();
    ASSERT_TRUE(waitUntil([&] { return panel.windowHandle()->isExposed(); }));
    DesktopEventMonitors raw(screens, {200, 400, X11InputWatch::Source::rawEvents});
    raw.start();
    raw.setAttention({QRectF(616, 776, 688, 304)}, true);
    ASSERT_EQ(nudge(1, 0), 0);
    ASSERT_TRUE(waitUntil([&] { return raw.location() == QPointF(201, 280); }));

    // Warped into the window: polled only until the window says the pointer is in it.
    ASSERT_EQ(moveTo(960, 100), 0);
    ASSERT_TRUE(waitUntil([&] { return raw.location() == QPointF(960, 980); }));
    ASSERT_TRUE(waitUntil([&] { return raw.currentInterval() == 0; }));
    // Its moves come with Qt's events.
    ASSERT_EQ(moveTo(970, 110), 0);
    ASSERT_TRUE(waitUntil([&] { return raw.location() == QPointF(970, 970); }));
    EXPECT_EQ(raw.currentInterval(), 0);

    // Out again: the window's leaving is the cue; a warp out is followed too.
    ASSERT_EQ(moveTo(300, 700), 0);
    ASSERT_TRUE(waitUntil([&] { return raw.location() == QPointF(300, 380); }));
    EXPECT_GT(raw.currentInterval(), 0);
    raw.stop();
}

TEST_F(MonitorsOnXvfb, EscapeIsHeldOnlyWhileTheOpenNotchIsPointedAt)
{
    // Stands for the open notch: a window that takes the pointer but not the keyboard.
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    panel.setAttribute(Qt::WA_ShowWithoutActivating);
    panel.setGeometry(616, 0, 688, 304);
    panel.show();
    ASSERT_TRUE(waitUntil([&] { return panel.windowHandle()->isExposed(); }));
    QList<QWindow*> keys;
    monitors.keyHandler = [&](int key, QWindow* window) {
        if (key == Qt::Key_Escape)
            keys << window;
        return true;
    };
    monitors.start();

    // Pointed at, closed: Escape stays the focused window's.
    ASSERT_EQ(nudge(760, -700), 0);
    ASSERT_TRUE(waitUntil([&] { return monitors.location().y() > 900; }));
    syncX();
    EXPECT_FALSE(monitors.holdsEscape());
    // Open, pointed at, no window of ours has the keyboard: Escape is ours.
    monitors.setAttention({}, true);
    ASSERT_TRUE(waitUntil([&] { return monitors.holdsEscape(); }));
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}), 0);
    ASSERT_TRUE(waitUntil([&] { return keys.size() == 1; }));
    EXPECT_EQ(keys.first(), nullptr);
    // The pointer leaves the notch: typing elsewhere is never intercepted.
    ASSERT_EQ(nudge(0, 600), 0);
    ASSERT_TRUE(waitUntil([&] { return !monitors.holdsEscape(); }));
    ASSERT_EQ(nudge(0, -600), 0);
    ASSERT_TRUE(waitUntil([&] { return monitors.holdsEscape(); }));
    monitors.setAttention({}, false);
    EXPECT_FALSE(monitors.holdsEscape());
    monitors.stop();
}

TEST_F(MonitorsOnXvfb, ThePanelShowsItsTooltipsWithoutTheKeyboard)
{
    // Another window of the desktop has the keyboard, as when hovering opened the notch.
    QWidget other;
    other.setGeometry(100, 500, 300, 200);
    other.show();
    other.windowHandle()->requestActivate();
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == other.windowHandle(); }));

    NotchPanel panel(screens);
    auto* content = new QWidget;
    panel.setContent(content);
    auto* label = new QLabel(QStringLiteral("Connect"), content);
    label->setGeometry(100, 100, 120, 40);
    label->setToolTip(QStringLiteral("Adds the hooks"));
    panel.setGeometry(616, 0, 688, 304);
    panel.orderFront();
    panel.setIgnoresMouseEvents(false);
    ASSERT_TRUE(waitUntil([&] { return panel.windowHandle()->isExposed(); }));
    syncX();
    EXPECT_FALSE(panel.isActiveWindow());

    ASSERT_EQ(moveTo(616 + 150, 118), 0);
    ASSERT_EQ(nudge(2, 1), 0);
    ASSERT_TRUE(waitUntil([&] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Adds the hooks"));
    EXPECT_EQ(QGuiApplication::focusWindow(), other.windowHandle());
    QToolTip::hideText();
}

TEST_F(MonitorsOnXvfb, ASpinnerOverTheClosedNotchTurnsWithNoRepaint)
{
    NotchPanel panel(screens);
    SystemClock clock;
    useFrameClock(&panel, clock);
    auto* content = new QWidget;
    panel.setContent(content);
    auto* spinner = new PipelineSpinner(14, content);
    spinner->setBackdrop(Qt::black);
    spinner->setGeometry(300, 8, 14, 14);
    panel.setGeometry(616, 0, 688, 304);
    panel.orderFront();
    ASSERT_TRUE(waitUntil([&] { return panel.windowHandle()->isExposed() && spinner->isTicking(); }));
    // Painted once as it came on screen; from then on its frames go straight to the window.
    PaintCounter paints;
    spinner->installEventFilter(&paints);
    syncX();
    const int settled = paints.count;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_TRUE(x11);
    const auto square = [&] {
        xcb_connection_t* c = x11->connection();
        const xcb_window_t window = xcb_window_t(panel.winId());
        QByteArray pixels;
        if (auto* image = xcb_get_image_reply(
                c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 300, 8, 14, 14, ~0u), nullptr)) {
            pixels = QByteArray(
                reinterpret_cast<const char*>(xcb_get_image_data(image)), xcb_get_image_data_length(image));
            free(image);
        }
        return pixels;
    };
    QSet<QByteArray> seen;
    ASSERT_TRUE(waitUntil([&] {
        seen.insert(square());
        return seen.size() >= 4;
    })) << seen.size()
        << " different frames on the screen";
    EXPECT_EQ(paints.count, settled) << "repaints instead of frames copied to the window";
    // Amber on the closed notch's black.
    const QByteArray frame = square();
    bool amber = false;
    for (qsizetype i = 0; i + 3 < frame.size(); i += 4)
        amber = amber || (uchar(frame[i + 2]) > 150 && uchar(frame[i + 1]) > 90 && uchar(frame[i]) < 80);
    EXPECT_TRUE(amber);
}

// The first window asks the session bus for the accessibility bridge. With no
// bus address, libdbus forks a bus launcher for the display, and that child can
// hang in a sanitized threaded test, holding the test for good: the tests give
// an address that refuses at once, to themselves and to the programs they start.
TEST(TestDesktop, NoSessionBusIsLaunchedForTheDisplay)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
    const QDBusConnection bus = QDBusConnection::sessionBus();
    EXPECT_FALSE(bus.isConnected());
    EXPECT_FALSE(bus.lastError().message().contains(QLatin1String("dbus-launch")))
        << bus.lastError().message().toStdString();
}
