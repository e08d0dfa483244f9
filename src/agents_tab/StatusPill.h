#pragma once

#include "sessions/AgentSession.h"
#include "ui/Fill.h"

#include <QColor>
#include <QString>

#include <optional>

class Breathing;

// A session's state as a tinted capsule: an indicator and a word.
class StatusPill final : public QWidget
{
    Q_OBJECT
public:
    enum class Indicator { spinner, pulsingDot, turnSymbol, stillDot };

    struct Content
    {
        Indicator indicator = Indicator::stillDot;
        QString text;
        QColor tint;
        QColor capsule; // also the dot's colour
        bool operator==(const Content&) const = default;
    };
    static Content content(AgentSession::Status status, std::optional<AgentSession::Tool> tool);

    StatusPill(AgentSession::Status status, std::optional<AgentSession::Tool> tool, QWidget* parent = nullptr);

    const Content& shown() const { return m_content; }
    // The dot's opacity now (1 for pills without a dot).
    double dotOpacity() const;

private:
    Content m_content;
    QWidget* m_dot = nullptr;
    Breathing* m_breathing = nullptr;
};
