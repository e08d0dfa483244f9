#pragma once

#include "sessions/AgentSession.h"

#include <QWidget>

class QPainter;

// The mark of an agent: a rounded square with the agent's symbol (an asterisk
// on orange for Claude Code, a code glyph on a light gradient for Codex).
class ToolBadge : public QWidget
{
    Q_OBJECT
public:
    ToolBadge(AgentSession::Tool tool, double size, QWidget* parent = nullptr);

    AgentSession::Tool tool() const { return m_tool; }
    void setTool(AgentSession::Tool tool);

    QSize sizeHint() const override;

    // Draws the badge of `tool` into the square `rect`.
    static void paint(QPainter& painter, const QRectF& rect, AgentSession::Tool tool);
    static QString helpText(AgentSession::Tool tool);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AgentSession::Tool m_tool;
    double m_size;
};
