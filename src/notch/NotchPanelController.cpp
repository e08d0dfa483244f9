#include "notch/NotchPanelController.h"

#include "agents/AgentBridge.h"
#include "notch/NotchHover.h"
#include "notch/NotchView.h"
#include "desk/NowPlaying.h"
#include "desk/Screenshots.h"
#include "desk/Shelf.h"
#include "github/GitHubActions.h"
#include "platform/Clock.h"
#include "platform/ReduceMotion.h"
#include "platform/UserDefaults.h"
#include "github/CIFixer.h"
#include "reviews/PRReviews.h"
#include "terminals/EnvironmentCheck.h"

#include <QCursor>
#include <QPainterPath>
#include <QGuiApplication>
#include <QPalette>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace {

const QString kOnEveryDisplay = QStringLiteral("notchOnEveryDisplay");
const QString kScreenshotsToAgents = QStringLiteral("screenshotsToAgents");
const QString kScreenshotPreview = QStringLiteral("notchScreenshotPreview");

constexpr double kScreenshotHold = 8.0;

} // namespace

QString NotchPanelController::title(Tab tab)
{
    switch (tab) {
    case Tab::nowPlaying:
        return QStringLiteral("Music");
    case Tab::agents:
        return QStringLiteral("Agents");
    case Tab::prs:
        return QStringLiteral("PRs");
    case Tab::ci:
        return QStringLiteral("CI");
    case Tab::shelf:
        return QStringLiteral("Shelf");
    }
    return {};
}

std::optional<NotchPanelController::Tab> NotchPanelController::tabFromText(const QString& text)
{
    for (Tab t : {Tab::nowPlaying, Tab::agents, Tab::prs, Tab::ci, Tab::shelf})
        if (title(t) == text)
            return t;
    return std::nullopt;
}

