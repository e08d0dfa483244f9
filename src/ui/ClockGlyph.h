#pragma once

#include <QColor>
#include <QWidget>

class Clock;
class Timeline;

// A small view whose frame is a function of the clock (spinners, bars): every
// instance on screen shows the same phase, and it repaints every `intervalMs`
// while shown and not paused. With a `side`, it asks for a square of that side.
class ClockGlyph : public QWidget
{
    Q_OBJECT
public:
    QSize sizeHint() const override;

    // Whether it repaints on its interval now (shown and not paused).
    bool isTicking() const;

    // The colour always behind the glyph, where there is one (the closed
    // notch's black): frames are then drawn over it, and a repaint paints the
    // glyph's square alone, none of the views beneath it.
    void setBackdrop(const QColor& colour);
    const QColor& backdrop() const { return m_backdrop; }

    // How many frames were drawn (not merely shown) since the start, all glyphs together.
    static int framesDrawn();

protected:
    ClockGlyph(int intervalMs, double side, QWidget* parent, const Clock* clock);

    // For glyphs made of a fixed set of frames: draws frame `frame` into an
    // area of `size` (transparent around the glyph).
    using DrawFrame = void (*)(QPainter& painter, const QSizeF& size, int frame);
    // Paints frame `frame`: each frame is drawn once per size, scale and
    // backdrop and kept for the run, so a repaint is one image copy.
    void paintFrame(DrawFrame draw, int frame);

    // Seconds since 2001-01-01 00:00:00 UTC by the glyph's clock.
    double seconds() const;
    void setPaused(bool paused);
    double side() const { return m_side; }

private:
    double m_side;
    QColor m_backdrop;
    const Clock& m_clock;
    Timeline* m_timeline;
};
