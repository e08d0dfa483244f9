#include "app/WireGitHub.h"

#include "agents/Agents.h"
#include "agents/CodexFolders.h"
#include "app/AppAssembly.h"
#include "app/LaterOn.h"
#include "cifix/CIFixer.h"
#include "github/GitHubActions.h"
#include "notch/NotchPanelController.h"
#include "platform/Clock.h"
#include "settings/Settings.h"
#include "terminals/EnvironmentCheck.h"

GitHubParts::GitHubParts(AppAssembly& app)
{
    const AppPlatform& p = app.platform();
    GitHubActions::Services github;
    github.defaults = p.defaults;
    github.notifier = p.notifier;
    github.clock = p.clock;
    github.after = p.after;
    github.client = p.github;
    // The CI fixer, made later on this model, names the failed run's "fix" action.
    github.fixTitle = [&app] { return app.fixer().buttonTitle(); };
    github.client->recentFolders = [clock = p.clock, program = p.environment] {
        return GitHubClient::Config::projectFolders(CodexFolders::recent(program.home, clock->now()), program);
    };
    // The client keeps its accounts in the same settings and reads the same clock as its model.
    github.client->defaults = p.defaults;
    github.client->clock = p.clock;
    // gh and git as the installed-tools check finds them: the first-run window and the tabs agree.
    github.client->tools = app.tools().lookup();
    ci = std::make_unique<GitHubActions>(github);
}

GitHubParts::~GitHubParts() = default;

void GitHubParts::followNotch(AppAssembly& app)
{
    NotchPanelController* notch = &app.notch();
    Agents* agents = &app.agents();
    GitHubActions* ci = this->ci.get();
    // The most recently updated session's folder becomes the GitHub model's
    // folder; repeats are dropped.
    const auto folderChanged = [agents, ci, last = std::make_shared<std::optional<std::optional<QString>>>()] {
        const auto folder = AppAssembly::latestFolder(agents->sessions());
        if (*last && **last == folder)
            return;
        *last = folder;
        laterOn(ci, [ci, folder] { ci->setCurrentFolder(folder); });
    };
    QObject::connect(agents, &Agents::sessionsChanged, ci, folderChanged);
    folderChanged();
    // Looking at the PRs or CI tab marks its events seen, as does an event arriving while it shows.
    const auto markSeen = [notch, ci] {
        laterOn(ci, [notch, ci] {
            if (const auto pullRequests = NotchTabs::githubEventsShown(notch->isExpanded(), notch->tab()))
                ci->markSeen(*pullRequests);
        });
    };
    QObject::connect(notch, &NotchPanelController::expandedChanged, ci, markSeen);
    QObject::connect(notch, &NotchPanelController::tabChanged, ci, markSeen);
    QObject::connect(ci, &GitHubActions::alertsChanged, notch,
        [ci, markSeen, last = std::make_shared<QList<GitHubEvent>>(ci->unseen())] {
            if (ci->unseen() == *last)
                return;
            *last = ci->unseen();
            markSeen();
        });
    markSeen();
}

void GitHubParts::followSettings(AppAssembly& app)
{
    Settings* settings = &app.settings();
    GitHubActions* ci = this->ci.get();
    QObject::connect(
        settings, &Settings::githubActionsChanged, ci, [settings, ci] { ci->setEnabled(settings->githubActions()); });
}