NotchPanelController::NotchPanelController(
    UserDefaults& defaults, NotchModels models, Services services, TabViews tabViews, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_nowPlaying(&models.nowPlaying)
    , m_shelf(&models.shelf)
    , m_bridge(&models.bridge)
    , m_agents(&models.agents)
    , m_ci(&models.ci)
    , m_screenshots(&models.screenshots)
    , m_fixer(&models.fixer)
    , m_reviews(&models.reviews)
    , m_tools(&models.tools)
    , m_screens(&services.screens)
    , m_events(&services.monitors)
    , m_clock(&services.clock)
    , m_reduceMotion(&services.reduceMotion)
    , m_after(std::move(services.after))
    , m_tabViews(std::move(tabViews))
{
    Q_ASSERT_X(m_after, "NotchPanelController", "the notch needs main-queue timers");
    m_displays = std::make_unique<NotchDisplays>(*m_screens, [this](NotchPanel& panel, DisplayID display) {
        auto* view = new NotchView(*this, display);
        panel.setContent(view);
        connect(view, &NotchView::outlineChanged, &panel, [p = &panel](const QPainterPath& outline) {
            p->setShapeMask(QRegion(outline.toFillPolygon().toPolygon()));
        });
    });
    m_hover = std::make_unique<NotchHover>(*this, *m_events, m_after);
    wire();
    // The glow follows the desktop's setting at once.
    connect(m_reduceMotion, &ReduceMotion::changed, this, &NotchPanelController::changed);
}

NotchPanelController::~NotchPanelController()
{
    // The models outlive the controller; their hooks must not reach back.
    m_bridge->canPresentApprovals = [] { return false; };
    m_agents->isPanelOpen = [] { return false; };
    m_screenshots->onOffer = [] {};
    m_screenshots->shouldOffer = [] { return false; };
    for (auto& c : m_cancellables)
        disconnect(c);
    stop();
}

void NotchPanelController::wire()
{
    const QPointer<NotchPanelController> self(this);

    // 1, the Review Profiles window's repositories, is the assembly's: it makes the window.
    // 2. Approvals may be shown only while a panel exists.
    m_bridge->canPresentApprovals = [self] { return self && !self->panels().empty(); };

    // 3, 4. The screenshot offer and its test.
    m_screenshots->onOffer = [self] {
        if (self)
            self->offerScreenshot();
    };
    m_screenshots->shouldOffer = [self] { return self && self->shouldOfferScreenshot(); };

    // 5. The registry asks whether the notch is open.
    m_agents->isPanelOpen = [self] { return self && self->m_isExpanded; };

    // 6. An arriving approval or question opens the notch on the Agents tab.
    const auto arrival = [self] {
        Dispatch::mainAsync([self] {
            if (self)
                self->onArrival();
        });
    };
    m_cancellables << connect(m_bridge, &AgentBridge::approvalArrived, this, arrival);
    m_cancellables << connect(m_bridge, &AgentBridge::questionArrived, this, arrival);

    // 7 is in setDetailSessionID(): opening a session's page acknowledges it.

    // 8. The most recently updated session's folder becomes the GitHub model's folder.
    const auto folderChanged = [self] {
        if (!self)
            return;
        const auto folder = latestFolder(self->m_agents->sessions());
        if (self->m_lastFolder && *self->m_lastFolder == folder)
            return;
        self->m_lastFolder = folder;
        Dispatch::mainAsync([self, folder] {
            if (self)
                self->m_ci->setCurrentFolder(folder);
        });
    };
    m_cancellables << connect(m_agents, &Agents::changed, this, folderChanged);
    folderChanged();

    // 9. Looking at the PRs or CI tab marks its events seen (also isExpanded and tab, in their setters).
    m_lastUnseen = m_ci->unseen();
    m_cancellables << connect(m_ci, &GitHubActions::changed, this, [self] {
        if (!self || self->m_ci->unseen() == self->m_lastUnseen)
            return;
        self->m_lastUnseen = self->m_ci->unseen();
        self->queueMarkSeen();
    });
    queueMarkSeen();

    // 10. No approval and no question left: release the approval pin.
    const auto emptiness = [self] {
        if (!self)
            return;
        const bool bothEmpty = self->m_bridge->approvals().isEmpty() && self->m_bridge->questions().isEmpty();
        Dispatch::mainAsync([self, bothEmpty] {
            if (self)
                self->onApprovalsEmptied(bothEmpty);
        });
    };
    m_cancellables << connect(m_bridge, &AgentBridge::changed, this, emptiness);
    emptiness();
}

std::optional<QString> NotchPanelController::latestFolder(const QList<Agents::Session>& sessions)
{
    const Agents::Session* latest = nullptr;
    for (const auto& s : sessions)
        if (!latest || s.updated > latest->updated)
            latest = &s;
    if (!latest)
        return std::nullopt;
    return latest->cwd;
}

void NotchPanelController::onArrival()
{
    if (!panel())
        return;
    const bool wasOpen = m_isExpanded;
    expand(Tab::agents);
    if (!wasOpen)
        m_hover->pinForApproval();
}

void NotchPanelController::onApprovalsEmptied(bool bothEmpty)
{
    if (!bothEmpty || !m_hover->pinnedForApproval())
        return;
    m_hover->releaseApprovalPin();
    if (!NotchGeometry::contains(shapeRect(true), pointerLocation()))
        collapse();
}

void NotchPanelController::queueMarkSeen()
{
    Dispatch::mainAsync([self = QPointer<NotchPanelController>(this)] {
        if (self)
            self->markSeenIfShown();
    });
}

void NotchPanelController::markSeenIfShown()
{
    if (!m_isExpanded)
        return;
    if (m_tab == Tab::prs)
        m_ci->markSeen(true);
    else if (m_tab == Tab::ci)
        m_ci->markSeen(false);
}

void NotchPanelController::setTab(Tab tab)
{
    m_tab = tab;
    Q_EMIT changed();
    queueMarkSeen();
}

void NotchPanelController::setExpanded(bool on)
{
    m_isExpanded = on;
    updateAttention();
    Q_EMIT changed();
    queueMarkSeen();
}

void NotchPanelController::setDropTargeted(bool on)
{
    m_isDropTargeted = on;
    // Files held over the notch keep it open.
    if (on)
        m_hover->cancelClose();
    Q_EMIT changed();
}

void NotchPanelController::setDetailSessionID(const std::optional<QString>& id)
{
    m_detailSessionID = id;
    Q_EMIT changed();
    if (id) {
        Dispatch::mainAsync([self = QPointer<NotchPanelController>(this), id = *id] {
            if (self)
                self->m_agents->acknowledge(id);
        });
    }
}

void NotchPanelController::setPrDetailID(const std::optional<QString>& id)
{
    m_prDetailID = id;
    Q_EMIT changed();
}

void NotchPanelController::setComposingAgent(bool on)
{
    m_isComposingAgent = on;
    Q_EMIT changed();
}

void NotchPanelController::setConfirmEndOnOpen(bool on)
{
    m_confirmEndOnOpen = on;
    Q_EMIT changed();
}

void NotchPanelController::setActiveDisplay(std::optional<DisplayID> display)
{
    m_activeDisplay = display;
    Q_EMIT changed();
}

const std::map<DisplayID, NotchGeometry>& NotchPanelController::geometries() const
{
    return m_displays->geometries();
}

const std::map<DisplayID, std::unique_ptr<NotchPanel>>& NotchPanelController::panels() const
{
    return m_displays->panels();
}

std::optional<double> NotchPanelController::rightFreeSpace() const
{
    return m_displays->rightFreeSpace();
}

bool NotchPanelController::pinnedForApproval() const
{
    return m_hover->pinnedForApproval();
}

bool NotchPanelController::pinnedByKeyboard() const
{
    return m_hover->pinnedByKeyboard();
}

bool NotchPanelController::pointerVisited() const
{
    return m_hover->pointerVisited();
}

bool NotchPanelController::pinnedForScreenshot() const
{
    return m_hover->pinnedForScreenshot();
}

bool NotchPanelController::menuOpen() const
{
    return m_hover->menuOpen();
}

const Dispatch::WorkItemPtr& NotchPanelController::screenshotWork() const
{
    return m_hover->screenshotWork();
}

const Dispatch::WorkItemPtr& NotchPanelController::expandWork() const
{
    return m_hover->expandWork();
}

const Dispatch::WorkItemPtr& NotchPanelController::collapseWork() const
{
    return m_hover->collapseWork();
}

bool NotchPanelController::isExpanded(std::optional<DisplayID> display) const
{
    if (!m_isExpanded)
        return false;
    if (!display)
        return true;
    return m_activeDisplay && *m_activeDisplay == *display;
}

bool NotchPanelController::onEveryDisplay() const
{
    const QVariant v = m_defaults.object(kOnEveryDisplay);
    return v.typeId() == QMetaType::Bool ? v.toBool() : true;
}

bool NotchPanelController::shouldOfferScreenshot() const
{
    if (panels().empty())
        return false;
    const QVariant toAgents = m_defaults.object(kScreenshotsToAgents);
    if (toAgents.typeId() == QMetaType::Bool && !toAgents.toBool())
        return false;
    if (m_defaults.boolean(kScreenshotPreview))
        return true;
    return !m_agents->sessions().isEmpty();
}

void NotchPanelController::offerScreenshot()
{
    adoptDisplayUnderPointer();
    if (!panel()) {
        m_screenshots->dismiss();
        return;
    }
    if (m_isExpanded) {
        setTab(Tab::agents);
    } else {
        expand(Tab::agents);
        m_hover->pinForScreenshot();
    }
    if (m_hover->pinnedForScreenshot() && !m_hover->pointerVisited())
        m_hover->holdForScreenshot(kScreenshotHold);
}

void NotchPanelController::start()
{
    if (!panels().empty())
        return;
    layout();
    // Pointer events of the whole desktop, keys sent to the application, its menus.
    m_monitors << connect(m_events, &EventMonitors::pointerEvent, this,
                          [this](EventMonitors::PointerEvent type, bool own) { m_hover->track(type, own); });
    m_monitors << connect(
        m_events, &EventMonitors::menuTracking, this, [this](bool open) { m_hover->menuTracking(open); });
    m_events->keyHandler = [this](int key, QWindow* window) { return m_hover->handleKey(key, window); };
    m_events->start();
    updateAttention();
    m_observers << connect(m_screens, &Screens::changed, this, [this] {
        if (panels().empty())
            return;
        collapse();
        layout();
        measureMenuBar();
    });

    // Measured again on every change of the displays or their work areas (the
    // observer above): nothing else here moves what the measurement reads.
    measureMenuBar();

    m_panelCancellables << connect(m_nowPlaying, &NowPlaying::changed, this, &NotchPanelController::changed);
    m_panelCancellables << connect(m_agents, &Agents::changed, this, &NotchPanelController::changed);
    m_panelCancellables << connect(m_bridge, &AgentBridge::changed, this, &NotchPanelController::changed);
    m_panelCancellables << connect(m_ci, &GitHubActions::changed, this, &NotchPanelController::changed);
    m_panelCancellables << connect(m_screenshots, &Screenshots::changed, this, &NotchPanelController::changed);
    m_screenshots->start();
    m_panelCancellables << connect(m_reviews, &PRReviews::changed, this, &NotchPanelController::changed);
}

void NotchPanelController::stop()
{
    m_screenshots->stop();
    m_events->stop();
    m_events->keyHandler = nullptr;
    for (auto& c : m_monitors)
        disconnect(c);
    m_monitors.clear();
    for (auto& c : m_observers)
        disconnect(c);
    m_observers.clear();
    for (auto& c : m_panelCancellables)
        disconnect(c);
    m_panelCancellables.clear();
    m_displays->clear();
    m_isExpanded = false;
    Q_EMIT changed();
    queueMarkSeen();
}
