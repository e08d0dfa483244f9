#pragma once

#include "app/PopoverView.h"
#include "app/Updater.h"
#include "github/GitHubConfig.h"
#include "onboarding/Feedback.h"
#include "platform/Dispatch.h"

#include <QObject>

#include <functional>
#include <memory>

class AgentBridge;
class Agents;
class AgentsTabNotch;
class AppActivations;
class AppModel;
class CIFixer;
class Clock;
class DesktopPicture;
class EnvironmentCheck;
class EventMonitors;
class FeedbackWindow;
class GitHubActions;
class GlobalHotKey;
class LoginItem;
class MediaPlayers;
class NotchPanelController;
class NotificationRouter;
class Notifier;
class NowPlaying;
class OnboardingWindow;
class OpenShortcut;
class PaneFocus;
class PowerEvents;
class PRReviews;
class PrTabsNotch;
class ReviewProfiles;
class ReviewProfilesWindow;
class ReduceMotion;
class Screens;
class Screenshots;
class SecureStore;
class SessionFocus;
class Settings;
class Shelf;
class Updater;
class UserDefaults;
class WallpaperRestore;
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
    static GitHubConfig standardGitHub();
};

// The application, assembled: every process-wide service and feature model,
// the notch and the settings model, and every seam between them, made and
// connected in one place (the constructor). The program and the application's
// road tests build it the same way. Main thread; lives for the whole run.
class AppAssembly final : public QObject
{
    Q_OBJECT
public:
    explicit AppAssembly(const AppPlatform& platform, QObject* parent = nullptr);
    ~AppAssembly() override;

    const AppPlatform& platform() const { return m_platform; }
    // The user's preferences, made first.
    Settings& settings() const { return *m_settings; }

    // Feature models.
    EnvironmentCheck& tools() const { return *m_tools; }
    NowPlaying& nowPlaying() const { return *m_nowPlaying; }
    Shelf& shelf() const { return *m_shelf; }
    GitHubActions& ci() const { return *m_ci; }
    Screenshots& screenshots() const { return *m_screenshots; }
    AgentBridge& bridge() const { return *m_bridge; }
    Agents& agents() const { return *m_agents; }
    CIFixer& fixer() const { return *m_fixer; }
    ReviewProfiles& reviewProfiles() const { return *m_reviewProfiles; }
    PRReviews& reviews() const { return *m_reviews; }
    ReviewProfilesWindow& reviewProfilesWindow() const { return *m_profilesWindow; }
    Updater& updater() const { return *m_updater; }
    WallpaperRestore& wallpaper() const { return *m_wallpaper; }
    OpenShortcut& shortcut() const { return *m_shortcut; }
    OnboardingWindow& onboarding() const { return *m_onboarding; }
    FeedbackWindow& feedback() const { return *m_feedback; }

    NotchPanelController& notch() const { return *m_notch; }
    AppModel& model() const { return *m_model; }
    NotificationRouter& router() const { return *m_router; }
    // What the settings window shows and what its buttons open.
    PopoverView::Parts settingsParts() const;
    PopoverView::Services settingsServices() const;

private:
    void build();
    void connectSettings();

    AppPlatform m_platform;
    // Declared in the order of making: destroyed the other way round, so
    // nothing outlives what it was given.
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<EnvironmentCheck> m_tools;
    std::unique_ptr<SessionFocus> m_focus;
    std::unique_ptr<PaneFocus> m_paneFocus;
    std::unique_ptr<NowPlaying> m_nowPlaying;
    std::unique_ptr<Shelf> m_shelf;
    std::unique_ptr<GitHubActions> m_ci;
    std::unique_ptr<Screenshots> m_screenshots;
    std::unique_ptr<AgentBridge> m_bridge;
    std::unique_ptr<Agents> m_agents;
    std::unique_ptr<CIFixer> m_fixer;
    std::unique_ptr<ReviewProfiles> m_reviewProfiles;
    std::unique_ptr<PRReviews> m_reviews;
    std::unique_ptr<ReviewProfilesWindow> m_profilesWindow;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<WallpaperRestore> m_wallpaper;
    std::unique_ptr<OpenShortcut> m_shortcut;
    std::unique_ptr<OnboardingWindow> m_onboarding;
    std::unique_ptr<FeedbackWindow> m_feedback;
    std::unique_ptr<NotificationRouter> m_router;
    std::unique_ptr<NotchPanelController> m_notch;
    std::unique_ptr<AgentsTabNotch> m_agentsNotch;
    std::unique_ptr<PrTabsNotch> m_prsNotch;
    std::unique_ptr<AppModel> m_model;
};
