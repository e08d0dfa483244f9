#pragma once

#include "notch/NotchGeometry.h"
#include "notch/NotchPanel.h"

#include <QList>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class Screens;

// A display's number, the key of everything per display.
using DisplayID = quint32;

// The displays the notch serves: one geometry and one panel per display, the
// live display among them, and the free menu-bar width right of the notches.
// Main thread.
class NotchDisplays
{
public:
    // Puts a new panel's content in place.
    using Furnish = std::function<void(NotchPanel& panel, DisplayID display)>;

    NotchDisplays(Screens& screens, Furnish furnish);

    // One panel per served display (every display, or only the preferred one),
    // each new one furnished; panels of displays no longer served go.
    void layout(bool onEveryDisplay);
    // Every panel ordered out and dropped; no geometry left.
    void clear();

    const std::map<DisplayID, NotchGeometry>& geometries() const { return m_geometries; }
    const std::map<DisplayID, std::unique_ptr<NotchPanel>>& panels() const { return m_panels; }
    // The display of the given number, else the first one; none without displays.
    std::optional<NotchGeometry> geometry(std::optional<DisplayID> display) const;
    // The panel of the given display, when both exist.
    NotchPanel* panel(std::optional<DisplayID> display) const;
    std::optional<DisplayID> displayAt(QPointF point) const;
    // Where the live display goes when the current one is not served: the
    // display under the pointer, the preferred one, or the first.
    std::optional<DisplayID> choose(QPointF pointer) const;

    // Measures the free width; true when it changed.
    bool measureMenuBar();
    std::optional<double> rightFreeSpace() const { return m_rightFreeSpace; }

    void setIgnoresMouseEvents(bool on);
    // Near these the pointer is watched closely.
    QList<QRectF> attentionZones() const;

private:
    Screens& m_screens;
    Furnish m_furnish;
    std::map<DisplayID, NotchGeometry> m_geometries;
    std::map<DisplayID, std::unique_ptr<NotchPanel>> m_panels;
    std::optional<double> m_rightFreeSpace;
};
