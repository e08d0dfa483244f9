// The first-run and feedback windows in the application's own graph: a fresh
// home opens the first-run window, its connect step drives the application's
// hook bridge and settings, and every set-up button opens it on its set-up
// step. The tools found are fake ones, on a PATH of their own.
#include "agents/AgentBridge.h"
#include "agents/ClaudeHooks.h"
#include "agents_tab/AgentsView.h"
#include "app/PopoverView.h"
#include "notch/NotchPanel.h"
#include "notch/NotchPanelController.h"
#include "notch/NotchView.h"
#include "onboarding/ConnectStep.h"
#include "onboarding/FeedbackWindow.h"
#include "onboarding/OnboardingView.h"
#include "onboarding/OnboardingWindow.h"
#include "onboarding/StepPieces.h"
#include "pr_tabs/CIView.h"
#include "pr_tabs/PullRequestsView.h"
#include "settings/Settings.h"
#include "terminals/EnvironmentCheck.h"
#include "ui/Controls.h"
#include "ui/SetupPrompt.h"

#include "AppHarness.h"
#include "FakeGitHub.h"
#include "FakeLoginShell.h"
#include "FakeTerminal.h"
#include "FakeTools.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using Step = OnboardingWindow::Step;
using TestSupport::drainEvents;
using TestSupport::waitUntil;

namespace {

class OnboardingRoads : public ::testing::Test
{
protected:
    OnboardingRoads()
    {
        for (const QString& profile : ClaudeHooks::configDirs(TestSupport::homeDir()))
            QDir(profile).removeRecursively();
    }
    ~OnboardingRoads() override { harness.app.reset(); }

    AppAssembly& app() const { return *harness.app; }
    OnboardingWindow& onboarding() const { return app().onboarding(); }
    // Starts the application and waits for its first look at the installed tools.
    void start()
    {
        harness.start();
        ASSERT_TRUE(waitUntil([&] { return !app().tools().isChecking(); }));
        drainEvents();
    }
    // Opens the notch on a tab and returns the set-up prompt its view shows.
    template <typename View> SetupPrompt* promptOn(NotchPanelController::Tab tab)
    {
        if (!app().notch().isExpanded())
            app().notch().toggleFromKeyboard();
        app().notch().setTab(tab);
        SetupPrompt* prompt = nullptr;
        waitUntil([&] {
            NotchPanel* panel = app().notch().panel();
            View* view = panel ? panel->content()->findChild<View*>() : nullptr;
            prompt = view && view->isVisible() ? view->template findChild<SetupPrompt*>() : nullptr;
            return prompt && prompt->isVisible();
        });
        return prompt;
    }
    // Whether the shown view of this type shows its set-up prompt now.
    template <typename View> bool promptShown()
    {
        View* view = app().notch().panel()->content()->findChild<View*>();
        EXPECT_NE(view, nullptr);
        const SetupPrompt* prompt = view ? view->template findChild<SetupPrompt*>() : nullptr;
        return prompt && prompt->isVisible();
    }
    PlainButton* settingsButton(PopoverView& settings, const char* title) const
    {
        return settings.findChild<PlainButton*>(QString::fromUtf8(title));
    }

    TestSupport::FakeTools tools;
    // Only the fake tools are found, whatever this machine has installed.
    TestSupport::PathPrepend onlyFakes {tools.dir(), true};
    TestSupport::FakeTerminal terminal {tools};
    TestSupport::AppHarness harness;
};

} // namespace

