#include "app/AppModel.h"

#include "agents/AgentBridge.h"
#include "app/NotificationRouter.h"
#include "app/OpenShortcut.h"
#include "app/Updater.h"
#include "app/WallpaperRestore.h"
#include "desk/Screenshots.h"
#include "github/GitHubActions.h"
#include "notch/NotchPanelController.h"
#include "onboarding/OnboardingWindow.h"
#include "platform/Log.h"
#include "platform/LoginItem.h"
#include "platform/Notifier.h"
#include "platform/UserDefaults.h"
#include "settings/Settings.h"

#include "AppHarness.h"
#include "QtPrinters.h"
#include "SettingsSwitches.h"
#include "TestSupport.h"
#include "fakes/FakeGlobalHotKey.h"
#include "fakes/FakeLoginItem.h"
#include "fakes/FakeNotifier.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using TestSupport::drainEvents;

namespace {

using Keys = Settings::Keys;

// The switches' keys, and the one the AI briefs' switch answers too.
const QStringList kModelKeys = SettingsSwitches::keys() << Keys::aiBriefsChosen.key();

class AppModelTest : public ::testing::Test
{
protected:
    AppModelTest()
        : harness(dir.filePath(QStringLiteral("defaults.json")))
    {
        // Nothing left to do for the first-run window unless a test says so.
        Keys::onboardingFinishedVersion.write(defaults, 2);
    }

    AppModel& make() { return harness.build().model(); }
    AppModel& started()
    {
        make();
        drainEvents();
        return harness.app->model();
    }
    AppAssembly& app() const { return *harness.app; }
    Settings& settings() const { return harness.app->settings(); }
    bool stored(const QString& key) const { return defaults.hasStoredValue(key); }
    std::optional<bool> storedBool(const QString& key) const
    {
        if (!defaults.hasStoredValue(key))
            return std::nullopt;
        return defaults.boolean(key);
    }

    QTemporaryDir dir;
    TestSupport::AppHarness harness;
    UserDefaults& defaults = harness.defaults;
    FakeLoginItem& loginItem = harness.loginItem;
    FakeNotifier& notifier = harness.notifier;
    FakeGlobalHotKey& hotKeys = harness.hotKeys;
    std::unique_ptr<AppAssembly>& model = harness.app;
};

} // namespace

TEST_F(AppModelTest, FirstRunReadsRegisteredValuesAndWritesNothing)
{
    started();
    SettingsSwitches::expectAll(settings());
    for (const QString& key : kModelKeys)
        EXPECT_FALSE(stored(key)) << key.toStdString();
    // Also after a reload from the file: registered values were never persisted.
    UserDefaults again(defaults.filePath());
    for (const QString& key : kModelKeys)
        EXPECT_FALSE(again.hasStoredValue(key)) << key.toStdString();
}

TEST_F(AppModelTest, LoadsStoredValuesWithoutEffects)
{
    for (const QString& key : kModelKeys)
        defaults.set(key, false);
    defaults.set(Keys::notchScreenshotPreview.key(), true);
    AppModel& m = make();
    // Each reads what is stored; loading does not switch the preview off
    // although screenshots to agents are off.
    SettingsSwitches::expectAll(settings(), true);
    EXPECT_EQ(storedBool(Keys::notchScreenshotPreview.key()), true);
    EXPECT_EQ(storedBool(Keys::aiBriefsChosen.key()), false);
    // Nothing has started yet: the start-up sequence waits for the next turn.
    EXPECT_FALSE(m.hasStartedUp());
    EXPECT_TRUE(app().notch().panels().empty());
}

