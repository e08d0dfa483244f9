#pragma once

#include "terminals/LaunchOutcome.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class Workspace;
struct ProgramEnvironment;

// The terminals a new window opens in: the hosts on offer, the terminal that
// hosts a running agent, and opening a window there that runs a command.
// Stateless; opening blocks its caller (Orca answers, processes start), so
// callers use background queues.
namespace LaunchHosts {

using AgentLauncher::LaunchError;
using AgentLauncher::Outcome;

enum class Host { orca, terminal, iterm, ghostty };

QString rawValue(Host host);
std::optional<Host> hostFromRaw(const QString& raw);
QList<Host> allHosts();
QString title(Host host);
QString appID(Host host);
// Whether the workspace finds the host installed (Orca: its tool, found
// through the program's environment). Asks anew at every call.
bool isInstalled(Workspace& workspace, const ProgramEnvironment& program, Host host);
QList<Host> installedHosts(Workspace& workspace, const ProgramEnvironment& program);
// Brings the host's running window to the front; from any thread (the
// workspace acts on the main thread only).
void activate(Workspace& workspace, Host host);

// Text as one single-quoted shell word ('\'' for each single quote inside).
QString shellQuoted(const QString& text);

// A terminal a new window can open in: a host, and for the `terminal` host the
// emulator program to run (empty: the desktop's default terminal).
struct Terminal
{
    Host host = Host::terminal;
    QString program;
    bool operator==(const Terminal&) const = default;
};
// The program, else the host's raw value: for the log.
QString name(const Terminal& terminal);

// Opens a new terminal in the host, in the folder, running the command (an
// interactive shell when empty) inside the user's login shell, as the
// program's environment names it.
Outcome run(Workspace& workspace, const ProgramEnvironment& program, const QString& command, const QString& folder,
    Host host, const QString& title);
Outcome run(Workspace& workspace, const ProgramEnvironment& program, const QString& command, const QString& folder,
    const Terminal& terminal, const QString& title);
// The same in the terminal, then, when that fails, once in the fallback; the
// second failure is the outcome.
Outcome runWithFallback(Workspace& workspace, const ProgramEnvironment& program, const QString& command,
    const QString& folder, const Terminal& terminal, const Terminal& fallback, const QString& title);
// The terminal that hosts a process (an agent), when a new window of it can
// run a command: Orca, Ghostty, or an emulator that terminalArguments() knows,
// found through tmux's client and the process's ancestors. Blocking (reads
// /proc, asks tmux); any thread.
std::optional<Terminal> terminalOf(Workspace& workspace, const ProgramEnvironment& program, qint32 pid);
// The arguments that make a terminal emulator program open a window in the
// folder running `command` (an argument vector), in the form that program takes.
QStringList terminalArguments(const QString& program, const QString& folder, const QStringList& command);

} // namespace LaunchHosts
