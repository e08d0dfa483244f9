#include "app/AppAssembly.h"

#include "agents/AgentBridge.h"
#include "agents/Agents.h"
#include "agents/CodexFolders.h"
#include "agents/FinishedTurn.h"
#include "agents/SessionBriefs.h"
#include "agents/SessionControl.h"
#include "agents_tab/AgentsView.h"
#include "app/AgentsTabNotch.h"
#include "app/AppModel.h"
#include "app/LogoMark.h"
#include "app/NotchFeeds.h"
#include "app/NotificationRouter.h"
#include "app/OpenShortcut.h"
#include "app/PrTabsNotch.h"
#include "app/TabSeams.h"
#include "app/Updater.h"
#include "app/WallpaperRestore.h"
#include "cifix/CIFixer.h"
#include "desk/NowPlaying.h"
#include "desk/Screenshots.h"
#include "desk/Shelf.h"
#include "desk_views/NowPlayingView.h"
#include "desk_views/ShelfView.h"
#include "github/GitHubActions.h"
#include "notch/NotchPanel.h"
#include "notch/NotchPanelController.h"
#include "onboarding/FeedbackWindow.h"
#include "onboarding/OnboardingWindow.h"
#include "platform/AppActivations.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/DesktopSession.h"
#include "platform/EventMonitors.h"
#include "platform/GlobalHotKey.h"
#include "platform/LoginItem.h"
#include "platform/MediaPlayers.h"
#include "platform/Notifier.h"
#include "platform/Screens.h"
#include "platform/SecureStore.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "pr_tabs/CIView.h"
#include "pr_tabs/PullRequestsView.h"
#include "review_views/PRDetailView.h"
#include "review_views/ReviewChips.h"
#include "review_views/ReviewProfilesWindow.h"
#include "reviews/PRReviews.h"
#include "reviews/ReviewFolders.h"
#include "reviews/ReviewProfiles.h"
#include "reviews/ReviewProxy.h"
#include "settings/Settings.h"
#include "terminals/EnvironmentCheck.h"
#include "terminals/OrcaTerminal.h"
#include "terminals/PaneFocus.h"
#include "terminals/PaneTyping.h"
#include "terminals/ProcessRunner.h"
#include "terminals/SessionFocus.h"
#include "terminals/TerminalApp.h"
#include "terminals/TerminalPanes.h"
#include "terminals/TerminalRunner.h"
#include "ui/Controls.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>

