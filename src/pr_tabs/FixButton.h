#pragma once

#include "github/GitHubRun.h"
#include "sessions/AgentSession.h"
#include "ui/PlainButton.h"
#include "ui/RightClickMenu.h"

#include <QColor>
#include <QString>

#include <optional>

class CIFixer;
class Clock;

// The fix control of a failed push: starts the fix, or goes to the agent already
// fixing it, and tells how that fix stands. A right click chooses the agent.
class FixButton final : public PlainButton
{
    Q_OBJECT
public:
    // What the label shows.
    enum class State { starting, investigating, needsYou, yourTurn, openFix, retry, fix, promptCopied };
    static State state(const CIFixer& fixer, const GitHubPush& push);
    static QString title(State state);
    // The symbol before the title; none for the spinners and "✋ Needs you".
    static std::optional<QString> symbol(State state);
    static QString tooltip(const CIFixer& fixer, const GitHubPush& push);

    FixButton(CIFixer& fixer, const GitHubPush& push, QWidget* parent = nullptr, const Clock* clock = nullptr);

    const GitHubPush& push() const { return m_push; }
    State shown() const { return m_state; }
    void setPush(const GitHubPush& push);
    // Re-reads the fixer and the push's session.
    void refresh();

private:
    void build();

    CIFixer& m_fixer;
    GitHubPush m_push;
    const Clock* m_clock;
    State m_state = State::fix;
    QWidget* m_body = nullptr;
};

// "Fix with": the agent a fix starts, one toggle per startable agent, shown only
// when there is a choice.
namespace FixAgentMenu {

QList<MenuItem> items(CIFixer& fixer);

} // namespace FixAgentMenu
