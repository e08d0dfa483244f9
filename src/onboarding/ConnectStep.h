#pragma once

#include "terminals/DevEnvironment.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AgentBridge;
class StatusLabel;
class Text;
class ToggleLabel;
class Settings;
class ToggleRow;

// The first-run window's third step: the switches of the main features (Claude
// Code's hooks, AI briefs, GitHub, launch at login) and the two things the
// desktop must offer (a notification service, X11 for window titles). Every
// switch acts at once on the setting behind it.
class ConnectStep final : public QWidget
{
    Q_OBJECT
public:
    struct Services
    {
        AgentBridge* bridge = nullptr;
        // The briefs and GitHub switches act on these settings.
        Settings* settings = nullptr;
        std::function<bool()> launchAtLogin;
        std::function<void(bool)> setLaunchAtLogin;
        // What the user should know about it (why it stays off); empty when nothing.
        std::function<QString()> launchAtLoginNotice;
        // Calls `changed` whenever launch at login changes elsewhere, while `context` lives.
        std::function<void(QObject* context, std::function<void()> changed)> followLaunchAtLogin;
        // Answers (on the main thread) whether the desktop shows notifications.
        std::function<void(std::function<void(bool)>)> notificationsAvailable;
        // Whether the front window's title can be read (X11).
        std::function<bool()> readsWindowTitles;
    };

    static bool claudeInstalled(const DevEnvironment& environment);
    static bool githubReady(const DevEnvironment& environment);

    ConnectStep(const DevEnvironment& environment, Services services, QWidget* parent = nullptr);

    void update(const DevEnvironment& environment);
    // The user went on from this step: the briefs switch was seen and left as
    // it is, which counts as the choice.
    void accept();

    // For tests.
    ToggleRow* row(const QString& title) const;
    StatusLabel* notificationsStatus() const { return m_notificationsStatus; }
    StatusLabel* titlesStatus() const { return m_titlesStatus; }
    // The bridge's error under the hooks switch; empty when none is shown.
    QString hooksError() const;
    // Why launch at login stays as it is, shown under its switch; empty when nothing.
    QString loginNotice() const;

private:
    QWidget* makeLogin();
    void refresh();
    void setHooks(bool on);

    Services m_services;
    DevEnvironment m_environment;
    ToggleRow* m_hooks = nullptr;
    ToggleRow* m_briefs = nullptr;
    ToggleRow* m_github = nullptr;
    ToggleRow* m_login = nullptr;
    Text* m_hooksError = nullptr;
    Text* m_loginNotice = nullptr;
    ToggleLabel* m_notifications = nullptr;
    StatusLabel* m_notificationsStatus = nullptr;
    ToggleLabel* m_titles = nullptr;
    StatusLabel* m_titlesStatus = nullptr;
    // The position asked for while the bridge writes the settings files.
    std::optional<bool> m_hooksPending;
};
