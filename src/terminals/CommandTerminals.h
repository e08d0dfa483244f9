#pragma once

#include "sessions/AgentSession.h"
#include "terminals/LaunchHosts.h"

#include <QList>
#include <QString>

class Workspace;

// Where a command opens for the user (a fix, a resumed review, a checkout):
// the terminal of the most recently active session that can run one, else the
// host stored under "launcher.terminal" when installed, else the desktop's
// default terminal. Blocking (reads /proc, asks tmux): off the main thread.
namespace CommandTerminals {

// `launcherTerminal` is the stored "launcher.terminal"; the program's
// environment tells whether Orca's tool is there.
LaunchHosts::Terminal terminalFor(Workspace& workspace, const ProgramEnvironment& program,
    const QList<AgentSession>& sessions, const QString& launcherTerminal);
// The pieces of that rule.
// The terminals hosting the sessions that can open a window running a
// command, most recently active first.
QList<LaunchHosts::Terminal> sessionTerminals(
    Workspace& workspace, const ProgramEnvironment& program, const QList<AgentSession>& sessions);
// "launcher.terminal" when it names an installed host other than Orca, else
// the desktop's default terminal.
LaunchHosts::Terminal fallbackTerminal(
    Workspace& workspace, const ProgramEnvironment& program, const QString& launcherTerminal);
// The first usable session terminal, else "launcher.terminal" when installed
// (Orca included), else the desktop's default terminal.
LaunchHosts::Terminal fixHost(Workspace& workspace, const ProgramEnvironment& program,
    const QList<LaunchHosts::Terminal>& sessionTerminals, const QString& launcherTerminal);

} // namespace CommandTerminals
