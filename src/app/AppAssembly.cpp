#include "app/AppAssembly.h"

#include "app/AppModel.h"
#include "app/NotificationRouter.h"
#include "github/GitHubActions.h"
#include "terminals/EnvironmentCheck.h"

AppAssembly::AppAssembly(const AppPlatform& platform, NotchMenuActions notchMenu, QObject* parent)
    : QObject(parent)
    , m_platform(platform)
    , m_notchMenu(std::move(notchMenu))
{
    build();
}

AppAssembly::~AppAssembly()
{
    // Nearly in reverse order of making. The windows go first: quitting with
    // them open records nothing.
    m_windows->closeWindows();
    // The notch's panels go while the notch is whole: a view they hide (an
    // open review composer) tells the notch on its way out.
    m_notch->notch->stop();
    m_model.reset();
    m_notch.reset();
}

// The whole application, in steps: to add a feature model, make it in its
// feature's parts (app/Wire...) after what it is built on, connect what it asks
// of the notch in the parts' followNotch(), and feed the notch (NotchFeeds)
// what it shows of it; what a setting switches is connected in followSettings().
void AppAssembly::build()
{
    const AppPlatform& p = m_platform;
    Q_ASSERT(p.defaults && p.secureStore && p.clock && p.workspace && p.notifier && p.screens && p.monitors
        && p.activations && p.loginItem && p.hotKeys && p.players && p.desktopPicture && p.power && p.reduceMotion
        && p.after);
    m_services = std::make_unique<ServiceParts>(p);
    m_github = std::make_unique<GitHubParts>(*this);
    m_desk = std::make_unique<DeskParts>(*this);
    m_agents = std::make_unique<AgentParts>(*this);
    m_reviews = std::make_unique<ReviewParts>(*this);
    m_windows = std::make_unique<WindowParts>(*this);
    m_notch = std::make_unique<NotchParts>(*this);
    followNotch();
    m_desk->followNotch(*this);
    m_agents->followNotch(*this);
    m_github->followNotch(*this);
    makeStartUp();
    m_notch->followSettings(*this);
    m_github->followSettings(*this);
    m_agents->followSettings(*this);
}

// What the notch's state starts in the services: the presence the models ask
// follows it at once, and each opening checks the installed tools again.
void AppAssembly::followNotch()
{
    NotchPanelController* notch = &this->notch();
    connect(notch, &NotchPanelController::panelsChanged, this,
        [this, notch] { m_presence.setHasPanels(!notch->panels().empty()); });
    connect(notch, &NotchPanelController::expandedChanged, this,
        [this, notch] { m_presence.setOpen(notch->isExpanded()); });
    connect(notch, &NotchPanelController::opened, &tools(), &EnvironmentCheck::refresh);
}

// The start-up sequence.
void AppAssembly::makeStartUp()
{
    const AppPlatform& p = m_platform;
    NotchPanelController* notch = &this->notch();
    m_model = std::make_unique<AppModel>(AppModel::Parts {settings(), *p.loginItem, *p.notifier, router(), wallpaper(),
        shortcut(), tools(), onboarding(), *p.defaults, *p.secureStore,
        [notch](bool on) {
            if (on)
                notch->start();
            else
                notch->stop();
        },
        [ci = &ci()](bool on) { ci->setEnabled(on); }});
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

PopoverView::Parts AppAssembly::settingsParts() const
{
    return {settings(), *m_model, updater(), shortcut(), screenshots(), *m_platform.workspace};
}
