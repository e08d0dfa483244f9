#include "app/AppModel.h"

#include "agents/AgentBridge.h"
#include "app/OpenShortcut.h"
#include "app/Updater.h"
#include "app/WallpaperRestore.h"
#include "desk/Screenshots.h"
#include "github/GitHubActions.h"
#include "app/NotificationRouter.h"
#include "notch/NotchPanelController.h"
#include "onboarding/OnboardingWindow.h"
#include "platform/Log.h"
#include "platform/LoginItem.h"
#include "platform/Notifier.h"
#include "platform/UserDefaults.h"

#include "AppHarness.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeGlobalHotKey.h"
#include "fakes/FakeLoginItem.h"
#include "fakes/FakeNotifier.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using TestSupport::drainEvents;

namespace {

const QStringList kModelKeys {
    QStringLiteral("notchPanel"),
    QStringLiteral("githubActions"),
    QStringLiteral("agentNotifications"),
    QStringLiteral("alertGlow"),
    QStringLiteral("screenshotsToAgents"),
    QStringLiteral("notchScreenshotPreview"),
    QStringLiteral("notchNames"),
    QStringLiteral("notchOnEveryDisplay"),
    QStringLiteral("aiBriefs"),
    QStringLiteral("aiBriefsChosen"),
};

class AppModelTest : public ::testing::Test
{
protected:
    AppModelTest()
        : harness(dir.filePath(QStringLiteral("defaults.json")))
    {
        // Nothing left to do for the first-run window unless a test says so.
        defaults.set(QStringLiteral("onboarding.finishedVersion"), 2);
    }

