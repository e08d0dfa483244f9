#pragma once

#include <QPainterPath>
#include <QRectF>

// The outline of the notch: hangs from the top edge of its rectangle, its top
// corners flaring outward by `topRadius` into the menu bar and its bottom
// corners rounded by `bottomRadius`. Coordinates with y downward.
struct NotchShape
{
    double topRadius = 6;
    double bottomRadius = 10;

    QPainterPath path(const QRectF& r) const;
    // Whether `area` lies wholly inside the outline in `r`, away from its curves.
    bool covers(const QRectF& r, const QRectF& area) const;

    static constexpr double kOpenTopRadius = 14;
    static constexpr double kOpenBottomRadius = 28;
    static constexpr double kClosedTopRadius = 6;
    static constexpr double kClosedBottomRadius = 10;
};
