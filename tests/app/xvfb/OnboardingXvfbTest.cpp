// The first-run window on a real X server, driven by real pointer clicks: the
// program started with a fresh home opens it; the assembled application's
// window walks its four steps; the Agents and PRs tabs' set-up buttons and the
// settings window's "Setup…" open it on its set-up step.
#include "agents/AgentBridge.h"
#include "agents/ClaudeHooks.h"
#include "agents_tab/AgentsView.h"
#include "app/PopoverView.h"
#include "onboarding/ConnectStep.h"
#include "onboarding/OnboardingView.h"
#include "onboarding/OnboardingWindow.h"
#include "onboarding/SetupStep.h"
#include "onboarding/StepPieces.h"
#include "pr_tabs/PullRequestsView.h"
#include "settings/Settings.h"
#include "terminals/EnvironmentCheck.h"
#include "ui/Controls.h"
#include "ui/FocusRing.h"
#include "ui/SetupPrompt.h"

#include "FakeTerminal.h"
#include "FakeTools.h"
#include "QtPrinters.h"
#include "XvfbRoads.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Step = OnboardingWindow::Step;

namespace {

using namespace XvfbRoads;

class OnboardingOnXvfb : public AppOnXvfb
{
protected:
    void SetUp() override
    {
        AppOnXvfb::SetUp();
        if (HasFatalFailure())
            return;
        // Only the fake tools, xdotool and the window manager are found, whatever else this machine has installed.
        for (const QString& program : {QStringLiteral("xdotool"), QStringLiteral("openbox")})
            QFile::link(QStandardPaths::findExecutable(program), tools.path(program));
        m_onlyFakes.emplace(tools.dir(), true);
        for (const QString& profile : ClaudeHooks::configDirs(TestSupport::homeDir()))
            QDir(profile).removeRecursively();
        // Claude Code ran once: its folder holds its projects, and no hooks.
        ASSERT_TRUE(QDir().mkpath(TestSupport::homeDir() + QStringLiteral("/.claude/projects")));
    }
    void TearDown() override
    {
        AppOnXvfb::TearDown();
        m_onlyFakes.reset();
    }

    void start()
    {
        startOnScreen();
        ASSERT_TRUE(waitUntil([&] { return !app().tools().isChecking(); }));
        TestSupport::drainEvents();
    }
    OnboardingWindow& onboarding() const { return app().onboarding(); }
    // Clicks the first-run window's primary button and waits for the step.
    bool next(Step expected)
    {
        OnboardingView* view = onboarding().view();
        click(view->primaryButton());
        return waitUntil([&] { return view->step() == expected; });
    }

    TestSupport::FakeTools tools;
    TestSupport::FakeTerminal terminal {tools};

private:
    std::optional<TestSupport::PathPrepend> m_onlyFakes;
};

} // namespace

TEST_F(OnboardingOnXvfb, TheProgramOpensItForAFreshHome)
{
    // The real program, on this display, with a home of its own.
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(home.filePath(QStringLiteral("quorbel.err")));
    program.start(QStringLiteral(QUORBEL_BINARY), {});
    ASSERT_TRUE(program.waitForStarted(10000));

    QByteArray found;
    const bool opened = waitUntil([&] {
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QStringLiteral("^Set up Quorbel$")},
            &found);
        return !found.trimmed().isEmpty();
    });
    EXPECT_TRUE(opened) << TestSupport::readFile(home.filePath(QStringLiteral("quorbel.err"))).toStdString();
    if (opened) {
        QByteArray geometry;
        xdotool(
            {QStringLiteral("getwindowgeometry"), QString::fromLatin1(found.trimmed().split('\n').first())}, &geometry);
        EXPECT_TRUE(geometry.contains("Geometry: 600x540")) << geometry.toStdString();
    }
    program.terminate();
    if (!program.waitForFinished(10000))
        program.kill();
    program.waitForFinished(5000);
}

