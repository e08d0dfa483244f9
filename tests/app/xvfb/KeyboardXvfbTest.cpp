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
#include "pr_tabs/PullRequestsView.h"
#include "settings/Settings.h"
#include "ui/KeyedList.h"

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

// Where the keyboard is, as a reader of the screen sees it: each control
// below the last one, or beside it on its right.
bool readsAfter(QWidget* earlier, QWidget* later)
{
    const QRect a(earlier->mapToGlobal(QPoint(0, 0)), earlier->size());
    const QRect b(later->mapToGlobal(QPoint(0, 0)), later->size());
    const bool sameLine = a.top() < b.bottom() && b.top() < a.bottom();
    return sameLine ? b.left() >= a.right() - 1 || a.contains(b) : b.top() >= a.bottom() - 1 || a.contains(b);
}

// Presses `key` from the widget with the keyboard until it is back on it; the
// widgets it went through, or none when the keyboard stopped or never came back.
QList<QWidget*> roundOf(const QString& key, int limit = 60)
{
    QWidget* start = QApplication::focusWidget();
    QList<QWidget*> visited;
    for (int i = 0; i < limit; ++i) {
        QWidget* before = QApplication::focusWidget();
        pressKeys({key});
        if (!waitUntil([&] { return QApplication::focusWidget() != before; }, 5000))
            return {};
        if (QApplication::focusWidget() == start)
            return visited;
        visited.append(QApplication::focusWidget());
    }
    return {};
}

QString namesOf(const QList<QWidget*>& widgets)
{
    QStringList out;
    for (QWidget* w : widgets)
        out << w->objectName() + QLatin1Char('/') + QString::fromLatin1(w->metaObject()->className());
    return out.join(QStringLiteral(", "));
}

} // namespace

// Tab goes from the selected tab into what the tab shows, top to bottom and
// left to right, and back to the tab (the row of tabs is one stop: Left and
// Right choose among them); Shift+Tab goes the same way back. In the composer
// with nothing in its footer to press (no agent, no repository), Tab from the
// prompt goes on to the tab, and Escape there closes the composer, not the notch.
TEST_F(NotchKeysOnXvfb, TabFollowsWhatIsShownAndEscapeGoesToTheShownPage)
{
    WindowManager windowManager;
    ASSERT_TRUE(windowManager.isRunning()) << "openbox did not come up";
    startOnScreen();
    ASSERT_FALSE(HasFatalFailure());
    NotchPanel* panel = app().notch().panel();
    pressKeys({QStringLiteral("super+alt+n")});
    ASSERT_TRUE(waitUntil([&] { return panel->isKey() && content() != nullptr; }, 10000))
        << "the shortcut did not open the notch with the keyboard";
    ASSERT_TRUE(focusOn(content()->tabButton(app().notch().tab()))) << focusName().toStdString();
    ASSERT_NO_FATAL_FAILURE(walkTheTabsToAgents());
    AgentsView* agents = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        agents = panel->content()->findChild<AgentsView*>();
        return agents && agents->isVisible() && agents->footer() && agents->footer()->newAgentButton()->isVisible();
    }));
    TabButton* agentsTab = content()->tabButton(Tab::agents);
    ASSERT_TRUE(focusOn(agentsTab));

    const QList<QWidget*> forward = roundOf(QStringLiteral("Tab"));
    ASSERT_FALSE(forward.isEmpty()) << "Tab did not come back to the tab: " << focusName().toStdString();
    QWidget* previous = agentsTab;
    for (QWidget* w : forward) {
        EXPECT_TRUE(agents->isAncestorOf(w)) << "Tab left the tab's view for " << namesOf({w}).toStdString()
                                             << "; the round: " << namesOf(forward).toStdString();
        if (previous != agentsTab) {
            EXPECT_TRUE(readsAfter(previous, w)) << namesOf({previous, w}).toStdString() << " out of order";
        }
        previous = w;
    }
    EXPECT_TRUE(forward.contains(agents->footer()->newAgentButton())) << namesOf(forward).toStdString();
    const QList<QWidget*> backward = roundOf(QStringLiteral("shift+Tab"));
    QList<QWidget*> reversed(forward.rbegin(), forward.rend());
    EXPECT_EQ(backward, reversed) << namesOf(backward).toStdString();

    // The composer: its prompt, then on to the tab; Escape closes the composer.
    ASSERT_TRUE(tabTo(agents->footer()->newAgentButton())) << focusName().toStdString();
    pressKeys({QStringLiteral("Return")});
    NewAgentView* composer = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        composer = panel->content()->findChild<NewAgentView*>();
        return composer && composer->isVisible() && composer->promptEditor()->hasFocus();
    })) << focusName().toStdString();
    ASSERT_FALSE(composer->startButton()->isEnabled());
    ASSERT_FALSE(composer->placementControl()->isEnabled());
    pressKeys({QStringLiteral("Tab")});
    ASSERT_TRUE(focusOn(agentsTab)) << "Tab from the prompt went to " << focusName().toStdString();
    pressKeys({QStringLiteral("Escape")});
    ASSERT_TRUE(waitUntil([&] { return !app().notch().isComposingAgent(); }, 10000))
        << "Escape on the tab left the composer open";
    TestSupport::drainEvents();
    EXPECT_TRUE(app().notch().isExpanded()) << "Escape closed the notch, not the composer";
    EXPECT_TRUE(panel->isKey());
    // Once no page is shown, Escape closes the notch.
    ASSERT_TRUE(focusOn(agentsTab)) << focusName().toStdString();
    pressKeys({QStringLiteral("Escape")});
    EXPECT_TRUE(waitUntil([&] { return !app().notch().isExpanded(); }, 10000));
}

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

    // The notch made way for the window "Settings…" opens, and gave the keyboard back.
    ASSERT_TRUE(waitUntil([&] { return shownMenu() == nullptr; }));
    EXPECT_FALSE(app().notch().isExpanded());
    ASSERT_TRUE(waitUntil([&] { return !panel->isKey(); }, 10000));

    // Opened again by the shortcut, Escape closes it, and it gives the keyboard back.
    pressKeys({QStringLiteral("super+alt+n")});
    ASSERT_TRUE(waitUntil([&] { return app().notch().isExpanded() && panel->isKey(); }, 10000));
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