TEST_F(OnboardingRoads, AFreshHomeWalksThroughTheFourSteps)
{
    tools.add(QStringLiteral("claude"), {});
    start();
    ASSERT_EQ(onboarding().shownStep(), Step::welcome);
    OnboardingView* view = onboarding().view();
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(app().tools().isWatching());

    view->primaryButton()->click();
    ASSERT_NE(view->setupStep(), nullptr);
    EXPECT_TRUE(view->setupStep()->findChild<CheckRow*>(QStringLiteral("Claude Code"))->isOk());
    // Debian's gh at its usual place (scripts/install-deps installs it), found on no PATH; no account here.
    EXPECT_EQ(view->setupStep()->findChild<CheckRow*>(QStringLiteral("GitHub CLI"))->detail(),
        QStringLiteral("Installed, not signed in"));

    // The connect step works on the application's bridge and settings.
    view->primaryButton()->click();
    ConnectStep* connect = view->connectStep();
    ASSERT_NE(connect, nullptr);
    EXPECT_FALSE(harness.defaults.boolean(Settings::Keys::aiBriefsChosen.key()));
    ToggleRow* hooks = connect->row(QStringLiteral("Approve Claude prompts from the notch"));
    // Installed, never started: none of Claude Code's folders is made for it, and the step says why.
    hooks->toggle()->click();
    ASSERT_TRUE(waitUntil([&] { return connect->hooksError().contains(QStringLiteral("Start Claude Code once")); }))
        << connect->hooksError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(TestSupport::homeDir() + QStringLiteral("/.claude")));
    EXPECT_FALSE(hooks->toggle()->isChecked());
    // Its first run made its folder: the switch connects it.
    QDir().mkpath(TestSupport::homeDir() + QStringLiteral("/.claude/projects"));
    hooks->toggle()->click();
    ASSERT_TRUE(waitUntil([&] { return app().bridge().isInstalled() && !app().bridge().isUpdatingSettings(); }));
    drainEvents();
    EXPECT_TRUE(hooks->toggle()->isChecked());
    EXPECT_EQ(connect->hooksError(), QString());
    EXPECT_EQ(ClaudeHooks::installedProfiles(TestSupport::homeDir()).size(), 1);
    ToggleRow* briefs = connect->row(QStringLiteral("AI session briefs"));
    EXPECT_TRUE(briefs->toggle()->isChecked());
    briefs->toggle()->click();
    EXPECT_FALSE(app().settings().aiBriefs());
    EXPECT_TRUE(harness.defaults.boolean(Settings::Keys::aiBriefsChosen.key()));
    // A change from the settings window shows in the step at once.
    app().settings().setAiBriefs(true);
    EXPECT_TRUE(briefs->toggle()->isChecked());
    // Without the GitHub CLI its switch waits.
    EXPECT_FALSE(connect->row(QStringLiteral("Watch your pull requests and CI"))->toggle()->isEnabled());

    view->primaryButton()->click();
    ASSERT_EQ(view->step(), Step::done);
    view->primaryButton()->click();
    drainEvents();
    EXPECT_EQ(onboarding().view(), nullptr);
    EXPECT_FALSE(app().tools().isWatching());
    EXPECT_EQ(harness.defaults.integer(Settings::Keys::onboardingFinishedVersion.key()), 2);
    EXPECT_FALSE(OnboardingWindow::isDue(harness.app->settings()));
}

// The switch writes into the user's own settings file and takes its entries
// out again, leaving the file as the user wrote it.
TEST_F(OnboardingRoads, TheHooksSwitchGivesClaudeCodesSettingsBackAsTheUserWroteThem)
{
    tools.add(QStringLiteral("claude"), {});
    const QString settings = TestSupport::homeDir() + QStringLiteral("/.claude/settings.json");
    const QByteArray mine = "{\n  \"model\": \"opus\",\n  \"permissions\": {\n    \"allow\": [\n"
                            "      \"Bash(make test:*)\"\n    ],\n    \"deny\": []\n  }\n}\n";
    ASSERT_TRUE(TestSupport::writeFile(settings, mine));
    start();
    OnboardingView* view = onboarding().view();
    ASSERT_NE(view, nullptr);
    view->primaryButton()->click();
    view->primaryButton()->click();
    ASSERT_NE(view->connectStep(), nullptr);
    ToggleRow* hooks = view->connectStep()->row(QStringLiteral("Approve Claude prompts from the notch"));
    hooks->toggle()->click();
    ASSERT_TRUE(waitUntil([&] { return app().bridge().isInstalled() && !app().bridge().isUpdatingSettings(); }));
    const QByteArray connected = TestSupport::readFile(settings);
    EXPECT_TRUE(connected.startsWith("{\n  \"hooks\": {\n    \"Notification\": [\n")) << connected.toStdString();
    drainEvents();
    hooks->toggle()->click();
    ASSERT_TRUE(waitUntil([&] { return !app().bridge().isInstalled() && !app().bridge().isUpdatingSettings(); }));
    EXPECT_EQ(TestSupport::readFile(settings), mine);
}

