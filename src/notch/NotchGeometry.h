#pragma once

#include "platform/Screens.h"

#include <QRectF>
#include <QSizeF>

#include <optional>
#include <utility>

// Where the notch sits on one display, in screen coordinates (origin at the
// bottom left of the primary display, y upward): the display's frame and the
// camera housing, or on a display without one a virtual notch as tall as the
// reserved top area (at least the system bar) and 185 wide, centred at the top.
struct NotchGeometry
{
    QRectF screenFrame;
    QRectF notch;
    bool hasHardwareNotch = false;

    bool operator==(const NotchGeometry&) const = default;

    static constexpr double kVirtualNotchWidth = 185;
    static constexpr double kPanelWidth = 688;
    static constexpr double kPanelHeight = 304;
    static constexpr double kExpandedWidth = 640;
    static constexpr double kExpandedTallHeight = 280;
    static constexpr double kExpandedShortHeight = 196;
    static constexpr double kAssumedNotchHeight = 32;
    static constexpr double kAssumedNotchWidth = 185;

    // The geometry of a display; every display yields one.
    static std::optional<NotchGeometry> of(const ScreenInfo& screen, double statusBarThickness);

    // The first display with a camera housing, else the main display.
    static std::optional<ScreenInfo> preferredScreen(const Screens& screens);
    // The first display whose frame holds the point (left and top edges in,
    // right and bottom edges out); none when no frame does.
    static std::optional<ScreenInfo> screen(const Screens& screens, const QPointF& point);
    static std::optional<quint32> id(const ScreenInfo& screen) { return screen.number; }
    // The pointer-in-rectangle test of unflipped screen coordinates.
    static bool mouseInRect(const QPointF& point, const QRectF& rect);
    // The hover zones' test: on or right of the left edge, on or above the
    // bottom edge, left of the right edge and below the top edge.
    static bool contains(const QRectF& rect, const QPointF& point);

    // The panel of this display: 688 × 304, top edge at the display's top,
    // centred on the notch (x rounded to whole points, halves away from zero).
    QRectF panelFrame() const;

    // The closed shape: notch width + both wings + 12 (the two 6-pt flares)
    // wide and as high as the notch; zero without a geometry.
    static QSizeF collapsedSize(const std::optional<NotchGeometry>& g, std::pair<double, double> wings);
    // How far right of the notch's centre the closed shape's centre lies.
    static double collapsedOffset(std::pair<double, double> wings) { return (wings.second - wings.first) / 2; }
    // A shape of `size` hung from the display's top edge, centred on the notch
    // and moved right by `offset`; the zero rectangle without a geometry.
    static QRectF shapeRect(const std::optional<NotchGeometry>& g, const QSizeF& size, double offset);
};
