/*
 * Computes where the notch, its panel and its shapes lie on a display. of() derives the notch from
 * the screen's measures, and the other rectangles hang from the display's top edge around the
 * notch's centre. Because y grows upward, the top edge is y + height throughout, and QRectF::top()
 * would give the lower one.
 */
#include "notch/NotchGeometry.h"

#include <cmath>

std::optional<NotchGeometry> NotchGeometry::of(const ScreenInfo& screen, double statusBarThickness)
{
    NotchGeometry g;
    g.screenFrame = screen.frame;
    const QRectF& f = screen.frame;
    const double top = f.y() + f.height();
    if (screen.auxiliaryTopLeftArea && screen.auxiliaryTopRightArea) {
        const double leftEnd = screen.auxiliaryTopLeftArea->x() + screen.auxiliaryTopLeftArea->width();
        const double rightStart = screen.auxiliaryTopRightArea->x();
        // The housing is the gap between the two areas; without a real gap the virtual notch below
        // is used.
        if (rightStart > leftEnd) {
            const double inset = screen.safeAreaTopInset;
            g.notch = QRectF(leftEnd, top - inset, rightStart - leftEnd, inset);
            g.hasHardwareNotch = true;
            return g;
        }
    }
    const double visibleTop = screen.visibleFrame.y() + screen.visibleFrame.height();
    // With the display's top at 1080, a visible top of 1055 and a bar of 24, the notch is 25 high.
    const double height = qMax(top - visibleTop, statusBarThickness);
    g.notch = QRectF(f.x() + f.width() / 2 - kVirtualNotchWidth / 2, top - height, kVirtualNotchWidth, height);
    g.hasHardwareNotch = false;
    return g;
}

std::optional<ScreenInfo> NotchGeometry::preferredScreen(const Screens& screens)
{
    for (const ScreenInfo& s : screens.screens()) {
        if (s.safeAreaTopInset > 0)
            return s;
    }
    return screens.mainScreen();
}

bool NotchGeometry::mouseInRect(const QPointF& p, const QRectF& r)
{
    // The top edge counts and the bottom edge does not, so an edge shared by two stacked displays
    // belongs to the lower one.
    return p.x() >= r.x() && p.x() < r.x() + r.width() && p.y() > r.y() && p.y() <= r.y() + r.height();
}

bool NotchGeometry::contains(const QRectF& r, const QPointF& p)
{
    return p.x() >= r.x() && p.y() >= r.y() && p.x() < r.x() + r.width() && p.y() < r.y() + r.height();
}

std::optional<ScreenInfo> NotchGeometry::screen(const Screens& screens, const QPointF& point)
{
    for (const ScreenInfo& s : screens.screens()) {
        if (mouseInRect(point, s.frame))
            return s;
    }
    return std::nullopt;
}

QRectF NotchGeometry::panelFrame() const
{
    const double x = std::round(notch.center().x() - kPanelWidth / 2);
    const double top = screenFrame.y() + screenFrame.height();
    return QRectF(x, top - kPanelHeight, kPanelWidth, kPanelHeight);
}

QSizeF NotchGeometry::collapsedSize(const std::optional<NotchGeometry>& g, std::pair<double, double> wings)
{
    if (!g)
        return QSizeF(0, 0);
    return QSizeF(g->notch.width() + wings.first + wings.second + 12, g->notch.height());
}

QRectF NotchGeometry::shapeRect(const std::optional<NotchGeometry>& g, const QSizeF& size, double offset)
{
    if (!g)
        return QRectF();
    const double top = g->screenFrame.y() + g->screenFrame.height();
    // Wings of 54 and 150 on a 185 notch give a width of 401 and an offset of 48, leaving 60 and
    // 156 beside the notch: each wing plus its 6.
    return QRectF(g->notch.center().x() - size.width() / 2 + offset, top - size.height(), size.width(), size.height());
}
