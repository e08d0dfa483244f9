#include "app/MenuBarIcon.h"

#include "ui/PaintedIcon.h"

#include <QLineF>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPointF>
#include <QTransform>

#include <cmath>

namespace {

// Appends a line to the first tangent point and an arc of `radius` tangent to
// both the line from the current point to `corner` and the line from `corner`
// to `to`: the rounded corner of two straight edges.
void tangentArc(QPainterPath& path, QPointF corner, QPointF to, double radius)
{
    const QPointF from = path.currentPosition();
    const QLineF in(corner, from);
    const QLineF out(corner, to);
    const double angle = qDegreesToRadians(in.angleTo(out));
    const double half = std::abs(std::remainder(angle, 2 * M_PI)) / 2;
    if (half < 1e-6 || std::abs(half - M_PI / 2) < 1e-6) {
        path.lineTo(corner);
        return;
    }
    const double along = radius / std::tan(half);
    const QPointF u1 = (from - corner) / in.length();
    const QPointF u2 = (to - corner) / out.length();
    const QPointF t1 = corner + u1 * along;
    const QPointF t2 = corner + u2 * along;
    QPointF bisector = u1 + u2;
    bisector /= std::hypot(bisector.x(), bisector.y());
    const QPointF centre = corner + bisector * (radius / std::sin(half));
    // Angles as QPainterPath counts them: degrees, counter-clockwise on screen (y down).
    const auto angleOf
        = [&](QPointF p) { return qRadiansToDegrees(std::atan2(-(p.y() - centre.y()), p.x() - centre.x())); };
    const double start = angleOf(t1);
    double sweep = angleOf(t2) - start;
    while (sweep > 180)
        sweep -= 360;
    while (sweep < -180)
        sweep += 360;
    path.lineTo(t1);
    path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), start, sweep);
}

// The icon in its own square of 64 by 64 units, y downward.
QPainterPath unitPath()
{
    QPainterPath ring;
    ring.setFillRule(Qt::OddEvenFill);
    ring.addRoundedRect(QRectF(0, 0, 64, 64), 15, 15);
    ring.addRoundedRect(QRectF(4, 4, 56, 56), 11, 11);

    QPainterPath tab;
    tab.moveTo(13, 4);
    tab.lineTo(51, 4);
    tangentArc(tab, {47.5, 4}, {47.5, 7.5}, 3.5);
    tab.lineTo(47.5, 15);
    tangentArc(tab, {47.5, 25}, {37.5, 25}, 10);
    tab.lineTo(26.5, 25);
    tangentArc(tab, {16.5, 25}, {16.5, 15}, 10);
    tab.lineTo(16.5, 7.5);
    tangentArc(tab, {16.5, 4}, {13, 4}, 3.5);
    tab.closeSubpath();

    QPainterPath chevron;
    chevron.moveTo(25, 10);
    chevron.lineTo(29.5, 14);
    chevron.lineTo(25, 18);
    QPainterPathStroker stroker;
    stroker.setWidth(4.2);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);

    QPainterPath bar;
    bar.addRoundedRect(QRectF(31.5, 15.6, 8, 4), 1.5, 1.5);

    const QPainterPath cutTab = tab.subtracted(stroker.createStroke(chevron)).subtracted(bar);
    // Simplified first: the union must keep the ring's hole whatever the fill rule.
    return ring.simplified().united(cutTab).simplified();
}

} // namespace

namespace MenuBarIcon {

QPainterPath path(const QRectF& rect)
{
    static const QPainterPath unit = unitPath();
    // Both axes take the width's scale: the icon is square.
    const double scale = rect.width() / 64.0;
    return QTransform::fromTranslate(rect.x(), rect.y()).scale(scale, scale).map(unit);
}

bool draw(QPainter* painter, const QRectF& rect, const QColor& color)
{
    if (!painter || !painter->isActive())
        return false;
    painter->fillPath(path(rect), color);
    return true;
}

QIcon tinted(const QColor& color)
{
    return PaintedIcon::make(
        [color](QPainter& p, const QRectF& rect) { draw(&p, rect, color); }, {QSize(kSize, kSize)});
}

const QIcon& image()
{
    static const QIcon icon = [] {
        QIcon i = tinted(Qt::black);
        i.setIsMask(true);
        return i;
    }();
    return icon;
}

} // namespace MenuBarIcon
