/*
 * Draws four rounded bars whose heights depend on the clock's time and the playing flag alone, so
 * nothing is carried from one frame to the next. The same flag pauses the ticking.
 */
#include "notch/EqualizerBars.h"

#include "ui/Palette.h"

#include <QLinearGradient>
#include <QPainter>

#include <cmath>

EqualizerBars::EqualizerBars(bool isPlaying, QWidget* parent, const Clock* clock)
    : ClockGlyph(kIntervalMs, 0, parent, clock)
    , m_playing(isPlaying)
{
    setPaused(!m_playing);
}

void EqualizerBars::setPlaying(bool playing)
{
    if (playing == m_playing)
        return;
    m_playing = playing;
    setPaused(!playing);
    update();
}

double EqualizerBars::barHeight(int i, double t, bool playing)
{
    if (!playing)
        return 3;
    // The sine runs from -1 to 1, so a moving bar stays between 4 and 14. Bar 0 turns at 5 radians
    // per second and bar 3 at 10.1, so they drift apart.
    return (std::sin(1.3 * i + (1.7 * i + 5) * t) + 1) * 5 + 4;
}

void EqualizerBars::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double t = seconds();
    const double barWidth = qMax(0.0, (width() - 3.0 * kSpacing) / 4.0);
    for (int i = 0; i < 4; ++i) {
        const double h = qMin(double(height()), barHeight(i, t, m_playing));
        const QRectF bar(i * (barWidth + kSpacing), (height() - h) / 2, barWidth, h);
        QLinearGradient g(bar.bottomLeft(), bar.topLeft());
        g.setColorAt(0, SystemColor::mint());
        g.setColorAt(1, SystemColor::cyan());
        painter.setBrush(g);
        const double r = qMin(bar.width(), bar.height()) / 2;
        painter.drawRoundedRect(bar, r, r);
    }
}
