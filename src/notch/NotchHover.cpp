// The notch's open and closed states: hover zones and delays, pins, Esc, a
// click elsewhere, menus, dragged files, the shortcut and the tab on opening.
#include "notch/NotchPanelController.h"

#include "agents/AgentBridge.h"
#include "desk/NowPlaying.h"
#include "desk/Shelf.h"
#include "github/GitHubActions.h"
#include "platform/Clock.h"
#include "terminals/EnvironmentCheck.h"
#include "ui/HoverRegistry.h"

#include <QPointer>
#include <QWindow>

#include <cmath>

namespace {

constexpr double kOpenDelay = 0.12;
constexpr double kCloseDelay = 0.25;
constexpr double kCloseDelayDraggingFiles = 0.05;

void cancel(Dispatch::WorkItemPtr& item)
{
    if (item)
        item->cancel();
    item.reset();
}

} // namespace

NotchPanelController::Tab NotchPanelController::chooseTab(const OpeningState& s)
{
    if (!s.needsAttention.isEmpty())
        return Tab::agents;
    if (s.lastCompletion)
        return Tab::agents;
    std::optional<GitHubEvent> e = s.latest;
    if (!e && !s.unseen.isEmpty())
        e = s.unseen.first();
    if (e)
        return GitHubEvent::isPushKind(e->kind) ? Tab::ci : Tab::prs;
    if (s.working && !s.isPlaying)
        return Tab::agents;
    if (s.hasContent)
        return Tab::nowPlaying;
    if (s.hasSessions)
        return Tab::agents;
    if (s.shelfHasItems)
        return Tab::shelf;
    return Tab::nowPlaying;
}

bool NotchPanelController::somethingNew(const LeftOff& leftOff, const OpeningState& s)
{
    for (const QString& id : s.needsAttention) {
        if (!leftOff.waiting.contains(id))
            return true;
    }
    // Strictly later; a missing date is the distant past.
    if (s.lastCompletion && *s.lastCompletion > leftOff.at)
        return true;
    if (s.latest && s.latest->date > leftOff.at)
        return true;
    for (const GitHubEvent& e : s.unseen) {
        if (e.date > leftOff.at)
            return true;
    }
    return false;
}

NotchPanelController::OpeningState NotchPanelController::openingState() const
{
    OpeningState s;
    for (const Agents::Session& session : m_agents->needsAttention())
        s.needsAttention.insert(session.id);
    if (const auto& completion = m_agents->lastCompletion())
        s.lastCompletion = completion->date;
    s.latest = m_ci->latest();
    s.unseen = m_ci->unseen();
    s.working = !m_agents->working().isEmpty();
    s.isPlaying = m_nowPlaying->isPlaying();
    s.hasContent = m_nowPlaying->hasContent();
    s.hasSessions = !m_agents->sessions().isEmpty();
    s.shelfHasItems = !m_shelf->items().isEmpty();
    return s;
}

QRectF NotchPanelController::closedZone(bool draggingFiles) const
{
    const QRectF shape = shapeRect(false);
    const double dx = draggingFiles ? 40 : 2;
    const double dy = draggingFiles ? 24 : 2;
    QRectF zone = shape.adjusted(-dx, -dy, dx, dy);
    zone.setHeight(zone.height() + 4); // the top edge rises a little further (y upward)
    return zone;
}

QRectF NotchPanelController::openZone() const
{
    return shapeRect(true).adjusted(-14, -14, 14, 14);
}

void NotchPanelController::track(EventMonitors::PointerEvent type, bool inOwnWindow)
{
    using PE = EventMonitors::PointerEvent;
    if (m_menuOpen)
        return;
    const QPointF p = m_events->location();
    const bool draggingFiles = kAcceptsFileDrops && type == PE::leftMouseDragged && dragHasFiles();

    // While closed, the live panel follows the pointer from display to display.
    if (!m_isExpanded) {
        const auto g = geometry(m_activeDisplay);
        if (g && !NotchGeometry::mouseInRect(p, g->screenFrame)) {
            const auto under = displayAt(p);
            if (under && m_geometries.count(*under) && under != m_activeDisplay)
                setActiveDisplay(under);
        }
    }

    updateHover(p);

    if (m_isExpanded) {
        if (NotchGeometry::contains(openZone(), p)) {
            m_pointerVisited = true;
            if (type == PE::leftMouseDown)
                return;
            cancel(m_collapseWork);
            return;
        }
        if (type == PE::leftMouseDown) {
            // A click in another application closes at once, pinned or not.
            if (!inOwnWindow)
                collapse();
            return;
        }
        if (!m_isDropTargeted && !m_isEditing && (!pinned() || m_pointerVisited)) {
            if (!m_collapseWork)
                schedule(m_collapseWork, draggingFiles ? kCloseDelayDraggingFiles : kCloseDelay,
                    [](NotchPanelController* c) { c->collapse(); });
        } else {
            cancel(m_collapseWork);
        }
        return;
    }

    if (NotchGeometry::contains(closedZone(draggingFiles), p)) {
        if (draggingFiles)
            expand(Tab::shelf);
        else if (type == PE::mouseMoved && !m_expandWork)
            schedule(m_expandWork, kOpenDelay, [](NotchPanelController* c) { c->expand(std::nullopt); });
        return;
    }
    cancel(m_expandWork);
}

