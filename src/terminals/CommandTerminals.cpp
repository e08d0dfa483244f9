/*
 * Chooses the terminal in which a command opens. terminalFor() lets sessionTerminals() turn the
 * sessions into candidates and hands them to fixHost(), which settles on one; fallbackTerminal()
 * stands apart and looks at no sessions. Nothing is kept between calls, and some Terminal is
 * returned even when nothing is found.
 */
#include "terminals/CommandTerminals.h"

#include <QFileInfo>

#include <algorithm>

namespace CommandTerminals {

using LaunchHosts::Host;
using LaunchHosts::Terminal;

QList<Terminal> sessionTerminals(
    Workspace& workspace, const ProgramEnvironment& program, const QList<AgentSession>& sessions)
{
    QList<AgentSession> sorted = sessions;
    // The sort is stable, so sessions updated at the same moment keep the caller's order.
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const AgentSession& a, const AgentSession& b) { return a.updated > b.updated; });
    QList<Terminal> out;
    for (const AgentSession& s : sorted) {
        // Without a process id there is no process whose terminal could be traced.
        if (!s.pid)
            continue;
        if (auto terminal = LaunchHosts::terminalOf(workspace, program, *s.pid))
            out.append(*terminal);
    }
    return out;
}

Terminal fallbackTerminal(Workspace& workspace, const ProgramEnvironment& program, const QString& launcherTerminal)
{
    const auto chosen = LaunchHosts::hostFromRaw(launcherTerminal);
    if (chosen && *chosen != Host::orca && LaunchHosts::isInstalled(workspace, program, *chosen))
        return {*chosen, QString()};
    return {Host::terminal, QString()};
}

Terminal fixHost(Workspace& workspace, const ProgramEnvironment& program, const QList<Terminal>& sessionTerminals,
    const QString& launcherTerminal)
{
    for (const Terminal& t : sessionTerminals) {
        // A terminal with a program of its own is judged by that file, which may have been removed
        // since; the others are judged by their host.
        const bool usable = t.host == Host::terminal && !t.program.isEmpty()
            ? QFileInfo(t.program).isExecutable()
            : LaunchHosts::isInstalled(workspace, program, t.host);
        if (usable)
            return t;
    }
    const auto chosen = LaunchHosts::hostFromRaw(launcherTerminal);
    if (chosen && LaunchHosts::isInstalled(workspace, program, *chosen))
        return {*chosen, QString()};
    return {Host::terminal, QString()};
}

Terminal terminalFor(Workspace& workspace, const ProgramEnvironment& program, const QList<AgentSession>& sessions,
    const QString& launcherTerminal)
{
    return fixHost(workspace, program, sessionTerminals(workspace, program, sessions), launcherTerminal);
}

} // namespace CommandTerminals
