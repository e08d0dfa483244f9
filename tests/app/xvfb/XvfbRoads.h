#pragma once

// The application's graph on the test's own X server, driven by real pointer
// events (xdotool): the real screens, pointer monitors and timers, the other
// outermost backends faked as in the other roads.
#include "app/AppAssembly.h"
#include "notch/NotchMenu.h"
#include "notch/NotchPanel.h"
#include "notch/NotchPanelController.h"
#include "notch/TabButton.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/linux/DesktopEventMonitors.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/X11GlobalHotKey.h"
#include "settings/Settings.h"
#include "ui/FocusRing.h"

#include "AppHarness.h"
#include "GitHubRoadKit.h"
#include "TestSupport.h"
#include "XDesktop.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QWindow>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <memory>

namespace XvfbRoads {

using TestSupport::waitUntil;

// Waits until the X server has handled every request of this process (a new
// input shape of a window among them): xdotool's events come over another connection.
inline void syncX()
{
    TestSupport::drainEvents();
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
        xcb_connection_t* c = x11->connection();
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
}

// Runs xdotool on the test's display; its exit status.
inline int xdotool(const QStringList& args, QByteArray* output = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    if (output)
        *output = p.readAllStandardOutput();
    return p.exitCode();
}

inline QPoint centerOf(QWidget* widget)
{
    return widget->mapToGlobal(widget->rect().center());
}

// Whether a click at the widget's centre reaches its window: not passed
// through, and inside the window's shape when it has one.
inline bool acceptsClicks(QWidget* widget)
{
    QWidget* window = widget->window();
    if (window->windowHandle()->flags() & Qt::WindowTransparentForInput)
        return false;
    return window->mask().isEmpty() || window->mask().contains(window->mapFromGlobal(centerOf(widget)));
}

// Moves the real pointer there and clicks the left button `times` times.
inline void clickAt(const QPoint& at, int times = 1)
{
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    // A pointer that moved is noticed before the press goes in.
    TestSupport::drainEvents();
    QStringList click {QStringLiteral("click")};
    if (times > 1)
        click << QStringLiteral("--repeat") << QString::number(times) << QStringLiteral("--delay")
              << QStringLiteral("80");
    click << QStringLiteral("1");
    xdotool(click);
}

// Clicks a widget of a window once the window is on the screen and lays it out.
inline void click(QWidget* widget)
{
    waitUntil([&] { return widget->isVisible() && widget->window()->windowHandle()->isExposed(); });
    syncX();
    clickAt(centerOf(widget));
}

// A real window manager (openbox) on the test's display for as long as it
// lives: it decides which window gets the keyboard, as on users' desktops.
class WindowManager
{
public:
    WindowManager()
    {
        m_process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!m_process.waitForStarted(10000))
            return;
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* c = x11 ? x11->connection() : nullptr;
        m_running = c && TestSupport::waitForManagedWindows(c, [&] { return m_process.state() == QProcess::Running; });
    }
    ~WindowManager()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool isRunning() const { return m_running; }

private:
    QProcess m_process;
    bool m_running = false;
};

