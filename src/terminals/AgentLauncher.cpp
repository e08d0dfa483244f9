// The agents on offer and the launch of one in a project's folder or a new
// worktree of it.
#include "terminals/AgentLauncher.h"

#include "sessions/ClaudeProfiles.h"
#include "terminals/Worktrees.h"

#include <QFileInfo>

namespace AgentLauncher {

using LaunchHosts::Host;
using LaunchHosts::shellQuoted;

namespace {

// This list decides both the order in which agents() offers these agents and which raw values
// otherAgentFromRaw() knows. A new enumerator that is not added here is neither offered nor read
// back.
QList<OtherAgent> allOtherAgents()
{
    return {OtherAgent::gemini, OtherAgent::opencode, OtherAgent::cursorAgent};
}

} // namespace

// One text serves three uses: the key that otherAgentFromRaw() reads back, the tool id that
// agents() looks for among the installed tools, and the command name the shell runs. Changing a
// value therefore changes all three.
QString rawValue(OtherAgent agent)
{
    switch (agent) {
    case OtherAgent::gemini:
        return QStringLiteral("gemini");
    case OtherAgent::opencode:
        return QStringLiteral("opencode");
    case OtherAgent::cursorAgent:
        return QStringLiteral("cursor-agent");
    }
    return {};
}

// The match is exact and case-sensitive: "cursor-agent" gives cursorAgent, while "Cursor-Agent" or
// an empty text gives none.
std::optional<OtherAgent> otherAgentFromRaw(const QString& raw)
{
    for (OtherAgent a : allOtherAgents()) {
        if (rawValue(a) == raw)
            return a;
    }
    return std::nullopt;
}

// Each agent takes its first prompt in its own way, hence a prefix per agent. Every prefix has to
// begin with rawValue(agent), because agentCommand() cuts off that many characters to put a path
// in their place.
QString command(OtherAgent agent, const QString& prompt)
{
    if (prompt.isEmpty())
        return rawValue(agent);
    QString prefix;
    switch (agent) {
    case OtherAgent::gemini:
        prefix = QStringLiteral("gemini -i ");
        break;
    case OtherAgent::opencode:
        prefix = QStringLiteral("opencode --prompt ");
        break;
    case OtherAgent::cursorAgent:
        prefix = QStringLiteral("cursor-agent -- "); // a prompt that begins with "-" is not an option
        break;
    }
    return prefix + shellQuoted(prompt);
}

Agent Agent::claude(std::optional<QString> profile, QString configDir)
{
    Agent a;
    a.kind = Kind::claude;
    a.profile = std::move(profile);
    a.configDir = std::move(configDir);
    return a;
}

// The member defaults already describe Codex, so this relies on Kind::codex staying the default of
// `kind`.
Agent Agent::codex()
{
    return Agent {};
}

Agent Agent::other(OtherAgent agent)
{
    Agent a;
    a.kind = Kind::other;
    a.otherAgent = agent;
    return a;
}

// The folder tells several Claude profiles apart, as in "claude:/home/u/.claude"; the profile
// label plays no part, so a changed label keeps the id.
QString Agent::id() const
{
    switch (kind) {
    case Kind::claude:
        return QStringLiteral("claude:") + configDir;
    case Kind::codex:
        return QStringLiteral("codex");
    case Kind::other:
        return rawValue(otherAgent);
    }
    return {};
}

// With a profile labelled "work" this gives "Claude · work", and without one plain "Claude".
// launch() also hands the title to the host along with the command.
QString Agent::title() const
{
    switch (kind) {
    case Kind::claude:
        return profile ? QStringLiteral("Claude · ") + *profile : QStringLiteral("Claude");
    case Kind::codex:
        return QStringLiteral("Codex");
    case Kind::other:
        switch (otherAgent) {
        case OtherAgent::gemini:
            return QStringLiteral("Gemini CLI");
        case OtherAgent::opencode:
            return QStringLiteral("OpenCode");
        case OtherAgent::cursorAgent:
            return QStringLiteral("Cursor Agent");
        }
    }
    return {};
}

// Claude profiles come first, then Codex, then the further agents; the list is empty when none was
// found. An installed tool that has no Agent of its own, such as "aider", is passed over.
QList<Agent> agents(const QString& home, const QList<DevEnvironment::Tool>& installed)
{
    // The command's path as the check found it; "Codex app" is no command.
    const auto found = [&](const QString& id) -> std::optional<QString> {
        // An entry without a path counts as not found, even when its id matches.
        for (const DevEnvironment::Tool& t : installed) {
            if (t.id == id && t.path)
                return *t.path;
        }
        return std::nullopt;
    };
    // Being on offer and having a path to run are separate questions: "Codex app" passes found()
    // but is not absolute, so it yields an empty executable and agentCommand() falls back to the
    // bare name.
    const auto runnable = [&](const QString& id) {
        const QString path = found(id).value_or(QString());
        return QFileInfo(path).isAbsolute() ? path : QString();
    };
    QList<Agent> out;
    // What the check found is on offer, whether or not it ever ran: a Claude
    // Code that never ran has no profile folder yet and gets the default one.
    if (found(QStringLiteral("claude"))) {
        QList<QString> dirs = ClaudeHooks::configDirs(home);
        if (dirs.isEmpty())
            dirs.append(home + QStringLiteral("/.claude"));
        // Every profile folder becomes an agent of its own, and all of them share the one
        // executable.
        for (const QString& dir : dirs) {
            Agent claude = Agent::claude(ClaudeHooks::profileLabel(dir), dir);
            claude.executable = runnable(QStringLiteral("claude"));
            out.append(claude);
        }
    }
    if (found(QStringLiteral("codex"))) {
        Agent codex = Agent::codex();
        codex.executable = runnable(QStringLiteral("codex"));
        out.append(codex);
    }
    for (OtherAgent other : allOtherAgents()) {
        if (!found(rawValue(other)))
            continue;
        Agent agent = Agent::other(other);
        agent.executable = runnable(rawValue(other));
        out.append(agent);
    }
    return out;
}

namespace {

// For a checkout the worktree name is ignored and nothing is created. Otherwise the new worktree's
// path comes back, or the error that kept it from being made.
Expected<QString> workspaceFolder(const ProgramEnvironment& program, const Request& request)
{
    if (request.placement == Placement::checkout)
        return request.project.path;
    // Orca can only be asked by its own repository id; a project without one gets a plain git
    // worktree even when Orca is the host.
    if (request.host == Host::orca && request.project.orcaRepoID)
        return Worktrees::orcaWorktree(
            program, QStringLiteral("id:") + *request.project.orcaRepoID, request.worktreeName);
    return Worktrees::gitWorktree(program, request.project.path, request.worktreeName, std::nullopt, false, false);
}

} // namespace

// The parts stand in the order the shell needs: environment text, variable assignment, program,
// arguments. `environment` goes in unquoted, so it must already be valid shell text.
QString agentCommand(const Agent& agent, const QString& prompt, const QString& environment)
{
    const QString prefix = environment.isEmpty() ? QString() : environment + QLatin1Char(' ');
    // The path the installed-tools check found: the login shell's PATH may lack
    // the folder (~/.local/bin) that Quorbel's own PATH had.
    const auto program
        = [&](const QString& name) { return agent.executable.isEmpty() ? name : shellQuoted(agent.executable); };
    switch (agent.kind) {
    // "--" ends the options: a prompt that begins with "-" is a prompt.
    case Agent::Kind::claude: {
        // No value here means no assignment at all, and Claude then uses whatever folder its
        // environment gives it.
        const auto configDir = ClaudeHooks::configDirVariable(agent.configDir);
        return prefix
            + (configDir ? QStringLiteral("CLAUDE_CONFIG_DIR=") + shellQuoted(*configDir) + QLatin1Char(' ')
                         : QString())
            + program(QStringLiteral("claude"))
            + (prompt.isEmpty() ? QString() : QStringLiteral(" -- ") + shellQuoted(prompt));
    }
    case Agent::Kind::codex:
        return prefix + program(QStringLiteral("codex"))
            + (prompt.isEmpty() ? QString() : QStringLiteral(" -- ") + shellQuoted(prompt));
    case Agent::Kind::other: {
        // For gemini with a prompt the line is "gemini -i " and the quoted prompt. With a known
        // path, the first 6 characters, the length of "gemini", are dropped and the quoted path
        // stands before " -i " and the prompt.
        const QString line = command(agent.otherAgent, prompt);
        if (agent.executable.isEmpty())
            return prefix + line;
        // The command begins with the agent's name: the path takes its place.
        return prefix + program(QString()) + line.mid(rawValue(agent.otherAgent).size());
    }
    }
    return {};
}

// An empty Outcome means success. The folder is settled first because both ways of launching start
// in it, and its error ends the launch before any agent starts.
Outcome launch(Workspace& workspace, const ProgramEnvironment& program, const Request& request)
{
    const Expected<QString> folder = workspaceFolder(program, request);
    if (!folder)
        return folder.error();
    // Orca starts Codex itself from the agent's name and the worktree's path, so no shell line
    // from agentCommand() is involved. Other agents in Orca take the general way below.
    if (request.host == Host::orca && request.agent.kind == Agent::Kind::codex) {
        QStringList args {QStringLiteral("agent"), QStringLiteral("launch"), QStringLiteral("--agent"),
            QStringLiteral("codex"), QStringLiteral("--worktree"), QStringLiteral("path:") + *folder,
            QStringLiteral("--surface"), QStringLiteral("terminal"), QStringLiteral("--focus"),
            QStringLiteral("--json")};
        // An empty prompt leaves the option out rather than passing an empty one.
        if (!request.prompt.isEmpty())
            args << OrcaCLI::option(QStringLiteral("prompt"), request.prompt);
        if (Outcome failed = check(OrcaCLI::run(program, args), QStringLiteral("launch Codex")))
            return failed;
        // Reached only after Orca accepted the launch, so a failed one does not bring the host
        // forward.
        LaunchHosts::activate(workspace, request.host);
        return std::nullopt;
    }
    return LaunchHosts::run(workspace, program, agentCommand(request.agent, request.prompt, request.environment),
        *folder, LaunchHosts::Terminal {request.host, request.terminalProgram}, request.agent.title());
}

} // namespace AgentLauncher
