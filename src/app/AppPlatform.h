#pragma once

#include "app/Updater.h"
#include "github/GitHubConfig.h"
#include "onboarding/Feedback.h"
#include "platform/Dispatch.h"
#include "platform/Environment.h"

#include <QString>

#include <functional>

class AppActivations;
class Clock;
class DesktopPicture;
class EventMonitors;
class GlobalHotKey;
class LoginItem;
class MediaPlayers;
class Notifier;
class PowerEvents;
class ReduceMotion;
class Screens;
class SecureStore;
class UserDefaults;
class Workspace;

// The outermost platform backends the application runs on: the system's in the
// program, fakes in the tests of the application's roads. Every member is required.
struct AppPlatform
{
    UserDefaults* defaults = nullptr;
    SecureStore* secureStore = nullptr;
    Clock* clock = nullptr;
    Workspace* workspace = nullptr;
    Notifier* notifier = nullptr;
    Screens* screens = nullptr;
    EventMonitors* monitors = nullptr;
    AppActivations* activations = nullptr;
    LoginItem* loginItem = nullptr;
    // System-wide key grabs (the open shortcut).
    GlobalHotKey* hotKeys = nullptr;
    // Spotify and the desktop's music player.
    MediaPlayers* players = nullptr;
    DesktopPicture* desktopPicture = nullptr;
    PowerEvents* power = nullptr;
    ReduceMotion* reduceMotion = nullptr;
    // The home folder, the desktop's folders and the variables the program was started with.
    Environment environment;
    // The update feed and the version it is compared with.
    Updater::Config updates;
    // Where feedback goes; empty addresses: nowhere, and nothing offers it.
    Feedback::Config feedback;
    // Where GitHub and the GitHub CLI's hosts file are; the assembly lends the
    // client its settings, clock and recent folders. An empty API: no GitHub.
    GitHubConfig github;
    // Main-queue timers of the notch (the delayed open and close, the screenshot hold).
    std::function<Dispatch::WorkItemPtr(int ms, std::function<void()>)> after;
    // The folder of the hook server's socket and token file, private to the user;
    // empty: none could be had, and no hook server runs.
    QString hookFolder;

    // The system's backends, made once and kept for the whole run.
    static AppPlatform system();
    // The public API, or QUORBEL_GITHUB_API's when it is an https address or an
    // http address on this machine; the GitHub CLI's standard hosts file.
    static GitHubConfig standardGitHub(const Environment& environment);
};