TEST_F(AppModelTest, EveryAssignmentStoresItsKey)
{
    started();
    Settings& m = settings();
    for (const auto& row : SettingsSwitches::kAll) {
        const QString key = row.key.key();
        QSignalSpy spy(&m, row.changed);
        for (const bool value : {true, false, false, true}) {
            SCOPED_TRACE(key.toStdString() + (value ? " = true" : " = false"));
            // Said when what is stored changes, not when the same value comes again.
            const bool changes = storedBool(key) != std::optional(value);
            spy.clear();
            (m.*row.set)(value);
            EXPECT_EQ((m.*row.read)(), value);
            EXPECT_EQ(storedBool(key), value);
            EXPECT_EQ(spy.count(), changes ? 1 : 0);
            // Every other key of the model is left alone (aiBriefs also answers aiBriefsChosen,
            // screenshotsToAgents may switch the preview off).
            UserDefaults reread(defaults.filePath());
            EXPECT_EQ(reread.boolean(key), value);
        }
    }
    EXPECT_EQ(storedBool(Keys::aiBriefsChosen.key()), true);
}

TEST_F(AppModelTest, AssignmentsApplyTheirEffects)
{
    started();
    Settings& m = settings();
    NotchPanelController& notch = app().notch();
    QSignalSpy glow(&notch, &NotchPanelController::glowChanged);
    QSignalSpy activity(&notch, &NotchPanelController::activityChanged);

    // notchPanel: stop removes every panel; start brings them back; start again changes nothing.
    ASSERT_FALSE(notch.panels().empty());
    NotchPanel* panel = notch.panels().begin()->second.get();
    m.setNotchPanel(true);
    EXPECT_EQ(notch.panels().begin()->second.get(), panel);
    m.setNotchPanel(false);
    EXPECT_TRUE(notch.panels().empty());
    m.setNotchPanel(true);
    EXPECT_FALSE(notch.panels().empty());

    // githubActions drives the GitHub model.
    EXPECT_TRUE(app().ci().isEnabled());
    m.setGithubActions(false);
    EXPECT_FALSE(app().ci().isEnabled());
    m.setGithubActions(true);
    EXPECT_TRUE(app().ci().isEnabled());

    // alertGlow and notchNames redraw the notch.
    glow.clear();
    m.setAlertGlow(false);
    EXPECT_GE(glow.count(), 1);
    activity.clear();
    m.setNotchNames(false);
    EXPECT_GE(activity.count(), 1);
    glow.clear();
    activity.clear();
    m.setAgentNotifications(false);
    EXPECT_EQ(glow.count() + activity.count(), 0);
}

TEST_F(AppModelTest, ScreenshotsToAgentsOffSwitchesThePreviewOff)
{
    started();
    Settings& m = settings();
    m.setNotchScreenshotPreview(true);
    EXPECT_EQ(storedBool(Keys::notchScreenshotPreview.key()), true);
    m.setScreenshotsToAgents(true);
    EXPECT_TRUE(m.notchScreenshotPreview());
    m.setScreenshotsToAgents(false);
    EXPECT_FALSE(m.notchScreenshotPreview());
    EXPECT_EQ(storedBool(Keys::notchScreenshotPreview.key()), false);
    m.setScreenshotsToAgents(true);
    EXPECT_FALSE(m.notchScreenshotPreview());
}

TEST_F(AppModelTest, PreviewOffOnAFirstRunStoresNothing)
{
    // The preview's key is stored only when the choice changes.
    started();
    settings().setNotchScreenshotPreview(false);
    EXPECT_FALSE(stored(Keys::notchScreenshotPreview.key()));
}

TEST_F(AppModelTest, AiBriefsAlwaysAnswersTheQuestion)
{
    started();
    Settings& m = settings();
    m.setAiBriefs(m.aiBriefs());
    EXPECT_EQ(storedBool(Keys::aiBriefs.key()), true);
    EXPECT_EQ(storedBool(Keys::aiBriefsChosen.key()), true);
    defaults.set(Keys::aiBriefsChosen.key(), false);
    m.setAiBriefs(false);
    EXPECT_EQ(storedBool(Keys::aiBriefsChosen.key()), true);
}

TEST_F(AppModelTest, EveryDisplaySettingLaysOutOnlyARunningNotch)
{
    started();
    Settings& m = settings();
    NotchPanelController& notch = app().notch();
    notch.toggleFromKeyboard();
    ASSERT_TRUE(notch.isExpanded());
    m.setNotchOnEveryDisplay(false);
    EXPECT_FALSE(notch.isExpanded());
    EXPECT_EQ(notch.panels().size(), 1u); // the preferred display

    m.setNotchPanel(false);
    m.setNotchOnEveryDisplay(true);
    EXPECT_TRUE(notch.panels().empty());
    EXPECT_EQ(storedBool(Keys::notchOnEveryDisplay.key()), true);
    m.setNotchPanel(true);
    EXPECT_EQ(notch.panels().size(), size_t(QGuiApplication::screens().size()));
}