void NotchPanelController::updateHover(QPointF p)
{
    NotchPanel* live = panel();
    if (m_isExpanded && live) {
        const QRectF frame = live->frameInScreen();
        HoverRegistry::shared().setPointer(QPointF(p.x() - frame.left(), frame.top() + frame.height() - p.y()));
    } else {
        HoverRegistry::shared().setPointer(std::nullopt);
    }
}

void NotchPanelController::menuTracking(bool open)
{
    if (m_isExpanded) {
        m_menuOpen = open;
        if (open) {
            cancel(m_collapseWork);
            HoverRegistry::shared().setPointer(std::nullopt);
            return;
        }
    } else {
        if (open)
            return;
        m_menuOpen = false;
    }
    // Re-evaluate the pointer at once: one that left during the menu starts the close.
    track(EventMonitors::PointerEvent::mouseMoved, false);
}

bool NotchPanelController::handleKey(int key, QWindow* window)
{
    if (key != Qt::Key_Escape || !m_isExpanded)
        return false;
    NotchPanel* live = panel();
    QWindow* liveWindow = live ? live->windowHandle() : nullptr;
    if (window != liveWindow)
        return false;
    collapse();
    return true;
}

bool NotchPanelController::dragHasFiles() const
{
    return m_events->dragHasFiles();
}

void NotchPanelController::expand(std::optional<Tab> tab)
{
    cancel(m_expandWork);
    cancel(m_collapseWork);
    if (tab)
        setTab(*tab);
    if (m_isExpanded)
        return;
    const OpeningState state = openingState();
    if (!m_leftOff || somethingNew(*m_leftOff, state)) {
        // Something new: start over on the tab that shows it.
        m_detailSessionID.reset();
        m_prDetailID.reset();
        if (!tab)
            setTab(chooseTab(state));
    }
    setExpanded(true);
    if (NotchPanel* live = panel())
        live->setIgnoresMouseEvents(false);
    EnvironmentCheck::shared().refresh();
    // No haptic feedback on this hardware.
}

void NotchPanelController::collapse()
{
    cancel(m_expandWork);
    cancel(m_collapseWork);
    if (!m_isExpanded)
        return;
    m_isExpanded = false;
    HoverRegistry::shared().setPointer(std::nullopt);
    m_isDropTargeted = false;
    m_pinnedForApproval = false;
    m_pinnedByKeyboard = false;
    m_pinnedForScreenshot = false;
    cancel(m_screenshotWork);
    m_isEditing = false;
    QSet<QString> waiting;
    for (const Agents::Session& s : m_agents->needsAttention())
        waiting.insert(s.id);
    m_leftOff = LeftOff {m_clock->now(), waiting};
    m_isComposingAgent = false;
    m_confirmEndOnOpen = false;
    // The panel stays on screen but gives the keyboard back.
    if (NotchPanel* live = panel())
        live->resignKey();
    for (auto& [id, p] : m_panels)
        p->setIgnoresMouseEvents(true);
    updateAttention();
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
    NotchPanel* live = panel();
    if (!live)
        return;
    expand(std::nullopt);
    m_pinnedByKeyboard = true;
    m_pointerVisited = false;
    live->makeKey();
}

void NotchPanelController::setEditing(bool on)
{
    m_isEditing = on;
    if (NotchPanel* live = panel(); on && live)
        live->makeKey();
}

void NotchPanelController::schedule(
    Dispatch::WorkItemPtr& item, double seconds, std::function<void(NotchPanelController*)> action)
{
    if (item)
        item->cancel();
    item = m_after(
        int(std::lround(seconds * 1000)), [self = QPointer<NotchPanelController>(this), action = std::move(action)] {
            if (!self)
                return;
            self->m_expandWork.reset();
            self->m_collapseWork.reset();
            action(self);
        });
}

void NotchPanelController::updateAttention()
{
    // Near any notch the pointer is watched closely; the panel frame holds every zone.
    QList<QRectF> zones;
    for (const auto& [id, g] : m_geometries)
        zones << g.panelFrame();
    m_events->setAttention(zones, m_isExpanded);
}
