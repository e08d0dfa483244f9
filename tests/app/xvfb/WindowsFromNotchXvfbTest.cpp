// Windows opened from the open notch on a real X server under a window manager
// (openbox), by real keys and clicks (xdotool): the notch, always on top, never
// covers them, and it never stays open with neither the pointer nor the keyboard.
#include "agents_tab/AgentsFooter.h"
#include "agents_tab/AgentsView.h"
#include "agents_tab/NewAgentView.h"
#include "app/PopoverView.h"
#include "notch/NotchPanel.h"
#include "notch/NotchPanelController.h"
#include "onboarding/OnboardingWindow.h"
#include "settings/Settings.h"
#include "ui/PlainButton.h"
#include "ui/SetupPrompt.h"

#include "FakeTools.h"
#include "TestSupport.h"
#include "XvfbRoads.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QRegion>

#include <xcb/shape.h>

#include <gtest/gtest.h>

using TestSupport::waitUntil;
using namespace XvfbRoads;

namespace {

template <typename T> struct Reply
{
    explicit Reply(T* p)
        : get(p)
    {
    }
    ~Reply() { free(get); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* get;
};

xcb_connection_t* connection()
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The window's child of the root: the window manager's frame, or itself.
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t window)
{
    for (int depth = 0; depth < 16; ++depth) {
        Reply tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree.get)
            return XCB_WINDOW_NONE;
        if (tree.get->parent == tree.get->root || tree.get->parent == XCB_WINDOW_NONE)
            return window;
        window = tree.get->parent;
    }
    return XCB_WINDOW_NONE;
}

std::optional<QRect> rectOf(xcb_connection_t* c, xcb_window_t window)
{
    Reply g(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!g.get)
        return std::nullopt;
    return QRect(g.get->x, g.get->y, g.get->width, g.get->height);
}

bool isViewable(xcb_connection_t* c, xcb_window_t window)
{
    Reply a(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return a.get && a.get->map_state == XCB_MAP_STATE_VIEWABLE;
}

// What the window shows, in its parent's coordinates: its rectangle cut to its bounding shape.
QRegion shownRegion(xcb_connection_t* c, xcb_window_t window)
{
    const auto rect = rectOf(c, window);
    if (!rect)
        return {};
    Reply shape(xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, window, XCB_SHAPE_SK_BOUNDING), nullptr));
    if (!shape.get)
        return QRegion(*rect);
    QRegion out;
    const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(shape.get);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(shape.get); ++i)
        out += QRect(rect->x() + r[i].x, rect->y() + r[i].y, r[i].width, r[i].height);
    return out & QRegion(*rect);
}

// What the windows stacked above the window's frame show of the root
// rectangle, as the X server has it.
QRegion coveredOnX(QWidget* window, const QRect& rect)
{
    xcb_connection_t* c = connection();
    const xcb_window_t own = topLevelOf(c, xcb_window_t(window->winId()));
    Reply tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root), nullptr));
    if (!tree.get || own == XCB_WINDOW_NONE)
        return QRegion(rect);
    QRegion covered;
    bool above = false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get);
    for (int i = 0; i < xcb_query_tree_children_length(tree.get); ++i) {
        if (children[i] == own) {
            above = true;
            continue;
        }
        if (!above || !isViewable(c, children[i]))
            continue;
        // A window manager's frame takes on the shape of the window it holds.
        const QRegion shown = shownRegion(c, children[i]);
        covered += shown & QRegion(rect);
    }
    return covered;
}

// The window's frame on the X server (root coordinates).
QRect frameOnX(QWidget* window)
{
    xcb_connection_t* c = connection();
    return rectOf(c, topLevelOf(c, xcb_window_t(window->winId()))).value_or(QRect());
}

// Whether the window asks its window manager for a maximize function or
// button (_MOTIF_WM_HINTS: flags, functions, decorations).
bool asksForMaximize(QWidget* window)
{
    xcb_connection_t* c = connection();
    const QByteArray name("_MOTIF_WM_HINTS");
    Reply atom(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr));
    if (!atom.get)
        return true;
    Reply p(xcb_get_property_reply(
        c, xcb_get_property(c, 0, xcb_window_t(window->winId()), atom.get->atom, XCB_ATOM_ANY, 0, 5), nullptr));
    // No hints: the window manager offers everything.
    if (!p.get || p.get->format != 32 || xcb_get_property_value_length(p.get) < 12)
        return true;
    const auto* hints = static_cast<const uint32_t*>(xcb_get_property_value(p.get));
    const bool functions = hints[0] & 1, decorations = hints[0] & 2;
    // MWM_FUNC_ALL and MWM_DECOR_ALL turn the meaning of the other bits around.
    const bool function = functions ? bool(hints[1] & 1) != bool(hints[1] & 0x10) : true;
    const bool button = decorations ? bool(hints[2] & 1) != bool(hints[2] & 0x40) : true;
    return function || button;
}

