// Right clicks in the assembled application's open notch on a real X server,
// with real pointer events (xdotool): one click opens one menu, the one of the
// widget under the pointer; however a menu ends, hovering opens the notch again.
#include "agents_tab/AgentsFooter.h"
#include "agents_tab/AgentsView.h"
#include "agents_tab/NewAgentView.h"
#include "notch/NotchPanel.h"
#include "notch/NotchPanelController.h"
#include "settings/Settings.h"

#include "FakeTools.h"
#include "TestSupport.h"
#include "XvfbRoads.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>

#include <gtest/gtest.h>

using TestSupport::waitUntil;
using namespace XvfbRoads;

namespace {

class MenusOnXvfb : public AppOnXvfb
{
protected:
    // Every menu on the screen, with its entries.
    static QList<QStringList> shownMenus()
    {
        QList<QStringList> out;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* menu = qobject_cast<QMenu*>(w);
            if (!menu || !menu->isVisible())
                continue;
            QStringList entries;
            for (QAction* a : menu->actions())
                if (!a->isSeparator())
                    entries << a->text();
            out << entries;
        }
        return out;
    }

    static void rightClickAt(const QPoint& at)
    {
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
        TestSupport::drainEvents();
        xdotool({QStringLiteral("click"), QStringLiteral("3")});
    }

    static std::string describe(const QList<QStringList>& menus)
    {
        QStringList lines;
        for (const QStringList& m : menus)
            lines << m.join(QStringLiteral(" | "));
        return lines.join(QStringLiteral("\n")).toStdString();
    }
};

} // namespace

TEST_F(MenusOnXvfb, ARightClickOpensTheMenuOfWhatIsUnderThePointerAndNoOther)
{
    harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
    int quits = 0;
    startOnScreen({}, NotchMenuActions {[] {}, [&] { ++quits; }});
    ASSERT_FALSE(HasFatalFailure());
    auto* tab = openTab<AgentsView>(QStringLiteral("Agents"));
    ASSERT_TRUE(tab);
    const auto isQuitMenu = [](const QStringList& entries) { return entries.contains(QStringLiteral("Quit Quorbel")); };

    // On the notch itself, away from any text: the application's own entries.
    NotchPanel* panel = app().notch().panel();
    ASSERT_TRUE(waitUntil([&] { return acceptsClicks(tab); }));
    syncX();
    rightClickAt(tab->mapToGlobal(QPoint(tab->width() / 3, tab->height() / 2)));
    ASSERT_TRUE(waitUntil([&] { return !shownMenus().isEmpty(); })) << "no menu on the notch";
    TestSupport::drainEvents();
    ASSERT_EQ(shownMenus().size(), 1) << describe(shownMenus());
    EXPECT_TRUE(isQuitMenu(shownMenus().first())) << describe(shownMenus());
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitUntil([&] { return shownMenus().isEmpty(); }));
    ASSERT_TRUE(app().notch().isExpanded());

    // In the new agent's prompt: the text's own menu, and no "Quit Quorbel" beneath it.
    app().notch().setComposingAgent(true);
    QPlainTextEdit* prompt = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        auto* composer = panel->content()->findChild<NewAgentView*>();
        prompt = composer ? composer->findChild<QPlainTextEdit*>() : nullptr;
        return prompt && prompt->isVisible() && prompt->width() > 0 && acceptsClicks(prompt);
    }));
    TestSupport::drainEvents();
    syncX();
    rightClickAt(centerOf(prompt));
    ASSERT_TRUE(waitUntil([&] {
        const auto menus = shownMenus();
        return std::any_of(menus.begin(), menus.end(),
            [](const QStringList& m) { return m.join(QLatin1Char(' ')).contains(QLatin1String("Paste")); });
    })) << describe(shownMenus());
    // Both would come from the one click, the second at once after the first.
    TestSupport::drainEvents();
    syncX();
    TestSupport::drainEvents();
    const auto menus = shownMenus();
    EXPECT_EQ(menus.size(), 1) << describe(menus);
    EXPECT_FALSE(std::any_of(menus.begin(), menus.end(), isQuitMenu)) << describe(menus);

    // Closing it leaves nothing open under it for the next click to land on.
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(waitUntil([&] { return shownMenus().isEmpty(); })) << describe(shownMenus());
    EXPECT_EQ(quits, 0);
}

namespace {

// The ways a menu of the open notch ends.
enum class MenuEnd { escape, clickOutside, deletedWhileShown };

struct MenuEndCase
{
    const char* what;
    MenuEnd end;
};

class MenuEndsOnXvfb : public MenusOnXvfb, public ::testing::WithParamInterface<MenuEndCase>
{
protected:
    void SetUp() override
    {
        MenusOnXvfb::SetUp();
        if (HasFatalFailure())
            return;
        // A fresh home with no Claude Code or Codex: only xdotool is found.
        QFile::link(QStandardPaths::findExecutable(QStringLiteral("xdotool")), tools.path(QStringLiteral("xdotool")));
        m_onlyXdotool.emplace(tools.dir(), true);
        harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
    }
    void TearDown() override
    {
        MenusOnXvfb::TearDown();
        m_onlyXdotool.reset();
    }

