/*
 * Fills the service bundles for the notch's tab views and returns a factory that makes the view
 * for a given tab. NotchParts::tabViews fills the agents bundle first, reuses its environment and
 * setup callbacks for the CI bundle, and passes that on to the pull requests bundle, from which
 * the detail pane borrows in turn. The factory holds copies of the bundles, but the models behind
 * them are reached through pointers and the AppAssembly reference, so the assembly has to outlive
 * the factory and its views.
 */
#include "app/WireNotch.h"

#include "agents_tab/AgentsView.h"
#include "app/AgentsTabNotch.h"
#include "app/AppAssembly.h"
#include "app/PrTabsNotch.h"
#include "app/TabSeams.h"
#include "desk_views/NowPlayingView.h"
#include "desk_views/ShelfView.h"
#include "notch/NotchPanel.h"
#include "onboarding/OnboardingWindow.h"
#include "platform/Workspace.h"
#include "pr_tabs/CIView.h"
#include "pr_tabs/PullRequestsView.h"
#include "review_views/PRDetailView.h"
#include "review_views/ReviewChips.h"
#include "review_views/ReviewProfilesWindow.h"
#include "reviews/PRReviews.h"
#include "reviews/ReviewProfiles.h"
#include "terminals/EnvironmentCheck.h"
#include "terminals/SessionFocus.h"
#include "ui/FolderDialog.h"

namespace {

// The new-agent composer's "Choose folder…".
std::optional<QUrl> chooseAgentFolder(QWidget* parent, const QString& startFolder)
{
    return FolderDialog::choose(parent, QStringLiteral("Choose the folder the agent should work in"),
        QStringLiteral("Use folder"), startFolder);
}

// Opens the review profiles window on a profile, or on the list; the notch,
// made after its tabs' services, makes way for it.
ReviewWith::ShowProfiles showProfiles(AppAssembly& app)
{
    // The window's address is taken now, but app.notch() is asked for only when the callback runs.
    // The inner callback copies the id, so it doesn't depend on the caller's argument still being
    // there.
    return [&app, window = &app.reviewProfilesWindow()](
               const std::optional<QString>& id) { app.notch().openWindow([window, id] { window->show(id); }); };
}

AgentsView::Services agentsTab(AppAssembly& app)
{
    AgentsView::Services tab;
    // A callback rather than a copied value, so a view that asks again gets the check's present
    // result.
    tab.environment = [tools = &app.tools()] { return tools->environment(); };
    tab.settings = &app.settings();
    tab.page = SessionActivity::realServices(app.platform().environment.home, app.services().orcaList);
    // The callbacks copy this plain pointer, while ServiceParts keeps ownership; they must not run
    // once the services are gone.
    SessionFocus* focus = app.services().focus.get();
    tab.focus = [focus](const AgentSession& session) { focus->focus(session); };
    tab.raiseNote = [focus](const AgentSession& session) { return focus->raiseNote(session); };
    tab.workspace = app.platform().workspace;
    tab.program = app.platform().environment;
    TabSeams::picker(tab, app.screenshots(), app.settings());
    tab.clock = app.platform().clock;
    tab.chooseFolder = &chooseAgentFolder;
    // Both the notch and the onboarding window are looked up on use, the window only inside the
    // inner callback.
    tab.openSetup
        = [&app] { app.notch().openWindow([&app] { app.onboarding().show(OnboardingWindow::Step::setup); }); };
    return tab;
}

// Takes open and after from the pull requests bundle, so both must be set there before this is
// called.
PRDetailView::Services detailPane(AppAssembly& app, const PullRequestsView::Services& prs)
{
    PRDetailView::Services pane;
    pane.open = prs.open;
    pane.setEditing = [&app](bool on) { app.notch().setEditing(on); };
    // The notch may have no panel at that moment; the request is then dropped.
    pane.takeKeyboard = [&app] {
        if (NotchPanel* panel = app.notch().panel())
            panel->makeKey();
    };
    pane.after = prs.after;
    pane.showProfiles = showProfiles(app);
    pane.settings = &app.settings();
    pane.workspace = app.platform().workspace;
    pane.program = app.platform().environment;
    pane.sessions = [agents = &app.agents()] { return agents->sessions(); };
    pane.merge = TabSeams::merge(app.ci(), app.platform().after);
    return pane;
}

// Copies environment, open and openSetup from the CI bundle, so tabViews has to fill those three
// first.
PullRequestsView::Services prsTab(AppAssembly& app, const CIView::Services& ci)
{
    PullRequestsView::Services tab;
    tab.environment = ci.environment;
    tab.open = ci.open;
    tab.openSetup = ci.openSetup;
    tab.after = app.platform().after;
    const ReviewWith::ShowProfiles profiles = showProfiles(app);
    tab.reviews = [reviews = &app.reviews()](const PullRequest& pr) { return ReviewRows::of(pr, *reviews); };
    // Reads app.notchParts() only when an id is reported, so the callback can be built before
    // prsNotch is set.
    tab.reviewControls
        = [&app, profiles](const PullRequest& pr, const PullRequestsView::Reviews& shown, QWidget* parent) {
              return ReviewRows::controls(
                  pr, shown, app.reviews(), app.reviewProfiles(), profiles,
                  [&app](const QString& id) { app.notchParts().prsNotch->setPrDetailID(id); }, parent);
          };
    tab.reviewWith = [&app, profiles](const PullRequest& pr) {
        return ReviewWith::items(pr, app.reviews(), app.reviewProfiles(), profiles);
    };
    // detailPane runs here, while the lambda is being built, and so sees the open and after set
    // above. The pane is then kept as a copy for later detail views; a change to tab after this
    // line would not reach it.
    tab.detail
        = [&app, pane = detailPane(app, tab)](const PullRequest& pr, std::function<void()> back, QWidget* parent) {
              return new PRDetailView(
                  pr, app.ci(), app.reviews(), app.reviewProfiles(), app.fixer(), std::move(back), pane, parent);
          };
    return tab;
}

} // namespace

