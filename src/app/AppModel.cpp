#include "app/AppModel.h"

#include "app/OpenShortcut.h"
#include "app/WallpaperRestore.h"
#include "onboarding/OnboardingWindow.h"
#include "platform/DesktopSession.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/LoginItem.h"
#include "platform/Notifier.h"
#include "settings/Settings.h"
#include "terminals/EnvironmentCheck.h"

AppModel::AppModel(Parts parts, QObject* parent)
    : QObject(parent)
    , m_settings(parts.settings)
    , m_loginItem(parts.loginItem)
    , m_notifier(parts.notifier)
    , m_router(parts.notificationRouter)
    , m_wallpaper(parts.wallpaper)
    , m_shortcut(parts.shortcut)
    , m_tools(parts.tools)
    , m_onboarding(parts.onboarding)
    , m_showNotch(std::move(parts.showNotch))
    , m_enableGitHub(std::move(parts.enableGitHub))
{
    Q_ASSERT_X(m_showNotch && m_enableGitHub, "AppModel", "the start-up sequence switches the notch and GitHub");
    m_launchAtLogin = m_loginItem.isEnabled();
    QMetaObject::invokeMethod(this, &AppModel::startUp, Qt::QueuedConnection);
}

AppModel::~AppModel() = default;

void AppModel::startUp()
{
    if (m_startedUp)
        return;
    m_startedUp = true;

    m_wallpaper.start();
    m_showNotch(m_settings.notchPanel());
    m_notifier.setDelegate(&m_router);
    m_notifier.setCategories({{QStringLiteral("ci-failed"), {{QStringLiteral("fix"), QStringLiteral("Fix")}}}});
    m_tools.refresh();
    m_enableGitHub(m_settings.githubActions());
    m_shortcut.registerShortcut();
    // Last, so the notch, the hook server and the installed-tools check already
    // run. A run without a display has nobody to show it to.
    if (OnboardingWindow::isDue(m_settings) && !DesktopSession::isHeadless())
        m_onboarding.show(OnboardingWindow::Step::welcome);
}

void AppModel::setLaunchAtLogin(bool on)
{
    const auto error = on ? m_loginItem.registerItem() : m_loginItem.unregisterItem();
    m_loginFailure.clear();
    if (error) {
        Log::system(QStringLiteral("Quorbel: launch at login failed: ") + error->message);
        // Shown where the switch is: a switch that stays as it was needs a reason.
        m_loginFailure = (on ? QStringLiteral("Couldn't turn on launch at login: ")
                             : QStringLiteral("Couldn't turn off launch at login: "))
            + error->message;
    }
    refreshLaunchAtLogin();
}

QString AppModel::launchAtLoginNotice() const
{
    const QString notice = m_loginItem.notice();
    if (m_loginFailure.isEmpty())
        return notice;
    return notice.isEmpty() ? m_loginFailure : m_loginFailure + QLatin1Char('\n') + notice;
}

void AppModel::refreshLaunchAtLogin()
{
    m_launchAtLogin = m_loginItem.isEnabled();
    Q_EMIT launchAtLoginChanged();
}