namespace {

// Runs fn on a later turn of the main queue, unless `context` is gone by then.
template <typename Fn> void laterOn(QObject* context, Fn fn)
{
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

Agents::Pane assemblyPane(PaneFocus::State state)
{
    switch (state) {
    case PaneFocus::State::inFront:
        return Agents::Pane::inFront;
    case PaneFocus::State::elsewhere:
        return Agents::Pane::elsewhere;
    case PaneFocus::State::unknown:
        break;
    }
    return Agents::Pane::unknown;
}

// The new-agent composer's "Choose folder…": the desktop's folder dialog.
std::optional<QUrl> chooseAgentFolder(QWidget* parent, const QString& startFolder)
{
    QFileDialog dialog(parent, QStringLiteral("Choose the folder the agent should work in"), startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Use Folder"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty())
        return std::nullopt;
    return dialog.selectedUrls().first();
}

} // namespace

AppAssembly::AppAssembly(const AppPlatform& platform, QObject* parent)
    : QObject(parent)
    , m_platform(platform)
{
    build();
}

AppAssembly::~AppAssembly()
{
    // Nearly in reverse order of making. The windows go first: quitting with
    // them open records nothing.
    m_feedback.reset();
    m_onboarding.reset();
    m_model.reset();
    m_notch.reset(); // its tab views use the tabs' notches
    m_agentsNotch.reset();
    m_prsNotch.reset();
}

// The whole application, in steps: to add a feature model, make it in
// makeModels() after what it is built on, connect what it asks of the others
// in connectSeams(), and feed the notch (NotchFeeds) what it shows of it; what
// a setting switches is connected in connectSettings().
void AppAssembly::build()
{
    const AppPlatform& p = m_platform;
    Q_ASSERT(p.defaults && p.secureStore && p.clock && p.workspace && p.notifier && p.screens && p.monitors
        && p.activations && p.loginItem && p.hotKeys && p.players && p.desktopPicture && p.power && p.reduceMotion
        && p.after);
    makeServices();
    makeModels();
    makeAgents();
    makeReviews();
    makeWindows();
    makeNotch();
    connectSeams();
    makeStartUp();
    connectSettings();
}

// Process-wide services: the settings first, so their registered values are in
// place before any model reads them; then the terminal layer on the workspace
// picked here.
void AppAssembly::makeServices()
{
    const AppPlatform& p = m_platform;
    m_settings = std::make_unique<Settings>(*p.defaults);
    applyApplicationLook();
    m_tools = std::make_unique<EnvironmentCheck>(*p.workspace);
    // Orca's terminal list is kept a moment on the application's clock.
    m_orcaList = std::make_shared<OrcaTerminal::TerminalList>(*p.clock);
    m_focus = std::make_unique<SessionFocus>(*p.workspace, m_orcaList.get());
    m_paneFocus = std::make_unique<PaneFocus>(*p.workspace, m_orcaList.get());
}

// The desk's and GitHub's models. What they ask of the notch is answered by
// its presence, never by the notch itself.
void AppAssembly::makeModels()
{
    const AppPlatform& p = m_platform;
    NowPlaying::Services playing;
    playing.players = p.players;
    playing.clock = p.clock;
    m_nowPlaying = std::make_unique<NowPlaying>(playing);
    m_shelf = std::make_unique<Shelf>(*p.defaults);
    GitHubActions::Services github;
    github.defaults = p.defaults;
    github.notifier = p.notifier;
    github.clock = p.clock;
    github.after = p.after;
    github.client = p.github;
    // The CI fixer, made later on this model, names the failed run's "fix" action.
    github.fixTitle = [this] { return m_fixer->buttonTitle(); };
    github.client->recentFolders
        = [clock = p.clock] { return GitHubClient::Config::projectFolders(CodexFolders::recent(clock->now())); };
    // The client keeps its accounts in the same settings and reads the same clock as its model.
    github.client->defaults = p.defaults;
    github.client->clock = p.clock;
    m_ci = std::make_unique<GitHubActions>(github);
    Screenshots::Services shots;
    shots.clock = p.clock;
    shots.environment = p.environment;
    shots.deliver = [orcaList = m_orcaList](const QStringList& paths, const QString& prompt, qint32 pid) {
        return PaneTyping::deliver(paths, prompt, pid, orcaList.get());
    };
    shots.focus = [focus = m_focus.get()](const AgentSession& session) { focus->focus(session); };
    shots.trash = [workspace = p.workspace](const QStringList& paths) { workspace->moveToTrash(paths); };
    shots.shouldOffer = [this] {
        return Screenshots::shouldOffer(m_presence.hasPanels(), *m_settings, !m_agents->sessions().isEmpty());
    };
    m_screenshots = std::make_unique<Screenshots>(*m_settings, shots);
}

// The hook bridge and the session registry.
void AppAssembly::makeAgents()
{
    const AppPlatform& p = m_platform;
    AgentBridge::Services hooks;
    // Approvals may be shown only while a panel exists.
    hooks.canPresentApprovals = [this] { return m_presence.hasPanels(); };
    // "Ask in Terminal" / "Answer in Terminal" bring the agent's terminal forward.
    hooks.focusProcess = [focus = m_focus.get()](qint32 pid) { focus->focusProcess(pid, std::nullopt); };
    // The bridge starts the hook server at once.
    m_bridge = std::make_unique<AgentBridge>(p.hookFolder, *p.secureStore, *p.defaults, *p.clock, hooks);

    Agents::Services sessions;
    sessions.clock = p.clock;
    sessions.processProbe = [] { return ProcessProbe::system(); };
    sessions.defaults = p.defaults;
    sessions.settings = m_settings.get();
    sessions.notifier = p.notifier;
    Workspace* workspace = p.workspace;
    // Any application in front: one no table names is known by its window's process.
    sessions.frontApplication = [workspace]() -> std::optional<QString> {
        const auto front = workspace->frontmostApplication();
        if (!front)
            return std::nullopt;
        return front->key();
    };
    sessions.processOf
        = [](const AgentSession& session) { return FinishedTurn::processOf(session, &TerminalPanes::codexCLI); };
    SessionFocus* focus = m_focus.get();
    sessions.hostAppIDs = [focus, processOf = sessions.processOf](const AgentSession& session) {
        return FinishedTurn::hostAppIDs(session, processOf, [focus](qint32 pid) -> std::optional<QString> {
            const auto host = focus->hostingApp(pid);
            return host ? std::optional<QString>(host->key()) : std::nullopt;
        });
    };
    const PaneFocus* panes = m_paneFocus.get();
    sessions.paneOfProcess
        = [panes](qint32 pid, const QString& front, const std::optional<QString>& title, const QStringList& others) {
              return assemblyPane(panes->state(pid, front, title, others));
          };
    sessions.paneOfSession = [panes](const AgentSession& session, const QString& front, const QStringList& titles) {
        return assemblyPane(panes->state(session, front, titles));
    };
    sessions.focus = [focus](const AgentSession& session) { focus->focus(session); };
    sessions.endSession = [control = SessionControl::realServices(m_orcaList)](const AgentSession& session) {
        const auto error = SessionControl::end(session, control);
        return error ? std::optional<QString>(error->description()) : std::nullopt;
    };
    // Briefs use the claude that the installed-tools check found (login shell, ~/.local/bin).
    sessions.claudePath = [tools = m_tools.get()] { return SessionBriefs::claudePath(tools->environment()); };
    // An open notch shows a finished turn; no notification then.
    sessions.isPanelOpen = [this] { return m_presence.isOpen(); };
    m_agents = std::make_unique<Agents>(m_bridge.get(), sessions);
}

// The CI fixer and the AI reviews, on GitHub's and the agents' models.
void AppAssembly::makeReviews()
{
    const AppPlatform& p = m_platform;
    EnvironmentCheck* tools = m_tools.get();
    CIFixer::Services fixing;
    fixing.defaults = p.defaults;
    fixing.notifier = p.notifier;
    fixing.environment = [tools] { return tools->environment(); };
    fixing.copyText = [](const QString& text) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    };
    fixing.workspace = p.workspace;
    m_fixer = std::make_unique<CIFixer>(m_ci.get(), m_agents.get(), fixing);
    m_reviewProfiles = std::make_unique<ReviewProfiles>(*p.defaults);
    PRReviews::Services reviewing;
    reviewing.defaults = p.defaults;
    reviewing.notifier = p.notifier;
    reviewing.profiles = m_reviewProfiles.get();
    reviewing.clock = p.clock;
    reviewing.environment = [tools] { return tools->environment(); };
    reviewing.folder = ReviewFolders::defaultFolder(p.environment.dataHome);
    reviewing.home = p.environment.home;
    reviewing.variables = p.environment.variables;
    reviewing.workspace = p.workspace;
    reviewing.bubblewrap
        = [] { return ProcessRunner::findExecutable(QStringLiteral("bwrap"), {QStringLiteral("/usr/bin/bwrap")}); };
    reviewing.forwarder
        = [] { return ProcessRunner::findExecutable(QStringLiteral("socat"), {QStringLiteral("/usr/bin/socat")}); };
    // The runs' sockets beside the hook socket, in the folder only the user can enter.
    reviewing.proxy = std::make_shared<ReviewProxy>(p.hookFolder);
    m_reviews = std::make_unique<PRReviews>(m_ci.get(), m_agents.get(), reviewing);
    // The reviews of pull requests closed or gone from the polls go after a while.
    connect(m_ci.get(), &GitHubActions::pullRequestsPolled, m_reviews.get(), &PRReviews::forgetClosed);
}

// The windows besides the notch, and where a click on a notification goes.
void AppAssembly::makeWindows()
{
    const AppPlatform& p = m_platform;
    Workspace* workspace = p.workspace;
    Settings* settings = m_settings.get();
    ReviewProfilesWindow::Services profilesWindow;
    profilesWindow.repoSource = [ci = m_ci.get()] {
        QList<ReviewProfilesWindow::RepoFolder> out;
        for (const QString& repo : ci->repos())
            out.append({repo, ci->localFolder(repo)});
        return out;
    };
    profilesWindow.home = p.environment.home;
    profilesWindow.variables = p.environment.variables;
    m_profilesWindow = std::make_unique<ReviewProfilesWindow>(*m_reviewProfiles, profilesWindow);
    m_updater = std::make_unique<Updater>(p.updates, *p.notifier, *p.workspace);
    WallpaperRestore::Services wallpaper;
    wallpaper.defaults = p.defaults;
    wallpaper.desktop = p.desktopPicture;
    wallpaper.screens = p.screens;
    wallpaper.power = p.power;
    wallpaper.clock = p.clock;
    wallpaper.directory = WallpaperRestore::defaultDirectory();
    m_wallpaper = std::make_unique<WallpaperRestore>(wallpaper);
    // The notch is made later; a press comes only once the application runs.
    m_shortcut = std::make_unique<OpenShortcut>(*settings, *p.hotKeys, [this] { m_notch->toggleFromKeyboard(); });
    // The first-run and feedback windows; launch at login is the model's, made later.
    OnboardingWindow::Services onboarding;
    onboarding.settings = settings;
    onboarding.tools = m_tools.get();
    onboarding.clock = p.clock;
    onboarding.setup.runInTerminal = [workspace](const QString& command, const QString& title) {
        return TerminalRunner::run(*workspace, command, title);
    };
    onboarding.setup.open = [workspace](const QUrl& url) { return workspace->openURL(url); };
    onboarding.setup.terminals = [workspace] { return TerminalApp::installed(*workspace); };
    onboarding.connect.bridge = m_bridge.get();
    onboarding.connect.settings = settings;
    onboarding.connect.launchAtLogin = [this] { return m_model->launchAtLogin(); };
    onboarding.connect.setLaunchAtLogin = [this](bool on) { m_model->setLaunchAtLogin(on); };
    onboarding.connect.launchAtLoginNotice = [this] { return m_model->launchAtLoginNotice(); };
    onboarding.connect.followLaunchAtLogin = [this](QObject* context, std::function<void()> changed) {
        connect(m_model.get(), &AppModel::launchAtLoginChanged, context, std::move(changed));
    };
    onboarding.connect.notificationsAvailable
        = [notifier = p.notifier](std::function<void(bool)> done) { notifier->requestAuthorization(std::move(done)); };
    onboarding.connect.readsWindowTitles = [] { return DesktopSession::readsWindowTitles(); };
    onboarding.logo = [](double side) -> QWidget* { return new LogoMark(side); };
    if (PopoverView::showsChannelBadge(BundleInfo::channel()))
        onboarding.channel = BundleInfo::channel();
    onboarding.shortcut = [shortcut = m_shortcut.get()]() -> std::optional<QString> {
        if (!shortcut->keys())
            return std::nullopt;
        return OpenShortcut::title(*shortcut->keys());
    };
    m_onboarding = std::make_unique<OnboardingWindow>(onboarding);
    FeedbackView::Services feedback;
    feedback.config = p.feedback;
    feedback.settings = settings;
    feedback.tools = m_tools.get();
    feedback.version = BundleInfo::shortVersion();
    feedback.openMail = [workspace](const QUrl& link) { return Feedback::handToMailProgram(*workspace, link); };
    m_feedback = std::make_unique<FeedbackWindow>(feedback);
    m_router = std::make_unique<NotificationRouter>(NotificationRouter::Routes {
        [fixer = m_fixer.get()](const QString& repo, const QString& branch) { fixer->fix(repo, branch); },
        [workspace](const QUrl& url) { workspace->openURL(url); },
        [agents = m_agents.get()](const QString& sessionID) { agents->focus(sessionID); },
    });
}

// The notch, on what it shows (its feed and the tab views made here).
void AppAssembly::makeNotch()
{
    const AppPlatform& p = m_platform;
    m_notchFeed = std::make_unique<NotchFeed>();
    m_feeds = std::make_unique<NotchFeeds>(
        NotchFeeds::Models {*m_agents, *m_bridge, *m_ci, *m_nowPlaying, *m_shelf}, *m_notchFeed);
    NotchModels shown {*m_nowPlaying, *m_notchFeed,
        [shelf = m_shelf.get()](const QList<QUrl>& urls) { shelf->add(urls); }, m_updater.get()};
    m_notch = std::make_unique<NotchPanelController>(*m_settings, std::move(shown),
        NotchServices {*p.screens, *p.monitors, *p.clock, *p.reduceMotion, p.after}, tabViews());
    m_agentsNotch = std::make_unique<AgentsTabNotch>(*m_notch);
    m_prsNotch = std::make_unique<PrTabsNotch>(*m_notch);
}

NotchPanelController::TabViews AppAssembly::tabViews()
{
    const AppPlatform& p = m_platform;
    Workspace* workspace = p.workspace;
    EnvironmentCheck* tools = m_tools.get();
    AgentsView::Services agentsTab;
    agentsTab.environment = [tools] { return tools->environment(); };
    agentsTab.settings = m_settings.get();
    agentsTab.page = SessionActivity::realServices(m_orcaList);
    SessionFocus* focus = m_focus.get();
    agentsTab.focus = [focus](const AgentSession& session) { focus->focus(session); };
    agentsTab.raiseNote = [focus](const AgentSession& session) { return focus->raiseNote(session); };
    agentsTab.workspace = workspace;
    TabSeams::picker(agentsTab, *m_screenshots, *m_settings);
    agentsTab.clock = p.clock;
    agentsTab.chooseFolder = &chooseAgentFolder;
    agentsTab.openSetup = [this] {
        m_notch->collapse();
        m_onboarding->show(OnboardingWindow::Step::setup);
    };
    CIView::Services ciTab;
    ciTab.environment = agentsTab.environment;
    ciTab.open = [workspace](const QUrl& url) { workspace->openURL(url); };
    ciTab.openSetup = agentsTab.openSetup;
    PullRequestsView::Services prsTab;
    prsTab.environment = ciTab.environment;
    prsTab.open = ciTab.open;
    prsTab.openSetup = ciTab.openSetup;
    prsTab.after = p.after;
    const auto showProfiles = [window = m_profilesWindow.get()](const std::optional<QString>& id) { window->show(id); };
    prsTab.reviews = [reviews = m_reviews.get()](const PullRequest& pr) { return ReviewRows::of(pr, *reviews); };
    prsTab.reviewControls
        = [this, showProfiles](const PullRequest& pr, const PullRequestsView::Reviews& shown, QWidget* parent) {
              return ReviewRows::controls(
                  pr, shown, *m_reviews, *m_reviewProfiles, showProfiles,
                  [this](const QString& id) { m_prsNotch->setPrDetailID(id); }, parent);
          };
    prsTab.reviewWith = [this, showProfiles](const PullRequest& pr) {
        return ReviewWith::items(pr, *m_reviews, *m_reviewProfiles, showProfiles);
    };
    PRDetailView::Services detailPane;
    detailPane.open = ciTab.open;
    detailPane.setEditing = [this](bool on) { m_notch->setEditing(on); };
    detailPane.takeKeyboard = [this] {
        if (NotchPanel* panel = m_notch->panel())
            panel->makeKey();
    };
    detailPane.after = prsTab.after;
    detailPane.showProfiles = showProfiles;
    detailPane.defaults = p.defaults;
    detailPane.workspace = workspace;
    detailPane.merge = TabSeams::merge(*m_ci, p.after);
    prsTab.detail = [this, detailPane](const PullRequest& pr, std::function<void()> back, QWidget* parent) {
        return new PRDetailView(
            pr, *m_ci, *m_reviews, *m_reviewProfiles, *m_fixer, std::move(back), detailPane, parent);
    };
    const Clock* clock = p.clock;
    return [this, agentsTab, ciTab, prsTab, clock, workspace](NotchPanelController::Tab tab) -> QWidget* {
        switch (tab) {
        case NotchPanelController::Tab::agents: {
            auto* view = new AgentsView(*m_agentsNotch, *m_agents, *m_bridge, agentsTab);
            connect(m_tools.get(), &EnvironmentCheck::environmentChanged, view, &AgentsView::toolsChanged);
            return view;
        }
        case NotchPanelController::Tab::nowPlaying:
            return new NowPlayingView(*m_nowPlaying);
        case NotchPanelController::Tab::shelf: {
            auto* view = new ShelfView(*m_shelf, *workspace, m_notch->isDropTargeted());
            connect(m_notch.get(), &NotchPanelController::dropTargetChanged, view,
                [this, view] { view->setTargeted(m_notch->isDropTargeted()); });
            return view;
        }
        case NotchPanelController::Tab::prs: {
            auto* view = new PullRequestsView(*m_ci, *m_fixer, *m_prsNotch, prsTab, nullptr, clock);
            connect(m_reviews.get(), &PRReviews::runsChanged, view, &PullRequestsView::refreshSoon);
            connect(m_reviewProfiles.get(), &ReviewProfiles::changed, view, &PullRequestsView::refreshSoon);
            // Both tabs show whether gh is there and signed in.
            connect(m_tools.get(), &EnvironmentCheck::environmentChanged, view, &PullRequestsView::refreshSoon);
            return view;
        }
        case NotchPanelController::Tab::ci: {
            auto* view = new CIView(*m_ci, *m_agents, *m_fixer, ciTab, nullptr, clock);
            connect(m_tools.get(), &EnvironmentCheck::environmentChanged, view, &CIView::refreshSoon);
            return view;
        }
        }
        return nullptr;
    };
}

// What the models ask of each other and of the notch, and what the notch's
// state starts in them.
void AppAssembly::connectSeams()
{
    NotchPanelController* notch = m_notch.get();
    Agents* agents = m_agents.get();
    AgentBridge* bridge = m_bridge.get();
    Screenshots* shots = m_screenshots.get();
    // The presence the models ask follows the notch at once.
    connect(notch, &NotchPanelController::panelsChanged, this,
        [this, notch] { m_presence.setHasPanels(!notch->panels().empty()); });
    connect(notch, &NotchPanelController::expandedChanged, this,
        [this, notch] { m_presence.setOpen(notch->isExpanded()); });
    // The screenshot folder is watched while the notch runs; an offer opens it.
    connect(notch, &NotchPanelController::runningChanged, shots, [shots](bool running) {
        if (running)
            shots->start();
        else
            shots->stop();
    });
    connect(shots, &Screenshots::offered, notch, [notch, shots] {
        if (!notch->offerScreenshot())
            shots->dismiss();
    });
    // An arriving approval or question opens the notch on the Agents tab, on a later turn.
    const auto arrival = [notch] { laterOn(notch, [notch] { notch->openForArrival(); }); };
    connect(bridge, &AgentBridge::approvalArrived, notch, arrival);
    connect(bridge, &AgentBridge::questionArrived, notch, arrival);
    // No approval and no question left: the approval pin goes.
    for (auto signal : {&AgentBridge::approvalsChanged, &AgentBridge::questionsChanged})
        connect(bridge, signal, notch, [notch, bridge] {
            if (bridge->approvals().isEmpty() && bridge->questions().isEmpty())
                laterOn(notch, [notch] { notch->releaseApprovalPin(); });
        });
    // Opening a session's page acknowledges it.
    connect(notch, &NotchPanelController::detailSessionChanged, agents, [notch, agents] {
        if (const auto id = notch->detailSessionID())
            laterOn(agents, [agents, id = *id] { agents->acknowledge(id); });
    });
    // Each opening checks the installed tools again.
    connect(notch, &NotchPanelController::opened, m_tools.get(), &EnvironmentCheck::refresh);
    connectGitHubSeams();
    // Another application in front restarts the where-you-look timing.
    connect(m_platform.activations, &AppActivations::activated, agents, &Agents::applicationActivated);
}

void AppAssembly::connectGitHubSeams()
{
    NotchPanelController* notch = m_notch.get();
    Agents* agents = m_agents.get();
    GitHubActions* ci = m_ci.get();
    // The most recently updated session's folder becomes the GitHub model's folder.
    const auto folderChanged = [this, agents, ci] {
        const auto folder = latestFolder(agents->sessions());
        if (m_lastFolder && *m_lastFolder == folder)
            return;
        m_lastFolder = folder;
        laterOn(ci, [ci, folder] { ci->setCurrentFolder(folder); });
    };
    connect(agents, &Agents::sessionsChanged, ci, folderChanged);
    folderChanged();
    // Looking at the PRs or CI tab marks its events seen, as does an event arriving while it shows.
    const auto markSeen = [notch, ci] {
        laterOn(ci, [notch, ci] {
            if (const auto pullRequests = NotchPanelController::githubEventsShown(notch->isExpanded(), notch->tab()))
                ci->markSeen(*pullRequests);
        });
    };
    connect(notch, &NotchPanelController::expandedChanged, ci, markSeen);
    connect(notch, &NotchPanelController::tabChanged, ci, markSeen);
    m_lastUnseen = ci->unseen();
    connect(ci, &GitHubActions::alertsChanged, notch, [this, ci, markSeen] {
        if (ci->unseen() == m_lastUnseen)
            return;
        m_lastUnseen = ci->unseen();
        markSeen();
    });
    markSeen();
}

// The start-up sequence, and the open shortcut.
void AppAssembly::makeStartUp()
{
    const AppPlatform& p = m_platform;
    NotchPanelController* notch = m_notch.get();
    m_model = std::make_unique<AppModel>(AppModel::Parts {*m_settings, *p.loginItem, *p.notifier, *m_router,
        *m_wallpaper, *m_shortcut, *m_tools, *m_onboarding, *p.defaults, *p.secureStore,
        [notch](bool on) {
            if (on)
                notch->start();
            else
                notch->stop();
        },
        [ci = m_ci.get()](bool on) { ci->setEnabled(on); }});
}

std::optional<QString> AppAssembly::latestFolder(const QList<AgentSession>& sessions)
{
    const AgentSession* latest = nullptr;
    for (const auto& s : sessions)
        if (!latest || s.updated > latest->updated)
            latest = &s;
    if (!latest)
        return std::nullopt;
    return latest->cwd;
}

// Each assignment of a setting, also one that keeps its value, applies it again.
void AppAssembly::connectSettings()
{
    Settings* settings = m_settings.get();
    NotchPanelController* notch = m_notch.get();
    connect(settings, &Settings::notchPanelChanged, notch, [settings, notch] {
        if (settings->notchPanel())
            notch->start();
        else
            notch->stop();
    });
    connect(settings, &Settings::githubActionsChanged, m_ci.get(),
        [settings, ci = m_ci.get()] { ci->setEnabled(settings->githubActions()); });
    // The notch draws the glow and the names from the settings.
    connect(settings, &Settings::alertGlowChanged, notch, &NotchPanelController::glowChanged);
    connect(settings, &Settings::notchNamesChanged, notch, &NotchPanelController::activityChanged);
    // A running notch closes and lays its panels out again; a stopped one uses
    // the setting at its next start.
    connect(settings, &Settings::notchOnEveryDisplayChanged, notch, [notch] {
        if (notch->panels().empty())
            return;
        notch->collapse();
        notch->layout();
        notch->measureMenuBar();
    });
    connect(settings, &Settings::aiBriefsChanged, m_agents.get(), &Agents::refresh);
}

PopoverView::Parts AppAssembly::settingsParts() const
{
    return {*m_settings, *m_model, *m_updater, *m_shortcut, *m_screenshots, *m_platform.workspace};
}

PopoverView::Services AppAssembly::settingsServices() const
{
    PopoverView::Services s = PopoverView::Services::standard();
    s.showSetup = [onboarding = m_onboarding.get()] { onboarding->show(OnboardingWindow::Step::setup); };
    s.showReviewProfiles = [window = m_profilesWindow.get()] { window->show(std::nullopt); };
    // Without a service or a mailbox in the build, nothing offers feedback.
    if (m_feedback->isOffered()) {
        s.showFeedback = [feedback = m_feedback.get()](PopoverView::FeedbackKind kind) {
            feedback->show(kind == PopoverView::FeedbackKind::need ? Feedback::Kind::need : Feedback::Kind::bug);
        };
    }
    return s;
}
