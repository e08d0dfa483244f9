#include "notch/NotchShape.h"

#include <QtMath>

QPainterPath NotchShape::path(const QRectF& r) const
{
    const double t = topRadius;
    const double b = qMin(bottomRadius, r.height() - t);
    const double minX = r.left(), maxX = r.right(), minY = r.top(), maxY = r.bottom();
    QPainterPath p;
    p.moveTo(minX, minY);
    p.quadTo(minX + t, minY, minX + t, minY + t);
    p.lineTo(minX + t, maxY - b);
    p.quadTo(minX + t, maxY, minX + t + b, maxY);
    p.lineTo(maxX - t - b, maxY);
    p.quadTo(maxX - t, maxY, maxX - t, maxY - b);
    p.lineTo(maxX - t, minY + t);
    p.quadTo(maxX - t, minY, maxX, minY);
    p.closeSubpath();
    return p;
}

bool NotchShape::covers(const QRectF& r, const QRectF& area) const
{
    const double t = topRadius;
    const double b = qMin(bottomRadius, r.height() - t);
    // Two bands hold no curve: the body below the top edge, above the bottom
    // corners; and the middle between the bottom corners, down to the bottom.
    const QRectF body(r.left() + t, r.top(), r.width() - 2 * t, r.height() - b);
    const QRectF middle(r.left() + t + b, r.top(), r.width() - 2 * (t + b), r.height());
    return (body.isValid() && body.contains(area)) || (middle.isValid() && middle.contains(area));
}
