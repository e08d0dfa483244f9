#include "app/AppAssembly.h"

#include "agents/AgentBridge.h"
#include "agents/Agents.h"
#include "agents/SessionBriefs.h"
#include "agents_tab/AgentsView.h"
#include "app/AgentsTabNotch.h"
#include "app/LogoMark.h"
#include "app/AppModel.h"
#include "app/NotificationRouter.h"
#include "app/OpenShortcut.h"
#include "app/PrTabsNotch.h"
#include "app/Updater.h"
#include "app/WallpaperRestore.h"
#include "desk/NowPlaying.h"
#include "desk/NowPlayingView.h"
#include "desk/Screenshots.h"
#include "desk/Shelf.h"
#include "desk/ShelfView.h"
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
#include "platform/linux/DesktopEventMonitors.h"
#include "platform/linux/GnomeDesktopPicture.h"
#include "platform/linux/GnomeReduceMotion.h"
#include "platform/linux/LogindPowerEvents.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/SystemWorkspace.h"
#include "platform/linux/X11GlobalHotKey.h"
#include "github/CIFixer.h"
#include "pr_tabs/CIView.h"
#include "pr_tabs/PullRequestsView.h"
#include "reviews/PRReviews.h"
#include "reviews/PRDetailView.h"
#include "reviews/ReviewChips.h"
#include "reviews/ReviewFolders.h"
#include "reviews/ReviewProfiles.h"
#include "reviews/ReviewProfilesWindow.h"
#include "settings/Settings.h"
#include "terminals/EnvironmentCheck.h"
#include "terminals/PaneFocus.h"
#include "terminals/ProcessRunner.h"
#include "terminals/SessionFocus.h"
#include "terminals/TerminalApp.h"
#include "terminals/TerminalRunner.h"
#include "terminals/TerminalPanes.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>

namespace {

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

} // namespace

AppPlatform AppPlatform::system()
{
    // Made once and never destroyed, like the other process-wide services.
    // Pool threads may still ask the workspace while the process exits.
    static Workspace* workspace = createSystemWorkspace().release();
    static Screens* screens = new QtScreens;
    static EventMonitors* monitors = new DesktopEventMonitors(*screens);
    static AppActivations* activations = AppActivations::system(*workspace).release();
    static MediaPlayers* players = MediaPlayers::system().release();
    static DesktopPicture* desktopPicture = new GnomeDesktopPicture;
    static PowerEvents* power = new LogindPowerEvents;
    static ReduceMotion* reduceMotion = new GnomeReduceMotion;
    // The grab must outlast every window.
    static GlobalHotKey* hotKeys = createX11GlobalHotKey().release();

    AppPlatform p;
    p.defaults = &UserDefaults::standard();
    p.secureStore = &SecureStore::standard();
    p.clock = &Clock::system();
    p.workspace = workspace;
    p.notifier = &Notifier::standard();
    p.screens = screens;
    p.monitors = monitors;
    p.activations = activations;
    p.loginItem = &LoginItem::standard();
    p.hotKeys = hotKeys;
    p.players = players;
    p.desktopPicture = desktopPicture;
    p.power = power;
    p.reduceMotion = reduceMotion;
    p.updates = Updater::Config::standard();
    // The build's addresses (QUORBEL_FEEDBACK_URL, QUORBEL_FEEDBACK_EMAIL).
    p.feedback.serviceAddress = BundleInfo::feedbackAddress();
    p.feedback.mailbox = BundleInfo::feedbackMailbox();
    p.github = standardGitHub();
    p.after = [](int ms, std::function<void()> fn) { return Dispatch::mainAfter(ms, std::move(fn)); };
    p.hookFolder = AgentBridge::applicationFolder();
    return p;
}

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

