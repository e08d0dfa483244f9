#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

#include "platform/Notifier.h"

class EnvironmentCheck;
class LoginItem;
class NotchPanelController;
class OnboardingWindow;
class OpenShortcut;
class Updater;
class UserDefaults;
class WallpaperRestore;
class Workspace;

// The user's settings, stored in the user defaults and applied at once to the
// notch controller and the models it is given, and the start-up sequence. One
// per run, made by the application's assembly.
class AppModel final : public QObject
{
    Q_OBJECT
public:
    // What the settings apply to and what the start-up sequence brings up.
    struct Parts
    {
        UserDefaults& defaults;
        LoginItem& loginItem;
        Notifier& notifier;
        // Opens the release page; the settings window reveals folders with it.
        Workspace& workspace;
        // Installed as the notifications' delegate at start-up.
        Notifier::Delegate& notificationRouter;
        NotchPanelController& notch;
        Updater& updater;
        // Started first thing at start-up.
        WallpaperRestore& wallpaper;
        // The open shortcut, registered at start-up and toggling the notch; the
        // settings window records a new one.
        OpenShortcut& shortcut;
        // The installed-tools check, run at start-up.
        EnvironmentCheck& tools;
        // Shown at start-up while the first-run walk-through is due.
        OnboardingWindow& onboarding;
    };

    explicit AppModel(Parts parts, QObject* parent = nullptr);

    // Registers the settings' defaults (also done by the constructor); the
    // assembly calls it before any model reads them.
    static void registerDefaults(UserDefaults& defaults);
    ~AppModel() override;

    UserDefaults& defaults() const { return m_defaults; }

    bool notchPanel() const { return m_notchPanel; }
    void setNotchPanel(bool on);
    bool githubActions() const { return m_githubActions; }
    void setGithubActions(bool on);
    bool agentNotifications() const { return m_agentNotifications; }
    void setAgentNotifications(bool on);
    bool alertGlow() const { return m_alertGlow; }
    void setAlertGlow(bool on);
    bool screenshotsToAgents() const { return m_screenshotsToAgents; }
    void setScreenshotsToAgents(bool on);
    bool notchScreenshotPreview() const { return m_notchScreenshotPreview; }
    void setNotchScreenshotPreview(bool on);
    bool notchNames() const { return m_notchNames; }
    void setNotchNames(bool on);
    bool notchOnEveryDisplay() const { return m_notchOnEveryDisplay; }
    void setNotchOnEveryDisplay(bool on);
    bool aiBriefs() const { return m_aiBriefs; }
    void setAiBriefs(bool on);

    // Mirrors the login item; never stored.
    bool launchAtLogin() const { return m_launchAtLogin; }
    // The user's choice: registers or unregisters the login item, then shows
    // whatever state the system reports.
    void setLaunchAtLogin(bool on);
    // Re-reads the login item's state (the settings window does so when it appears).
    void refreshLaunchAtLogin();
    // What the user should know about what starts at login (a run from the build
    // folder starts the installed program); empty when nothing.
    QString launchAtLoginNotice() const;

    NotchPanelController* notch() const { return m_notch; }
    Updater* updater() const { return m_updater; }
    Notifier& notifier() const { return m_notifier; }
    Workspace& workspace() const { return m_workspace; }
    OpenShortcut& shortcut() const { return m_shortcut; }

    // Whether the start-up sequence has run.
    bool hasStartedUp() const { return m_startedUp; }

Q_SIGNALS:
    void changed();

private:
    void store(const QString& key, bool value);
    void startUp();

    UserDefaults& m_defaults;
    bool m_notchPanel = false;
    bool m_githubActions = false;
    bool m_agentNotifications = false;
    bool m_alertGlow = false;
    bool m_screenshotsToAgents = false;
    bool m_notchScreenshotPreview = false;
    bool m_notchNames = false;
    bool m_notchOnEveryDisplay = false;
    bool m_aiBriefs = false;
    bool m_launchAtLogin = false;
    NotchPanelController* m_notch;
    Updater* m_updater;
    QMetaObject::Connection m_updaterForwarding;

    LoginItem& m_loginItem;
    Notifier& m_notifier;
    Workspace& m_workspace;
    Notifier::Delegate& m_router;
    WallpaperRestore& m_wallpaper;
    OpenShortcut& m_shortcut;
    EnvironmentCheck& m_tools;
    OnboardingWindow& m_onboarding;
    bool m_startedUp = false;
};
