#pragma once

#include "ui/ToolBadge.h"

class Breathing;

// A tool badge that breathes between full and 0.45 opacity, 0.9 s each way,
// while it is on screen.
class PulsingBadge final : public ToolBadge
{
    Q_OBJECT
public:
    PulsingBadge(AgentSession::Tool tool, double size, QWidget* parent = nullptr);

    double opacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Breathing* m_breathing;
};