// The returned factory makes a new view on each call and keeps no pointer to it, so the caller has
// to take ownership.
NotchPanelController::TabViews NotchParts::tabViews(AppAssembly& app)
{
    Workspace* workspace = app.platform().workspace;
    const AgentsView::Services agents = agentsTab(app);
    CIView::Services ci;
    ci.environment = agents.environment;
    ci.open = [workspace](const QUrl& url) { workspace->openURL(url); };
    ci.openSetup = agents.openSetup;
    const PullRequestsView::Services prs = prsTab(app, ci);
    const Clock* clock = app.platform().clock;
    // The bundles are captured by value because these locals end when tabViews returns.
    return [&app, agents, ci, prs, clock, workspace](NotchPanelController::Tab tab) -> QWidget* {
        EnvironmentCheck* tools = &app.tools();
        switch (tab) {
        case NotchPanelController::Tab::agents: {
            auto* view = new AgentsView(*app.notchParts().agentsNotch, app.agents(), app.bridge(), agents);
            QObject::connect(tools, &EnvironmentCheck::environmentChanged, view, &AgentsView::toolsChanged);
            return view;
        }
        case NotchPanelController::Tab::nowPlaying:
            return new NowPlayingView(app.nowPlaying());
        case NotchPanelController::Tab::shelf: {
            NotchPanelController* notch = &app.notch();
            // The constructor gets the present drop state and the connection keeps it up to date.
            // With the view as context, Qt ends the connection when the view is destroyed, so the
            // captured pointer isn't used afterwards.
            auto* view = new ShelfView(app.shelf(), *workspace, notch->isDropTargeted());
            QObject::connect(notch, &NotchPanelController::dropTargetChanged, view,
                [notch, view] { view->setTargeted(notch->isDropTargeted()); });
            return view;
        }
        case NotchPanelController::Tab::prs: {
            auto* view = new PullRequestsView(app.ci(), app.fixer(), *app.notchParts().prsNotch, prs, nullptr, clock);
            QObject::connect(&app.reviews(), &PRReviews::runsChanged, view, &PullRequestsView::refreshSoon);
            QObject::connect(
                &app.reviewProfiles(), &ReviewProfiles::profilesChanged, view, &PullRequestsView::refreshSoon);
            // Both tabs show whether gh is there and signed in.
            QObject::connect(tools, &EnvironmentCheck::environmentChanged, view, &PullRequestsView::refreshSoon);
            return view;
        }
        case NotchPanelController::Tab::ci: {
            auto* view = new CIView(app.ci(), app.agents(), app.fixer(), ci, nullptr, clock);
            QObject::connect(tools, &EnvironmentCheck::environmentChanged, view, &CIView::refreshSoon);
            return view;
        }
        }
        // The listed cases return on their own; a value outside them gives the caller null.
        return nullptr;
    };
}
