/*
 * Finds how much room lies between the position m and the first status item to its right on one
 * screen. Each listed window must pass checks of type, layer and place before it counts. No list
 * means no answer, which is also what onScreenWindows() leads to here.
 */
#include "notch/MenuBarSpace.h"

#include <QVariantMap>

#include <cmath>

namespace MenuBarSpace {

std::optional<double> freeWidthRightOfNotch(const std::optional<QVariantList>& windowList, int statusItemLevel,
    const ScreenInfo& screen, double primaryHeight, double m)
{
    if (!windowList)
        return std::nullopt;
    const QRectF& f = screen.frame;
    // Turns a bottom-up frame into a distance down from the primary screen's top: with a primary
    // height of 1080, a screen at y 1080 and 900 high gives -900.
    const double top = (primaryHeight > 0 ? primaryHeight : f.height()) - (f.y() + f.height());
    const double rightEdge = f.x() + f.width();
    std::optional<double> leftmost;
    for (const QVariant& entry : *windowList) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap window = entry.toMap();
        const QVariant layer = window.value(QStringLiteral("layer"));
        if (layer.typeId() != QMetaType::Int && layer.typeId() != QMetaType::LongLong)
            continue;
        if (layer.toLongLong() != statusItemLevel)
            continue;
        const QVariant boundsValue = window.value(QStringLiteral("bounds"));
        if (boundsValue.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap bounds = boundsValue.toMap();
        bool okX = false, okY = false, okW = false;
        const double x = bounds.value(QStringLiteral("X")).toDouble(&okX);
        const double y = bounds.value(QStringLiteral("Y")).toDouble(&okY);
        const double w = bounds.value(QStringLiteral("Width")).toDouble(&okW);
        if (!okX || !okY || !okW || w <= 0)
            continue;
        if (std::abs(y - top) >= 2 || x < m - 1 || x >= rightEdge)
            continue;
        leftmost = leftmost ? qMin(*leftmost, x) : x;
    }
    // No status item found leaves everything up to the screen's right edge.
    if (!leftmost)
        return rightEdge - m;
    // An item may start up to 1 left of m, which would give a negative width.
    return qMax(0.0, *leftmost - m);
}

std::optional<QVariantList> onScreenWindows()
{
    // No window system here lists other applications' status items.
    return std::nullopt;
}

} // namespace MenuBarSpace
