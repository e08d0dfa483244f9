#pragma once

#include "agents/Agents.h"
#include "app/AppPlatform.h"
#include "app/NotchPresence.h"
#include "app/PopoverView.h"
#include "github/GitHubEvent.h"
#include "notch/NotchPanelController.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class AgentBridge;
class AgentsTabNotch;
class AppModel;
class CIFixer;
class EnvironmentCheck;
class FeedbackWindow;
class GitHubActions;
class NotchFeed;
class NotchFeeds;
class NotificationRouter;
class NowPlaying;
class OnboardingWindow;
class OpenShortcut;
class PaneFocus;
class PRReviews;
class PrTabsNotch;
class ReviewProfiles;
class ReviewProfilesWindow;
class Screenshots;
class SessionFocus;
class Settings;
class Shelf;
class Updater;
class WallpaperRestore;
namespace OrcaTerminal {
class TerminalList;
}

// The application, assembled: every process-wide service and feature model,
// the notch and the settings model, and every seam between them, made and
// connected in one place (the constructor's named steps). The program and the
// application's road tests build it the same way. Main thread; lives for the whole run.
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

    // The working folder of the most recently updated session (the first of equals).
    static std::optional<QString> latestFolder(const QList<AgentSession>& sessions);

private:
    void build();
    void makeServices();
    void makeModels();
    void makeAgents();
    void makeReviews();
    void makeWindows();
    void makeNotch();
    NotchPanelController::TabViews tabViews();
    void connectSeams();
    void connectGitHubSeams();
    void makeStartUp();
    void connectSettings();

    AppPlatform m_platform;
    // What the models may ask of the notch; outlives everything made below.
    NotchPresence m_presence;
    // Last values seen by the GitHub seams, for dropping repeats.
    std::optional<std::optional<QString>> m_lastFolder;
    QList<GitHubEvent> m_lastUnseen;
    // Declared in the order of making: destroyed the other way round, so
    // nothing outlives what it was given.
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<EnvironmentCheck> m_tools;
    // Shared with the background work that asks Orca, which may end after us.
    std::shared_ptr<OrcaTerminal::TerminalList> m_orcaList;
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
    std::unique_ptr<NotchFeed> m_notchFeed;
    std::unique_ptr<NotchFeeds> m_feeds;
    std::unique_ptr<NotchPanelController> m_notch;
    std::unique_ptr<AgentsTabNotch> m_agentsNotch;
    std::unique_ptr<PrTabsNotch> m_prsNotch;
    std::unique_ptr<AppModel> m_model;
};
