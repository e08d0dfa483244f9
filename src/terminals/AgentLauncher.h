#pragma once

#include "terminals/DevEnvironment.h"
#include "terminals/LaunchHosts.h"
#include "terminals/LaunchOutcome.h"
#include "terminals/RecentProjects.h"

#include <QList>
#include <QString>

#include <optional>

class Workspace;

// Starts coding agents in the user's terminal: the agents on offer and the
// launch itself, in a project's folder or a new worktree of it. Stateless; a
// launch blocks its caller, so callers use background queues.
namespace AgentLauncher {

enum class OtherAgent { gemini, opencode, cursorAgent };

QString rawValue(OtherAgent agent);
std::optional<OtherAgent> otherAgentFromRaw(const QString& raw);
// The shell command that starts the agent with the prompt.
QString command(OtherAgent agent, const QString& prompt);

struct Agent
{
    enum class Kind { claude, codex, other };

    static Agent claude(std::optional<QString> profile, QString configDir);
    static Agent codex();
    static Agent other(OtherAgent agent);

    Kind kind = Kind::codex;
    std::optional<QString> profile; // claude: absent for the default folder
    QString configDir; // claude: the profile folder
    OtherAgent otherAgent = OtherAgent::gemini;
    // Where the installed-tools check found the agent's command (an absolute
    // path); empty: run by name on the login shell's PATH. Not part of the id.
    QString executable;

    // "claude:" and the folder, "codex", or the further agent's raw value.
    QString id() const;
    QString title() const;
    bool operator==(const Agent&) const = default;
};

// The agents that can be started: those the installed-tools check found (one
// Claude per profile folder, the default folder when there is none yet); each
// runs the executable the check found, which the login shell's PATH may not hold.
QList<Agent> agents(const QString& home, const QList<DevEnvironment::Tool>& installed);

enum class Placement { checkout, newWorktree };

struct Request
{
    Agent agent;
    RecentProjects::Project project;
    LaunchHosts::Host host = LaunchHosts::Host::terminal;
    Placement placement = Placement::checkout;
    QString prompt;
    QString worktreeName;
    QString environment; // shell text placed before the agent's command
    QString terminalProgram {}; // with the `terminal` host: the emulator (empty: the default)
};

// The workspace brings the host to the front where the host does not itself;
// the program's environment names the login shell and where Orca's tool is.
Outcome launch(Workspace& workspace, const ProgramEnvironment& program, const Request& request);
QString agentCommand(const Agent& agent, const QString& prompt, const QString& environment);

} // namespace AgentLauncher