// While the window is open its tools check runs every 3 s without the login
// shell: the shell runs when the window opens, and what its profile starts
// (an ssh agent, a background job) does not outlive the check.
TEST_F(OnboardingRoads, TheOpenWindowLooksForToolsWithoutStartingTheLoginShellAgain)
{
    TestSupport::FakeLoginShell login;
    login.startDaemons();
    start();
    OnboardingView* view = onboarding().view();
    ASSERT_NE(view, nullptr);
    view->primaryButton()->click();
    ASSERT_NE(view->setupStep(), nullptr);
    // The rows are made again for each finished check.
    const auto claudeFound
        = [&] { return view->setupStep()->findChild<CheckRow*>(QStringLiteral("Claude Code"))->isOk(); };
    EXPECT_FALSE(claudeFound());
    const qsizetype opened = login.runs().size();
    EXPECT_GE(opened, 1);
    EXPECT_LE(opened, 2); // the start-up check, and the window's own unless that one was still running
    EXPECT_EQ(login.daemons(), 0);

    // Installed into a folder of the login shell's PATH while the window is open: the timer finds it.
    login.addCommand(QStringLiteral("claude"));
    ASSERT_TRUE(waitUntil(claudeFound));
    EXPECT_EQ(login.runs().size(), opened);
    EXPECT_EQ(login.daemons(), 0);
}

TEST_F(OnboardingRoads, ALaunchAtLoginThatStaysOffSaysWhyInTheWindow)
{
    // A run from a build folder with nothing installed: the switch cannot turn on.
    const QString why = QStringLiteral("This Quorbel runs from its build folder and none is installed");
    harness.loginItem.note = why;
    harness.loginItem.failure = QStringLiteral("no installed Quorbel to start");
    harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
    start();
    onboarding().show(Step::connect);
    ConnectStep* connect = onboarding().view()->connectStep();
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->loginNotice(), why) << "said before the switch is tried";
    ToggleRow* login = connect->row(QStringLiteral("Launch at login"));
    login->toggle()->click();
    drainEvents();
    EXPECT_FALSE(login->toggle()->isChecked());
    // One reason, not the refusal and then the same cause again.
    const QString refused = QStringLiteral("Couldn't turn on launch at login: no installed Quorbel to start");
    EXPECT_EQ(connect->loginNotice(), refused);
    // The settings window says the same.
    QPointer<PopoverView> settings;
    PopoverView::present(settings, app().settingsParts(), app().settingsServices());
    EXPECT_TRUE(TestSupport::visibleTexts(settings.data()).contains(refused));
    EXPECT_FALSE(TestSupport::visibleTexts(settings.data()).contains(why));

    // Installed meanwhile: the refusal no longer holds, in the reopened windows
    // and in the open one as soon as it looks again.
    const QString installed
        = QStringLiteral("This Quorbel runs from its build folder: at login the installed one starts");
    harness.loginItem.note = installed;
    delete settings.data();
    PopoverView::present(settings, app().settingsParts(), app().settingsServices());
    EXPECT_TRUE(TestSupport::visibleTexts(settings.data()).contains(installed));
    EXPECT_FALSE(TestSupport::visibleTexts(settings.data()).contains(refused));
    onboarding().view()->close();
    drainEvents();
    onboarding().show(Step::connect);
    connect = onboarding().view()->connectStep();
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->loginNotice(), installed);

    // Refused again, then it works: the failure is gone.
    login = connect->row(QStringLiteral("Launch at login"));
    login->toggle()->click();
    drainEvents();
    EXPECT_EQ(connect->loginNotice(), refused);
    harness.loginItem.failure.reset();
    login->toggle()->click();
    drainEvents();
    EXPECT_TRUE(login->toggle()->isChecked());
    EXPECT_EQ(connect->loginNotice(), installed);
    EXPECT_FALSE(TestSupport::visibleTexts(settings.data()).contains(refused));
    delete settings.data();
}

