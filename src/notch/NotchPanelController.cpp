#include "notch/NotchPanelController.h"

#include "agents/AgentBridge.h"
#include "app/Updater.h"
#include "desk/NowPlaying.h"
#include "desk/Screenshots.h"
#include "desk/Shelf.h"
#include "github/GitHubActions.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "pr_tabs/CIFixer.h"
#include "reviews/PRReviews.h"
#include "reviews/ReviewProfilesWindow.h"
#include "terminals/EnvironmentCheck.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace {

const QString kOnEveryDisplay = QStringLiteral("notchOnEveryDisplay");
const QString kScreenshotsToAgents = QStringLiteral("screenshotsToAgents");
const QString kScreenshotPreview = QStringLiteral("notchScreenshotPreview");

constexpr double kPanelWidth = 688;
constexpr double kPanelHeight = 304;
constexpr double kExpandedWidth = 640;
constexpr double kVirtualNotchWidth = 185;
constexpr double kMenuBarHeight = 24;
constexpr double kScreenshotHold = 8.0;

// Inside: on or right of the left edge, on or above the bottom, left of the right, below the top.
bool inside(const QRectF& r, QPointF p)
{
    return p.x() >= r.left() && p.y() >= r.top() && p.x() < r.left() + r.width() && p.y() < r.top() + r.height();
}

double primaryHeight()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry().height() : 0;
}

// Qt's global rectangles have y downward from the primary display's top; the
// notch works with y upward from its bottom.
QRectF toScreenCoordinates(const QRect& r)
{
    return QRectF(r.x(), primaryHeight() - (r.y() + r.height()), r.width(), r.height());
}

NotchGeometry geometryOf(const QScreen* screen)
{
    NotchGeometry g;
    g.screenFrame = toScreenCoordinates(screen->geometry());
    const QRectF visible = toScreenCoordinates(screen->availableGeometry());
    const double frameTop = g.screenFrame.y() + g.screenFrame.height();
    const double visibleTop = visible.y() + visible.height();
    const double height = std::max(frameTop - visibleTop, kMenuBarHeight);
    g.notch
        = QRectF(g.screenFrame.center().x() - kVirtualNotchWidth / 2, frameTop - height, kVirtualNotchWidth, height);
    g.hasHardwareNotch = false;
    return g;
}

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

NotchPanelController::NotchPanelController(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // The published members, leftOff and isEditing have their initial values above.
    m_nowPlaying = new NowPlaying(this);
    m_shelf = new Shelf(this);
    m_ci = new GitHubActions(this);
    m_screenshots = new Screenshots(this);
    // The bridge starts the hook server at once; the registry is built on it.
    m_bridge = new AgentBridge(this);
    m_agents = new Agents(m_bridge, this);
    m_fixer = new CIFixer(m_ci, m_agents, this);
    m_reviews = new PRReviews(m_ci, m_agents, this);
    wire();
}

NotchPanelController::~NotchPanelController()
{
    // The models outlive this body (they are children); their hooks must not reach back.
    m_bridge->canPresentApprovals = [] { return false; };
    m_agents->isPanelOpen = [] { return false; };
    m_screenshots->onOffer = [] {};
    m_screenshots->shouldOffer = [] { return false; };
    ReviewProfilesWindow::shared().repoSource = [] { return QList<ReviewProfilesWindow::RepoFolder> {}; };
    for (auto& c : m_cancellables)
        disconnect(c);
    stop();
}

void NotchPanelController::wire()
{
    const QPointer<NotchPanelController> self(this);

    // 1. The reviewer-profile editor offers the repositories and their clones.
    ReviewProfilesWindow::shared().repoSource = [ci = QPointer<GitHubActions>(m_ci)] {
        QList<ReviewProfilesWindow::RepoFolder> out;
        if (!ci)
            return out;
        for (const QString& repo : ci->repos())
            out.append({repo, ci->localFolder(repo)});
        return out;
    };

    // 2. Approvals may be shown only while a panel exists.
    m_bridge->canPresentApprovals = [self] { return self && !self->m_panels.empty(); };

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
    if (!wasOpen) {
        m_pinnedForApproval = true;
        m_pointerVisited = false;
    }
}

void NotchPanelController::onApprovalsEmptied(bool bothEmpty)
{
    if (!bothEmpty || !m_pinnedForApproval)
        return;
    m_pinnedForApproval = false;
    if (!inside(shapeRect(true), pointerLocation()))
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
    Q_EMIT changed();
    queueMarkSeen();
}

