#include "terminals/AgentLauncher.h"

#include "platform/AppIdentity.h"
#include "platform/AppleEvents.h"
#include "platform/Dispatch.h"
#include "platform/Workspace.h"
#include "sessions/ClaudeProfiles.h"
#include "terminals/EnvironmentCheck.h"
#include "terminals/ProcessRunner.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

// The agent and terminal-host catalogues.
namespace AgentLauncher {

QString shellQuoted(const QString& text)
{
    QString q = text;
    q.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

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

std::optional<OtherAgent> otherAgentFromRaw(const QString& raw)
{
    for (OtherAgent a : allOtherAgents()) {
        if (rawValue(a) == raw)
            return a;
    }
    return std::nullopt;
}

QList<OtherAgent> allOtherAgents()
{
    return {OtherAgent::gemini, OtherAgent::opencode, OtherAgent::cursorAgent};
}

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

QString rawValue(Host host)
{
    switch (host) {
    case Host::orca:
        return QStringLiteral("orca");
    case Host::terminal:
        return QStringLiteral("terminal");
    case Host::iterm:
        return QStringLiteral("iterm");
    case Host::ghostty:
        return QStringLiteral("ghostty");
    }
    return {};
}

std::optional<Host> hostFromRaw(const QString& raw)
{
    for (Host h : allHosts()) {
        if (rawValue(h) == raw)
            return h;
    }
    return std::nullopt;
}

QList<Host> allHosts()
{
    return {Host::orca, Host::terminal, Host::iterm, Host::ghostty};
}

QString title(Host host)
{
    switch (host) {
    case Host::orca:
        return QStringLiteral("Orca");
    case Host::terminal:
        return QStringLiteral("Terminal");
    case Host::iterm:
        return QStringLiteral("iTerm");
    case Host::ghostty:
        return QStringLiteral("Ghostty");
    }
    return {};
}

QString appID(Host host)
{
    switch (host) {
    case Host::orca:
        return QStringLiteral("com.stablyai.orca");
    case Host::terminal:
        return QStringLiteral("com.apple.Terminal");
    case Host::iterm:
        return QStringLiteral("com.googlecode.iterm2");
    case Host::ghostty:
        return QStringLiteral("com.mitchellh.ghostty");
    }
    return {};
}

bool isInstalled(Workspace& workspace, Host host)
{
    if (host == Host::orca)
        return OrcaCLI::path().has_value();
    return workspace.isInstalled(appID(host));
}

QList<Host> installedHosts(Workspace& workspace)
{
    QList<Host> out;
    for (Host h : allHosts()) {
        if (isInstalled(workspace, h))
            out.append(h);
    }
    return out;
}

QList<Agent> agents(const QList<DevEnvironment::Tool>& installed)
{
    // The command's path as the check found it; "Codex app" is no command.
    const auto found = [&](const QString& id) -> std::optional<QString> {
        for (const DevEnvironment::Tool& t : installed) {
            if (t.id == id && t.path)
                return *t.path;
        }
        return std::nullopt;
    };
    const auto runnable = [&](const QString& id) {
        const QString path = found(id).value_or(QString());
        return QFileInfo(path).isAbsolute() ? path : QString();
    };
    QList<Agent> out;
    for (const QString& dir : ClaudeHooks::configDirs()) {
        const QString name = QFileInfo(dir).fileName();
        Agent claude = Agent::claude(name == QLatin1String(".claude") ? std::nullopt : std::optional(name.mid(8)), dir);
        claude.executable = runnable(QStringLiteral("claude"));
        out.append(claude);
    }
    if (QFileInfo::exists(QDir::homePath() + QStringLiteral("/.codex"))) {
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

} // namespace AgentLauncher

// Launching an agent.
namespace AgentLauncher {
namespace {

// Launches run on background queues, where the workspace can be read but not
// act: the activation goes to the main thread.
void activate(Workspace& workspace, Host host)
{
    const auto running = workspace.runningApplications(appID(host));
    if (running.isEmpty())
        return;
    if (Dispatch::isMainThread())
        workspace.activate(running.first());
    else
        Dispatch::mainAsync([&workspace, app = running.first()] { workspace.activate(app); });
}

// iTerm opens windows for others through Apple Events alone; this system's
// answer says why it cannot.
LaunchError withoutAppleEvents(Host host)
{
    return LaunchError {QStringLiteral("Couldn't open ") + title(host) + QStringLiteral(": ")
        + AppleEvents::run(QString()).message.value_or(QString())};
}

// After the command, the window goes on with the user's login shell.
QString keepShell()
{
    return QStringLiteral("exec \"${SHELL:-/bin/sh}\" -l");
}

Outcome openEmulator(Host host, const std::optional<QString>& program, const QString& folder, const QString& text)
{
    if (!program)
        return LaunchError {QStringLiteral("Couldn't open ") + title(host)
            + (host == Host::terminal ? QStringLiteral(": no terminal emulator was found (set $TERMINAL).")
                                      : QStringLiteral(": it isn't installed."))};
    // The text is POSIX shell: /bin/sh runs it inside the user's login shell,
    // whatever that shell (fish rejects POSIX syntax).
    const QStringList argv = EnvironmentCheck::posixInLoginShell(text);
    if (const auto error = ProcessRunner::startDetached(*program, terminalArguments(*program, folder, argv), folder))
        return LaunchError {QStringLiteral("Couldn't open ") + title(host) + QStringLiteral(": ") + *error};
    return std::nullopt;
}

Expected<QString> workspaceFolder(const Request& request)
{
    if (request.placement == Placement::checkout)
        return request.project.path;
    if (request.host == Host::orca && request.project.orcaRepoID)
        return orcaWorktree(QStringLiteral("id:") + *request.project.orcaRepoID, request.worktreeName);
    return gitWorktree(request.project.path, request.worktreeName, std::nullopt, false, false);
}

} // namespace

namespace {

// How a terminal emulator takes its folder and the command to run.
enum class Form { dashDash, wezterm, kitty, foot, ghostty, dashX, konsole, alacritty, oneString, xterm };

std::optional<Form> formOf(const QString& program)
{
    static constexpr std::pair<const char*, Form> forms[] = {
        {"gnome-terminal", Form::dashDash},
        {"kgx", Form::dashDash},
        {"ptyxis", Form::dashDash},
        {"wezterm", Form::wezterm},
        {"wezterm-gui", Form::wezterm},
        {"kitty", Form::kitty},
        {"foot", Form::foot},
        {"footclient", Form::foot},
        {"ghostty", Form::ghostty},
        {"xfce4-terminal", Form::dashX},
        {"terminator", Form::dashX},
        {"mate-terminal", Form::dashX},
        {"konsole", Form::konsole},
        {"alacritty", Form::alacritty},
        {"tilix", Form::oneString},
        {"lxterminal", Form::oneString},
        {"xterm", Form::xterm},
        {"uxterm", Form::xterm},
        {"lxterm", Form::xterm},
        {"urxvt", Form::xterm},
        {"rxvt", Form::xterm},
        {"urxvtc", Form::xterm},
        {"st", Form::xterm},
    };
    // The name as given first (a wrapper or a chosen terminal), then the program
    // it resolves to (x-terminal-emulator is a link to the real one).
    const QStringList names {
        QFileInfo(program).fileName(), QFileInfo(QFileInfo(program).canonicalFilePath()).fileName()};
    for (const QString& name : names) {
        for (const auto& [candidate, form] : forms) {
            if (name == QLatin1String(candidate))
                return form;
        }
    }
    return std::nullopt;
}

} // namespace

bool takesCommand(const QString& program)
{
    return !program.isEmpty() && formOf(program).has_value();
}

QStringList terminalArguments(const QString& program, const QString& folder, const QStringList& command)
{
    const QString workingDirectory = QStringLiteral("--working-directory=") + folder;
    // xterm and the xterm-compatible rest: "-e" and the argument vector; the
    // window starts in the folder as its working directory.
    switch (formOf(program).value_or(Form::xterm)) {
    case Form::dashDash:
        return QStringList {workingDirectory, QStringLiteral("--")} + command;
    case Form::wezterm:
        return QStringList {QStringLiteral("start"), QStringLiteral("--cwd"), folder, QStringLiteral("--")} + command;
    case Form::kitty:
        return QStringList {QStringLiteral("--directory"), folder} + command;
    case Form::foot:
        return QStringList {workingDirectory} + command;
    case Form::ghostty:
        return QStringList {workingDirectory, QStringLiteral("-e")} + command;
    case Form::dashX:
        return QStringList {workingDirectory, QStringLiteral("-x")} + command;
    case Form::konsole:
        return QStringList {QStringLiteral("--workdir"), folder, QStringLiteral("-e")} + command;
    case Form::alacritty:
        return QStringList {QStringLiteral("--working-directory"), folder, QStringLiteral("-e")} + command;
    case Form::oneString: {
        // These take the command as one string.
        QStringList quoted;
        for (const QString& word : command)
            quoted.append(shellQuoted(word));
        return {workingDirectory, QStringLiteral("-e"), quoted.join(u' ')};
    }
    case Form::xterm:
        break;
    }
    return QStringList {QStringLiteral("-e")} + command;
}

QString agentCommand(const Agent& agent, const QString& prompt, const QString& environment)
{
    const QString prefix = environment.isEmpty() ? QString() : environment + QLatin1Char(' ');
    // The path the installed-tools check found: the login shell's PATH may lack
    // the folder (~/.local/bin) that Quorbel's own PATH had.
    const auto program
        = [&](const QString& name) { return agent.executable.isEmpty() ? name : shellQuoted(agent.executable); };
    switch (agent.kind) {
    // "--" ends the options: a prompt that begins with "-" is a prompt.
    case Agent::Kind::claude:
        return prefix + QStringLiteral("CLAUDE_CONFIG_DIR=") + shellQuoted(agent.configDir) + QLatin1Char(' ')
            + program(QStringLiteral("claude"))
            + (prompt.isEmpty() ? QString() : QStringLiteral(" -- ") + shellQuoted(prompt));
    case Agent::Kind::codex:
        return prefix + program(QStringLiteral("codex"))
            + (prompt.isEmpty() ? QString() : QStringLiteral(" -- ") + shellQuoted(prompt));
    case Agent::Kind::other: {
        const QString line = command(agent.otherAgent, prompt);
        if (agent.executable.isEmpty())
            return prefix + line;
        // The command begins with the agent's name: the path takes its place.
        return prefix + program(QString()) + line.mid(rawValue(agent.otherAgent).size());
    }
    }
    return {};
}

Outcome run(Workspace& workspace, const QString& command, const QString& folder, Host host, const QString& title)
{
    return run(workspace, command, folder, Terminal {host, QString()}, title);
}

Outcome run(
    Workspace& workspace, const QString& command, const QString& folder, const Terminal& terminal, const QString& title)
{
    const Host host = terminal.host;
    const QString line = QStringLiteral("cd ") + shellQuoted(folder)
        + (command.isEmpty() ? QString() : QStringLiteral(" && ") + command);
    switch (host) {
    case Host::terminal:
        return openEmulator(host,
            terminal.program.isEmpty() ? AppIdentity::defaultTerminal() : std::optional(terminal.program), folder,
            line + QStringLiteral("; ") + keepShell());
    case Host::iterm:
        return withoutAppleEvents(host);
    case Host::ghostty:
        return openEmulator(host, AppIdentity::installedExecutable(appID(host)), folder,
            (command.isEmpty() ? QString() : command + QStringLiteral("; ")) + keepShell());
    case Host::orca: {
        QStringList args {QStringLiteral("terminal"), QStringLiteral("create"), QStringLiteral("--worktree"),
            QStringLiteral("path:") + folder, OrcaCLI::option(QStringLiteral("title"), title),
            QStringLiteral("--focus"), QStringLiteral("--json")};
        if (!command.isEmpty())
            args << OrcaCLI::option(QStringLiteral("command"), command);
        if (Outcome failed = check(OrcaCLI::run(args), QStringLiteral("start ") + title))
            return failed;
        activate(workspace, host);
        return std::nullopt;
    }
    }
    return std::nullopt;
}

Outcome runWithFallback(Workspace& workspace, const QString& command, const QString& folder, const Terminal& terminal,
    const Terminal& fallback, const QString& title)
{
    if (!run(workspace, command, folder, terminal, title))
        return std::nullopt;
    return run(workspace, command, folder, fallback, title);
}

Outcome launch(Workspace& workspace, const Request& request)
{
    const Expected<QString> folder = workspaceFolder(request);
    if (!folder)
        return folder.error();
    if (request.host == Host::orca && request.agent.kind == Agent::Kind::codex) {
        QStringList args {QStringLiteral("agent"), QStringLiteral("launch"), QStringLiteral("--agent"),
            QStringLiteral("codex"), QStringLiteral("--worktree"), QStringLiteral("path:") + *folder,
            QStringLiteral("--surface"), QStringLiteral("terminal"), QStringLiteral("--focus"),
            QStringLiteral("--json")};
        if (!request.prompt.isEmpty())
            args << OrcaCLI::option(QStringLiteral("prompt"), request.prompt);
        if (Outcome failed = check(OrcaCLI::run(args), QStringLiteral("launch Codex")))
            return failed;
        activate(workspace, request.host);
        return std::nullopt;
    }
    return run(workspace, agentCommand(request.agent, request.prompt, request.environment), *folder,
        Terminal {request.host, request.terminalProgram}, request.agent.title());
}

} // namespace AgentLauncher