// Presses keys on the real keyboard (xdotool's names: "Tab", "shift+Tab", "Return").
inline void pressKeys(const QStringList& keys)
{
    xdotool(QStringList {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")} + keys);
}

// Presses Tab on the real keyboard until the widget has the focus; false when
// Tab stops moving the focus or never gets there.
inline bool tabTo(QWidget* target, const QString& key = QStringLiteral("Tab"))
{
    for (int i = 0; i < 40; ++i) {
        if (target->hasFocus())
            return true;
        QWidget* before = QApplication::focusWidget();
        xdotool({QStringLiteral("key"), key});
        if (!waitUntil([&] { return QApplication::focusWidget() != before; }, 5000))
            return false;
    }
    return target->hasFocus();
}

// Whether the widget shows the focus ring: its left edge, half way down, in the ring's blue.
inline bool showsRing(QWidget* widget)
{
    const QImage image = widget->grab().toImage();
    const QColor edge = image.pixelColor(1, image.height() / 2);
    const QColor ring = FocusRing::color();
    return qAbs(edge.red() - ring.red()) < 40 && qAbs(edge.green() - ring.green()) < 40
        && qAbs(edge.blue() - ring.blue()) < 40;
}

class AppOnXvfb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsSet("QUORBEL_TEST_NO_X")
            || QGuiApplication::platformName() != QLatin1String("xcb")
            || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            << "Xvfb and xdotool are needed (scripts/install-deps installs them)";
        // The pointer starts far from the notch.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("800")});
    }
    void TearDown() override
    {
        harness.app.reset();
        monitors.reset();
        hotKeys.reset();
    }

    // The application on the real screens, pointer and timers, once its notch is
    // up; the pointer followed at the given pace.
    void startOnScreen(const DesktopEventMonitors::Pacing& pacing = {}, NotchMenuActions notchMenu = {})
    {
        monitors = std::make_unique<DesktopEventMonitors>(screens, pacing);
        AppPlatform p = harness.platform();
        p.screens = &screens;
        p.monitors = monitors.get();
        p.clock = &Clock::system();
        p.after = [](int ms, std::function<void()> fn) { return Dispatch::mainAfter(ms, std::move(fn)); };
        if (realHotKeys) {
            hotKeys = createX11GlobalHotKey();
            p.hotKeys = hotKeys.get();
        }
        harness.app = std::make_unique<AppAssembly>(p, std::move(notchMenu));
        TestSupport::drainEvents();
        ASSERT_TRUE(waitUntil([&] { return app().notch().panel() && app().notch().panel()->isVisible(); }));
    }
    AppAssembly& app() const { return *harness.app; }

    // Hovers the closed notch until it opens, then clicks the tab's button.
    template <typename T> T* openTab(const QString& title)
    {
        NotchPanel* panel = app().notch().panel();
        const QRect frame = panel->geometry();
        xdotool({QStringLiteral("mousemove"), QString::number(frame.center().x()), QString::number(frame.top() + 8)});
        if (!waitUntil([&] { return app().notch().isExpanded(); })) {
            ADD_FAILURE() << "the notch did not open: panel " << frame.x() << "," << frame.y() << " " << frame.width()
                          << "x" << frame.height() << " cursor " << QCursor::pos().x() << "," << QCursor::pos().y()
                          << " shape " << app().notch().shapeRect(false).x() << ","
                          << app().notch().shapeRect(false).y();
            return nullptr;
        }
        TabButton* button = nullptr;
        waitUntil([&] {
            for (TabButton* b : app().notch().panel()->content()->findChildren<TabButton*>())
                if (b->title() == title && b->isVisible())
                    button = b;
            return button != nullptr;
        });
        if (!button) {
            ADD_FAILURE() << "no tab button " << title.toStdString();
            return nullptr;
        }
        // The panel takes clicks once it stops passing them through and its
        // shape has grown over the button (the opening animation).
        waitUntil([&] { return acceptsClicks(button); });
        syncX();
        clickAt(centerOf(button));
        if (!waitUntil([&] { return NotchTabs::title(app().notch().tab()) == title; })) {
            ADD_FAILURE() << "the click on " << title.toStdString() << " at " << centerOf(button).x() << ","
                          << centerOf(button).y() << " did not choose it; cursor " << QCursor::pos().x() << ","
                          << QCursor::pos().y() << " expanded " << app().notch().isExpanded() << " window "
                          << button->window()->geometry().x() << "," << button->window()->geometry().y() << " "
                          << button->window()->geometry().width() << "x" << button->window()->geometry().height()
                          << " transparent "
                          << bool(button->window()->windowHandle()->flags() & Qt::WindowTransparentForInput);
            return nullptr;
        }
        T* view = nullptr;
        waitUntil([&] {
            view = app().notch().panel()->content()->findChild<T*>();
            return view && view->isVisible();
        });
        // Let the tab come in and lay out before its widgets are aimed at.
        waitUntil([&] { return view && view->width() > 0; });
        TestSupport::drainEvents();
        return view;
    }

    TestSupport::AppHarness harness;
    QtScreens screens;
    std::unique_ptr<DesktopEventMonitors> monitors;
    // The open shortcut grabbed on the X server (else the harness's fake).
    bool realHotKeys = false;
    std::unique_ptr<GlobalHotKey> hotKeys;
};

// The application on the X server with the road kit's GitHub: the first-run
// window done, and the kit's clone used an hour ago.
class GitHubOnXvfb : public AppOnXvfb
{
protected:
    void SetUp() override
    {
        AppOnXvfb::SetUp();
        if (HasFatalFailure())
            return;
        harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
        road.useRecently(QDateTime::currentDateTimeUtc().addSecs(-3600));
    }

    // The application on the real screens, once its first GitHub poll is in.
    void start()
    {
        startOnScreen();
        ASSERT_TRUE(waitUntil([&] { return app().ci().isLoaded() && !app().ci().isRefreshing(); }));
    }

    GitHubRoad::Kit road;
};

} // namespace XvfbRoads