void NotchPanelController::setDropTargeted(bool on)
{
    m_isDropTargeted = on;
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
    if (m_panels.empty())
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
        m_pinnedForScreenshot = true;
        m_pointerVisited = false;
    }
    if (m_pinnedForScreenshot && !m_pointerVisited) {
        schedule(m_screenshotWork, kScreenshotHold, [](NotchPanelController* c) {
            if (c->m_pinnedForScreenshot && !c->m_pointerVisited)
                c->collapse();
        });
    }
}

void NotchPanelController::start()
{
    if (!m_panels.empty())
        return;
    layout();
    // Pointer and key monitors come with the hover work.
    const auto screensChanged = [this] {
        if (m_panels.empty())
            return;
        collapse();
        layout();
        measureMenuBar();
    };
    m_observers << connect(qApp, &QGuiApplication::screenAdded, this, screensChanged);
    m_observers << connect(qApp, &QGuiApplication::screenRemoved, this, screensChanged);
    m_observers << connect(qApp, &QGuiApplication::primaryScreenChanged, this, screensChanged);

    measureMenuBar();
    m_spaceTimer = std::make_unique<QTimer>();
    m_spaceTimer->setInterval(5000);
    connect(m_spaceTimer.get(), &QTimer::timeout, this, &NotchPanelController::measureMenuBar);
    m_spaceTimer->start();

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
    for (auto& c : m_monitors)
        disconnect(c);
    m_monitors.clear();
    for (auto& c : m_observers)
        disconnect(c);
    m_observers.clear();
    for (auto& c : m_panelCancellables)
        disconnect(c);
    m_panelCancellables.clear();
    m_spaceTimer.reset();
    for (auto& [id, p] : m_panels)
        p->hide();
    m_panels.clear();
    m_geometries.clear();
    m_isExpanded = false;
    Q_EMIT changed();
    queueMarkSeen();
}

// The smallest correct versions below; the full behaviour comes with the hover and geometry work.

void NotchPanelController::expand(std::optional<Tab> tab)
{
    if (m_expandWork)
        m_expandWork->cancel();
    m_expandWork.reset();
    if (m_collapseWork)
        m_collapseWork->cancel();
    m_collapseWork.reset();
    if (tab)
        setTab(*tab);
    if (m_isExpanded)
        return;
    setExpanded(true);
    if (NotchPanel* p = panel(); p && p->windowHandle())
        p->windowHandle()->setFlag(Qt::WindowTransparentForInput, false);
    EnvironmentCheck::shared().refresh();
}

void NotchPanelController::collapse()
{
    if (m_expandWork)
        m_expandWork->cancel();
    m_expandWork.reset();
    if (m_collapseWork)
        m_collapseWork->cancel();
    m_collapseWork.reset();
    if (!m_isExpanded)
        return;
    m_isExpanded = false;
    m_isDropTargeted = false;
    m_pinnedForApproval = false;
    m_pinnedByKeyboard = false;
    m_pinnedForScreenshot = false;
    if (m_screenshotWork)
        m_screenshotWork->cancel();
    m_screenshotWork.reset();
    m_isEditing = false;
    QSet<QString> waiting;
    for (const auto& s : m_agents->needsAttention())
        waiting.insert(s.id);
    m_leftOff = LeftOff {Clock::system().now(), waiting};
    m_isComposingAgent = false;
    m_confirmEndOnOpen = false;
    setPanelsAcceptMouse(false);
    Q_EMIT changed();
    queueMarkSeen();
}

void NotchPanelController::toggleFromKeyboard()
{
    if (m_isExpanded) {
        collapse();
        return;
    }
    adoptDisplayUnderPointer();
    NotchPanel* p = panel();
    if (!p)
        return;
    expand(std::nullopt);
    m_pinnedByKeyboard = true;
    m_pointerVisited = false;
    p->activateWindow();
}

void NotchPanelController::setEditing(bool on)
{
    m_isEditing = on;
    if (NotchPanel* p = panel(); on && p)
        p->activateWindow();
}

void NotchPanelController::schedule(
    Dispatch::WorkItemPtr& item, double seconds, std::function<void(NotchPanelController*)> action)
{
    if (item)
        item->cancel();
    item = Dispatch::mainAfter(
        int(std::lround(seconds * 1000)), [self = QPointer<NotchPanelController>(this), action = std::move(action)] {
            if (!self)
                return;
            self->m_expandWork.reset();
            self->m_collapseWork.reset();
            action(self);
        });
}

NotchPanel* NotchPanelController::panel() const
{
    if (!m_activeDisplay)
        return nullptr;
    const auto it = m_panels.find(*m_activeDisplay);
    return it == m_panels.end() ? nullptr : it->second.get();
}

