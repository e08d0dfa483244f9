// The first-run window as a whole: when it opens by itself, what closing it
// records, moving between its steps, the tools watch while it is open, and the
// consent rule of its briefs switch. The installed-tools check is the real
// one, over fake tools on PATH and a fake login shell.
#include "onboarding/OnboardingWindow.h"
#include "onboarding/IntroSteps.h"
#include "onboarding/OnboardingView.h"
#include "onboarding/SetupStep.h"
#include "onboarding/StepPieces.h"
#include "terminals/EnvironmentCheck.h"
#include "ui/Controls.h"
#include "ui/Text.h"

#include "FakeTerminal.h"
#include "FakeTools.h"
#include "OnboardingFixture.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeWorkspace.h"

#include <QTest>

#include <gtest/gtest.h>

using Step = OnboardingWindow::Step;
using TestSupport::drainEvents;
using TestSupport::waitUntil;

namespace {

class OnboardingWindowTest : public ::testing::Test, protected ConnectFixture
{
protected:
    OnboardingWindowTest()
    {
        windowServices.settings = &settings;
        windowServices.tools = &tools;
        windowServices.application = qApp;
        windowServices.setup.runInTerminal
            = [this](const QString& command, const QString& title) -> AgentLauncher::Outcome {
            ran << command + QStringLiteral(" / ") + title;
            return std::nullopt;
        };
        windowServices.setup.open = [this](const QUrl& url) {
            opened << url;
            return true;
        };
        windowServices.setup.terminals = [] { return QList<TerminalApp> {TerminalApp::catalog().first()}; };
        windowServices.connect = services;
        windowServices.logo = [](double side) -> QWidget* {
            auto* logo = new QWidget;
            logo->setFixedSize(int(side), int(side));
            return logo;
        };
        windowServices.shortcut = [this] { return shortcut; };
        window = std::make_unique<OnboardingWindow>(windowServices);
    }
    ~OnboardingWindowTest() override
    {
        window.reset();
        tools.watch(false);
    }

    qint64 closedEarly() const { return settings.onboardingClosedEarly(OnboardingWindow::version); }
    qint64 finished() const { return settings.onboardingFinishedVersion(); }
    OnboardingView* view() const { return window->view(); }
    // The title bar's close button.
    void closeByTitleBar()
    {
        view()->close();
        drainEvents();
    }
    void snapshot(const QString& name)
    {
        drainEvents();
        TestSupport::saveSnapshot(view(), QStringLiteral("onboarding-window-") + name);
    }

    TestSupport::FakeTools fakeTools;
    TestSupport::FakeTerminal terminal {fakeTools};
    TestSupport::FakeWorkspace workspace;
    EnvironmentCheck tools {workspace, ProgramEnvironment::current()};
    OnboardingWindow::Services windowServices;
    std::optional<QString> shortcut = QStringLiteral("Alt+Super+N");
    QStringList ran;
    QList<QUrl> opened;
    std::unique_ptr<OnboardingWindow> window;
};

} // namespace

TEST(OnboardingSteps, RawValues)
{
    for (int raw = 0; raw < 4; ++raw)
        EXPECT_EQ(OnboardingWindow::step(raw), Step(raw));
    for (int raw : {-1, 4, 99})
        EXPECT_EQ(OnboardingWindow::step(raw), std::nullopt) << raw;
    EXPECT_EQ(Settings::Keys::onboardingClosedEarly(OnboardingWindow::version).key(),
        QStringLiteral("onboarding.closedEarly.2"));
}

TEST_F(OnboardingWindowTest, ClosingEarlyTwiceKeepsItClosed)
{
    ASSERT_TRUE(OnboardingWindow::isDue(settings)) << "fresh settings";
    window->show(Step::welcome);
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->windowTitle(), QStringLiteral("Set up Quorbel"));
    EXPECT_EQ(view()->size(), QSize(600, 540));
    EXPECT_TRUE(tools.isWatching());
    closeByTitleBar();
    EXPECT_EQ(window->view(), nullptr);
    EXPECT_FALSE(tools.isWatching());
    EXPECT_EQ(closedEarly(), 1);
    EXPECT_TRUE(OnboardingWindow::isDue(settings));

    // Closed before finishing at any step, from "Setup…" too, it counts.
    window->show(Step::setup);
    closeByTitleBar();
    EXPECT_EQ(closedEarly(), 2);
    EXPECT_FALSE(OnboardingWindow::isDue(settings));
    EXPECT_EQ(finished(), 0);
}

TEST_F(OnboardingWindowTest, QuittingWithTheWindowOpenRecordsNothing)
{
    window->show(Step::connect);
    // What quitting the application does first: every window is asked to close.
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(qApp, &quit);
    drainEvents();
    EXPECT_EQ(window->view(), nullptr);
    EXPECT_FALSE(tools.isWatching());
    EXPECT_EQ(closedEarly(), 0);
    EXPECT_TRUE(OnboardingWindow::isDue(settings));

    // The next close by the user counts again.
    window->show(Step::welcome);
    closeByTitleBar();
    EXPECT_EQ(closedEarly(), 1);
}

