#pragma once

#include "platform/ProgramEnvironment.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Types screenshot paths and a prompt into the terminal that hosts an agent
// process, with a typist chosen from the process's environment. Blocking:
// background queues only.
namespace OrcaTerminal {
class TerminalList;
}

namespace PaneTyping {

using Environment = QMap<QString, QString>;

struct Typist
{
    QString host; // "tmux", "orca", "wezterm", "kitty", "iterm"
    // Hands the text over as one bracketed paste.
    std::function<bool(const QString&)> paste;
    // Sends the text as literal keys (the spaces and the final Return).
    std::function<bool(const QString&)> type;
};

// The first host of the table that the environment names; none for others.
// The terminals' tools are found along the program's PATH; Orca's panes are
// looked up in `orcaList` (none: listed each time).
std::optional<Typist> typist(const ProgramEnvironment& program, qint32 pid, const Environment& environment,
    OrcaTerminal::TerminalList* orcaList);
std::optional<Typist> typist(const ProgramEnvironment& program, qint32 pid, OrcaTerminal::TerminalList* orcaList);

// Paths separated by spaces, then a space and the prompt, and half a second
// later Return; with an empty prompt no Return. True when everything arrived.
bool deliver(const ProgramEnvironment& program, const QStringList& paths, const QString& prompt, qint32 pid,
    OrcaTerminal::TerminalList* orcaList);
bool deliver(const QStringList& paths, const QString& prompt, const Typist& typist);

// The bracketed-paste markers around a text.
QString bracketed(const QString& text);

} // namespace PaneTyping