    static QMenu* shownMenu()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible())
                return menu;
        return nullptr;
    }

    // Ends the menu on the screen as the case says.
    void endMenu(MenuEnd end)
    {
        switch (end) {
        case MenuEnd::escape:
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            break;
        case MenuEnd::clickOutside:
            clickAt(QPoint(300, 700));
            break;
        case MenuEnd::deletedWhileShown:
            delete shownMenu();
            break;
        }
    }

    TestSupport::FakeTools tools {false};

private:
    std::optional<TestSupport::PathPrepend> m_onlyXdotool;
};

} // namespace

// The composer's "Agent" chip with no agent installed, then the notch's own
// menu: each ended one way, after which the pointer leaving closes the notch
// and coming back opens it.
TEST_P(MenuEndsOnXvfb, HoverOpensTheNotchAgainAfterTheMenu)
{
    const MenuEndCase c = GetParam();
    int quits = 0;
    startOnScreen({}, NotchMenuActions {[] {}, [&] { ++quits; }});
    ASSERT_FALSE(HasFatalFailure());
    const QRect frame = app().notch().panel()->geometry();
    const QPoint onNotch(frame.center().x(), frame.top() + 8);
    const auto leaveAndComeBack = [&](const char* after) {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("800")});
        EXPECT_TRUE(waitUntil([&] { return !app().notch().isExpanded(); }, 10000))
            << c.what << ": the notch stayed open after " << after;
        xdotool({QStringLiteral("mousemove"), QString::number(onNotch.x()), QString::number(onNotch.y())});
        EXPECT_TRUE(waitUntil([&] { return app().notch().isExpanded(); }, 10000))
            << c.what << ": hovering no longer opens the notch after " << after;
    };

    // Agents → "+ New agent" → the "Agent" chip.
    auto* tab = openTab<AgentsView>(QStringLiteral("Agents"));
    ASSERT_TRUE(tab);
    PlainButton* newAgent = tab->footer()->newAgentButton();
    ASSERT_TRUE(waitUntil([&] { return newAgent->isVisible() && acceptsClicks(newAgent); }));
    syncX();
    clickAt(centerOf(newAgent));
    NewAgentView* composer = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        composer = app().notch().panel()->content()->findChild<NewAgentView*>();
        return composer && composer->isVisible() && composer->agentMenu()->width() > 0
            && acceptsClicks(composer->agentMenu());
    }));
    TestSupport::drainEvents();
    syncX();
    clickAt(centerOf(composer->agentMenu()));
    // With nothing to choose, the chip says so.
    ASSERT_TRUE(waitUntil([&] { return shownMenu() != nullptr; })) << "the chip opened no menu";
    EXPECT_EQ(shownMenus(), (QList<QStringList> {{QStringLiteral("No agents installed")}}));
    EXPECT_FALSE(shownMenu()->actions().first()->isEnabled());
    endMenu(c.end);
    ASSERT_TRUE(waitUntil([&] { return shownMenu() == nullptr; }));
    // The composer keeps the notch open while its prompt has the keyboard; Escape leaves it.
    if (app().notch().isComposingAgent()) {
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        ASSERT_TRUE(waitUntil([&] { return !app().notch().isComposingAgent(); }));
    }
    leaveAndComeBack("the chip's menu");

    // The notch's own menu, on the open notch away from any control.
    auto* again = openTab<AgentsView>(QStringLiteral("Agents"));
    ASSERT_TRUE(again);
    ASSERT_TRUE(waitUntil([&] { return acceptsClicks(again); }));
    syncX();
    rightClickAt(again->mapToGlobal(QPoint(again->width() / 3, 4)));
    ASSERT_TRUE(waitUntil([&] { return shownMenu() != nullptr; })) << "no menu on the notch";
    endMenu(c.end);
    ASSERT_TRUE(waitUntil([&] { return shownMenu() == nullptr; })) << describe(shownMenus());
    leaveAndComeBack("the notch's menu");
    EXPECT_EQ(quits, 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, MenuEndsOnXvfb,
    ::testing::Values(MenuEndCase {"Escape", MenuEnd::escape}, MenuEndCase {"a click outside", MenuEnd::clickOutside},
        MenuEndCase {"deleted while shown", MenuEnd::deletedWhileShown}),
    [](const ::testing::TestParamInfo<MenuEndCase>& info) {
        switch (info.param.end) {
        case MenuEnd::escape:
            return std::string("Escape");
        case MenuEnd::clickOutside:
            return std::string("ClickOutside");
        case MenuEnd::deletedWhileShown:
            return std::string("DeletedWhileShown");
        }
        return std::string();
    });