TEST_F(OnboardingWindowTest, FinishingRecordsTheVersion)
{
    window->show(Step::done);
    view()->primaryButton()->click();
    drainEvents();
    EXPECT_EQ(window->view(), nullptr);
    EXPECT_EQ(finished(), 2);
    EXPECT_EQ(closedEarly(), 0);
    EXPECT_FALSE(OnboardingWindow::isDue(settings));

    // Opened again from the settings and closed: nothing more is recorded.
    window->show(Step::setup);
    closeByTitleBar();
    EXPECT_EQ(closedEarly(), 0);
    EXPECT_EQ(finished(), 2);

    // A user who finished an earlier version gets this one.
    settings.setOnboardingFinishedVersion(1);
    EXPECT_TRUE(OnboardingWindow::isDue(settings));
}

TEST_F(OnboardingWindowTest, MovingBetweenSteps)
{
    window->show(Step::welcome);
    OnboardingView* v = view();
    const struct
    {
        Step step;
        const char* primary;
        bool back;
    } steps[] = {
        {Step::welcome, "Get started", false},
        {Step::setup, "Continue", true},
        {Step::connect, "Continue", true},
        {Step::done, "Start using Quorbel", false},
    };
    for (const auto& s : steps) {
        ASSERT_EQ(v->step(), s.step);
        EXPECT_EQ(v->dots()->current(), s.step);
        EXPECT_EQ(v->primaryButton()->text(), QString::fromUtf8(s.primary));
        EXPECT_EQ(v->backButton()->isVisibleTo(v), s.back);
        if (s.step != Step::done)
            QTest::keyClick(v, Qt::Key_Return); // Return presses the primary button
    }
    // No step past either end.
    v->go(1);
    EXPECT_EQ(v->step(), Step::done);
    v->setStep(Step::welcome);
    v->go(-1);
    EXPECT_EQ(v->step(), Step::welcome);

    // "Back" goes back; opening it at another step moves the same window there.
    v->setStep(Step::connect);
    v->backButton()->click();
    EXPECT_EQ(v->step(), Step::setup);
    window->show(Step::connect);
    EXPECT_EQ(view(), v);
    EXPECT_EQ(v->step(), Step::connect);
    EXPECT_NE(v->connectStep(), nullptr);
    // Return on the last step finishes.
    v->setStep(Step::done);
    QTest::keyClick(v, Qt::Key_Return);
    drainEvents();
    EXPECT_EQ(window->view(), nullptr);
    EXPECT_EQ(finished(), 2);
}

TEST_F(OnboardingWindowTest, EveryStepWithToolsFound)
{
    // Claude Code, the GitHub CLI signed in, and a terminal.
    fakeTools.add(QStringLiteral("claude"), {});
    fakeTools.add(QStringLiteral("gh"), {});
    TestSupport::writeFile(QDir::homePath() + QStringLiteral("/.config/gh/hosts.yml"),
        "github.com:\n    users:\n        octo:\n    user: octo\n");
    Settings::Keys::aiBriefs.write(defaults, false);
    window->show(Step::welcome);
    snapshot(QStringLiteral("welcome"));
    view()->primary();
    ASSERT_TRUE(waitUntil([&] { return ConnectStep::claudeInstalled(tools.environment()) && !tools.isChecking(); }));
    drainEvents();
    SetupStep* setup = view()->setupStep();
    ASSERT_NE(setup, nullptr);
    auto* claude = setup->findChild<CheckRow*>(QStringLiteral("Claude Code"));
    ASSERT_NE(claude, nullptr);
    EXPECT_TRUE(claude->isOk());
    EXPECT_EQ(setup->findChild<CheckRow*>(QStringLiteral("GitHub CLI"))->detail(), QStringLiteral("Signed in as octo"));
    snapshot(QStringLiteral("setup"));

    // The connect step: shown with Claude Code installed, the briefs choice is not made.
    view()->primary();
    ASSERT_NE(view()->connectStep(), nullptr);
    EXPECT_TRUE(view()->connectStep()->row(QStringLiteral("AI session briefs"))->toggle()->isEnabled());
    EXPECT_FALSE(chosen());
    snapshot(QStringLiteral("connect"));
    // "Back" and forth again still chooses nothing.
    view()->backButton()->click();
    view()->primary();
    EXPECT_FALSE(chosen());
    // Continue is the choice, with the switch as it stands.
    view()->primary();
    EXPECT_TRUE(chosen());
    EXPECT_FALSE(settings.aiBriefs());
    EXPECT_EQ(view()->step(), Step::done);
    EXPECT_TRUE(TestSupport::visibleTexts(view()).contains(DoneStep::text(QStringLiteral("Alt+Super+N"))));
    snapshot(QStringLiteral("done"));
}

TEST_F(OnboardingWindowTest, TheDoneStepReadsTheShortcutWhenShown)
{
    shortcut.reset();
    window->show(Step::done);
    EXPECT_TRUE(TestSupport::visibleTexts(view()).contains(DoneStep::text(std::nullopt)));
    shortcut = QStringLiteral("Ctrl+Alt+Q");
    view()->setStep(Step::connect);
    view()->setStep(Step::done);
    EXPECT_TRUE(TestSupport::visibleTexts(view()).contains(DoneStep::text(QStringLiteral("Ctrl+Alt+Q"))));
}
