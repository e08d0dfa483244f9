// The notch by keyboard alone, under a window manager, with real keys
// (xdotool): the open shortcut gives it the keyboard; Tab, Shift+Tab, the
// arrows, Ctrl+Tab, Return, Space, the Menu key, Shift+F10 and Escape drive it.
#include "agents_tab/AgentsFooter.h"
#include "agents_tab/AgentsView.h"
#include "agents_tab/NewAgentView.h"
#include "notch/ExpandedContent.h"
#include "notch/NotchPanel.h"
#include "notch/NotchPanelController.h"
#include "notch/TabButton.h"
#include "settings/Settings.h"

#include "FakeTools.h"
#include "TestSupport.h"
#include "XvfbRoads.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

using TestSupport::waitUntil;
using namespace XvfbRoads;
using Tab = NotchPanelController::Tab;

namespace {

class NotchKeysOnXvfb : public AppOnXvfb
{
protected:
    void SetUp() override
    {
        AppOnXvfb::SetUp();
        if (HasFatalFailure())
            return;
        // No agent installed: the Agents tab shows its set-up prompt and "+ New agent".
        for (const QString& program : {QStringLiteral("xdotool"), QStringLiteral("openbox")})
            QFile::link(QStandardPaths::findExecutable(program), tools.path(program));
        m_onlyXdotool.emplace(tools.dir(), true);
        harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
        realHotKeys = true;
    }
    void TearDown() override
    {
        AppOnXvfb::TearDown();
        m_onlyXdotool.reset();
    }

    ExpandedContent* content() const
    {
        NotchPanel* panel = app().notch().panel();
        return panel ? panel->content()->findChild<ExpandedContent*>() : nullptr;
    }
    // Waits until the keyboard is on the widget.
    static bool focusOn(QWidget* widget)
    {
        return waitUntil([&] { return widget && widget->hasFocus(); });
    }
    static QString focusName()
    {
        QWidget* w = QApplication::focusWidget();
        return w ? w->objectName() + QLatin1Char('/') + QString::fromLatin1(w->metaObject()->className())
                 : QStringLiteral("none");
    }
    static QMenu* shownMenu()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible())
                return menu;
        return nullptr;
    }
    static QStringList entries(QMenu* menu)
    {
        QStringList out;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                out << a->text();
        return out;
    }

    // Right and Left walk the tabs, the keyboard with them; Ctrl+Tab and
    // Ctrl+Shift+Tab too. Ends on the Agents tab.
    void walkTheTabsToAgents()
    {
        const Tab first = app().notch().tab();
        pressKeys({QStringLiteral("Right")});
        ASSERT_TRUE(waitUntil([&] { return app().notch().tab() != first; })) << "Right did not change the tab";
        EXPECT_TRUE(focusOn(content()->tabButton(app().notch().tab()))) << focusName().toStdString();
        pressKeys({QStringLiteral("Left")});
        ASSERT_TRUE(waitUntil([&] { return app().notch().tab() == first; })) << "Left did not come back";
        pressKeys({QStringLiteral("ctrl+Tab")});
        ASSERT_TRUE(waitUntil([&] { return app().notch().tab() != first; })) << "Ctrl+Tab did not change the tab";
        pressKeys({QStringLiteral("ctrl+shift+Tab")});
        ASSERT_TRUE(waitUntil([&] { return app().notch().tab() == first; })) << "Ctrl+Shift+Tab did not come back";
        for (int i = 0; i < 5 && app().notch().tab() != Tab::agents; ++i) {
            const Tab before = app().notch().tab();
            pressKeys({QStringLiteral("Right")});
            ASSERT_TRUE(waitUntil([&] { return app().notch().tab() != before; }));
        }
        ASSERT_EQ(app().notch().tab(), Tab::agents);
    }

    TestSupport::FakeTools tools {false};

private:
    std::optional<TestSupport::PathPrepend> m_onlyXdotool;
};

} // namespace

