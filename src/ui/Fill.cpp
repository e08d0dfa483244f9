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

void Fill::paintEvent(QPaintEvent*)
{
    if (m_color.alpha() == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    const QRectF r = rect();
    switch (m_shape) {
    case Shape::rectangle:
        painter.drawRect(r);
        break;
    case Shape::rounded:
        painter.drawRoundedRect(r, m_radius, m_radius);
        break;
    case Shape::capsule: {
        const double radius = qMin(r.width(), r.height()) / 2;
        painter.drawRoundedRect(r, radius, radius);
        break;
    }
    case Shape::circle:
        painter.drawEllipse(r);
        break;
    }
}
