#pragma once

// What the first-run window's connect step stands on, for its tests: a real
// hook bridge on a private socket folder, over Claude Code profiles in the
// test's home, and settings held in plain members.
#include "agents/AgentBridge.h"
#include "agents/ClaudeHooks.h"
#include "onboarding/ConnectStep.h"
#include "platform/Clock.h"
#include "platform/SecureStore.h"
#include "platform/UserDefaults.h"

#include "HookTestUtil.h"

#include <QDir>
#include <QObject>
#include <QTemporaryDir>

// Stands in for the settings model: says when a setting changed.
class SettingsSignal final : public QObject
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
        , bridge(hooks.path(), store, defaults, Clock::system())
    {
        for (const QString& profile : ClaudeHooks::configDirs())
            QDir(profile).removeRecursively();
        services.bridge = &bridge;
        services.defaults = &defaults;
        services.settings = &settings;
        services.aiBriefs = [this] { return briefs; };
        // As the settings model does: the choice is made.
        services.setAiBriefs = [this](bool on) {
            briefs = on;
            defaults.set(QStringLiteral("aiBriefsChosen"), true);
        };
        services.githubActions = [this] { return github; };
        services.setGithubActions = [this](bool on) { github = on; };
        services.launchAtLogin = [this] { return login; };
        // The system refuses the login item.
        services.setLaunchAtLogin = [this](bool) { ++loginRequests; };
        services.notificationsAvailable = [this](std::function<void(bool)> done) { done(notifications); };
        services.readsWindowTitles = [this] { return titles; };
    }
    QString profile(const char* name) const { return QDir::homePath() + QLatin1Char('/') + QString::fromUtf8(name); }
    bool chosen() const { return defaults.boolean(QStringLiteral("aiBriefsChosen")); }

    QTemporaryDir dir;
    HookTest::HookFolder hooks;
    UserDefaults defaults;
    SecureStore store;
    AgentBridge bridge;
    SettingsSignal settings;
    ConnectStep::Services services;
    bool briefs = true;
    bool github = true;
    bool login = false;
    int loginRequests = 0;
    bool notifications = true;
    bool titles = true;
};
