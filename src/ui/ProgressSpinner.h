#pragma once

#include "ui/ClockGlyph.h"

class Clock;

// The small indeterminate spinner: a grey arc turning once a second, redrawn
// only while it is on screen.
class ProgressSpinner final : public ClockGlyph
{
    Q_OBJECT
public:
    explicit ProgressSpinner(double size, QWidget* parent = nullptr, const Clock* clock = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
