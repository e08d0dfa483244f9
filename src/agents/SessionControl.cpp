/*
 * Decides whether a process is a Claude Code agent and ends its session, by closing its Orca pane
 * or else by signalling the process. `end` leads the work: it notes the process's start, checks
 * its identity, tries the pane, and falls back to a signal. The checks reach the system through
 * the `Services` passed in, but the start time and the signal go straight to `ProcessTable`, so
 * replacing the services does not replace those two.
 */
#include "agents/SessionControl.h"

#include "agents/Agents.h"
#include "terminals/OrcaTerminal.h"
#include "terminals/SessionFocus.h"

#include <QFileInfo>

namespace SessionControl {
namespace {

constexpr int kMaxAncestors = 12;

} // namespace

Services realServices(std::shared_ptr<OrcaTerminal::TerminalList> orcaList)
{
    Services s;
    s.processArgs = [](qint32 pid) { return SessionFocus::processArgs(pid); };
    s.parentPID = [](qint32 pid) { return SessionFocus::parentPID(pid); };
    // The lambdas hold the shared pointer by value, so the list lives as long as any copy of these
    // services.
    s.hasOrcaHandle = [orcaList](qint32 pid) { return OrcaTerminal::handle(pid, orcaList.get()).has_value(); };
    s.closeOrcaPane = [orcaList](qint32 pid) { return OrcaTerminal::close(pid, orcaList.get()); };
    return s;
}

EndError EndError::failed(const QString& reason)
{
    return {Kind::failed, QStringLiteral("Couldn't stop the session (") + reason + QStringLiteral(").")};
}

EndError EndError::notRunning()
{
    return {Kind::notRunning, QStringLiteral("The session has already ended.")};
}

QString EndError::description() const
{
    return text;
}

// Tests the path first, because a program under a versions folder may have any file name. A script
// run by node is told by the argument after the program: `node /usr/local/bin/claude` passes, a
// bare `claude` there does not.
bool isClaudeProcess(const ProcessTable::Args& args)
{
    if (args.executable.contains(QLatin1String("/claude/versions/")))
        return true;
    const QString name = QFileInfo(args.executable).fileName();
    // npm's package runs the native program as .../bin/claude.exe, a hard link.
    if (name == QLatin1String("claude") || name == QLatin1String("claude.exe"))
        return true;
    if (name == QLatin1String("node"))
        return args.arguments.size() >= 2 && args.arguments[1].endsWith(QLatin1String("/claude"));
    return false;
}

bool isClaude(qint32 pid, const Services& services)
{
    const auto args = services.processArgs(pid);
    return args && isClaudeProcess(*args);
}

// Climbs from the parent, not from the process itself. With parents zsh, then orca-terminal-host,
// the answer is true; with zsh, then claude, it is false before the host is reached. An ancestor
// whose arguments can't be read is passed over.
bool ownsOrcaPane(qint32 pid, const Services& s)
{
    std::optional<qint32> ancestor = s.parentPID(pid);
    for (int examined = 0; examined < kMaxAncestors; ++examined) {
        // Process 1 is the root of the tree and 0 is no ordinary process, so the climb ends there.
        if (!ancestor || *ancestor < 2)
            return false;
        const auto args = s.processArgs(*ancestor);
        const QString path = args ? args->executable : QString();
        if (path.contains(QLatin1String("orca-terminal-host")) || path.contains(QLatin1String("/Orca.app/")))
            return true;
        // An agent running inside another agent's terminal does not own that pane.
        if (args && isClaudeProcess(*args))
            return false;
        ancestor = s.parentPID(*ancestor);
    }
    return false;
}

std::optional<EndError> end(const Agents::Session& session, const Services& s)
{
    if (session.tool != Agents::Tool::claude || !session.pid)
        return std::nullopt;
    const qint32 pid = *session.pid;
    // Read before the identity check, so the signal below goes to this process only.
    const auto started = ProcessTable::startTicks(pid);
    if (!started || !isClaude(pid, s))
        return EndError::notRunning();
    // The order matters: the pane is closed only for a session that owns it and has a handle. If
    // any of the three is false, the signal is tried instead.
    if (ownsOrcaPane(pid, s) && s.hasOrcaHandle(pid) && s.closeOrcaPane(pid))
        return std::nullopt;
    const ProcessTable::Termination termination = ProcessTable::terminateIfSame(pid, *started);
    switch (termination.result) {
    case ProcessTable::Termination::Result::sent:
        return std::nullopt;
    case ProcessTable::Termination::Result::gone:
        return EndError::notRunning();
    case ProcessTable::Termination::Result::failed:
        break;
    }
    return EndError::failed(termination.error);
}

} // namespace SessionControl
