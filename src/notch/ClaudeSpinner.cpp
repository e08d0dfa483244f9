/*
 * Paints one glyph from a ten-step cycle, picked by the clock at the moment of painting. No step
 * counter is kept, so a late repaint skips steps instead of slowing the cycle.
 */
#include "notch/ClaudeSpinner.h"

#include "platform/Clock.h"
#include "ui/Animations.h"
#include "ui/Fonts.h"

#include <QPainter>

#include <cmath>

ClaudeSpinner::ClaudeSpinner(double size, QWidget* parent, const Clock* clock)
    : QWidget(parent)
    , m_size(size)
    , m_clock(clock ? *clock : Clock::system())
    , m_timeline(new Timeline(this, kIntervalMs))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor ClaudeSpinner::orange()
{
    return QColor::fromRgbF(0.85f, 0.47f, 0.34f);
}

const QStringList& ClaudeSpinner::frames()
{
    // Climbs to the sixth glyph and back without repeating either end, so the wrap from the last
    // entry to the first is a step like the others.
    static const QStringList list = {
        QStringLiteral("\u00B7"),
        QStringLiteral("\u2722"),
        QStringLiteral("\u2733"),
        QStringLiteral("\u2736"),
        QStringLiteral("\u273B"),
        QStringLiteral("\u273D"),
        QStringLiteral("\u273B"),
        QStringLiteral("\u2736"),
        QStringLiteral("\u2733"),
        QStringLiteral("\u2722"),
    };
    return list;
}

int ClaudeSpinner::frameIndex(double seconds)
{
    // One step lasts 0.12 s: 1.5 s gives tick 12 and index 2.
    const auto tick = qint64(std::trunc(seconds / 0.12));
    // Adding 10 keeps times before zero in range: tick -2 gives 8. The 10 must match the length of
    // frames().
    return int(((tick % 10) + 10) % 10);
}

QString ClaudeSpinner::currentGlyph() const
{
    return frames().at(frameIndex(referenceSeconds(m_clock)));
}

QSize ClaudeSpinner::sizeHint() const
{
    const int side = qRound(m_size);
    return QSize(side, side);
}

void ClaudeSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(Fonts::system(m_size, Fonts::Weight::bold));
    painter.setPen(orange());
    painter.drawText(rect(), Qt::AlignCenter, currentGlyph());
}