    AppModel& make() { return harness.build().model(); }
    AppModel& started()
    {
        make();
        drainEvents();
        return harness.app->model();
    }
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
    AppModel& m = started();
    EXPECT_TRUE(m.notchPanel());
    EXPECT_TRUE(m.githubActions());
    EXPECT_TRUE(m.agentNotifications());
    EXPECT_TRUE(m.alertGlow());
    EXPECT_TRUE(m.screenshotsToAgents());
    EXPECT_FALSE(m.notchScreenshotPreview());
    EXPECT_TRUE(m.notchNames());
    EXPECT_TRUE(m.notchOnEveryDisplay());
    EXPECT_TRUE(m.aiBriefs());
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
    defaults.set(QStringLiteral("notchScreenshotPreview"), true);
    AppModel& m = make();
    EXPECT_FALSE(m.notchPanel());
    EXPECT_FALSE(m.githubActions());
    EXPECT_FALSE(m.agentNotifications());
    EXPECT_FALSE(m.alertGlow());
    EXPECT_FALSE(m.screenshotsToAgents());
    // Loading does not switch the preview off although screenshots to agents are off.
    EXPECT_TRUE(m.notchScreenshotPreview());
    EXPECT_EQ(storedBool(QStringLiteral("notchScreenshotPreview")), true);
    EXPECT_FALSE(m.notchNames());
    EXPECT_FALSE(m.notchOnEveryDisplay());
    EXPECT_FALSE(m.aiBriefs());
    EXPECT_EQ(storedBool(QStringLiteral("aiBriefsChosen")), false);
    // Nothing has started yet: the start-up sequence waits for the next turn.
    EXPECT_FALSE(m.hasStartedUp());
    EXPECT_TRUE(m.notch()->panels().empty());
}

TEST_F(AppModelTest, EveryAssignmentStoresItsKey)
{
    using Setter = void (AppModel::*)(bool);
    using Getter = bool (AppModel::*)() const;
    const struct
    {
        const char* key;
        Setter set;
        Getter get;
    } rows[] = {
        {"notchPanel", &AppModel::setNotchPanel, &AppModel::notchPanel},
        {"githubActions", &AppModel::setGithubActions, &AppModel::githubActions},
        {"agentNotifications", &AppModel::setAgentNotifications, &AppModel::agentNotifications},
        {"alertGlow", &AppModel::setAlertGlow, &AppModel::alertGlow},
        {"screenshotsToAgents", &AppModel::setScreenshotsToAgents, &AppModel::screenshotsToAgents},
        {"notchScreenshotPreview", &AppModel::setNotchScreenshotPreview, &AppModel::notchScreenshotPreview},
        {"notchNames", &AppModel::setNotchNames, &AppModel::notchNames},
        {"notchOnEveryDisplay", &AppModel::setNotchOnEveryDisplay, &AppModel::notchOnEveryDisplay},
        {"aiBriefs", &AppModel::setAiBriefs, &AppModel::aiBriefs},
    };
    AppModel& m = started();
    QSignalSpy spy(&m, &AppModel::changed);
    for (const auto& row : rows) {
        const QString key = QString::fromLatin1(row.key);
        for (const bool value : {true, false, false, true}) {
            SCOPED_TRACE(row.key + std::string(value ? " = true" : " = false"));
            spy.clear();
            (m.*row.set)(value);
            EXPECT_EQ((m.*row.get)(), value);
            EXPECT_EQ(storedBool(key), value);
            EXPECT_GE(spy.count(), 1);
            // Every other key of the model is left alone (aiBriefs also answers aiBriefsChosen,
            // screenshotsToAgents may switch the preview off).
            UserDefaults reread(defaults.filePath());
            EXPECT_EQ(reread.boolean(key), value);
        }
    }
    EXPECT_EQ(storedBool(QStringLiteral("aiBriefsChosen")), true);
}

TEST_F(AppModelTest, AssignmentsApplyTheirEffects)
{
    AppModel& m = started();
    NotchPanelController& notch = *m.notch();
    QSignalSpy notchChanged(&notch, &NotchPanelController::changed);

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
    EXPECT_TRUE(notch.ci()->isEnabled());
    m.setGithubActions(false);
    EXPECT_FALSE(notch.ci()->isEnabled());
    m.setGithubActions(true);
    EXPECT_TRUE(notch.ci()->isEnabled());

    // alertGlow and notchNames redraw the notch.
    notchChanged.clear();
    m.setAlertGlow(false);
    EXPECT_GE(notchChanged.count(), 1);
    notchChanged.clear();
    m.setNotchNames(false);
    EXPECT_GE(notchChanged.count(), 1);
    notchChanged.clear();
    m.setAgentNotifications(false);
    EXPECT_EQ(notchChanged.count(), 0);
}

TEST_F(AppModelTest, ScreenshotsToAgentsOffSwitchesThePreviewOff)
{
    AppModel& m = started();
    m.setNotchScreenshotPreview(true);
    EXPECT_EQ(storedBool(QStringLiteral("notchScreenshotPreview")), true);
    m.setScreenshotsToAgents(true);
    EXPECT_TRUE(m.notchScreenshotPreview());
    m.setScreenshotsToAgents(false);
    EXPECT_FALSE(m.notchScreenshotPreview());
    EXPECT_EQ(storedBool(QStringLiteral("notchScreenshotPreview")), false);
    m.setScreenshotsToAgents(true);
    EXPECT_FALSE(m.notchScreenshotPreview());
}

TEST_F(AppModelTest, PreviewOffOnAFirstRunStoresNothing)
{
    // The screenshot service stores the key only when the choice changes.
    AppModel& m = started();
    m.setNotchScreenshotPreview(false);
    EXPECT_FALSE(stored(QStringLiteral("notchScreenshotPreview")));
}

TEST_F(AppModelTest, AiBriefsAlwaysAnswersTheQuestion)
{
    AppModel& m = started();
    m.setAiBriefs(m.aiBriefs());
    EXPECT_EQ(storedBool(QStringLiteral("aiBriefs")), true);
    EXPECT_EQ(storedBool(QStringLiteral("aiBriefsChosen")), true);
    defaults.set(QStringLiteral("aiBriefsChosen"), false);
    m.setAiBriefs(false);
    EXPECT_EQ(storedBool(QStringLiteral("aiBriefsChosen")), true);
}

TEST_F(AppModelTest, EveryDisplaySettingLaysOutOnlyARunningNotch)
{
    AppModel& m = started();
    NotchPanelController& notch = *m.notch();
    notch.toggleFromKeyboard();
    ASSERT_TRUE(notch.isExpanded());
    m.setNotchOnEveryDisplay(false);
    EXPECT_FALSE(notch.isExpanded());
    EXPECT_EQ(notch.panels().size(), 1u); // the preferred display

    m.setNotchPanel(false);
    m.setNotchOnEveryDisplay(true);
    EXPECT_TRUE(notch.panels().empty());
    EXPECT_EQ(storedBool(QStringLiteral("notchOnEveryDisplay")), true);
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
    EXPECT_EQ(TestSupport::systemLines(), QStringList {QStringLiteral("Quorbel: launch at login failed: permission denied")});
}

TEST_F(AppModelTest, TheStartUpQueuedForAModelThatIsGoneDoesNothing)
{
    make();
    model.reset();
    drainEvents(); // under the sanitizers, a touch of the gone model fails here
}

TEST_F(AppModelTest, StartUpRunsOnTheNextTurn)
{
    AppModel& m = make();
    EXPECT_FALSE(m.hasStartedUp());
    EXPECT_TRUE(m.notch()->panels().empty());
    EXPECT_TRUE(notifier.categories.isEmpty());
    drainEvents();
    EXPECT_TRUE(m.hasStartedUp());
    EXPECT_TRUE(harness.app->wallpaper().isStarted());
    EXPECT_FALSE(m.notch()->panels().empty());
    EXPECT_EQ(notifier.delegate(), &harness.app->router());
    ASSERT_EQ(notifier.categories.size(), 1);
    EXPECT_EQ(notifier.categories[0].identifier, QStringLiteral("ci-failed"));
    EXPECT_EQ(
        notifier.categories[0].actions, (QList<Notifier::Action> {{QStringLiteral("fix"), QStringLiteral("Fix")}}));
    EXPECT_TRUE(m.notch()->ci()->isEnabled());
    EXPECT_TRUE(m.shortcut().isRegistered());
    ASSERT_FALSE(hotKeys.registrations.isEmpty());
    EXPECT_EQ(hotKeys.registrations.last(), qMakePair(quint32(45), quint32(0x1800)));
    EXPECT_EQ(m.notch()->updater(), m.updater());

    // The shortcut toggles the notch of the live model.
    m.shortcut().action();
    EXPECT_TRUE(m.notch()->isExpanded());
    m.shortcut().action();
    EXPECT_FALSE(m.notch()->isExpanded());
    // A press of the combination reaches the same action through the hot-key service.
    hotKeys.press();
    drainEvents();
    EXPECT_TRUE(m.notch()->isExpanded());
    // Once the application is gone its grab is let go and a press does nothing.
    model.reset();
    EXPECT_TRUE(hotKeys.live.isEmpty());
    hotKeys.press();
    drainEvents();
}

TEST_F(AppModelTest, StartUpHonoursStoredSettings)
{
    defaults.set(QStringLiteral("notchPanel"), false);
    defaults.set(QStringLiteral("githubActions"), false);
    AppModel& m = started();
    EXPECT_TRUE(m.notch()->panels().empty());
    EXPECT_FALSE(m.notch()->ci()->isEnabled());
    EXPECT_FALSE(m.notch()->bridge()->canPresentApprovals());
}

TEST_F(AppModelTest, UpdaterChangesAreTheModelsChanges)
{
    AppModel& m = started();
    QSignalSpy spy(&m, &AppModel::changed);
    Q_EMIT m.updater()->changed();
    EXPECT_EQ(spy.count(), 1);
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
        if (c.finished)
            d.set(QStringLiteral("onboarding.finishedVersion"), c.finished);
        if (c.closedEarly)
            d.set(QStringLiteral("onboarding.closedEarly.2"), c.closedEarly);
        EXPECT_EQ(OnboardingWindow::isDue(d), c.due) << c.finished << " " << c.closedEarly;
    }
    // An early close of another version does not count.
    d.clear();
    d.set(QStringLiteral("onboarding.closedEarly.1"), 5);
    EXPECT_TRUE(OnboardingWindow::isDue(d));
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
