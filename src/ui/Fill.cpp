/*
 * Paints one antialiased shape in a single colour, without a border, over the widget's whole
 * rectangle. The setters store a value and ask for a repaint; paintEvent() then builds the path
 * anew through outline().
 */
#include "ui/Fill.h"

#include <QPainter>
#include <QPainterPath>

Fill::Fill(Shape shape, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_shape(shape)
    , m_color(color)
{
}

void Fill::setShape(Shape shape)
{
    m_shape = shape;
    update();
}

void Fill::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void Fill::setCornerRadius(double radius)
{
    m_radius = radius;
    update();
}

QPainterPath Fill::outline(const QRectF& r) const
{
    QPainterPath path;
    switch (m_shape) {
    case Shape::rectangle:
        path.addRect(r);
        break;
    case Shape::rounded:
        path.addRoundedRect(r, m_radius, m_radius);
        break;
    case Shape::capsule: {
        // Half the shorter side turns the short ends into half circles: 40 by 16 gives a radius of
        // 8.
        const double radius = qMin(r.width(), r.height()) / 2;
        path.addRoundedRect(r, radius, radius);
        break;
    }
    case Shape::circle:
        path.addEllipse(r);
        break;
    }
    return path;
}

void Fill::paintEvent(QPaintEvent*)
{
    if (m_color.alpha() == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawPath(outline(rect()));
}
