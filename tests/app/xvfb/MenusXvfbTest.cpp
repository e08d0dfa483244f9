// Right clicks in the assembled application's open notch on a real X server,
// with real pointer events (xdotool): one click opens one menu, the one of the
// widget under the pointer.
#include "agents_tab/AgentsView.h"
#include "agents_tab/NewAgentView.h"
#include "notch/NotchPanel.h"
#include "notch/NotchPanelController.h"
#include "settings/Settings.h"

#include "TestSupport.h"
#include "XvfbRoads.h"

#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>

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
