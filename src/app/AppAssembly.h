#pragma once

#include "agents/Agents.h"
#include "app/AppPlatform.h"
#include "app/NotchPresence.h"
#include "app/PopoverView.h"
#include "app/WireAgents.h"
#include "app/WireDesk.h"
#include "app/WireGitHub.h"
#include "app/WireNotch.h"
#include "app/WireReviews.h"
#include "app/WireServices.h"
#include "app/WireWindows.h"
#include "notch/NotchMenu.h"

#include <QList>
#include <QObject>

#include <memory>
#include <optional>

class AppModel;

// The application, assembled: every process-wide service and feature model,
// the notch and the settings model, and every seam between them, made and
// connected in one place (build()'s named steps, each feature's in its own
// app/Wire... file). The program and the application's road tests build it the
// same way. Main thread; lives for the whole run.
class AppAssembly final : public QObject
{
    Q_OBJECT
public:
    // `notchMenu`: what the application itself offers from the notch's menu
    // (the settings window, quitting); none where only the models are tested.
    explicit AppAssembly(const AppPlatform& platform, NotchMenuActions notchMenu = {}, QObject* parent = nullptr);
    ~AppAssembly() override;

    const AppPlatform& platform() const { return m_platform; }
    const NotchMenuActions& notchMenu() const { return m_notchMenu; }
    // What the models may ask of the notch.
    NotchPresence& presence() { return m_presence; }
    // The user's preferences, made first.
    Settings& settings() const { return *m_services->settings; }

    // Each feature's parts, as its wiring made them.
    const ServiceParts& services() const { return *m_services; }
    const NotchParts& notchParts() const { return *m_notch; }

    // Feature models.
    EnvironmentCheck& tools() const { return *m_services->tools; }
    NowPlaying& nowPlaying() const { return *m_desk->nowPlaying; }
    Shelf& shelf() const { return *m_desk->shelf; }
    GitHubActions& ci() const { return *m_github->ci; }
    Screenshots& screenshots() const { return *m_desk->screenshots; }
    AgentBridge& bridge() const { return *m_agents->bridge; }
    Agents& agents() const { return *m_agents->agents; }
    CIFixer& fixer() const { return *m_reviews->fixer; }
    ReviewProfiles& reviewProfiles() const { return *m_reviews->profiles; }
    PRReviews& reviews() const { return *m_reviews->reviews; }
    ReviewProfilesWindow& reviewProfilesWindow() const { return *m_reviews->profilesWindow; }
    Updater& updater() const { return *m_windows->updater; }
    WallpaperRestore& wallpaper() const { return *m_windows->wallpaper; }
    OpenShortcut& shortcut() const { return *m_windows->shortcut; }
    OnboardingWindow& onboarding() const { return *m_windows->onboarding; }
    FeedbackWindow& feedback() const { return *m_windows->feedback; }

    NotchPanelController& notch() const { return *m_notch->notch; }
    AppModel& model() const { return *m_model; }
    NotificationRouter& router() const { return *m_windows->router; }
    // What the settings window shows and what its buttons open.
    PopoverView::Parts settingsParts() const;
    PopoverView::Services settingsServices() const { return m_windows->settingsServices(reviewProfilesWindow()); }

    // The working folder of the most recently updated session (the first of equals).
    static std::optional<QString> latestFolder(const QList<AgentSession>& sessions);

private:
    void build();
    void followNotch();
    void makeStartUp();

    AppPlatform m_platform;
    NotchMenuActions m_notchMenu;
    // What the models may ask of the notch; outlives everything made below.
    NotchPresence m_presence;
    // Made in this order, destroyed the other way round, so nothing outlives
    // what it was given.
    std::unique_ptr<ServiceParts> m_services;
    std::unique_ptr<GitHubParts> m_github;
    std::unique_ptr<DeskParts> m_desk;
    std::unique_ptr<AgentParts> m_agents;
    std::unique_ptr<ReviewParts> m_reviews;
    std::unique_ptr<WindowParts> m_windows;
    std::unique_ptr<NotchParts> m_notch;
    std::unique_ptr<AppModel> m_model;
};
