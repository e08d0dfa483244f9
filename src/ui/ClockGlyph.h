#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class Clock;
class QPixmap;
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
    // Without a `clock`, it shows its window's frame clock.
    ClockGlyph(int intervalMs, double side, QWidget* parent, const Clock* clock);

    // For glyphs made of a fixed set of frames: draws frame `frame` into an
    // area of `size` (transparent around the glyph).
    using DrawFrame = void (*)(QPainter& painter, const QSizeF& size, int frame);
    // Makes the glyph one of fixed frames, the one `frameNow` names shown.
    // Each frame is drawn once per size, scale and backdrop and kept for the
    // run, so a repaint is one image copy; over an opaque backdrop a new frame
    // goes straight to the window, with no repaint at all, where the window
    // system allows it.
    void useFrames(DrawFrame draw, std::function<int()> frameNow);
    void paintEvent(QPaintEvent* event) override;

    // Seconds since 2001-01-01 00:00:00 UTC by the glyph's clock (0, the first
    // frame, where it has none).
    double seconds() const;
    void setPaused(bool paused);
    double side() const { return m_side; }

private:
    const QPixmap& frame(int index);
    // The frame of now copied onto the window; false when it must be repainted.
    bool present();

    double m_side;
    DrawFrame m_draw = nullptr;
    std::function<int()> m_frameNow;
    QColor m_backdrop;
    // Its own when given; else its window's frame clock.
    const Clock* m_clock;
    Timeline* m_timeline;
};
