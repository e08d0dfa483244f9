// The displays, panels and sizes of the notch, and what its closed shape shows.
#include "notch/NotchPanelController.h"

#include "agents/AgentBridge.h"
#include "desk/NowPlaying.h"
#include "github/GitHubActions.h"
#include "notch/MenuBarSpace.h"
#include "notch/NotchView.h"
#include "platform/Screens.h"
#include "platform/UserDefaults.h"

#include <QPainterPath>

#include <cmath>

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
    return QSizeF(
        NotchGeometry::kExpandedWidth, tall ? NotchGeometry::kExpandedTallHeight : NotchGeometry::kExpandedShortHeight);
}

QSizeF NotchPanelController::collapsedSize(std::optional<DisplayID> display) const
{
    const auto g = geometry(display);
    if (!g)
        return QSizeF(0, 0);
    return NotchGeometry::collapsedSize(g, activity().wings(g->notch.height()));
}

double NotchPanelController::collapsedOffset(std::optional<DisplayID> display) const
{
    const auto g = geometry(display);
    const double h = g ? g->notch.height() : NotchGeometry::kAssumedNotchHeight;
    return NotchGeometry::collapsedOffset(activity().wings(h));
}

QRectF NotchPanelController::shapeRect(bool expanded) const
{
    const auto g = geometry(m_activeDisplay);
    if (!g)
        return QRectF();
    if (expanded)
        return NotchGeometry::shapeRect(g, expandedSize(), 0);
    return NotchGeometry::shapeRect(g, collapsedSize(m_activeDisplay), collapsedOffset(m_activeDisplay));
}

void NotchPanelController::layout()
{
    QList<ScreenInfo> serve;
    if (onEveryDisplay())
        serve = m_screens->screens();
    else if (auto preferred = NotchGeometry::preferredScreen(*m_screens))
        serve = {*preferred};

    std::map<DisplayID, NotchGeometry> next;
    for (const ScreenInfo& screen : serve) {
        if (!screen.number)
            continue;
        if (auto g = NotchGeometry::of(screen, m_screens->statusBarThickness()))
            next[*screen.number] = *g;
    }

    for (auto it = m_panels.begin(); it != m_panels.end();) {
        if (next.count(it->first)) {
            ++it;
            continue;
        }
        it->second->orderOut();
        it = m_panels.erase(it);
    }
    for (const auto& [display, g] : next) {
        auto& slot = m_panels[display];
        if (!slot) {
            slot = std::make_unique<NotchPanel>(*m_screens);
            NotchPanel* p = slot.get();
            auto* view = new NotchView(*this, display);
            p->setContent(view);
            connect(view, &NotchView::outlineChanged, p,
                [p](const QPainterPath& outline) { p->setShapeMask(QRegion(outline.toFillPolygon().toPolygon())); });
        }
        slot->setFrameInScreen(g.panelFrame());
        slot->orderFront();
    }
    m_geometries = std::move(next);
    Q_EMIT changed();

    if (!(m_activeDisplay && m_geometries.count(*m_activeDisplay))) {
        std::optional<DisplayID> chosen;
        const auto under = displayAt(pointerLocation());
        const auto preferred = NotchGeometry::preferredScreen(*m_screens);
        if (under && m_geometries.count(*under))
            chosen = under;
        else if (preferred && preferred->number && m_geometries.count(*preferred->number))
            chosen = preferred->number;
        else if (!m_geometries.empty())
            chosen = m_geometries.begin()->first;
        setActiveDisplay(chosen);
    }
    updateAttention();
}

void NotchPanelController::measureMenuBar()
{
    const QList<ScreenInfo> screens = m_screens->screens();
    const double primaryHeight = screens.isEmpty() ? 0 : screens.first().frame.height();
    const auto windows = MenuBarSpace::onScreenWindows();
    std::optional<double> smallest;
    for (const ScreenInfo& screen : screens) {
        if (!screen.number)
            continue;
        const auto it = m_geometries.find(*screen.number);
        if (it == m_geometries.end())
            continue;
        const QRectF& notch = it->second.notch;
        // The status-item level of the list; unused while no list exists.
        constexpr int kStatusItemLevel = 25;
        const auto w = MenuBarSpace::freeWidthRightOfNotch(
            windows, kStatusItemLevel, screen, primaryHeight, notch.x() + notch.width());
        if (w) {
            const double rounded = std::round(*w);
            smallest = smallest ? qMin(*smallest, rounded) : rounded;
        }
    }
    if (smallest == m_rightFreeSpace)
        return;
    m_rightFreeSpace = smallest;
    Q_EMIT changed();
}

void NotchPanelController::setPanelsAcceptMouse(bool on)
{
    for (auto& [id, p] : m_panels)
        p->setIgnoresMouseEvents(!on);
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
    return m_screens->pointerLocation();
}

std::optional<DisplayID> NotchPanelController::displayAt(QPointF point) const
{
    const auto screen = NotchGeometry::screen(*m_screens, point);
    return screen ? screen->number : std::nullopt;
}

ActivityInputs NotchPanelController::activityInputs() const
{
    ActivityInputs in;
    if (const auto& completion = m_agents->lastCompletion())
        in.lastCompletion = completion->session;
    in.latest = m_ci->latest();
    in.needsAttention = int(m_agents->needsAttention().size());
    in.pendingPrompts = int(m_bridge->approvals().size() + m_bridge->questions().size());
    for (const Agents::Session& s : m_agents->working()) {
        if (s.tool == Agents::Tool::claude)
            ++in.claudeWorking;
        else
            ++in.codexWorking;
    }
    for (const Agents::Session& s : m_agents->sessions()) {
        if (s.status == Agents::Status::yourTurn)
            ++in.yourTurn;
    }
    in.isPlaying = m_nowPlaying->isPlaying();
    in.hasContent = in.isPlaying && m_nowPlaying->hasContent();
    in.unseenTone = m_ci->unseenTone();
    in.unseenCount = in.unseenTone ? int(m_ci->unseen().size()) : 0;
    in.myRunningCount = m_ci->myRunningCount();
    in.runningLabel = m_ci->runningLabel();
    in.runningLabelIsFresh = m_ci->runningLabelIsFresh();
    in.notchNames = m_defaults.object(QStringLiteral("notchNames"));
    const auto g = geometry(m_activeDisplay);
    in.notchHeight = g ? g->notch.height() : NotchGeometry::kAssumedNotchHeight;
    in.rightFreeSpace = m_rightFreeSpace;
    return in;
}

NotchPanelController::Activity NotchPanelController::activity() const
{
    return NotchActivities::compute(activityInputs());
}
