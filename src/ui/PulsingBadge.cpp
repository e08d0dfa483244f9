/*
 * Draws the tool badge at the opacity its Breathing object holds at the moment of painting;
 * opacity() reports that same value.
 */
#include "ui/PulsingBadge.h"

#include "ui/Animations.h"

#include <QPainter>

PulsingBadge::PulsingBadge(AgentSession::Tool tool, double size, QWidget* parent)
    : ToolBadge(tool, size, parent)
    , m_breathing(new Breathing(this, 0.45, 900))
{
}

double PulsingBadge::opacity() const
{
    return m_breathing->value();
}

void PulsingBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(m_breathing->value());
    paint(painter, QRectF(rect()), tool());
}
