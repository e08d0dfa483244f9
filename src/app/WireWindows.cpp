/*
 * Creates the windows and services outside the notch and ties them to the platform and the models
 * with small callbacks. The order in the constructor matters, because the onboarding window's
 * callbacks take a pointer to the shortcut. Callbacks that need the notch or the application model
 * hold the AppAssembly reference and ask for them when called, as both are made later. The bundle
 * from settingsServices points at the two windows held here, so it must not be used after
 * closeWindows.
 */
#include "app/WireWindows.h"

#include "agents/AgentBridge.h"
#include "app/AppAssembly.h"
#include "app/AppModel.h"
#include "app/LogoMark.h"
#include "app/NotificationRouter.h"
#include "app/OpenShortcut.h"
#include "app/Updater.h"
#include "app/WallpaperRestore.h"
#include "cifix/CIFixer.h"
#include "notch/NotchPanelController.h"
#include "onboarding/FeedbackWindow.h"
#include "onboarding/OnboardingWindow.h"
#include "platform/BundleInfo.h"
#include "platform/DesktopSession.h"
#include "platform/Notifier.h"
#include "platform/Workspace.h"
#include "review_views/ReviewProfilesWindow.h"
#include "terminals/TerminalApp.h"
#include "terminals/TerminalRunner.h"

#include <QCoreApplication>

WindowParts::WindowParts(AppAssembly& app)
{
    const AppPlatform& p = app.platform();
    updater = std::make_unique<Updater>(p.updates, *p.notifier, *p.workspace);
    WallpaperRestore::Services desktop;
    desktop.defaults = p.defaults;
    desktop.desktop = p.desktopPicture;
    desktop.screens = p.screens;
    desktop.power = p.power;
    desktop.clock = p.clock;
    desktop.directory = WallpaperRestore::defaultDirectory();
    wallpaper = std::make_unique<WallpaperRestore>(desktop);
    // The notch is made later; a press comes only once the application runs.
    shortcut = std::make_unique<OpenShortcut>(app.settings(), *p.hotKeys, [&app] { app.notch().toggleFromKeyboard(); });
    // Has to follow the shortcut: makeOnboarding captures shortcut.get(), and any earlier that
    // would be a null pointer for its callback to dereference.
    makeOnboarding(app);
    makeFeedback(app);
    Workspace* workspace = p.workspace;
    // The callbacks fill Routes by position, so their order must match its fields. The first uses
    // the fix overload that looks up the failed push from a repository and branch.
    router = std::make_unique<NotificationRouter>(NotificationRouter::Routes {
        [fixer = &app.fixer()](const QString& repo, const QString& branch) { fixer->fix(repo, branch); },
        [workspace](const QUrl& url) { workspace->openURL(url); },
        [agents = &app.agents()](const QString& sessionID) { agents->focus(sessionID); },
    });
}

// Defined here, where the held types are complete; the header only declares them, and unique_ptr
// needs the full type to delete its object.
WindowParts::~WindowParts() = default;

// Leaves both pointers null, so settingsServices, which dereferences feedback, has to be called
// before this.
void WindowParts::closeWindows()
{
    feedback.reset();
    onboarding.reset();
}

// The first-run window; launch at login is the application model's, made later.
void WindowParts::makeOnboarding(AppAssembly& app)
{
    const AppPlatform& p = app.platform();
    Workspace* workspace = p.workspace;
    OnboardingWindow::Services onboarding;
    onboarding.settings = &app.settings();
    onboarding.tools = &app.tools();
    onboarding.application = QCoreApplication::instance();
    onboarding.clock = p.clock;
    // Keeps its own copy of the environment, since the callback runs long after this method has
    // returned.
    onboarding.setup.runInTerminal
        = [workspace, environment = p.environment](const QString& command, const QString& title) {
              return TerminalRunner::run(*workspace, environment, command, title);
          };
    onboarding.setup.open = [workspace](const QUrl& url) { return workspace->openURL(url); };
    onboarding.setup.terminals
        = [workspace, program = p.environment] { return TerminalApp::installed(*workspace, program); };
    onboarding.connect.bridge = &app.bridge();
    onboarding.connect.settings = &app.settings();
    // This and the other launch at login callbacks ask for the model on use, so none of them may
    // run before it has been made.
    onboarding.connect.launchAtLogin = [&app] { return app.model().launchAtLogin(); };
    onboarding.connect.setLaunchAtLogin = [&app](bool on) { app.model().setLaunchAtLogin(on); };
    onboarding.connect.launchAtLoginNotice = [&app] { return app.model().launchAtLoginNotice(); };
    // The connection belongs to context: when that object is destroyed, Qt stops calling changed.
    onboarding.connect.followLaunchAtLogin = [&app](QObject* context, std::function<void()> changed) {
        QObject::connect(&app.model(), &AppModel::launchAtLoginChanged, context, std::move(changed));
    };
    // The answer comes through done, and asking for it means requesting authorization from the
    // notifier.
    onboarding.connect.notificationsAvailable
        = [notifier = p.notifier](std::function<void(bool)> done) { notifier->requestAuthorization(std::move(done)); };
    onboarding.connect.readsWindowTitles = [] { return DesktopSession::readsWindowTitles(); };
    onboarding.logo = [](double side) -> QWidget* { return new LogoMark(side); };
    // The popover's own test decides here too; when it says no, the channel keeps its default.
    if (PopoverView::showsChannelBadge(BundleInfo::channel()))
        onboarding.channel = BundleInfo::channel();
    // Reads the keys on each call, so a changed shortcut shows its new title. With no keys set
    // there is nothing to name, and the result is empty.
    onboarding.shortcut = [shortcut = shortcut.get()]() -> std::optional<QString> {
        if (!shortcut->keys())
            return std::nullopt;
        return OpenShortcut::title(*shortcut->keys());
    };
    // The local bundle hides the member of the same name, hence this->.
    this->onboarding = std::make_unique<OnboardingWindow>(onboarding);
}

void WindowParts::makeFeedback(AppAssembly& app)
{
    const AppPlatform& p = app.platform();
    FeedbackView::Services services;
    services.config = p.feedback;
    services.settings = &app.settings();
    services.tools = &app.tools();
    services.version = BundleInfo::shortVersion();
    services.openMail
        = [workspace = p.workspace](const QUrl& link) { return Feedback::handToMailProgram(*workspace, link); };
    feedback = std::make_unique<FeedbackWindow>(services);
}

// Starts from the standard bundle and replaces only the callbacks that open windows held
// elsewhere.
PopoverView::Services WindowParts::settingsServices(ReviewProfilesWindow& profiles) const
{
    PopoverView::Services s = PopoverView::Services::standard();
    s.showSetup = [onboarding = onboarding.get()] { onboarding->show(OnboardingWindow::Step::setup); };
    s.showReviewProfiles = [window = &profiles] { window->show(std::nullopt); };
    // Without a service or a mailbox in the build, nothing offers feedback.
    if (feedback->isOffered()) {
        // The two enums are mapped by hand: need becomes need, and any other kind becomes bug. A
        // new kind would need its own branch here.
        s.showFeedback = [feedback = feedback.get()](PopoverView::FeedbackKind kind) {
            feedback->show(kind == PopoverView::FeedbackKind::need ? Feedback::Kind::need : Feedback::Kind::bug);
        };
    }
    return s;
}