TEST_F(OnboardingOnXvfb, ClicksWalkTheFourSteps)
{
    tools.add(QStringLiteral("claude"), {});
    // Claude Code has run once: its folder is there for the hooks.
    QDir().mkpath(TestSupport::homeDir() + QStringLiteral("/.claude/projects"));
    start();
    ASSERT_EQ(onboarding().shownStep(), Step::welcome);
    OnboardingView* view = onboarding().view();
    ASSERT_TRUE(waitUntil([&] { return view->isVisible() && view->windowHandle()->isExposed(); }));

    ASSERT_TRUE(next(Step::setup));
    EXPECT_TRUE(view->setupStep()->findChild<CheckRow*>(QStringLiteral("Claude Code"))->isOk());
    ASSERT_TRUE(next(Step::connect));
    // The hooks switch, clicked, writes the hooks into Claude Code's settings.
    ToggleRow* hooks = view->connectStep()->row(QStringLiteral("Approve Claude prompts from the notch"));
    click(hooks->toggle());
    ASSERT_TRUE(waitUntil([&] { return app().bridge().isInstalled() && !app().bridge().isUpdatingSettings(); }));
    EXPECT_TRUE(waitUntil([&] { return hooks->toggle()->isChecked(); }));
    EXPECT_EQ(ClaudeHooks::installedProfiles(TestSupport::homeDir()).size(), 1);
    ASSERT_TRUE(next(Step::done));
    EXPECT_TRUE(harness.defaults.boolean(Settings::Keys::aiBriefsChosen.key())) << "Continue on the connect step";
    TestSupport::saveSnapshot(view, QStringLiteral("app-xvfb-onboarding-done"));

    click(view->primaryButton());
    ASSERT_TRUE(waitUntil([&] { return onboarding().view() == nullptr; }));
    EXPECT_EQ(harness.defaults.integer(Settings::Keys::onboardingFinishedVersion.key()), 2);
    EXPECT_EQ(harness.app->settings().onboardingClosedEarly(OnboardingWindow::version), 0);
}

TEST_F(OnboardingOnXvfb, SetUpButtonsOpenItOnTheSetupStep)
{
    harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
    start();
    ASSERT_EQ(onboarding().shownStep(), std::nullopt);

    // "Set up agents": no Claude Code or Codex here.
    auto* agents = openTab<AgentsView>(QStringLiteral("Agents"));
    ASSERT_TRUE(agents);
    SetupPrompt* prompt = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        prompt = agents->findChild<SetupPrompt*>();
        return prompt && prompt->isVisible() && acceptsClicks(prompt->button());
    }));
    EXPECT_EQ(prompt->button()->objectName(), QStringLiteral("Set up agents"));
    syncX();
    clickAt(centerOf(prompt->button()));
    ASSERT_TRUE(waitUntil([&] { return onboarding().shownStep() == Step::setup; }));
    EXPECT_TRUE(waitUntil([&] { return !app().notch().isExpanded(); }));
    onboarding().view()->close();
    TestSupport::drainEvents();

    // "Set up GitHub": no GitHub CLI here.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("800")});
    ASSERT_TRUE(waitUntil([&] { return !app().notch().isExpanded(); }));
    auto* prs = openTab<PullRequestsView>(QStringLiteral("PRs"));
    ASSERT_TRUE(prs);
    ASSERT_TRUE(waitUntil([&] {
        prompt = prs->findChild<SetupPrompt*>();
        return prompt && prompt->isVisible() && acceptsClicks(prompt->button());
    }));
    EXPECT_EQ(prompt->button()->objectName(), QStringLiteral("Set up GitHub"));
    syncX();
    clickAt(centerOf(prompt->button()));
    ASSERT_TRUE(waitUntil([&] { return onboarding().shownStep() == Step::setup; }));
    onboarding().view()->close();
    TestSupport::drainEvents();

    // The settings window's "Setup…".
    xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("800")});
    QPointer<PopoverView> settings;
    PopoverView::present(settings, app().settingsParts(), app().settingsServices());
    auto* setup = settings->findChild<PlainButton*>(QStringLiteral("Setup…"));
    ASSERT_NE(setup, nullptr);
    click(setup);
    EXPECT_TRUE(waitUntil([&] { return onboarding().shownStep() == Step::setup; }));
    delete settings.data();
    EXPECT_EQ(harness.app->settings().onboardingClosedEarly(OnboardingWindow::version), 0);
}

