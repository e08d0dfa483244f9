#include "ui/PipelineSpinner.h"

#include <QPainter>

#include <cmath>

namespace {

// Frames per turn kept as images: 3 degrees apart, finer than a pixel moves
// at these sizes. Antialiased strokes are dear to rasterise, and the spinner
// repaints 20 times a second for as long as a pipeline runs, closed notch
// included: each frame is drawn once and copied from then on.
constexpr int kPipelineSpinnerSteps = 120;

void paintPipelineSpinner(QPainter& painter, const QSizeF& area, double angle)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = qMin(area.width(), area.height());
    const double w = qMax(0.14 * s, 1.5);
    const QRectF square((area.width() - s) / 2, (area.height() - s) / 2, s, s);
    const QRectF ring = square.adjusted(w / 2, w / 2, -w / 2, -w / 2);

    QColor track = PipelineSpinner::amber();
    track.setAlphaF(0.28f);
    painter.setPen(QPen(track, w, Qt::SolidLine, Qt::FlatCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(ring);

    // The arc starts at three o'clock and runs clockwise, turned clockwise by the angle.
    painter.setPen(QPen(PipelineSpinner::amber(), w, Qt::SolidLine, Qt::RoundCap));
    const int start = int(std::lround(-angle * 16));
    const int span = -int(std::lround(0.28 * 360.0 * 16));
    painter.drawArc(ring, start, span);

    painter.setPen(Qt::NoPen);
    painter.setBrush(PipelineSpinner::amber());
    const double dot = 0.26 * s;
    painter.drawEllipse(QRectF(square.center().x() - dot / 2, square.center().y() - dot / 2, dot, dot));
}

} // namespace

PipelineSpinner::PipelineSpinner(double size, QWidget* parent, const Clock* clock)
    : ClockGlyph(kIntervalMs, size, parent, clock)
{
    setAccessibleName(QStringLiteral("Running"));
    useFrames([](QPainter& painter, const QSizeF& area,
                  int k) { paintPipelineSpinner(painter, area, k * 360.0 / kPipelineSpinnerSteps); },
        [this] { return step(angle(seconds())); });
}

QColor PipelineSpinner::amber()
{
    return QColor::fromRgbF(0.86f, 0.63f, 0.10f);
}

double PipelineSpinner::angle(double seconds)
{
    const double phase = std::fmod(seconds, 1.1);
    return (phase < 0 ? phase + 1.1 : phase) / 1.1 * 360.0;
}

int PipelineSpinner::step(double angle)
{
    return int(std::lround(angle / 360.0 * kPipelineSpinnerSteps)) % kPipelineSpinnerSteps;
}