std::optional<NotchGeometry> NotchPanelController::geometry(std::optional<DisplayID> display) const
{
    if (display) {
        const auto it = m_geometries.find(*display);
        if (it != m_geometries.end())
            return it->second;
    }
    if (m_geometries.empty())
        return std::nullopt;
    return m_geometries.begin()->second;
}

QSizeF NotchPanelController::expandedSize() const
{
    const bool tall = m_tab == Tab::agents || m_tab == Tab::prs || m_tab == Tab::ci;
    return QSizeF(kExpandedWidth, tall ? 280 : 196);
}

QRectF NotchPanelController::shapeRect(bool expanded) const
{
    const auto g = geometry(m_activeDisplay);
    if (!g)
        return QRectF();
    const QSizeF size = expanded ? expandedSize() : QSizeF(g->notch.width() + 12, g->notch.height());
    const double top = g->screenFrame.y() + g->screenFrame.height();
    return QRectF(g->notch.center().x() - size.width() / 2, top - size.height(), size.width(), size.height());
}

void NotchPanelController::layout()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Display numbers follow the screen order until the screens layer numbers them.
    std::map<DisplayID, const QScreen*> serve;
    for (int i = 0; i < screens.size(); ++i)
        if (onEveryDisplay() || screens[i] == QGuiApplication::primaryScreen())
            serve[DisplayID(i + 1)] = screens[i];

    std::map<DisplayID, NotchGeometry> geometries;
    for (const auto& [id, screen] : serve)
        geometries[id] = geometryOf(screen);

    for (auto it = m_panels.begin(); it != m_panels.end();) {
        if (geometries.count(it->first)) {
            ++it;
        } else {
            it->second->hide();
            it = m_panels.erase(it);
        }
    }
    for (const auto& [id, g] : geometries) {
        auto& p = m_panels[id];
        if (!p) {
            p = std::make_unique<NotchPanel>(
                nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
            p->setAttribute(Qt::WA_ShowWithoutActivating);
            QPalette pal = p->palette();
            pal.setColor(QPalette::Window, Qt::black);
            p->setPalette(pal);
            p->setAutoFillBackground(true);
        }
        const double top = g.screenFrame.y() + g.screenFrame.height();
        const double x = std::round(g.notch.center().x() - kPanelWidth / 2);
        // Back to Qt's y-downward coordinates.
        const double qtY = primaryHeight() - top;
        p->setGeometry(int(x), int(qtY), int(kPanelWidth), int(kPanelHeight));
        // Only the notch itself is drawn until the notch view exists.
        p->setMask(QRegion(int(g.notch.x() - x), 0, int(g.notch.width()), int(g.notch.height())));
        p->show();
        if (p->windowHandle())
            p->windowHandle()->setFlag(Qt::WindowTransparentForInput, !m_isExpanded);
    }
    m_geometries = std::move(geometries);
    Q_EMIT changed();

    if (m_activeDisplay && m_geometries.count(*m_activeDisplay))
        return;
    std::optional<DisplayID> chosen;
    if (const auto under = displayAt(pointerLocation()); under && m_geometries.count(*under))
        chosen = under;
    else if (!m_geometries.empty())
        chosen = m_geometries.begin()->first;
    setActiveDisplay(chosen);
}

void NotchPanelController::measureMenuBar()
{
    // No window list of other applications' status items exists here, so no
    // screen can be measured.
    const std::optional<double> width;
    if (width == m_rightFreeSpace)
        return;
    m_rightFreeSpace = width;
    Q_EMIT changed();
}

void NotchPanelController::setPanelsAcceptMouse(bool on)
{
    for (auto& [id, p] : m_panels)
        if (p->windowHandle())
            p->windowHandle()->setFlag(Qt::WindowTransparentForInput, !on);
}

void NotchPanelController::adoptDisplayUnderPointer()
{
    const auto under = displayAt(pointerLocation());
    if (under && m_panels.count(*under) && m_activeDisplay != under)
        setActiveDisplay(under);
}

QPointF NotchPanelController::pointerLocation() const
{
    if (m_pointerSource)
        return m_pointerSource();
    const QPoint p = QCursor::pos();
    return QPointF(p.x(), primaryHeight() - p.y());
}

std::optional<DisplayID> NotchPanelController::displayAt(QPointF point) const
{
    // Left and top edges count as inside, right and bottom as outside.
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        const QRectF f = toScreenCoordinates(screens[i]->geometry());
        if (point.x() >= f.left() && point.x() < f.left() + f.width() && point.y() > f.top()
            && point.y() <= f.top() + f.height())
            return DisplayID(i + 1);
    }
    return std::nullopt;
}
