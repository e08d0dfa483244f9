/*
 * Keeps a geometry and a panel for each served display and answers which display to use. layout()
 * rebuilds the geometries from the current screens and brings the panels in line, so after it, as
 * after clear(), both maps hold the same display numbers. The lookups and measureMenuBar() read
 * those geometries, so they reflect the last layout, not screen changes since. The maps are sorted
 * by number, so the "first" display is the one with the lowest number.
 */
#include "notch/NotchDisplays.h"

#include "notch/MenuBarSpace.h"
#include "platform/Screens.h"

#include <cmath>

NotchDisplays::NotchDisplays(Screens& screens, Furnish furnish)
    : m_screens(screens)
    , m_furnish(std::move(furnish))
{
}

void NotchDisplays::layout(bool onEveryDisplay)
{
    QList<ScreenInfo> serve;
    if (onEveryDisplay)
        serve = m_screens.screens();
    else if (auto preferred = NotchGeometry::preferredScreen(m_screens))
        serve = {*preferred};

    std::map<DisplayID, NotchGeometry> next;
    for (const ScreenInfo& screen : serve) {
        if (!screen.number)
            continue;
        if (auto g = NotchGeometry::of(screen, m_screens.statusBarThickness()))
            next[*screen.number] = *g;
    }

    // Panels of displays still served are kept with their content. The others are ordered out
    // before erase() destroys them.
    for (auto it = m_panels.begin(); it != m_panels.end();) {
        if (next.count(it->first)) {
            ++it;
            continue;
        }
        it->second->orderOut();
        it = m_panels.erase(it);
    }
    for (const auto& [display, g] : next) {
        // Indexing inserts an empty pointer for a new display, which is how a panel still to be
        // built is recognised. It is furnished before it is placed and shown.
        auto& slot = m_panels[display];
        if (!slot) {
            slot = std::make_unique<NotchPanel>(m_screens);
            m_furnish(*slot, display);
        }
        slot->setFrameInScreen(g.panelFrame());
        slot->orderFront();
    }
    // Replaced last, so a furnish callback that asks for geometries during layout still sees the
    // previous ones.
    m_geometries = std::move(next);
}

void NotchDisplays::clear()
{
    // The measured free width stays until measureMenuBar() next runs, which finds no geometry and
    // resets it to none.
    for (auto& [id, p] : m_panels)
        p->orderOut();
    m_panels.clear();
    m_geometries.clear();
}

std::optional<NotchGeometry> NotchDisplays::geometry(std::optional<DisplayID> display) const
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

// Unlike geometry(), this never falls back to another display.
NotchPanel* NotchDisplays::panel(std::optional<DisplayID> display) const
{
    if (!display)
        return nullptr;
    const auto it = m_panels.find(*display);
    return it == m_panels.end() ? nullptr : it->second.get();
}

// The display found need not be a served one, so choose() checks it against the geometries.
std::optional<DisplayID> NotchDisplays::displayAt(QPointF point) const
{
    const auto screen = NotchGeometry::screen(m_screens, point);
    return screen ? screen->number : std::nullopt;
}

std::optional<DisplayID> NotchDisplays::choose(QPointF pointer) const
{
    const auto under = displayAt(pointer);
    const auto preferred = NotchGeometry::preferredScreen(m_screens);
    if (under && m_geometries.count(*under))
        return under;
    if (preferred && preferred->number && m_geometries.count(*preferred->number))
        return preferred->number;
    if (!m_geometries.empty())
        return m_geometries.begin()->first;
    return std::nullopt;
}

bool NotchDisplays::measureMenuBar()
{
    const QList<ScreenInfo> screens = m_screens.screens();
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
            // The tightest display decides for all: 120.4 and 98.6 round to 120 and 99, and 99 is
            // kept. Rounding first keeps shifts within the same whole point from counting as a
            // change.
            smallest = smallest ? qMin(*smallest, rounded) : rounded;
        }
    }
    if (smallest == m_rightFreeSpace)
        return false;
    m_rightFreeSpace = smallest;
    return true;
}

void NotchDisplays::setIgnoresMouseEvents(bool on)
{
    for (auto& [id, p] : m_panels)
        p->setIgnoresMouseEvents(on);
}

QList<QRectF> NotchDisplays::attentionZones() const
{
    // The panel frame holds every zone of its notch.
    QList<QRectF> zones;
    for (const auto& [id, g] : m_geometries)
        zones << g.panelFrame();
    return zones;
}
