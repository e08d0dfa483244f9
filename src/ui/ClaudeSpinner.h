#pragma once

#include "ui/ClockGlyph.h"

#include <QColor>
#include <QStringList>

class Clock;

// The working glyph of Claude Code: a star that cycles through ten frames,
// one every 0.12 s. The frame comes from the clock, so every spinner on screen
// shows the same glyph at the same time.
class ClaudeSpinner final : public ClockGlyph
{
    Q_OBJECT
public:
    explicit ClaudeSpinner(double size, QWidget* parent = nullptr, const Clock* clock = nullptr);

    static QColor orange();
    static const QStringList& frames();
    // The frame shown at `seconds` since 2001-01-01 00:00:00 UTC.
    static int frameIndex(double seconds);

    static constexpr int kIntervalMs = 120;

    QString currentGlyph() const;
};
