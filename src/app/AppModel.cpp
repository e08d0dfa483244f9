#include "app/AppModel.h"

#include "app/OpenShortcut.h"
#include "app/WallpaperRestore.h"
#include "onboarding/OnboardingWindow.h"
#include "platform/DesktopSession.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/LoginItem.h"
#include "platform/Notifier.h"
#include "platform/SecureStore.h"
#include "platform/UserDefaults.h"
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
    , m_defaults(parts.defaults)
    , m_secureStore(parts.secureStore)
    , m_showNotch(std::move(parts.showNotch))
    , m_enableGitHub(std::move(parts.enableGitHub))
{
    Q_ASSERT_X(m_showNotch && m_enableGitHub, "AppModel", "the start-up sequence switches the notch and GitHub");
    m_launchAtLogin = m_loginItem.isEnabled();
    QMetaObject::invokeMethod(this, &AppModel::startUp, Qt::QueuedConnection);
}

// The stored files outlive the application's objects: nobody is told once this is gone.
AppModel::~AppModel()
{
    m_defaults.saveReport().listen({});
    m_secureStore.saveReport().listen({});
}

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
    for (const Notifier::Request& notice : keptAsideNotices(m_defaults, m_secureStore))
        m_notifier.deliver(notice);
    // Saves happen on any thread; the notice is delivered on this one.
    const auto tell = [this](const QString& what) {
        return [this, what](const QString& path, const QString& reason) {
            QMetaObject::invokeMethod(
                this, [this, notice = unsavedNotice(what, path, reason)] { m_notifier.deliver(notice); },
                Qt::QueuedConnection);
        };
    };
    m_defaults.saveReport().listen(tell(QStringLiteral("settings")));
    m_secureStore.saveReport().listen(tell(QStringLiteral("secrets")));
    m_enableGitHub(m_settings.githubActions());
    m_shortcut.registerShortcut();
    // Last, so the notch, the hook server and the installed-tools check already
    // run. A run without a display has nobody to show it to.
    if (OnboardingWindow::isDue(m_settings) && !DesktopSession::isHeadless())
        m_onboarding.show(OnboardingWindow::Step::welcome);
}

QList<Notifier::Request> AppModel::keptAsideNotices(const UserDefaults& defaults, const SecureStore& secureStore)
{
    QList<Notifier::Request> out;
    if (const auto& unreadable = defaults.unreadable()) {
        Notifier::Request r;
        r.identifier = QStringLiteral("unreadable-settings");
        r.title = QStringLiteral("Quorbel couldn't read its settings");
        r.body = unreadable->keptAt
            ? QStringLiteral("The file was kept aside as %1. Quorbel started with its defaults.")
                  .arg(*unreadable->keptAt)
            : QStringLiteral("%1 %2. Quorbel started with its defaults and saves no settings until it can read it.")
                  .arg(defaults.filePath(), unreadable->reason);
        out.append(r);
    }
    if (const auto kept = secureStore.keptAside()) {
        Notifier::Request r;
        r.identifier = QStringLiteral("unreadable-secrets");
        r.title = QStringLiteral("Quorbel couldn't read its secrets");
        r.body = QStringLiteral("The file was kept aside as %1. Quorbel made a new hook token.").arg(*kept);
        out.append(r);
    }
    return out;
}

Notifier::Request AppModel::unsavedNotice(const QString& what, const QString& path, const QString& reason)
{
    Notifier::Request r;
    r.identifier = QStringLiteral("unsaved-") + what;
    r.title = QStringLiteral("Quorbel couldn't save its %1").arg(what);
    r.body = QStringLiteral("%1: %2. The file keeps what was saved before; changes made now last until Quorbel quits.")
                 .arg(path, reason);
    return r;
}

void AppModel::setLaunchAtLogin(bool on)
{
    const auto error = on ? m_loginItem.registerItem() : m_loginItem.unregisterItem();
    m_loginFailure.reset();
    if (error) {
        Log::system(QStringLiteral("Quorbel: launch at login failed: ") + error->message);
        // Shown where the switch is: a switch that stays as it was needs a reason.
        m_loginFailure = LoginFailure {(on ? QStringLiteral("Couldn't turn on launch at login: ")
                                           : QStringLiteral("Couldn't turn off launch at login: "))
                + error->message,
            on, m_loginItem.notice()};
    }
    refreshLaunchAtLogin();
}

// A failure goes once the switch is where it was asked to be, or once what the
// login item says changed (a program installed since): it would only mislead.
bool AppModel::loginFailureHolds() const
{
    return m_loginFailure && m_loginItem.isEnabled() != m_loginFailure->wanted
        && m_loginItem.notice() == m_loginFailure->notice;
}

QString AppModel::launchAtLoginNotice() const
{
    // The failure tells the reason the notice would give again: one of them.
    return loginFailureHolds() ? m_loginFailure->text : m_loginItem.notice();
}

void AppModel::refreshLaunchAtLogin()
{
    m_launchAtLogin = m_loginItem.isEnabled();
    if (!loginFailureHolds())
        m_loginFailure.reset();
    Q_EMIT launchAtLoginChanged();
}