std::string describe(const QRegion& region)
{
    QStringList out;
    for (const QRect& r : region)
        out << QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    return out.join(QStringLiteral("; ")).toStdString();
}

class WindowsFromNotch : public AppOnXvfb
{
protected:
    void SetUp() override
    {
        AppOnXvfb::SetUp();
        if (HasFatalFailure())
            return;
        for (const QString& program :
            {QStringLiteral("xdotool"), QStringLiteral("openbox"), QStringLiteral("xmessage")})
            QFile::link(QStandardPaths::findExecutable(program), tools.path(program));
        m_onlyXdotool.emplace(tools.dir(), true);
        harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
        realHotKeys = true;
    }
    void TearDown() override
    {
        delete settings.data();
        AppOnXvfb::TearDown();
        m_onlyXdotool.reset();
    }

    // The application whose notch menu's "Settings…" opens the real settings window.
    void start()
    {
        startOnScreen({},
            NotchMenuActions {
                [this] { PopoverView::present(settings, app().settingsParts(), app().settingsServices()); }, [] {}});
    }

    // Right walks the keyboard-opened notch's tabs to the Agents tab.
    void walkToAgents()
    {
        for (int i = 0; i < 5 && app().notch().tab() != NotchPanelController::Tab::agents; ++i) {
            const auto before = app().notch().tab();
            pressKeys({QStringLiteral("Right")});
            ASSERT_TRUE(waitUntil([&] { return app().notch().tab() != before; }));
        }
        ASSERT_EQ(app().notch().tab(), NotchPanelController::Tab::agents);
    }

    static QMenu* shownMenu()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible())
                return menu;
        return nullptr;
    }

    // Waits until the settings window is on the screen with the keyboard, then
    // until nothing stacked above it covers its title bar and first rows.
    void expectSettingsUncovered()
    {
        ASSERT_TRUE(waitUntil([&] { return settings && settings->isVisible() && settings->isActiveWindow(); }, 10000))
            << "the settings window did not come up with the keyboard";
        expectUncovered(settings);
    }
    // Waits until nothing stacked above the window covers its title bar and first rows.
    void expectUncovered(QWidget* window)
    {
        QRect top;
        QRegion covered;
        const bool clear = waitUntil(
            [&] {
                syncX();
                const QRect frame = frameOnX(window);
                top = QRect(frame.topLeft(), QSize(frame.width(), 120));
                covered = coveredOnX(window, top);
                return frame.isValid() && covered.isEmpty();
            },
            10000);
        EXPECT_TRUE(clear) << "the top of the window (" << describe(QRegion(top)) << ") is covered at "
                           << describe(covered) << "; the notch is "
                           << (app().notch().isExpanded() ? "open" : "closed");
    }

    TestSupport::FakeTools tools {false};
    QPointer<PopoverView> settings;

private:
    std::optional<TestSupport::PathPrepend> m_onlyXdotool;
};

} // namespace

TEST_F(WindowsFromNotch, SetUpAgentsByKeysOpensTheFirstRunWindowUncoveredAndAsksForNoMaximize)
{
    WindowManager windowManager;
    ASSERT_TRUE(windowManager.isRunning()) << "openbox did not come up";
    start();
    ASSERT_FALSE(HasFatalFailure());
    NotchPanel* panel = app().notch().panel();

    pressKeys({QStringLiteral("super+alt+n")});
    ASSERT_TRUE(waitUntil([&] { return app().notch().isExpanded() && panel->isKey(); }, 10000))
        << "the shortcut did not open the notch with the keyboard";
    // No agent installed: the Agents tab offers "Set up agents".
    ASSERT_NO_FATAL_FAILURE(walkToAgents());
    SetupPrompt* prompt = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        prompt = panel->content()->findChild<SetupPrompt*>();
        return prompt && prompt->isVisible();
    }));
    ASSERT_TRUE(tabTo(prompt->button()));
    pressKeys({QStringLiteral("Return")});

    QWidget* window = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            window = app().onboarding().window();
            return window && window->isVisible() && window->isActiveWindow();
        },
        10000))
        << "the first-run window did not come up with the keyboard";
    ASSERT_NO_FATAL_FAILURE(expectUncovered(window));
    // Of a fixed size, it asks for no maximize.
    EXPECT_FALSE(asksForMaximize(window));

    pressKeys({QStringLiteral("Escape")});
    ASSERT_TRUE(
        waitUntil([&] { return !app().onboarding().window() || !app().onboarding().window()->isVisible(); }, 10000));
    EXPECT_FALSE(app().notch().isExpanded());
}
