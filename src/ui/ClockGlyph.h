#pragma once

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

protected:
    ClockGlyph(int intervalMs, double side, QWidget* parent, const Clock* clock);

    // Seconds since 2001-01-01 00:00:00 UTC by the glyph's clock.
    double seconds() const;
    void setPaused(bool paused);
    double side() const { return m_side; }

private:
    double m_side;
    const Clock& m_clock;
    Timeline* m_timeline;
};