// The whole application: to add a feature model, make it in step 2 after what it
// is built on, connect its seams in step 3, and hand it to the notch (NotchModels)
// when it shows it; what a setting switches is connected in connectSettings().
void AppAssembly::build()
{
    const AppPlatform& p = m_platform;
    Q_ASSERT(p.defaults && p.secureStore && p.clock && p.workspace && p.notifier && p.screens && p.monitors
        && p.activations && p.loginItem && p.hotKeys && p.players && p.desktopPicture && p.power && p.reduceMotion
        && p.after);

    // 1. Process-wide services: the settings first, so their registered values
    //    are in place before any model reads them; then the terminal layer on
    //    the workspace and notifier picked here.
    m_settings = std::make_unique<Settings>(*p.defaults);
    Settings* settings = m_settings.get();
    Workspace* workspace = p.workspace;
    m_tools = std::make_unique<EnvironmentCheck>(*workspace);
    EnvironmentCheck& tools = *m_tools;
    m_focus = std::make_unique<SessionFocus>(*workspace);
    SessionFocus* focus = m_focus.get();
    m_paneFocus = std::make_unique<PaneFocus>(*workspace);
    const PaneFocus* paneFocus = m_paneFocus.get();

    // 2. Feature models, each after the ones it is built on.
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
    github.client->recentFolders = [] { return GitHubClient::Config::projectFolders(Agents::recentCodexFolders()); };
    // The client keeps its accounts in the same settings and reads the same clock as its model.
    github.client->defaults = p.defaults;
    github.client->clock = p.clock;
    m_ci = std::make_unique<GitHubActions>(github);
    Screenshots::Services shots;
    shots.clock = p.clock;
    shots.focus = [focus](const Agents::Session& session) { focus->focus(session); };
    shots.trash = [workspace](const QStringList& paths) { workspace->moveToTrash(paths); };
    m_screenshots = std::make_unique<Screenshots>(*settings, shots);
    // The bridge starts the hook server at once.
    m_bridge = std::make_unique<AgentBridge>(p.hookFolder, *p.secureStore, *p.defaults, *p.clock);

    Agents::Services sessions;
    sessions.clock = p.clock;
    sessions.defaults = p.defaults;
    sessions.settings = settings;
    sessions.notifier = p.notifier;
    // Any application in front: one no table names is known by its window's process.
    sessions.frontApplication = [workspace]() -> std::optional<QString> {
        const auto front = workspace->frontmostApplication();
        if (!front)
            return std::nullopt;
        return front->key();
    };
    sessions.processOf = [](const Agents::Session& session) -> std::optional<qint32> {
        if (session.tool == Agents::Tool::claude)
            return session.pid;
        return TerminalPanes::codexCLI(session.cwd);
    };
    // Besides what the agent's environment names, the application whose window
    // owns one of the agent's parent processes hosts it (terminals here rarely
    // set TERM_PROGRAM).
    sessions.hostAppIDs = [focus, processOf = sessions.processOf](const Agents::Session& session) {
        QSet<QString> ids = Agents::hostAppIDs(session, processOf);
        if (const auto pid = processOf(session))
            if (const auto host = focus->hostingApp(*pid))
                ids.insert(host->key());
        return ids;
    };
    sessions.paneOfProcess = [paneFocus](qint32 pid, const QString& front, const std::optional<QString>& title,
                                 const QStringList& others) {
        return assemblyPane(paneFocus->state(pid, front, title, others));
    };
    sessions.paneOfSession
        = [paneFocus](const Agents::Session& session, const QString& front, const QStringList& titles) {
              return assemblyPane(paneFocus->state(session, front, titles));
          };
    sessions.focus = [focus](const Agents::Session& session) { focus->focus(session); };
    // Briefs use the claude that the installed-tools check found (login shell, ~/.local/bin).
    sessions.claudePath = [&tools] { return SessionBriefs::claudePath(tools.environment()); };
    m_agents = std::make_unique<Agents>(m_bridge.get(), sessions);

    CIFixer::Services fixing;
    fixing.defaults = p.defaults;
    fixing.notifier = p.notifier;
    fixing.environment = [&tools] { return tools.environment(); };
    fixing.copyText = [](const QString& text) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    };
    fixing.workspace = workspace;
    m_fixer = std::make_unique<CIFixer>(m_ci.get(), m_agents.get(), fixing);
    m_reviewProfiles = std::make_unique<ReviewProfiles>(*p.defaults);
    PRReviews::Services reviewing;
    reviewing.defaults = p.defaults;
    reviewing.notifier = p.notifier;
    reviewing.profiles = m_reviewProfiles.get();
    reviewing.clock = p.clock;
    reviewing.environment = [&tools] { return tools.environment(); };
    reviewing.folder = ReviewFolders::defaultFolder();
    reviewing.home = QDir::homePath();
    reviewing.workspace = workspace;
    reviewing.bubblewrap = [] {
        return ProcessRunner::findExecutable(QStringLiteral("bwrap"), {QStringLiteral("/usr/bin/bwrap")});
    };
    m_reviews = std::make_unique<PRReviews>(m_ci.get(), m_agents.get(), reviewing);
    ReviewProfilesWindow::Services profilesWindow;
    profilesWindow.repoSource = [ci = m_ci.get()] {
        QList<ReviewProfilesWindow::RepoFolder> out;
        for (const QString& repo : ci->repos())
            out.append({repo, ci->localFolder(repo)});
        return out;
    };
    profilesWindow.home = QDir::homePath();
    m_profilesWindow = std::make_unique<ReviewProfilesWindow>(*m_reviewProfiles, profilesWindow);
    // A failed run's notification offers the fix under the fixer's own title.
    m_ci->setFixTitle([fixer = m_fixer.get()] { return fixer->buttonTitle(); });
    m_updater = std::make_unique<Updater>(p.updates, *p.notifier, *p.workspace);
    WallpaperRestore::Services wallpaper;
    wallpaper.defaults = p.defaults;
    wallpaper.desktop = p.desktopPicture;
    wallpaper.screens = p.screens;
    wallpaper.power = p.power;
    wallpaper.clock = p.clock;
    wallpaper.directory = WallpaperRestore::defaultDirectory();
    m_wallpaper = std::make_unique<WallpaperRestore>(wallpaper);
    m_shortcut = std::make_unique<OpenShortcut>(*settings, *p.hotKeys);
    // The first-run and feedback windows; launch at login is the model's, made below.
    OnboardingWindow::Services onboarding;
    onboarding.settings = settings;
    onboarding.tools = &tools;
    onboarding.setup.runInTerminal = [workspace](const QString& command, const QString& title) {
        return TerminalRunner::run(*workspace, command, title);
    };
    onboarding.setup.open = [workspace](const QUrl& url) { workspace->openURL(url); };
    onboarding.setup.terminals = [workspace] { return TerminalApp::installed(*workspace); };
    onboarding.connect.bridge = m_bridge.get();
    onboarding.connect.settings = settings;
    onboarding.connect.launchAtLogin = [this] { return m_model->launchAtLogin(); };
    onboarding.connect.setLaunchAtLogin = [this](bool on) { m_model->setLaunchAtLogin(on); };
    onboarding.connect.followLaunchAtLogin = [this](QObject* context, std::function<void()> changed) {
        connect(m_model.get(), &AppModel::launchAtLoginChanged, context, std::move(changed));
    };
    onboarding.connect.notificationsAvailable = [notifier = p.notifier](std::function<void(bool)> done) {
        notifier->requestAuthorization(std::move(done));
    };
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
    feedback.tools = &tools;
    feedback.version = BundleInfo::shortVersion();
    feedback.openMail = [workspace](const QUrl& link) { return Feedback::handToMailProgram(*workspace, link); };
    m_feedback = std::make_unique<FeedbackWindow>(feedback);

    // 3. Seams between the models, the terminals and the desktop.
    //    "Ask in Terminal" / "Answer in Terminal" bring the agent's terminal forward.
    m_bridge->focusProcess = [focus](qint32 pid) { focus->focusProcess(pid, std::nullopt); };
    //    Another application in front restarts the where-you-look timing.
    connect(p.activations, &AppActivations::activated, m_agents.get(), &Agents::applicationActivated);

    //    The pull-request pane says once where a review's data goes: until the first review.
    connect(m_reviews.get(), &PRReviews::changed, this, [reviews = m_reviews.get(), defaults = p.defaults] {
        if (!reviews->runs().isEmpty() && !defaults->boolean(PRDetailView::dataNoticeKey()))
            defaults->set(PRDetailView::dataNoticeKey(), true);
    });

    // 4. Where a click on a notification goes.
    m_router = std::make_unique<NotificationRouter>(NotificationRouter::Routes {
        [fixer = m_fixer.get()](const QString& repo, const QString& branch) { fixer->fix(repo, branch); },
        [workspace](const QUrl& url) { workspace->openURL(url); },
        [agents = m_agents.get()](const QString& sessionID) { agents->focus(sessionID); },
    });

    // 5. The notch, on the models it shows and the tab views made here, and the
    //    settings that switch them.
    AgentsView::Services agentsTab;
    agentsTab.environment = [&tools] { return tools.environment(); };
    agentsTab.settings = settings;
    agentsTab.focus = [focus](const Agents::Session& session) { focus->focus(session); };
    agentsTab.raiseNote = [focus](const Agents::Session& session) { return focus->raiseNote(session); };
    agentsTab.workspace = workspace;
    agentsTab.screenshots = m_screenshots.get();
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
    prsTab.reviewControls = [this, showProfiles](const PullRequest& pr, const PullRequestsView::Reviews& shown,
                                QWidget* parent) {
        return ReviewRows::controls(pr, shown, *m_reviews, *m_reviewProfiles, showProfiles,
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
    prsTab.detail = [this, detailPane](const PullRequest& pr, std::function<void()> back, QWidget* parent) {
        return new PRDetailView(pr, *m_ci, *m_reviews, *m_reviewProfiles, *m_fixer, std::move(back), detailPane, parent);
    };
    const Clock* clock = p.clock;
    const auto tabViews = [this, agentsTab, ciTab, prsTab, clock, workspace](NotchPanelController::Tab tab) -> QWidget* {
        switch (tab) {
        case NotchPanelController::Tab::agents:
            return new AgentsView(*m_agentsNotch, *m_agents, *m_bridge, agentsTab);
        case NotchPanelController::Tab::nowPlaying:
            return new NowPlayingView(*m_nowPlaying);
        case NotchPanelController::Tab::shelf:
            return new ShelfView(*m_shelf, *workspace, m_notch->isDropTargeted());
        case NotchPanelController::Tab::prs: {
            auto* view = new PullRequestsView(*m_ci, *m_fixer, *m_prsNotch, prsTab, nullptr, clock);
            connect(m_reviews.get(), &PRReviews::changed, view, &PullRequestsView::refresh);
            connect(m_reviewProfiles.get(), &ReviewProfiles::changed, view, &PullRequestsView::refresh);
            return view;
        }
        case NotchPanelController::Tab::ci:
            return new CIView(*m_ci, *m_agents, *m_fixer, ciTab, nullptr, clock);
        }
        return nullptr;
    };
    m_notch = std::make_unique<NotchPanelController>(*settings,
        NotchModels {*m_nowPlaying, *m_shelf, *m_ci, *m_screenshots, *m_bridge, *m_agents, *m_fixer, *m_reviews, tools},
        NotchServices {*p.screens, *p.monitors, *p.clock, *p.reduceMotion, p.after}, tabViews);
    m_agentsNotch = std::make_unique<AgentsTabNotch>(*m_notch);
    m_prsNotch = std::make_unique<PrTabsNotch>(*m_notch);
    m_notch->setUpdater(m_updater.get());

    // 6. The start-up sequence, and what each setting switches.
    NotchPanelController* notch = m_notch.get();
    m_shortcut->action = [notch] { notch->toggleFromKeyboard(); };
    m_model = std::make_unique<AppModel>(AppModel::Parts {*settings, *p.loginItem, *p.notifier, *m_router, *m_wallpaper,
        *m_shortcut, tools, *m_onboarding,
        [notch](bool on) {
            if (on)
                notch->start();
            else
                notch->stop();
        },
        [ci = m_ci.get()](bool on) { ci->setEnabled(on); }});
    connectSettings();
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
    connect(settings, &Settings::alertGlowChanged, notch, &NotchPanelController::changed);
    connect(settings, &Settings::notchNamesChanged, notch, &NotchPanelController::changed);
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
