#pragma once

#include "ui/ClockGlyph.h"

class Clock;

// Four music bars that move while something plays (redrawn at most every
// 1/12 s) and lie flat at 3 pt while paused.
class EqualizerBars final : public ClockGlyph
{
    Q_OBJECT
public:
    explicit EqualizerBars(bool isPlaying, QWidget* parent = nullptr, const Clock* clock = nullptr);

    void setPlaying(bool playing);
    bool isPlaying() const { return m_playing; }

    // Bar i's height at `seconds` since 2001-01-01 00:00:00 UTC.
    static double barHeight(int i, double seconds, bool playing);
    static constexpr int kIntervalMs = 83;
    static constexpr int kSpacing = 2;

    bool isAnimating() const { return isTicking(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_playing;
};
