/*
 * Paints a rounded frame over an optional fill; a fully transparent colour leaves that part
 * undrawn.
 */
#include "agents_tab/Outline.h"

#include <QPainter>

Outline::Outline(double radius, QColor stroke, QColor fill, QWidget* parent)
    : QWidget(parent)
    , m_radius(radius)
    , m_stroke(stroke)
    , m_fill(fill)
{
}

void Outline::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a unit of inset keeps the 1-wide line inside the bounds; a 100 by 30 capsule then gets
    // radius 29 / 2 = 14.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = m_radius < 0 ? qMin(r.width(), r.height()) / 2 : m_radius;
    p.setBrush(m_fill.alpha() ? QBrush(m_fill) : Qt::NoBrush);
    p.setPen(m_stroke.alpha() ? QPen(m_stroke, 1) : Qt::NoPen);
    p.drawRoundedRect(r, radius, radius);
}
