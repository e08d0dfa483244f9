#include "app/AppModel.h"

#include "agents/Agents.h"
#include "app/OpenShortcut.h"
#include "app/Updater.h"
#include "app/WallpaperRestore.h"
#include "desk/Screenshots.h"
#include "github/GitHubActions.h"
#include "notch/NotchPanelController.h"
#include "onboarding/OnboardingWindow.h"
#include "platform/DesktopSession.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/LoginItem.h"
#include "platform/Notifier.h"
#include "platform/UserDefaults.h"
#include "terminals/EnvironmentCheck.h"

namespace {

const QString kNotchPanel = QStringLiteral("notchPanel");
const QString kGithubActions = QStringLiteral("githubActions");
const QString kAgentNotifications = QStringLiteral("agentNotifications");
const QString kAlertGlow = QStringLiteral("alertGlow");
const QString kScreenshotsToAgents = QStringLiteral("screenshotsToAgents");
const QString kNotchScreenshotPreview = QStringLiteral("notchScreenshotPreview");
const QString kNotchNames = QStringLiteral("notchNames");
const QString kNotchOnEveryDisplay = QStringLiteral("notchOnEveryDisplay");
const QString kAiBriefs = QStringLiteral("aiBriefs");
const QString kAiBriefsChosen = QStringLiteral("aiBriefsChosen");

} // namespace

AppModel::AppModel(Parts parts, QObject* parent)
    : QObject(parent)
    , m_defaults(parts.defaults)
    , m_notch(&parts.notch)
    , m_updater(&parts.updater)
    , m_loginItem(parts.loginItem)
    , m_notifier(parts.notifier)
    , m_workspace(parts.workspace)
    , m_router(parts.notificationRouter)
    , m_wallpaper(parts.wallpaper)
    , m_shortcut(parts.shortcut)
    , m_tools(parts.tools)
    , m_onboarding(parts.onboarding)
{
    m_launchAtLogin = m_loginItem.isEnabled();
    registerDefaults(m_defaults);

    // Loading runs no effect.
    m_aiBriefs = m_defaults.boolean(kAiBriefs);
    m_notchPanel = m_defaults.boolean(kNotchPanel);
    m_githubActions = m_defaults.boolean(kGithubActions);
    m_alertGlow = m_defaults.boolean(kAlertGlow);
    m_notchNames = m_defaults.boolean(kNotchNames);
    m_screenshotsToAgents = m_defaults.boolean(kScreenshotsToAgents);
    m_notchScreenshotPreview = m_defaults.boolean(kNotchScreenshotPreview);
    m_agentNotifications = m_defaults.boolean(kAgentNotifications);
    m_notchOnEveryDisplay = m_defaults.boolean(kNotchOnEveryDisplay);

    m_updaterForwarding = connect(m_updater, &Updater::changed, this, &AppModel::changed);
    m_notch->setUpdater(m_updater);

    Dispatch::mainAsync([self = QPointer<AppModel>(this)] {
        if (self)
            self->startUp();
    });
}

AppModel::~AppModel() = default;

void AppModel::registerDefaults(UserDefaults& defaults)
{
    // Registered values are read but never written: a first run stores nothing.
    defaults.registerDefaults({
        {kNotchPanel, true},
        {kGithubActions, true},
        {kAlertGlow, true},
        {kNotchNames, true},
        {kScreenshotsToAgents, true},
        {kAgentNotifications, true},
        {kNotchOnEveryDisplay, true},
        {kAiBriefs, true},
    });
}

void AppModel::startUp()
{
    if (m_startedUp)
        return;
    m_startedUp = true;

    m_wallpaper.start();
    if (m_notchPanel)
        m_notch->start();
    else
        m_notch->stop();
    m_notifier.setDelegate(&m_router);
    m_notifier.setCategories({{QStringLiteral("ci-failed"), {{QStringLiteral("fix"), QStringLiteral("Fix")}}}});
    m_tools.refresh();
    m_notch->ci()->setEnabled(m_githubActions);
    m_shortcut.action = [self = QPointer<AppModel>(this)] {
        if (self)
            self->m_notch->toggleFromKeyboard();
    };
    m_shortcut.registerShortcut();
    // Last, so the notch, the hook server and the installed-tools check already
    // run. A run without a display has nobody to show it to.
    if (OnboardingWindow::isDue(m_defaults) && !DesktopSession::isHeadless())
        m_onboarding.show(OnboardingWindow::Step::welcome);
}

void AppModel::store(const QString& key, bool value)
{
    m_defaults.set(key, value);
}

void AppModel::setNotchPanel(bool on)
{
    m_notchPanel = on;
    store(kNotchPanel, on);
    Q_EMIT changed();
    if (on)
        m_notch->start();
    else
        m_notch->stop();
}

void AppModel::setGithubActions(bool on)
{
    m_githubActions = on;
    store(kGithubActions, on);
    Q_EMIT changed();
    m_notch->ci()->setEnabled(on);
}

void AppModel::setAgentNotifications(bool on)
{
    m_agentNotifications = on;
    store(kAgentNotifications, on);
    Q_EMIT changed();
}

void AppModel::setAlertGlow(bool on)
{
    m_alertGlow = on;
    store(kAlertGlow, on);
    Q_EMIT changed();
    Q_EMIT m_notch->changed();
}

void AppModel::setScreenshotsToAgents(bool on)
{
    m_screenshotsToAgents = on;
    store(kScreenshotsToAgents, on);
    Q_EMIT changed();
    if (!on)
        setNotchScreenshotPreview(false);
}

void AppModel::setNotchScreenshotPreview(bool on)
{
    // The screenshot service stores this key itself.
    m_notchScreenshotPreview = on;
    Q_EMIT changed();
    Screenshots::setReplacesMacOSPreview(on, m_defaults);
}

void AppModel::setNotchNames(bool on)
{
    m_notchNames = on;
    store(kNotchNames, on);
    Q_EMIT changed();
    Q_EMIT m_notch->changed();
}

void AppModel::setNotchOnEveryDisplay(bool on)
{
    m_notchOnEveryDisplay = on;
    store(kNotchOnEveryDisplay, on);
    Q_EMIT changed();
    if (m_notch->panels().empty())
        return;
    m_notch->collapse();
    m_notch->layout();
    m_notch->measureMenuBar();
}

void AppModel::setAiBriefs(bool on)
{
    m_aiBriefs = on;
    store(kAiBriefs, on);
    store(kAiBriefsChosen, true);
    Q_EMIT changed();
    m_notch->agents()->refresh();
}

void AppModel::setLaunchAtLogin(bool on)
{
    const auto error = on ? m_loginItem.registerItem() : m_loginItem.unregisterItem();
    if (error)
        Log::system(QStringLiteral("Quorbel: launch at login failed: ") + error->message);
    refreshLaunchAtLogin();
}

QString AppModel::launchAtLoginNotice() const
{
    return m_loginItem.notice();
}

void AppModel::refreshLaunchAtLogin()
{
    m_launchAtLogin = m_loginItem.isEnabled();
    Q_EMIT changed();
}
