#pragma once

// The settings' on/off switches and what a first run reads for each: the one
// table the settings' own tests and the application's tests check.
#include "settings/Settings.h"

#include <gtest/gtest.h>

namespace SettingsSwitches {

struct Switch
{
    const Setting<bool>& key;
    bool (Settings::*read)() const;
    void (Settings::*set)(bool);
    void (Settings::*changed)();
    bool firstRun;
};

using Keys = Settings::Keys;
inline const Switch kAll[] = {
    {Keys::notchPanel, &Settings::notchPanel, &Settings::setNotchPanel, &Settings::notchPanelChanged, true},
    {Keys::githubActions, &Settings::githubActions, &Settings::setGithubActions, &Settings::githubActionsChanged, true},
    {Keys::agentNotifications, &Settings::agentNotifications, &Settings::setAgentNotifications,
        &Settings::agentNotificationsChanged, true},
    {Keys::alertGlow, &Settings::alertGlow, &Settings::setAlertGlow, &Settings::alertGlowChanged, true},
    {Keys::screenshotsToAgents, &Settings::screenshotsToAgents, &Settings::setScreenshotsToAgents,
        &Settings::screenshotsToAgentsChanged, true},
    {Keys::notchScreenshotPreview, &Settings::notchScreenshotPreview, &Settings::setNotchScreenshotPreview,
        &Settings::notchScreenshotPreviewChanged, false},
    {Keys::notchNames, &Settings::notchNames, &Settings::setNotchNames, &Settings::notchNamesChanged, true},
    {Keys::notchOnEveryDisplay, &Settings::notchOnEveryDisplay, &Settings::setNotchOnEveryDisplay,
        &Settings::notchOnEveryDisplayChanged, true},
    {Keys::aiBriefs, &Settings::aiBriefs, &Settings::setAiBriefs, &Settings::aiBriefsChanged, true},
};

inline QStringList keys()
{
    QStringList all;
    for (const Switch& s : kAll)
        all.append(s.key.key());
    return all;
}

// Every switch reads its first-run value, or with `flipped` the other one.
inline void expectAll(const Settings& settings, bool flipped = false)
{
    for (const Switch& s : kAll)
        EXPECT_EQ((settings.*s.read)(), s.firstRun != flipped)
            << s.key.key().toStdString() << (flipped ? " (flipped)" : "");
}

} // namespace SettingsSwitches
