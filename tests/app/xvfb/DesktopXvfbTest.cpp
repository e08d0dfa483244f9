// The notch's desktop on a real X server driven by real input (xdotool): the
// pointer followed on events, not a poll, while it moves as a mouse moves it; a
// poll only while moves go unreported; Escape held only while the open notch
// is pointed at; the panel's tooltips without the keyboard; a spinner over the
// closed notch turning with no repaint of the panel.
#include "notch/NotchPanel.h"
#include "platform/Clock.h"
#include "platform/linux/DesktopEventMonitors.h"
#include "platform/linux/QtScreens.h"
#include "ui/Animations.h"
#include "ui/PipelineSpinner.h"

#include "TestSupport.h"
#include "XvfbRoads.h"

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

TEST_F(MonitorsOnXvfb, AMovingPointerIsFollowedOnEventsAndNoPollRuns)
{
    QSignalSpy events(&monitors, &EventMonitors::pointerEvent);
    monitors.start();
    ASSERT_TRUE(monitors.followsEvents());
    // Only the rare check for moves the server does not report: no poll, open or closed.
    EXPECT_GE(monitors.currentInterval(), DesktopEventMonitors::kFirstAuditIntervalMs);
    monitors.setAttention({QRectF(616, 776, 688, 304)}, true);
    EXPECT_GE(monitors.currentInterval(), DesktopEventMonitors::kFirstAuditIntervalMs);
    monitors.setAttention({QRectF(616, 776, 688, 304)}, false);

    // A move reaches the hover rules at once, in the geometry's coordinates (y upward).
    ASSERT_EQ(nudge(30, -40), 0);
    ASSERT_TRUE(waitUntil([&] { return monitors.location() == QPointF(230, 1080 - 760); }, 5000));
    EXPECT_EQ(events.last().at(0).value<PointerEvent>(), PointerEvent::mouseMoved);
    // A reported move proves the pointer reports: the check slows down.
    EXPECT_EQ(monitors.currentInterval(), DesktopEventMonitors::kAuditIntervalMs);

    // A click elsewhere: a press and a release, outside the application's windows.
    events.clear();
    ASSERT_EQ(xdotool({QStringLiteral("click"), QStringLiteral("1")}), 0);
    ASSERT_TRUE(waitUntil([&] { return events.count() >= 2; }, 5000));
    EXPECT_EQ(events.at(0).at(0).value<PointerEvent>(), PointerEvent::leftMouseDown);
    EXPECT_FALSE(events.at(0).at(1).toBool());
    EXPECT_EQ(events.at(1).at(0).value<PointerEvent>(), PointerEvent::leftMouseUp);
    EXPECT_TRUE(monitors.followsEvents());
    monitors.stop();
    EXPECT_EQ(monitors.currentInterval(), 0);
}

TEST_F(MonitorsOnXvfb, MovesTheServerDoesNotReportArePolledUntilReportedMovesComeBack)
{
    monitors.start();
    ASSERT_TRUE(monitors.followsEvents());
    // An absolute XTEST move (a remote desktop's) comes with no raw motion: the
    // next reading finds the pointer moved, and the pointer is polled from then on.
    ASSERT_EQ(moveTo(960, 8), 0);
    ASSERT_TRUE(waitUntil([&] { return !monitors.followsEvents(); }, 3 * DesktopEventMonitors::kFirstAuditIntervalMs));
    EXPECT_LT(monitors.currentInterval(), DesktopEventMonitors::kFirstAuditIntervalMs);
    ASSERT_TRUE(waitUntil([&] { return monitors.location() == QPointF(960, 1072); }, 5000));
    ASSERT_EQ(moveTo(900, 500), 0);
    ASSERT_TRUE(waitUntil([&] { return monitors.location() == QPointF(900, 580); }, 5000));

    // A mouse again: after a few reported moves, events once more.
    ASSERT_TRUE(waitUntil(
        [&] {
            nudge(3, 0);
            return monitors.followsEvents();
        },
        20000));
    EXPECT_GE(monitors.currentInterval(), DesktopEventMonitors::kFirstAuditIntervalMs);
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
    ASSERT_TRUE(waitUntil([&] { return monitors.location().y() > 900; }, 5000));
    syncX();
    EXPECT_FALSE(monitors.holdsEscape());
    // Open, pointed at, no window of ours has the keyboard: Escape is ours.
    monitors.setAttention({}, true);
    ASSERT_TRUE(waitUntil([&] { return monitors.holdsEscape(); }, 5000));
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}), 0);
    ASSERT_TRUE(waitUntil([&] { return keys.size() == 1; }, 5000));
    EXPECT_EQ(keys.first(), nullptr);
    // The pointer leaves the notch: typing elsewhere is never intercepted.
    ASSERT_EQ(nudge(0, 600), 0);
    ASSERT_TRUE(waitUntil([&] { return !monitors.holdsEscape(); }, 5000));
    ASSERT_EQ(nudge(0, -600), 0);
    ASSERT_TRUE(waitUntil([&] { return monitors.holdsEscape(); }, 5000));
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
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == other.windowHandle(); }, 5000));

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
    ASSERT_TRUE(waitUntil([&] { return QToolTip::isVisible(); }, 10000));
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
    ASSERT_TRUE(waitUntil(
        [&] {
            seen.insert(square());
            return seen.size() >= 4;
        },
        10000))
        << seen.size() << " different frames on the screen";
    EXPECT_EQ(paints.count, settled) << "repaints instead of frames copied to the window";
    // Amber on the closed notch's black.
    const QByteArray frame = square();
    bool amber = false;
    for (qsizetype i = 0; i + 3 < frame.size(); i += 4)
        amber = amber || (uchar(frame[i + 2]) > 150 && uchar(frame[i + 1]) > 90 && uchar(frame[i]) < 80);
    EXPECT_TRUE(amber);
}