TEST_F(NotchKeysOnXvfb, TheShortcutOpenedNotchIsDrivenByTheKeyboard)
{
    WindowManager windowManager;
    ASSERT_TRUE(windowManager.isRunning()) << "openbox did not come up";
    int settingsOpened = 0;
    startOnScreen({}, NotchMenuActions {[&] { ++settingsOpened; }, [] {}});
    ASSERT_FALSE(HasFatalFailure());
    NotchPanel* panel = app().notch().panel();

    // Alt+Super+N: open, with the keyboard on the selected tab, which shows it.
    pressKeys({QStringLiteral("super+alt+n")});
    ASSERT_TRUE(waitUntil([&] { return app().notch().isExpanded(); }, 10000)) << "the shortcut did not open the notch";
    ASSERT_TRUE(waitUntil([&] { return panel->isKey(); }, 10000)) << "the notch did not take the keyboard";
    ASSERT_TRUE(waitUntil([&] { return content() != nullptr; }));
    ASSERT_TRUE(focusOn(content()->tabButton(app().notch().tab()))) << focusName().toStdString();
    syncX();
    EXPECT_TRUE(showsRing(content()->tabButton(app().notch().tab())));

    ASSERT_NO_FATAL_FAILURE(walkTheTabsToAgents());

    // Tab on to "+ New agent" (Shift+Tab goes back past it), and Return presses it.
    AgentsView* agents = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        agents = panel->content()->findChild<AgentsView*>();
        return agents && agents->isVisible() && agents->footer();
    }));
    PlainButton* newAgent = agents->footer()->newAgentButton();
    ASSERT_TRUE(waitUntil([&] { return newAgent->isVisible(); }));
    ASSERT_TRUE(tabTo(newAgent)) << "Tab does not reach \"+ New agent\"; the keyboard is on "
                                 << focusName().toStdString();
    syncX();
    EXPECT_TRUE(showsRing(newAgent));
    ASSERT_TRUE(tabTo(content()->tabButton(Tab::agents), QStringLiteral("shift+Tab")));
    ASSERT_TRUE(tabTo(newAgent));
    pressKeys({QStringLiteral("Return")});
    NewAgentView* composer = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        composer = panel->content()->findChild<NewAgentView*>();
        return composer && composer->isVisible();
    })) << "Return did not press \"+ New agent\"";
    QPlainTextEdit* prompt = composer->promptEditor();
    ASSERT_TRUE(focusOn(prompt));

    // In the prompt, Tab moves on and types nothing.
    pressKeys({QStringLiteral("a"), QStringLiteral("Tab")});
    ASSERT_TRUE(waitUntil([&] { return !prompt->hasFocus(); })) << "Tab stayed in the prompt";
    EXPECT_EQ(prompt->toPlainText(), QStringLiteral("a"));

    // Escape goes to the composer first, back to the tab; the notch stays open.
    ASSERT_TRUE(tabTo(prompt, QStringLiteral("shift+Tab"))) << focusName().toStdString();
    pressKeys({QStringLiteral("Escape")});
    ASSERT_TRUE(waitUntil([&] { return !app().notch().isComposingAgent(); })) << "Escape left the composer open";
    EXPECT_TRUE(app().notch().isExpanded());
    ASSERT_TRUE(tabTo(content()->tabButton(Tab::agents)));

    // The Menu key and Shift+F10 open the notch's menu; its "Settings…" by keys.
    pressKeys({QStringLiteral("Menu")});
    ASSERT_TRUE(waitUntil([&] { return shownMenu() != nullptr; })) << "the Menu key opened no menu";
    EXPECT_EQ(entries(shownMenu()), (QStringList {QStringLiteral("Settings…"), QStringLiteral("Quit Quorbel")}));
    pressKeys({QStringLiteral("Escape")});
    ASSERT_TRUE(waitUntil([&] { return shownMenu() == nullptr; }));
    EXPECT_TRUE(app().notch().isExpanded());
    pressKeys({QStringLiteral("shift+F10")});
    ASSERT_TRUE(waitUntil([&] { return shownMenu() != nullptr; })) << "Shift+F10 opened no menu";
    QMenu* menu = shownMenu();
    EXPECT_EQ(entries(menu), (QStringList {QStringLiteral("Settings…"), QStringLiteral("Quit Quorbel")}));
    // Under the control with the keyboard, wherever the pointer is.
    EXPECT_LT(
        (menu->geometry().topLeft() - content()->tabButton(Tab::agents)->mapToGlobal(QPoint(0, 0))).manhattanLength(),
        80);
    pressKeys({QStringLiteral("Down"), QStringLiteral("Return")});
    ASSERT_TRUE(waitUntil([&] { return settingsOpened == 1; })) << "\"Settings…\" was not chosen";

    // Escape closes the notch, which gives the keyboard back.
    ASSERT_TRUE(waitUntil([&] { return shownMenu() == nullptr && panel->isKey(); }));
    pressKeys({QStringLiteral("Escape")});
    ASSERT_TRUE(waitUntil([&] { return !app().notch().isExpanded(); }, 10000)) << "Escape did not close the notch";
    ASSERT_TRUE(waitUntil([&] { return !panel->isKey(); }, 10000));

    // Opened by hovering, it takes no keyboard and rings nothing.
    const QRect frame = panel->geometry();
    xdotool({QStringLiteral("mousemove"), QString::number(frame.center().x()), QString::number(frame.top() + 8)});
    ASSERT_TRUE(waitUntil([&] { return app().notch().isExpanded(); }, 10000));
    TestSupport::drainEvents();
    syncX();
    EXPECT_FALSE(panel->isKey());
    EXPECT_EQ(QApplication::focusWidget(), nullptr) << focusName().toStdString();
}
