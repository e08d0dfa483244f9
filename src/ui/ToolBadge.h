#pragma once

#include "agents/Agents.h"

#include <QWidget>

class QPainter;

// The mark of an agent: a rounded square with the agent's symbol (an asterisk
// on orange for Claude Code, a code glyph on a light gradient for Codex).
class ToolBadge : public QWidget
{
    Q_OBJECT
public:
    ToolBadge(Agents::Tool tool, double size, QWidget* parent = nullptr);

    Agents::Tool tool() const { return m_tool; }
    void setTool(Agents::Tool tool);
    double badgeSize() const { return m_size; }

    QSize sizeHint() const override;

    // Draws the badge of `tool` into the square `rect`.
    static void paint(QPainter& painter, const QRectF& rect, Agents::Tool tool);
    static QString helpText(Agents::Tool tool);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Agents::Tool m_tool;
    double m_size;
};
