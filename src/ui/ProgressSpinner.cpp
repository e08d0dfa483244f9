/*
 * Paints a faint circle and over it a 100-degree arc, placed by the fraction of the clock's
 * current second.
 */
#include "ui/ProgressSpinner.h"

#include "ui/Palette.h"

#include <QPainter>

#include <cmath>

ProgressSpinner::ProgressSpinner(double size, QWidget* parent, const Clock* clock)
    : ClockGlyph(50, size, parent, clock)
{
}

void ProgressSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = qMin(width(), height()) - 2;
    const QRectF r((width() - side) / 2, (height() - side) / 2, side, side);
    const double t = seconds() - std::floor(seconds());
    p.setPen(QPen(SystemColor::white(0.15), 1.5));
    p.drawEllipse(r);
    p.setPen(QPen(SystemColor::secondary(), 1.5, Qt::SolidLine, Qt::RoundCap));
    // Qt's angles are sixteenths of a degree, anticlockwise from three o'clock: t = 0.25 gives -90
    // degrees, six o'clock.
    p.drawArc(r, int(-t * 360 * 16), 100 * 16);
}
