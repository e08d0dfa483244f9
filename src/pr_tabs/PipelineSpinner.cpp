/*
 * Paints a running indicator: a faint full ring, a brighter arc turning on it and a dot in the
 * centre. The arc's position is derived from seconds() at each paint, so no rotation state is kept
 * here.
 */
#include "pr_tabs/PipelineSpinner.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

PipelineSpinner::PipelineSpinner(double size, QWidget* parent, const Clock* clock)
    : ClockGlyph(kIntervalMs, size, parent, clock)
{
    setAccessibleName(QStringLiteral("Running"));
}

QColor PipelineSpinner::amber()
{
    return QColor::fromRgbF(0.86f, 0.63f, 0.10f);
}

double PipelineSpinner::angle(double seconds)
{
    // One turn takes 1.1 s: 1.375 s leaves 0.275 and gives 90 degrees. fmod keeps the sign of its
    // input, so -0.275 is first moved up to 0.825, which gives 270.
    const double phase = std::fmod(seconds, 1.1);
    return (phase < 0 ? phase + 1.1 : phase) / 1.1 * 360.0;
}

void PipelineSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = qMin(width(), height());
    // Small sizes keep a visible stroke: at 9 the share would be 1.26, so 1.5 is used.
    const double w = qMax(0.14 * s, 1.5);
    const QRectF square((width() - s) / 2, (height() - s) / 2, s, s);
    // A pen straddles its path, so the ring is inset by half the stroke to stay inside the square.
    const QRectF ring = square.adjusted(w / 2, w / 2, -w / 2, -w / 2);

    QColor track = amber();
    track.setAlphaF(0.28f);
    painter.setPen(QPen(track, w, Qt::SolidLine, Qt::FlatCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(ring);

    // The arc starts at three o'clock and runs clockwise, turned clockwise by the clock's angle.
    const double a = angle(seconds());
    painter.setPen(QPen(amber(), w, Qt::SolidLine, Qt::RoundCap));
    // drawArc() counts in sixteenths of a degree, counterclockwise when positive, hence the minus
    // signs: 90 degrees become -1440, and the arc of 100.8 degrees becomes -1613.
    const int start = int(std::lround(-a * 16));
    const int span = -int(std::lround(0.28 * 360.0 * 16));
    painter.drawArc(ring, start, span);

    painter.setPen(Qt::NoPen);
    painter.setBrush(amber());
    const double dot = 0.26 * s;
    painter.drawEllipse(QRectF(square.center().x() - dot / 2, square.center().y() - dot / 2, dot, dot));
}
