#pragma once

#include "ui/ClockGlyph.h"

#include <QColor>

class Clock;

// The running indicator of a pipeline: an amber arc turning once every 1.1 s
// over a faint track. Its angle comes from the clock, so all spinners turn in
// step; redrawn at most 20 times a second while on screen.
class PipelineSpinner final : public ClockGlyph
{
    Q_OBJECT
public:
    explicit PipelineSpinner(double size, QWidget* parent = nullptr, const Clock* clock = nullptr);

    static QColor amber();
    // The arc's angle in degrees at `seconds` since 2001-01-01 00:00:00 UTC.
    static double angle(double seconds);
    // The drawn frame for an angle: one of the cached turns' steps.
    static int step(double angle);
    static constexpr int kIntervalMs = 50;
};