TEST_F(AppModelTest, LaunchAtLoginFollowsTheLoginItem)
{
    loginItem.enabled = true;
    AppModel& m = started();
    EXPECT_TRUE(m.launchAtLogin());
    m.setLaunchAtLogin(false);
    EXPECT_FALSE(loginItem.enabled);
    EXPECT_FALSE(m.launchAtLogin());
    m.setLaunchAtLogin(true);
    EXPECT_TRUE(m.launchAtLogin());
    // Never stored.
    EXPECT_FALSE(stored(QStringLiteral("launchAtLogin")));
    // Changed behind the model's back: a refresh picks it up.
    loginItem.enabled = false;
    m.refreshLaunchAtLogin();
    EXPECT_FALSE(m.launchAtLogin());
}

TEST_F(AppModelTest, FailedLoginItemIsLoggedAndSnapsBack)
{
    TestSupport::systemLines().clear();
    Log::setSystemSinkForTesting(&TestSupport::captureSystemLine);
    AppModel& m = started();
    loginItem.failure = QStringLiteral("permission denied");
    m.setLaunchAtLogin(true);
    Log::setSystemSinkForTesting(nullptr);
    EXPECT_FALSE(m.launchAtLogin());
    EXPECT_EQ(
        TestSupport::systemLines(), QStringList {QStringLiteral("Quorbel: launch at login failed: permission denied")});
}

TEST_F(AppModelTest, TheStartUpQueuedForAModelThatIsGoneDoesNothing)
{
    make();
    model.reset();
    drainEvents(); // under the sanitizers, a touch of the gone model fails here
    EXPECT_TRUE(hotKeys.live.isEmpty());
}

TEST_F(AppModelTest, StartUpRunsOnTheNextTurn)
{
    AppModel& m = make();
    EXPECT_FALSE(m.hasStartedUp());
    EXPECT_TRUE(app().notch().panels().empty());
    EXPECT_TRUE(notifier.categories.isEmpty());
    drainEvents();
    EXPECT_TRUE(m.hasStartedUp());
    EXPECT_TRUE(harness.app->wallpaper().isStarted());
    EXPECT_FALSE(app().notch().panels().empty());
    EXPECT_EQ(notifier.delegate(), &harness.app->router());
    ASSERT_EQ(notifier.categories.size(), 1);
    EXPECT_EQ(notifier.categories[0].identifier, QStringLiteral("ci-failed"));
    EXPECT_EQ(
        notifier.categories[0].actions, (QList<Notifier::Action> {{QStringLiteral("fix"), QStringLiteral("Fix")}}));
    EXPECT_TRUE(app().ci().isEnabled());
    EXPECT_TRUE(app().shortcut().isRegistered());
    ASSERT_FALSE(hotKeys.registrations.isEmpty());
    EXPECT_EQ(hotKeys.registrations.last(), QKeyCombination(Qt::MetaModifier | Qt::AltModifier | Qt::Key_N));
    EXPECT_EQ(app().notch().updater(), &app().updater());

    // The shortcut toggles the notch of the live application.
    app().shortcut().action();
    EXPECT_TRUE(app().notch().isExpanded());
    app().shortcut().action();
    EXPECT_FALSE(app().notch().isExpanded());
    // A press of the combination reaches the same action through the hot-key service.
    hotKeys.press();
    drainEvents();
    EXPECT_TRUE(app().notch().isExpanded());
    // Once the application is gone its grab is let go and a press does nothing.
    model.reset();
    EXPECT_TRUE(hotKeys.live.isEmpty());
    hotKeys.press();
    drainEvents();
}

