#include "ui/ClockGlyph.h"

#include "platform/Clock.h"
#include "ui/Animations.h"

ClockGlyph::ClockGlyph(int intervalMs, double side, QWidget* parent, const Clock* clock)
    : QWidget(parent)
    , m_side(side)
    , m_clock(clock ? *clock : Clock::system())
    , m_timeline(new Timeline(this, intervalMs))
{
    if (m_side > 0)
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize ClockGlyph::sizeHint() const
{
    if (m_side <= 0)
        return QWidget::sizeHint();
    const int s = qRound(m_side);
    return QSize(s, s);
}

bool ClockGlyph::isTicking() const
{
    return m_timeline->isTicking();
}

double ClockGlyph::seconds() const
{
    return referenceSeconds(m_clock);
}

void ClockGlyph::setPaused(bool paused)
{
    m_timeline->setPaused(paused);
}
