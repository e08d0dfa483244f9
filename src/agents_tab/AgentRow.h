#pragma once

#include "sessions/AgentSession.h"
#include "ui/PlainButton.h"

#include <QString>

#include <functional>
#include <optional>

class Clock;

// One line of the session list: badge, headline, activity, status and age.
// The whole row is one button.
class AgentRow final : public PlainButton
{
    Q_OBJECT
public:
    // What the row shows, from the session alone.
    struct Content
    {
        enum class Headline { brief, briefing, plain };
        Headline headline = Headline::plain;
        QString headlineText; // the brief, "Briefing…", or the title or name
        QString place; // plain: folder, then " · " profile
        std::optional<QString> identity; // brief and briefing: title or name · folder · profile
        std::optional<QString> activity; // cleaned
        bool activityIsWarning = false; // orange while waiting
        QString tooltip;
        bool operator==(const Content&) const = default;
    };
    static Content content(const AgentSession& session);
    // One line: newlines to spaces, no "**" or backticks, double spaces halved, ends trimmed.
    static QString cleanActivity(const QString& text);

    AgentRow(const AgentSession& session, std::function<void()> action, QWidget* parent = nullptr,
        const Clock* clock = nullptr);

    const AgentSession& session() const { return m_session; }
    const Content& shown() const { return m_content; }
    // Shows a newer state of the session in place.
    void setSession(const AgentSession& session);

private:
    void build();

    AgentSession m_session;
    Content m_content;
    const Clock* m_clock;
    QWidget* m_body = nullptr;
};