// A setting that cannot be saved (here its file leads into a folder that can't
// be made) is said once by a notification naming the file, and once more only
// after saving worked again in between.
TEST_F(AppModelTest, ASettingThatCannotBeSavedIsSaidOnceUntilSavingWorksAgain)
{
    TestSupport::SystemLogCapture log;
    started();
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    const auto unsaved = [&] {
        QList<Notifier::Request> out;
        for (const Notifier::Request& r : notifier.delivered)
            if (r.identifier == QLatin1String("unsaved-settings"))
                out << r;
        return out;
    };
    const auto breakTheFile = [&] {
        QFile::remove(path);
        ASSERT_TRUE(QFile::link(QStringLiteral("/proc/no-such-folder/defaults.json"), path));
    };
    breakTheFile();
    defaults.set(QStringLiteral("first"), 1);
    defaults.set(QStringLiteral("second"), 2);
    // What was said, and where the file leads, for a failure's report.
    const auto what = [&] {
        QStringList out = log.lines();
        for (const Notifier::Request& r : notifier.delivered)
            out << r.identifier + QStringLiteral(": ") + r.body;
        out << QStringLiteral("file: ") + QFileInfo(path).symLinkTarget() + QStringLiteral(" failing=")
                + QString::number(defaults.saveReport().failing());
        return out.join(u'\n').toStdString();
    };
    ASSERT_TRUE(TestSupport::waitUntil([&] { return unsaved().size() == 1; })) << what();
    drainEvents();
    EXPECT_EQ(unsaved().size(), 1);
    EXPECT_EQ(unsaved().first().title, QStringLiteral("Quorbel couldn't save its settings"));
    EXPECT_TRUE(
        unsaved().first().body.contains(path + QStringLiteral(": its folder /proc/no-such-folder can't be made")))
        << unsaved().first().body.toStdString();
    ASSERT_EQ(log.lines().size(), 1) << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(log.lines().first().contains(QLatin1String("can't save"))) << log.lines().first().toStdString();

    // Saved again, then failing anew: said anew.
    QFile::remove(path);
    defaults.set(QStringLiteral("third"), 3);
    EXPECT_TRUE(UserDefaults(path).hasStoredValue(QStringLiteral("second")));
    breakTheFile();
    defaults.set(QStringLiteral("fourth"), 4);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return unsaved().size() == 2; })) << what();
}

TEST_F(AppModelTest, StartUpHonoursStoredSettings)
{
    Keys::notchPanel.write(defaults, false);
    Keys::githubActions.write(defaults, false);
    started();
    EXPECT_TRUE(app().notch().panels().empty());
    EXPECT_FALSE(app().ci().isEnabled());
    EXPECT_FALSE(app().bridge().canPresentApprovals());
}

TEST(OnboardingDue, ByFinishedVersionAndEarlyCloses)
{
    QTemporaryDir dir;
    UserDefaults d(dir.filePath(QStringLiteral("d.json")));
    const struct
    {
        int finished;
        int closedEarly;
        bool due;
    } cases[] = {{0, 0, true}, {1, 1, true}, {2, 0, false}, {3, 0, false}, {0, 2, false}, {1, 5, false}};
    for (const auto& c : cases) {
        d.clear();
        Settings s(d);
        if (c.finished)
            s.setOnboardingFinishedVersion(c.finished);
        if (c.closedEarly)
            s.setOnboardingClosedEarly(2, c.closedEarly);
        EXPECT_EQ(OnboardingWindow::isDue(s), c.due) << c.finished << " " << c.closedEarly;
    }
    // An early close of another version does not count.
    d.clear();
    Settings s(d);
    s.setOnboardingClosedEarly(1, 5);
    EXPECT_TRUE(OnboardingWindow::isDue(s));
}

TEST(OnboardingAtStartUp, OpensOnWelcomeWhenDue)
{
    QTemporaryDir dir;
    TestSupport::AppHarness harness(dir.filePath(QStringLiteral("d.json")));
    AppAssembly& app = harness.build();
    EXPECT_FALSE(app.onboarding().shownStep());
    drainEvents();
    EXPECT_EQ(app.onboarding().shownStep(), OnboardingWindow::Step::welcome);
}
