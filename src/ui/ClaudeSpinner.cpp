/*
 * Supplies the glyph list, the drawing function and the time-to-frame rule that ClockGlyph needs
 * to animate and cache a text spinner.
 */
#include "ui/ClaudeSpinner.h"

#include "ui/Fonts.h"

#include <QPainter>

#include <cmath>

ClaudeSpinner::ClaudeSpinner(double size, QWidget* parent, const Clock* clock)
    : ClockGlyph(kIntervalMs, size, parent, clock)
{
    // Text is dear to lay out: each of the ten glyphs is drawn once per size.
    useFrames(
        [](QPainter& painter, const QSizeF& area, int frame) {
            // The lambda captures nothing, so it converts to the plain function pointer that
            // DrawFrame requires and the frame cache compares.
            painter.setRenderHint(QPainter::TextAntialiasing);
            painter.setFont(Fonts::system(qMin(area.width(), area.height()), Fonts::Weight::bold));
            painter.setPen(orange());
            painter.drawText(QRectF(QPointF(0, 0), area), Qt::AlignCenter, frames().at(frame));
        },
        [this] { return frameIndex(seconds()); });
}

QColor ClaudeSpinner::orange()
{
    return QColor::fromRgbF(0.85f, 0.47f, 0.34f);
}

const QStringList& ClaudeSpinner::frames()
{
    // The last four entries mirror the second to fifth, so the loop grows and shrinks without a
    // jump.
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
    const auto tick = qint64(std::trunc(seconds / 0.12));
    // The remainder of a negative tick is negative, so ten is added before the second remainder:
    // tick -3 gives -3, then 7, a valid index.
    return int(((tick % 10) + 10) % 10);
}

QString ClaudeSpinner::currentGlyph() const
{
    return frames().at(frameIndex(seconds()));
}
