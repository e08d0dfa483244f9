// The GitHub tabs of the assembled application on a real X server, driven by
// real pointer events (xdotool): the notch opens under the pointer, a click on
// a tab shows it, a click on Fix starts Claude Code in a new worktree of a real
// repository, and a double click on Merge merges.
#include "github/GitHubActions.h"
#include "notch/NotchPanel.h"
#include "notch/NotchPanelController.h"
#include "notch/TabButton.h"
#include "platform/Clock.h"
#include "platform/EventMonitors.h"
#include "platform/Screens.h"
#include "platform/linux/DesktopEventMonitors.h"
#include "platform/linux/QtScreens.h"
#include "pr_tabs/CIFixer.h"
#include "pr_tabs/CIView.h"
#include "pr_tabs/FixButton.h"
#include "pr_tabs/MergeButton.h"
#include "pr_tabs/PullRequestsView.h"
#include "pr_tabs/PushRow.h"

#include "../GitHubRoadKit.h"
#include "AppHarness.h"
#include "QtPrinters.h"
#include "XvfbKit.h"

#include <QCursor>
#include <QApplication>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

#include <gtest/gtest.h>

using TestSupport::waitUntil;
using XvfbKit::syncX;
using XvfbKit::xdotool;

namespace {

QPoint centerOf(QWidget* widget)
{
    return widget->mapToGlobal(widget->rect().center());
}

// Whether a click at the widget's centre reaches its window: not passed
// through, and inside the window's shape when it has one.
bool acceptsClicks(QWidget* widget)
{
    QWidget* window = widget->window();
    if (window->windowHandle()->flags() & Qt::WindowTransparentForInput)
        return false;
    return window->mask().isEmpty() || window->mask().contains(window->mapFromGlobal(centerOf(widget)));
}

// Moves the real pointer there and clicks the left button `times` times.
void clickAt(const QPoint& at, int times = 1)
{
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    // A pointer that moved is noticed before the press goes in.
    TestSupport::drainEvents();
    QStringList click {QStringLiteral("click")};
    if (times > 1)
        click << QStringLiteral("--repeat") << QString::number(times) << QStringLiteral("--delay") << QStringLiteral("80");
    click << QStringLiteral("1");
    xdotool(click);
}

class GitHubOnXvfb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsSet("QUORBEL_TEST_NO_X") || QGuiApplication::platformName() != QLatin1String("xcb")
            || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "Xvfb and xdotool are needed";
        harness.defaults.set(QStringLiteral("onboarding.finishedVersion"), 2);
        road.useRecently(QDateTime::currentDateTimeUtc().addSecs(-3600));
        // The pointer starts far from the notch.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("800")});
    }
    void TearDown() override { harness.app.reset(); }

    // The application on the real screens, pointer and timers; the rest as in the other roads.
    void start()
    {
        AppPlatform p = harness.platform();
        p.screens = &screens;
        p.monitors = &monitors;
        p.clock = &Clock::system();
        p.after = [](int ms, std::function<void()> fn) { return Dispatch::mainAfter(ms, std::move(fn)); };
        harness.app = std::make_unique<AppAssembly>(p);
        TestSupport::drainEvents();
        ASSERT_TRUE(waitUntil([&] { return app().ci().isLoaded() && !app().ci().isRefreshing(); }, 30000));
        ASSERT_TRUE(waitUntil([&] { return app().notch().panel() && app().notch().panel()->isVisible(); }, 10000));
    }
    AppAssembly& app() const { return *harness.app; }

    // Hovers the closed notch until it opens, then clicks the tab's button.
    template<typename T> T* openTab(const QString& title)
    {
        NotchPanel* panel = app().notch().panel();
        const QRect frame = panel->geometry();
        xdotool({QStringLiteral("mousemove"), QString::number(frame.center().x()), QString::number(frame.top() + 8)});
        if (!waitUntil([&] { return app().notch().isExpanded(); }, 10000)) {
            ADD_FAILURE() << "the notch did not open: panel " << frame.x() << "," << frame.y() << " " << frame.width()
                          << "x" << frame.height() << " cursor " << QCursor::pos().x() << "," << QCursor::pos().y()
                          << " shape " << app().notch().shapeRect(false).x() << "," << app().notch().shapeRect(false).y();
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
        if (!waitUntil([&] { return NotchPanelController::title(app().notch().tab()) == title; })) {
            ADD_FAILURE() << "the click on " << title.toStdString() << " at " << centerOf(button).x() << ","
                          << centerOf(button).y() << " did not choose it; cursor " << QCursor::pos().x() << ","
                          << QCursor::pos().y() << " expanded " << app().notch().isExpanded() << " window "
                          << button->window()->geometry().x() << "," << button->window()->geometry().y() << " "
                          << button->window()->geometry().width() << "x" << button->window()->geometry().height()
                          << " transparent " << bool(button->window()->windowHandle()->flags() & Qt::WindowTransparentForInput);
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

    GitHubRoad::Kit road;
    TestSupport::AppHarness harness;
    QtScreens screens;
    DesktopEventMonitors monitors {screens};
};

} // namespace

TEST_F(GitHubOnXvfb, ClickingFixStartsClaudeInANewWorktree)
{
    QDir().mkpath(TestSupport::homeDir() + QStringLiteral("/.claude/projects"));
    const QString sha = road.failedPush(QDateTime::currentDateTimeUtc());
    start();
    auto* tab = openTab<CIView>(QStringLiteral("CI"));
    ASSERT_TRUE(tab);
    ASSERT_TRUE(waitUntil([&] { return tab->rows().size() == 1; }));
    FixButton* fix = tab->fixButton(tab->rows().first()->push().id);
    ASSERT_TRUE(fix);
    ASSERT_TRUE(waitUntil([&] { return fix->isVisible() && acceptsClicks(fix); }));

    syncX();
    clickAt(centerOf(fix));
    ASSERT_TRUE(waitUntil([&] { return !road.claudeCalls().isEmpty(); }, 30000));
    const QString worktree = road.repo->clone + QStringLiteral("-worktrees/fix-ci-feature-login-") + sha.left(7);
    EXPECT_TRUE(waitUntil([&] { return road.claudeFolder() == worktree; }));
    EXPECT_EQ(PrTabs::git(worktree, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), sha);
}

TEST_F(GitHubOnXvfb, ADoubleClickOnMergeMerges)
{
    FakeGitHub::PRSpec mine;
    mine.id = QStringLiteral("PR_mine");
    mine.repo = QStringLiteral("acme/app");
    mine.number = 7;
    mine.title = QStringLiteral("Login page");
    mine.branch = QStringLiteral("feature/login");
    mine.author = QStringLiteral("ann");
    mine.updated = QDateTime::currentDateTimeUtc().addSecs(-600);
    road.kit.setPullRequests({mine});
    start();
    auto* tab = openTab<PullRequestsView>(QStringLiteral("PRs"));
    ASSERT_TRUE(tab);
    ASSERT_TRUE(waitUntil([&] { return tab->mergeButton(QStringLiteral("PR_mine")) != nullptr; }));
    MergeButton* merge = tab->mergeButton(QStringLiteral("PR_mine"));
    ASSERT_TRUE(waitUntil([&] { return merge->isVisible() && acceptsClicks(merge); }));

    syncX();
    clickAt(centerOf(merge), 2);
    ASSERT_TRUE(waitUntil([&] { return road.kit.mutations().size() == 1; }, 10000));
    EXPECT_EQ(road.kit.mutations().first().variables().value(QLatin1String("id")).toString(), QStringLiteral("PR_mine"));
}