namespace {

// The PRs tab with more pull requests than its list makes rows for at once.
class LongListKeysOnXvfb : public GitHubOnXvfb
{
protected:
    void SetUp() override
    {
        GitHubOnXvfb::SetUp();
        if (HasFatalFailure())
            return;
        realHotKeys = true;
        // Everyone's pull requests, not only the user's.
        harness.defaults.set(QStringLiteral("ci.prOnlyMine"), false);
    }
    static QString focusName()
    {
        QWidget* w = QApplication::focusWidget();
        return w ? namesOf({w}) : QStringLiteral("none");
    }
};

} // namespace

// Tab reaches every row of a long list, made or not, each scrolled into view as
// it gets the keyboard, and Shift+Tab from the tab reaches the list's end.
TEST_F(LongListKeysOnXvfb, TabReachesEveryRowAndShowsIt)
{
    WindowManager windowManager;
    ASSERT_TRUE(windowManager.isRunning()) << "openbox did not come up";
    constexpr int count = 60;
    QList<FakeGitHub::PRSpec> prs;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i)
        prs.append(
            GitHubRoad::pullRequest(QStringLiteral("PR_%1").arg(i), 100 + i, QStringLiteral("Change number %1").arg(i),
                QStringLiteral("topic-%1").arg(i), QStringLiteral("bob"), now.addSecs(-60 * (i + 1))));
    road.kit.setPullRequests(prs);
    start();
    ASSERT_FALSE(HasFatalFailure());
    NotchPanel* panel = app().notch().panel();
    pressKeys({QStringLiteral("super+alt+n")});
    ASSERT_TRUE(waitUntil([&] { return panel->isKey() && panel->content()->findChild<ExpandedContent*>(); }, 10000));
    auto* content = panel->content()->findChild<ExpandedContent*>();
    for (int i = 0; i < 5 && app().notch().tab() != Tab::prs; ++i) {
        const Tab before = app().notch().tab();
        pressKeys({QStringLiteral("Right")});
        ASSERT_TRUE(waitUntil([&] { return app().notch().tab() != before; }));
    }
    ASSERT_EQ(app().notch().tab(), Tab::prs);
    PullRequestsView* tab = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        tab = panel->content()->findChild<PullRequestsView*>();
        return tab && tab->isVisible() && tab->list() && tab->list()->keys().size() >= 25;
    })) << (tab ? int(tab->shown()) : -1);
    KeyedList* list = tab->list();
    ASSERT_LT(list->madeKeys().size(), list->keys().size())
        << list->keys().size() << " rows: the list made every row: too short to show the fault";
    TabButton* prsTab = content->tabButton(Tab::prs);
    ASSERT_TRUE(waitUntil([&] { return prsTab->hasFocus(); }));
    // The row of the list that holds the widget, if one does.
    const auto rowOf = [&](QWidget* w) -> QString {
        for (const QString& key : list->madeKeys())
            if (QWidget* row = list->widget(key); row == w || row->isAncestorOf(w))
                return key;
        return {};
    };
    const auto inView = [&](QWidget* w) {
        const QRect shown(list->mapToGlobal(QPoint(0, 0)), list->size());
        const QRect at(w->mapToGlobal(QPoint(0, 0)), w->size());
        return shown.contains(at);
    };

    // Shift+Tab from the tab: the last control, at the list's end, in view.
    pressKeys({QStringLiteral("shift+Tab")});
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != prsTab; }));
    QWidget* last = QApplication::focusWidget();
    ASSERT_TRUE(last && list->isAncestorOf(last)) << focusName().toStdString();
    const QString lastRow = rowOf(last);
    EXPECT_TRUE(lastRow.isEmpty() || lastRow == list->keys().last()) << lastRow.toStdString();
    syncX();
    EXPECT_TRUE(inView(last));
    pressKeys({QStringLiteral("Tab")});
    ASSERT_TRUE(waitUntil([&] { return prsTab->hasFocus(); })) << focusName().toStdString();

    // Tab from the tab through every row in order, each in view when it has the keyboard.
    QStringList reached;
    for (int i = 0; i < 4 * count; ++i) {
        QWidget* before = QApplication::focusWidget();
        pressKeys({QStringLiteral("Tab")});
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != before; })) << focusName().toStdString();
        QWidget* now = QApplication::focusWidget();
        if (now == prsTab)
            break;
        const QString row = rowOf(now);
        if (row.isEmpty())
            continue;
        syncX();
        EXPECT_TRUE(inView(now)) << "row " << row.toStdString() << " has the keyboard out of sight";
        if (reached.isEmpty() || reached.last() != row)
            reached.append(row);
    }
    EXPECT_EQ(reached, list->keys());
}
