// Windows opened from the open notch on a real X server under a window manager
// (openbox), by real keys and clicks (xdotool): the notch, always on top, never
// covers them, and it never stays open with neither the pointer nor the keyboard.
#include "agents_tab/AgentsFooter.h"
#include "agents_tab/AgentsView.h"
#include "agents_tab/NewAgentView.h"
#include "app/PopoverView.h"
#include "notch/NotchHover.h"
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
#include <QElapsedTimer>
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

    // The application with openbox managing its windows, for the rest of the test.
    void startUnderAWindowManager()
    {
        m_windowManager.emplace();
        ASSERT_TRUE(m_windowManager->isRunning()) << "openbox did not come up";
        start();
    }

    // The shortcut opens the notch with the keyboard in it.
    void openByTheShortcut()
    {
        pressKeys({QStringLiteral("super+alt+n")});
        ASSERT_TRUE(waitUntil([&] { return app().notch().isExpanded() && app().notch().panel()->isKey(); }, 10000))
            << "the shortcut did not open the notch with the keyboard";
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

    // The pointer opens the notch on its Agents tab, a right click there, away
    // from any text, opens its menu, and a click chooses "Settings…".
    void chooseSettingsWithThePointer()
    {
        auto* tab = openTab<AgentsView>(QStringLiteral("Agents"));
        ASSERT_TRUE(tab);
        ASSERT_TRUE(waitUntil([&] { return acceptsClicks(tab); }));
        syncX();
        const QPoint at = tab->mapToGlobal(QPoint(tab->width() / 3, tab->height() / 2));
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
        TestSupport::drainEvents();
        xdotool({QStringLiteral("click"), QStringLiteral("3")});
        QMenu* menu = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (menu = shownMenu()) != nullptr; })) << "the right click opened no menu";
        QAction* entry = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("Settings…"))
                entry = a;
        ASSERT_TRUE(entry);
        ASSERT_TRUE(waitUntil([&] { return menu->windowHandle() && menu->windowHandle()->isExposed(); }));
        syncX();
        clickAt(menu->mapToGlobal(menu->actionGeometry(entry).center()));
    }

    // Whether the open notch stays open while its close delay passes several
    // times over (what a late close would need).
    bool staysOpen()
    {
        constexpr int kHoldMs = int(4 * NotchHover::kCloseDelay * 1000);
        bool closed = !app().notch().isExpanded();
        const auto watch = QObject::connect(&app().notch(), &NotchPanelController::expandedChanged,
            [&] { closed = closed || !app().notch().isExpanded(); });
        QElapsedTimer held;
        held.start();
        waitUntil([&] { return closed || held.elapsed() >= kHoldMs; });
        QObject::disconnect(watch);
        return !closed;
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
    std::optional<WindowManager> m_windowManager;
};

} // namespace

TEST_F(WindowsFromNotch, SettingsChosenByThePointerClosesTheNotchAndComesUncovered)
{
    ASSERT_NO_FATAL_FAILURE(startUnderAWindowManager());
    ASSERT_NO_FATAL_FAILURE(chooseSettingsWithThePointer());
    ASSERT_NO_FATAL_FAILURE(expectSettingsUncovered());
    EXPECT_FALSE(app().notch().isExpanded());
}

TEST_F(WindowsFromNotch, SettingsChosenByKeysComesUncoveredAndEscapeLeavesNoNotchOpenBehind)
{
    ASSERT_NO_FATAL_FAILURE(startUnderAWindowManager());
    NotchPanel* panel = app().notch().panel();

    ASSERT_NO_FATAL_FAILURE(openByTheShortcut());
    pressKeys({QStringLiteral("Menu")});
    ASSERT_TRUE(waitUntil([&] { return shownMenu() != nullptr; })) << "the Menu key opened no menu";
    pressKeys({QStringLiteral("Down"), QStringLiteral("Return")});
    ASSERT_NO_FATAL_FAILURE(expectSettingsUncovered());
    EXPECT_FALSE(app().notch().isExpanded());
    EXPECT_FALSE(app().notch().pinnedByKeyboard());

    // Escape goes to the settings window, which closes; no notch is left open
    // with neither the pointer nor the keyboard in it.
    pressKeys({QStringLiteral("Escape")});
    ASSERT_TRUE(waitUntil([&] { return !settings || !settings->isVisible(); }, 10000))
        << "Escape did not close the settings window";
    syncX();
    EXPECT_FALSE(app().notch().isExpanded()) << "the notch stays open with neither the pointer nor the keyboard";
    EXPECT_FALSE(panel->isKey());
}