TEST_F(OnboardingOnXvfb, TheKeyboardAloneWalksItAndEscapeClosesIt)
{
    tools.add(QStringLiteral("claude"), {});
    QDir().mkpath(TestSupport::homeDir() + QStringLiteral("/.claude/projects"));
    start();
    OnboardingView* view = onboarding().view();
    ASSERT_TRUE(view);
    ASSERT_TRUE(waitUntil([&] { return view->isVisible() && view->windowHandle()->isExposed(); }));
    // The pointer rests over the window, away from its controls: the keyboard is the window's.
    xdotool({QStringLiteral("mousemove"), QString::number(view->geometry().left() + 20),
        QString::number(view->geometry().top() + 20)});
    ASSERT_TRUE(waitUntil([&] { return view->isActiveWindow(); }));

    // Tab reaches the button that goes on, which shows it has the keyboard; Space presses it.
    ASSERT_TRUE(tabTo(view->primaryButton())) << "Tab moves no focus";
    syncX();
    EXPECT_TRUE(showsRing(view->primaryButton()));
    xdotool({QStringLiteral("key"), QStringLiteral("space")});
    ASSERT_TRUE(waitUntil([&] { return view->step() == Step::setup; }));
    // "Back" by Tab and Return.
    ASSERT_TRUE(tabTo(view->backButton()));
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(waitUntil([&] { return view->step() == Step::welcome; }));
    ASSERT_TRUE(tabTo(view->primaryButton()));
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(waitUntil([&] { return view->step() == Step::setup; }));
    ASSERT_TRUE(tabTo(view->primaryButton()));
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(waitUntil([&] { return view->step() == Step::connect; }));

    // A switch by Tab and Space: the hooks go into Claude Code's settings.
    ToggleRow* hooks = view->connectStep()->row(QStringLiteral("Approve Claude prompts from the notch"));
    ASSERT_TRUE(tabTo(hooks->toggle()));
    syncX();
    EXPECT_TRUE(showsRing(hooks->toggle()));
    xdotool({QStringLiteral("key"), QStringLiteral("space")});
    ASSERT_TRUE(waitUntil([&] { return app().bridge().isInstalled() && !app().bridge().isUpdatingSettings(); }));

    // Escape closes the window as its close button does: an early close.
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitUntil([&] { return onboarding().view() == nullptr; }));
    EXPECT_EQ(harness.app->settings().onboardingClosedEarly(OnboardingWindow::version), 1);
}

// Under a window manager, by keyboard: each step starts with the keyboard on
// the button that goes on; Space flips the focused switch and the keyboard
// stays on it; Return goes on from a switch without flipping one.
TEST_F(OnboardingOnXvfb, ReturnGoesOnAndSpaceFlipsOnlyTheFocusedSwitch)
{
    WindowManager windowManager;
    ASSERT_TRUE(windowManager.isRunning()) << "openbox did not come up";
    tools.add(QStringLiteral("claude"), {});
    QDir().mkpath(TestSupport::homeDir() + QStringLiteral("/.claude/projects"));
    start();
    OnboardingView* view = onboarding().view();
    ASSERT_TRUE(view);
    ASSERT_TRUE(waitUntil([&] { return view->isActiveWindow(); }, 10000)) << "the window manager gave it no keyboard";
    const auto onForward = [&] { return waitUntil([&] { return view->primaryButton()->hasFocus(); }); };
    EXPECT_TRUE(onForward()) << "opened with the keyboard elsewhere";

    pressKeys({QStringLiteral("Return")});
    ASSERT_TRUE(waitUntil([&] { return view->step() == Step::setup; }));
    EXPECT_TRUE(onForward()) << "the set-up step starts with the keyboard elsewhere";
    // A link of the step pressed by keyboard, then "Continue" by the pointer.
    auto* link = view->setupStep()->findChild<PlainButton*>(QStringLiteral("How to install"));
    ASSERT_TRUE(link);
    ASSERT_TRUE(tabTo(link));
    pressKeys({QStringLiteral("Return")});
    ASSERT_TRUE(waitUntil([&] { return !harness.workspace.actions().filter(QStringLiteral("url ")).isEmpty(); }))
        << "Return did not press the link";
    EXPECT_EQ(view->step(), Step::setup);
    ASSERT_TRUE(next(Step::connect));
    EXPECT_TRUE(onForward()) << "after a click on Continue the keyboard is elsewhere";

    ToggleRow* hooks = view->connectStep()->row(QStringLiteral("Approve Claude prompts from the notch"));
    ToggleRow* briefs = view->connectStep()->row(QStringLiteral("AI session briefs"));
    const bool briefsBefore = briefs->toggle()->isChecked();
    ASSERT_TRUE(tabTo(hooks->toggle()));
    pressKeys({QStringLiteral("space")});
    ASSERT_TRUE(waitUntil([&] { return app().bridge().isInstalled() && !app().bridge().isUpdatingSettings(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return hooks->toggle()->isChecked() && hooks->toggle()->isEnabled(); }));
    EXPECT_TRUE(waitUntil([&] { return hooks->toggle()->hasFocus(); }))
        << "the keyboard left the switch for "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->parentWidget()->objectName().toStdString()
                                        : "none");

    // Return on the switch goes on; no switch flips.
    pressKeys({QStringLiteral("Return")});
    ASSERT_TRUE(waitUntil([&] { return view->step() == Step::done; }));
    EXPECT_TRUE(app().bridge().isInstalled());
    EXPECT_EQ(harness.app->settings().aiBriefs(), briefsBefore);
    EXPECT_TRUE(onForward());
}
