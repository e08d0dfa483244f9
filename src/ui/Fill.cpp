#include "ui/Fill.h"

#include <QLinearGradient>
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
    if (color == m_color && !m_gradient)
        return;
    m_color = color;
    m_gradient.reset();
    update();
}

void Fill::setCornerRadius(double radius)
{
    m_radius = radius;
    update();
}

void Fill::setVerticalGradient(const QColor& top, const QColor& bottom)
{
    m_gradient = std::make_pair(top, bottom);
    update();
}

void Fill::paintEvent(QPaintEvent*)
{
    if (!m_gradient && m_color.alpha() == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (m_gradient) {
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, m_gradient->first);
        g.setColorAt(1, m_gradient->second);
        painter.setBrush(g);
    } else {
        painter.setBrush(m_color);
    }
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
