// The sizes of the notch on its displays, and what its closed shape shows.
#include "notch/NotchPanelController.h"

#include "notch/NotchDisplays.h"
#include "platform/Screens.h"
#include "settings/Settings.h"

#include <cmath>

NotchPanel* NotchPanelController::panel() const
{
    return m_displays->panel(m_activeDisplay);
}

std::optional<NotchGeometry> NotchPanelController::geometry(std::optional<DisplayID> display) const
{
    return m_displays->geometry(display);
}

QSizeF NotchPanelController::expandedSize() const
{
    // Only the height depends on the tab, so setTab() also changes what shapeRect(true) returns.
    const bool tall = m_tab == Tab::agents || m_tab == Tab::prs || m_tab == Tab::ci;
    return QSizeF(
        NotchGeometry::kExpandedWidth, tall ? NotchGeometry::kExpandedTallHeight : NotchGeometry::kExpandedShortHeight);
}

QSizeF NotchPanelController::collapsedSize(std::optional<DisplayID> display) const
{
    const auto g = geometry(display);
    if (!g)
        return QSizeF(0, 0);
    // The wings use this display's own notch height, but activity() is computed from the active
    // display's height and free space, whichever display is asked about.
    return NotchGeometry::collapsedSize(g, activity().wings(g->notch.height()));
}

double NotchPanelController::collapsedOffset(std::optional<DisplayID> display) const
{
    const auto g = geometry(display);
    // Without a geometry an assumed height stands in, so this still gives an offset where
    // collapsedSize() gives a zero size.
    const double h = g ? g->notch.height() : NotchGeometry::kAssumedNotchHeight;
    return NotchGeometry::collapsedOffset(activity().wings(h));
}

QRectF NotchPanelController::shapeRect(bool expanded) const
{
    const auto g = geometry(m_activeDisplay);
    if (!g)
        return QRectF();
    // The open shape has a zero offset; only the closed one is shifted by its wings. Without a
    // geometry the rectangle is null.
    if (expanded)
        return NotchGeometry::shapeRect(g, expandedSize(), 0);
    return NotchGeometry::shapeRect(g, collapsedSize(m_activeDisplay), collapsedOffset(m_activeDisplay));
}

void NotchPanelController::layout()
{
    m_displays->layout(onEveryDisplay());
    Q_EMIT panelsChanged();
    // The active display is kept while it still has a geometry; otherwise one is chosen from the
    // pointer's position. This reads the geometries, so it must follow the displays' own layout.
    if (!(m_activeDisplay && geometries().count(*m_activeDisplay)))
        setActiveDisplay(m_displays->choose(pointerLocation()));
    updateAttention();
}

void NotchPanelController::measureMenuBar()
{
    // The room right of the notch limits the wings.
    if (m_displays->measureMenuBar())
        Q_EMIT activityChanged();
}

void NotchPanelController::adoptDisplayUnderPointer()
{
    const auto under = m_displays->displayAt(pointerLocation());
    // A display without a panel is never adopted. The comparison matters because
    // setActiveDisplay() sends its signal even for an unchanged value.
    if (under && panels().count(*under) && m_activeDisplay != under)
        setActiveDisplay(under);
}

QPointF NotchPanelController::pointerLocation() const
{
    if (m_pointerSource)
        return m_pointerSource();
    return m_screens->pointerLocation();
}

ActivityInputs NotchPanelController::activityInputs() const
{
    // Works on a local set of inputs: the feed's activity comes first, then the setting and the
    // active display's measurements are written over it.
    ActivityInputs in = m_feed->activity();
    in.notchNames = m_settings.notchNamesInEffect();
    const auto g = geometry(m_activeDisplay);
    in.notchHeight = g ? g->notch.height() : NotchGeometry::kAssumedNotchHeight;
    in.rightFreeSpace = rightFreeSpace();
    return in;
}

NotchPanelController::Activity NotchPanelController::activity() const
{
    return NotchActivities::compute(activityInputs());
}
