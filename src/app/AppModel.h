#pragma once

#include <QObject>

#include <functional>
#include <optional>

#include "platform/Notifier.h"

class EnvironmentCheck;
class LoginItem;
class OnboardingWindow;
class OpenShortcut;
class SecureStore;
class Settings;
class UserDefaults;
class WallpaperRestore;

// The start-up sequence that brings up every long-lived service, and the
// launch-at-login switch, which mirrors the system's login item and is never
// stored. The stored settings are `Settings`; what they switch is connected by
// the application's assembly. One per run, made by the assembly.
class AppModel final : public QObject
{
    Q_OBJECT
public:
    // What the start-up sequence brings up. Every member is required.
    struct Parts
    {
        const Settings& settings;
        LoginItem& loginItem;
        Notifier& notifier;
        // Installed as the notifications' delegate at start-up.
        Notifier::Delegate& notificationRouter;
        // Started first thing at start-up.
        WallpaperRestore& wallpaper;
        // The open shortcut, registered at start-up.
        OpenShortcut& shortcut;
        // The installed-tools check, run at start-up.
        EnvironmentCheck& tools;
        // Shown at start-up while the first-run walk-through is due.
        OnboardingWindow& onboarding;
        // The stored files: one that could not be read is announced at start-up,
        // one that cannot be saved when saving begins to fail.
        UserDefaults& defaults;
        SecureStore& secureStore;
        // Brings the notch panels up (true) or takes them down, as "notchPanel" says.
        std::function<void(bool on)> showNotch;
        // Switches the GitHub model's polling, as "githubActions" says.
        std::function<void(bool on)> enableGitHub;
    };

    explicit AppModel(Parts parts, QObject* parent = nullptr);
    ~AppModel() override;

    // Mirrors the login item; never stored.
    bool launchAtLogin() const { return m_launchAtLogin; }
    // The user's choice: registers or unregisters the login item, then shows
    // whatever state the system reports.
    void setLaunchAtLogin(bool on);
    // Re-reads the login item's state (the settings window does so when it appears).
    void refreshLaunchAtLogin();
    // What the user should know about what starts at login, one reason: why the
    // last change failed, while that still holds, else what the login item says
    // (a run from the build folder starts the installed program); empty when
    // nothing.
    QString launchAtLoginNotice() const;

    // Whether the start-up sequence has run.
    bool hasStartedUp() const { return m_startedUp; }

    // What the user is told once at start-up of stored files that could not be
    // read: where they were kept aside.
    static QList<Notifier::Request> keptAsideNotices(const UserDefaults& defaults, const SecureStore& secureStore);
    // What the user is told when saving a stored file begins to fail.
    static Notifier::Request unsavedNotice(const QString& what, const QString& path, const QString& reason);

Q_SIGNALS:
    // Sent by every setting and re-reading of launch at login.
    void launchAtLoginChanged();

private:
    // A refused change, and what was true when it was refused.
    struct LoginFailure
    {
        QString text;
        bool wanted = false;
        QString notice;
    };
    void startUp();
    bool loginFailureHolds() const;

    const Settings& m_settings;
    bool m_launchAtLogin = false;
    std::optional<LoginFailure> m_loginFailure; // of the last change, while it holds
    LoginItem& m_loginItem;
    Notifier& m_notifier;
    Notifier::Delegate& m_router;
    WallpaperRestore& m_wallpaper;
    OpenShortcut& m_shortcut;
    EnvironmentCheck& m_tools;
    OnboardingWindow& m_onboarding;
    UserDefaults& m_defaults;
    SecureStore& m_secureStore;
    std::function<void(bool)> m_showNotch;
    std::function<void(bool)> m_enableGitHub;
    bool m_startedUp = false;
};