TEST_F(OnboardingRoads, SetUpButtonsOpenTheSetupStep)
{
    harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
    start();
    EXPECT_EQ(onboarding().shownStep(), std::nullopt);

    using Tab = NotchPanelController::Tab;
    const struct
    {
        std::function<SetupPrompt*()> open;
        const char* button;
    } tabs[] = {
        {[&] { return promptOn<AgentsView>(Tab::agents); }, "Set up agents"},
        {[&] { return promptOn<PullRequestsView>(Tab::prs); }, "Set up GitHub"},
        {[&] { return promptOn<CIView>(Tab::ci); }, "Set up GitHub"},
    };
    for (const auto& t : tabs) {
        SCOPED_TRACE(t.button);
        SetupPrompt* prompt = t.open();
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->button()->objectName(), QString::fromUtf8(t.button));
        prompt->button()->click();
        drainEvents();
        EXPECT_FALSE(app().notch().isExpanded());
        EXPECT_EQ(onboarding().shownStep(), Step::setup);
        EXPECT_TRUE(onboarding().view()->isVisible());
        onboarding().view()->close();
        drainEvents();
    }
    // Opened and closed by the user who had finished: nothing recorded.
    EXPECT_EQ(harness.app->settings().onboardingClosedEarly(OnboardingWindow::version), 0);
}

// The GitHub tabs read gh's state when drawn: an open tab must hear that it changed.
TEST_F(OnboardingRoads, TheOpenGitHubTabsFollowTheGitHubCLIComingAndGoing)
{
    harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
    // Where gh keeps its hosts file, as the program was started.
    harness.variables.insert(QStringLiteral("GH_CONFIG_DIR"), tools.path(QStringLiteral("gh-config")));
    start();
    using Tab = NotchPanelController::Tab;
    const auto checkTools = [&] {
        // A check under way (the one at start-up) would swallow this one.
        ASSERT_TRUE(waitUntil([&] { return !app().tools().isChecking(); }));
        app().tools().refresh();
        ASSERT_TRUE(waitUntil([&] { return !app().tools().isChecking(); }));
        drainEvents();
    };

    ASSERT_NE(promptOn<PullRequestsView>(Tab::prs), nullptr);
    const auto gh = FakeGitHub::installGh(tools, {{QStringLiteral("ann"), QStringLiteral("tok-ann-111111")}});
    checkTools();
    EXPECT_FALSE(promptShown<PullRequestsView>());

    app().notch().setTab(Tab::ci);
    drainEvents();
    EXPECT_FALSE(promptShown<CIView>());
    // Signed out (a gh stays installed at its usual place on most machines).
    ASSERT_TRUE(QFile::remove(gh->hostsFile));
    checkTools();
    EXPECT_TRUE(promptShown<CIView>());
}

TEST_F(OnboardingRoads, TheSettingsWindowReachesBothWindows)
{
    harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
    start();
    {
        // This build names no feedback service and no mailbox: no feedback buttons.
        PopoverView settings(app().settingsParts(), app().settingsServices(), PopoverView::Build::standard());
        for (const char* title : {"Send Feedback…", "Tell us…"})
            EXPECT_EQ(settingsButton(settings, title), nullptr) << title;
        EXPECT_FALSE(TestSupport::visibleTexts(&settings).contains(QStringLiteral("What should the notch do next?")));
        ASSERT_NE(settingsButton(settings, "Setup…"), nullptr);
        settingsButton(settings, "Setup…")->click();
        EXPECT_EQ(onboarding().shownStep(), Step::setup);
        // Again while open: the same window, brought forward.
        OnboardingView* open = onboarding().view();
        onboarding().show(Step::welcome);
        settingsButton(settings, "Setup…")->click();
        EXPECT_EQ(onboarding().view(), open);
        EXPECT_EQ(onboarding().shownStep(), Step::setup);
    }

    // A build with a mailbox offers feedback.
    harness.app.reset();
    harness.feedback.mailbox = QStringLiteral("feedback@quorbel.example");
    start();
    PopoverView settings(app().settingsParts(), app().settingsServices(), PopoverView::Build::standard());
    EXPECT_TRUE(TestSupport::visibleTexts(&settings).contains(QStringLiteral("What should the notch do next?")));
    settingsButton(settings, "Send Feedback…")->click();
    ASSERT_NE(app().feedback().view(), nullptr);
    EXPECT_EQ(app().feedback().view()->kind(), Feedback::Kind::bug);
    settingsButton(settings, "Tell us…")->click();
    EXPECT_EQ(app().feedback().view()->kind(), Feedback::Kind::need);
    // Only the mailbox: the form offers only the e-mail.
    EXPECT_FALSE(app().feedback().view()->sendButton()->isVisibleTo(app().feedback().view()));
    EXPECT_TRUE(app().feedback().view()->emailButton()->isVisibleTo(app().feedback().view()));
}