// Back from the settings window to the notch: hovering opens it over the
// window, and it stays open under the pointer wherever the keyboard goes.
TEST_F(WindowsFromNotch, HoverOpensTheNotchOverTheSettingsWindowAndItStaysUnderThePointer)
{
    ASSERT_NO_FATAL_FAILURE(startUnderAWindowManager());
    ASSERT_NO_FATAL_FAILURE(chooseSettingsWithThePointer());
    ASSERT_TRUE(waitUntil([&] { return settings && settings->isVisible() && settings->isActiveWindow(); }, 10000))
        << "the settings window did not come up with the keyboard";
    ASSERT_TRUE(waitUntil([&] { return !app().notch().isExpanded(); }, 10000)) << "the notch stays open over it";

    // Away, then onto the closed notch, and on into the open one.
    const QRect frame = app().notch().panel()->geometry();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("800")});
    TestSupport::drainEvents();
    xdotool({QStringLiteral("mousemove"), QString::number(frame.center().x()), QString::number(frame.top() + 8)});
    ASSERT_TRUE(waitUntil([&] { return app().notch().isExpanded(); }, 10000)) << "hovering did not open the notch";
    xdotool({QStringLiteral("mousemove"), QString::number(frame.center().x()), QString::number(frame.top() + 60)});
    ASSERT_TRUE(waitUntil([&] { return app().notch().pointerVisited(); }, 10000));
    EXPECT_TRUE(settings->isActiveWindow());
    EXPECT_TRUE(staysOpen()) << "the notch closed under the pointer";

    // The keyboard goes to another application and comes back to the settings
    // window (as focus comes late and twice on a loaded desktop); the pointer
    // rests in the open notch, which stays open.
    QProcess other;
    other.setStandardOutputFile(QProcess::nullDevice());
    other.setStandardErrorFile(QProcess::nullDevice());
    other.start(QStringLiteral("xmessage"),
        {QStringLiteral("-geometry"), QStringLiteral("+60+500"), QStringLiteral("-title"),
            QStringLiteral("Another application"), QStringLiteral("elsewhere")});
    ASSERT_TRUE(other.waitForStarted(10000));
    xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
        QStringLiteral("Another application"), QStringLiteral("windowactivate"), QStringLiteral("--sync")});
    ASSERT_TRUE(waitUntil([&] { return !settings->isActiveWindow(); }, 10000))
        << "the other application got no keyboard";
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(settings->winId())});
    ASSERT_TRUE(waitUntil([&] { return settings->isActiveWindow(); }, 10000))
        << "the settings window did not get the keyboard back";
    EXPECT_TRUE(staysOpen()) << "the notch closed under the pointer as the keyboard came back to the settings";
    other.kill();
    other.waitForFinished(5000);

    // The pointer leaving closes it as ever.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("800")});
    EXPECT_TRUE(waitUntil([&] { return !app().notch().isExpanded(); }, 10000));
}

// The notch's own dialog (the composer's folder to choose) comes in front of
// the open notch, which stays open for the composer and gets the keyboard back.
TEST_F(WindowsFromNotch, TheComposersFolderDialogComesInFrontAndHandsTheKeyboardBack)
{
    ASSERT_NO_FATAL_FAILURE(startUnderAWindowManager());
    NotchPanel* panel = app().notch().panel();

    ASSERT_NO_FATAL_FAILURE(openByTheShortcut());
    ASSERT_NO_FATAL_FAILURE(walkToAgents());
    AgentsView* agents = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        agents = panel->content()->findChild<AgentsView*>();
        return agents && agents->isVisible() && agents->footer() && agents->footer()->newAgentButton()->isVisible();
    }));
    ASSERT_TRUE(tabTo(agents->footer()->newAgentButton()));
    pressKeys({QStringLiteral("Return")});
    NewAgentView* composer = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        composer = panel->content()->findChild<NewAgentView*>();
        return composer && composer->isVisible() && !composer->model().isLoading();
    }));
    ASSERT_TRUE(tabTo(composer->projectMenu()));
    // "Choose folder…" is the menu's last entry.
    pressKeys({QStringLiteral("Return")});
    ASSERT_TRUE(waitUntil([&] { return shownMenu() != nullptr; })) << "Return opened no folder menu";
    // The dialog runs modally: it is looked at, and Escape pressed, from inside its own loop.
    bool looked = false;
    bool closedByEscape = false;
    TestSupport::whenModalDialogOpens([&](QDialog* dialog) {
        if (!qobject_cast<QFileDialog*>(dialog))
            return;
        looked = true;
        EXPECT_TRUE(waitUntil([&] { return dialog->isActiveWindow(); }, 10000)) << "the dialog has no keyboard";
        expectUncovered(dialog);
        EXPECT_TRUE(app().notch().isExpanded());
        pressKeys({QStringLiteral("Escape")});
        closedByEscape = waitUntil([&] { return !dialog->isVisible(); }, 10000);
    });
    pressKeys({QStringLiteral("Up"), QStringLiteral("Return")});
    ASSERT_TRUE(waitUntil([&] { return looked; }, 15000)) << "no folder dialog came from the composer";
    ASSERT_TRUE(closedByEscape) << "Escape did not close the folder dialog";

    // The keyboard comes back to the notch, where Escape works again.
    ASSERT_TRUE(waitUntil([&] { return panel->isKey(); }, 10000)) << "the keyboard did not come back to the notch";
    pressKeys({QStringLiteral("Escape")});
    ASSERT_TRUE(waitUntil([&] { return !app().notch().isComposingAgent(); }, 10000));
    pressKeys({QStringLiteral("Escape")});
    EXPECT_TRUE(waitUntil([&] { return !app().notch().isExpanded(); }, 10000)) << "Escape did not close the notch";
}

TEST_F(WindowsFromNotch, SetUpAgentsByKeysOpensTheFirstRunWindowUncoveredAndAsksForNoMaximize)
{
    ASSERT_NO_FATAL_FAILURE(startUnderAWindowManager());
    NotchPanel* panel = app().notch().panel();

    ASSERT_NO_FATAL_FAILURE(openByTheShortcut());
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
