#pragma once

// What the first-run window's connect step stands on, for its tests: a real
// hook bridge on a private socket folder, over Claude Code profiles in the
// test's home, the settings in the test's own defaults, and a login item held in
// plain members.
#include "agents/AgentBridge.h"
#include "agents/ClaudeHooks.h"
#include "onboarding/ConnectStep.h"
#include "platform/Clock.h"
#include "platform/SecureStore.h"
#include "platform/UserDefaults.h"
#include "settings/Settings.h"

#include "HookTestUtil.h"

#include <QDir>
#include <QObject>
#include <QTemporaryDir>

// Stands in for the application model: says when launch at login changed.
class LoginSignal final : public QObject
{
    Q_OBJECT
public:
    void announce() { Q_EMIT changed(); }
Q_SIGNALS:
    void changed();
};

class ConnectFixture
{
public:
    ConnectFixture()
        : defaults(dir.filePath(QStringLiteral("defaults.json")))
        , store(dir.filePath(QStringLiteral("secrets.json")))
        , bridge(hooks.path(), store, defaults, Clock::system(), AgentBridge::Services {{}, {}, TestSupport::homeDir()})
    {
        for (const QString& profile : ClaudeHooks::configDirs(TestSupport::homeDir()))
            QDir(profile).removeRecursively();
        services.bridge = &bridge;
        services.settings = &settings;
        services.launchAtLogin = [this] { return login; };
        // The system refuses the login item.
        services.setLaunchAtLogin = [this](bool) { ++loginRequests; };
        services.launchAtLoginNotice = [this] { return loginNotice; };
        services.followLaunchAtLogin = [this](QObject* context, std::function<void()> changed) {
            QObject::connect(&loginSignal, &LoginSignal::changed, context, std::move(changed));
        };
        services.notificationsAvailable = [this](std::function<void(bool)> done) { done(notifications); };
        services.readsWindowTitles = [this] { return titles; };
    }
    QString profile(const char* name) const { return QDir::homePath() + QLatin1Char('/') + QString::fromUtf8(name); }
    bool chosen() const { return settings.aiBriefsChosen(); }

    QTemporaryDir dir;
    HookTest::HookFolder hooks;
    UserDefaults defaults;
    Settings settings {defaults};
    SecureStore store;
    AgentBridge bridge;
    LoginSignal loginSignal;
    ConnectStep::Services services;
    bool login = false;
    int loginRequests = 0;
    QString loginNotice;
    bool notifications = true;
    bool titles = true;
};
