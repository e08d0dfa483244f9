#pragma once

#include "platform/ProgramEnvironment.h"
#include "sessions/AgentSession.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class Workspace;
namespace OrcaTerminal {
class TerminalList;
}

// Whether the user is looking at a session's own terminal pane right now. Only
// reads: never brings anything to the front, never prompts. Synchronous and
// blocking (it runs list commands); call from a background queue.
class PaneFocus final
{
public:
    enum class State { inFront, elsewhere, unknown };

    // The workspace tells the front window's title; the terminals' tools are
    // found along the program's PATH; Orca's panes are looked up in `orcaList`
    // (none: listed each time).
    PaneFocus(Workspace& workspace, ProgramEnvironment program, OrcaTerminal::TerminalList* orcaList)
        : m_workspace(workspace)
        , m_program(std::move(program))
        , m_orcaList(orcaList)
    {
    }

    // `front` is the application id of the frontmost application as the caller
    // read it; `otherTitles` the titles of the user's other sessions.
    State state(const AgentSession& session, const std::optional<QString>& front, const QStringList& otherTitles) const;
    State state(qint32 pid, const std::optional<QString>& front, const std::optional<QString>& title,
        const QStringList& otherTitles) const;

    // Whether a window title shows a session title (both normalised to words).
    static bool titlesMatch(const QString& sessionTitle, const QString& windowTitle);
    // Lower case, cut at every character that is not a letter, mark or digit, joined
    // with single spaces.
    static QString words(const QString& title);

private:
    std::optional<QString> frontWindowTitle() const;

    Workspace& m_workspace;
    const ProgramEnvironment m_program;
    OrcaTerminal::TerminalList* m_orcaList;
};
