// The terminals a new window opens in: the host catalogue, the terminal that
// hosts an agent, and a window there running a command.
#include "terminals/LaunchHosts.h"

#include "platform/AppIdentity.h"
#include "platform/AppleEvents.h"
#include "platform/Dispatch.h"
#include "platform/ProcessTable.h"
#include "platform/ProgramEnvironment.h"
#include "platform/Workspace.h"
#include "terminals/EnvironmentCheck.h"
#include "terminals/ProcessRunner.h"
#include "terminals/SessionFocus.h"
#include "terminals/TerminalPanes.h"

#include <QFileInfo>

namespace LaunchHosts {

// Each inner quote closes the word, adds an escaped quote and opens the word again: it's becomes
// 'it'\''s'. Empty text becomes '', which is still one word, so an empty argument is not lost.
QString shellQuoted(const QString& text)
{
    QString q = text;
    q.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// hostFromRaw() compares against these strings, so each must stay unique to its host.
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

// Searches rawValue() instead of keeping a second table, so the two cannot drift apart. The match
// is exact: "Ghostty" with a capital gives none.
std::optional<Host> hostFromRaw(const QString& raw)
{
    for (Host h : allHosts()) {
        if (rawValue(h) == raw)
            return h;
    }
    return std::nullopt;
}

// A new host must be added here as well as to the enum, or hostFromRaw() and installedHosts() will
// not find it. The order is also the order of installedHosts().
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

// Besides looking up installed and running applications, these ids are what hostOf() compares a
// process's application with, so they must match the system's spelling exactly.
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

bool isInstalled(Workspace& workspace, const ProgramEnvironment& program, Host host)
{
    // run() opens Orca's terminals through its command-line tool, so that tool is what has to be
    // present, not an application id.
    if (host == Host::orca)
        return OrcaCLI::path(program).has_value();
    return workspace.isInstalled(appID(host));
}

QList<Host> installedHosts(Workspace& workspace, const ProgramEnvironment& program)
{
    QList<Host> out;
    for (Host h : allHosts()) {
        if (isInstalled(workspace, program, h))
            out.append(h);
    }
    return out;
}

void activate(Workspace& workspace, Host host)
{
    // With several running instances only the first is raised; with none this does nothing and
    // starts nothing.
    const auto running = workspace.runningApplications(appID(host));
    if (running.isEmpty())
        return;
    // Off the main thread the call is queued and this returns before the window is raised. The
    // application is copied into the lambda, but the workspace is held by reference and must
    // outlive the queued call.
    if (Dispatch::isMainThread())
        workspace.activate(running.first());
    else
        Dispatch::mainAsync([&workspace, app = running.first()] { workspace.activate(app); });
}

namespace {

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
    // exec replaces the shell that ran the command, so leaving the login shell leaves no second
    // shell behind it. ":-" falls back to /bin/sh when SHELL is unset or empty.
    return QStringLiteral("exec \"${SHELL:-/bin/sh}\" -l");
}

Outcome openEmulator(const ProgramEnvironment& environment, Host host, const std::optional<QString>& program,
    const QString& folder, const QString& text)
{
    if (!program)
        return LaunchError {QStringLiteral("Couldn't open ") + title(host)
            + (host == Host::terminal ? QStringLiteral(": no terminal emulator was found (set $TERMINAL).")
                                      : QStringLiteral(": it isn't installed."))};
    // The text is POSIX shell: /bin/sh runs it inside the user's login shell,
    // whatever that shell (fish rejects POSIX syntax).
    const QStringList argv = EnvironmentCheck::posixInLoginShell(environment.shell, text);
    // The folder is passed twice: within the arguments, and as the working directory of the new
    // process. The xterm form has no argument for it and depends on the second.
    if (const auto error = ProcessRunner::startDetached(*program, terminalArguments(*program, folder, argv), folder))
        return LaunchError {QStringLiteral("Couldn't open ") + title(host) + QStringLiteral(": ") + *error};
    return std::nullopt;
}

// How a terminal emulator takes its folder and the command to run.
enum class Form { dashDash, wezterm, kitty, foot, ghostty, dashX, konsole, alacritty, oneString, xterm };

// Matches whole file names only, which is why variants such as wezterm-gui have entries of their
// own. None means unknown: takesCommand() then refuses the program, while terminalArguments()
// falls back to the xterm form.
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
    // For /usr/bin/x-terminal-emulator linked to /usr/bin/kitty, the first name finds nothing and
    // the second finds kitty. A path that does not exist resolves to an empty name, which matches
    // no entry.
    for (const QString& name : names) {
        for (const auto& [candidate, form] : forms) {
            if (name == QLatin1String(candidate))
                return form;
        }
    }
    return std::nullopt;
}

// Whether terminalArguments() knows how to give the program a command.
bool takesCommand(const QString& program)
{
    return !program.isEmpty() && formOf(program).has_value();
}

} // namespace

QStringList terminalArguments(const QString& program, const QString& folder, const QStringList& command)
{
    const QString workingDirectory = QStringLiteral("--working-directory=") + folder;
    // xterm and the xterm-compatible rest: "-e" and the argument vector; the
    // window starts in the folder as its working directory.
    switch (formOf(program).value_or(Form::xterm)) {
    // "--" ends the terminal's own options, so a word such as "-c" in the command reaches the
    // command.
    case Form::dashDash:
        return QStringList {workingDirectory, QStringLiteral("--")} + command;
    case Form::wezterm:
        return QStringList {QStringLiteral("start"), QStringLiteral("--cwd"), folder, QStringLiteral("--")} + command;
    // kitty and foot take the first word that is not an option as the command, so no separator is
    // needed.
    case Form::kitty:
        return QStringList {QStringLiteral("--directory"), folder} + command;
    case Form::foot:
        return QStringList {workingDirectory} + command;
    case Form::ghostty:
        return QStringList {workingDirectory, QStringLiteral("-e")} + command;
    // For these terminals "-x" takes the rest of the line as an argument vector, while their "-e"
    // expects one string.
    case Form::dashX:
        return QStringList {workingDirectory, QStringLiteral("-x")} + command;
    case Form::konsole:
        return QStringList {QStringLiteral("--workdir"), folder, QStringLiteral("-e")} + command;
    case Form::alacritty:
        return QStringList {QStringLiteral("--working-directory"), folder, QStringLiteral("-e")} + command;
    case Form::oneString: {
        // These take the command as one string.
        QStringList quoted;
        // Each word is quoted so that the terminal splits the string back into the same words:
        // /bin/sh, -c and "echo hi" become '/bin/sh' '-c' 'echo hi'.
        for (const QString& word : command)
            quoted.append(shellQuoted(word));
        return {workingDirectory, QStringLiteral("-e"), quoted.join(u' ')};
    }
    case Form::xterm:
        break;
    }
    // "-e" comes last because xterm takes everything after it as the command.
    return QStringList {QStringLiteral("-e")} + command;
}

Outcome run(Workspace& workspace, const ProgramEnvironment& program, const QString& command, const QString& folder,
    Host host, const QString& title)
{
    // An empty program leaves the choice of emulator to the desktop's default; the other hosts do
    // not use that field.
    return run(workspace, program, command, folder, Terminal {host, QString()}, title);
}

Outcome run(Workspace& workspace, const ProgramEnvironment& program, const QString& command, const QString& folder,
    const Terminal& terminal, const QString& title)
{
    const Host host = terminal.host;
    // "&&" keeps the command from running in the wrong folder when cd fails. Folder "/home/a b"
    // with command "make" gives: cd '/home/a b' && make. The folder is quoted, but the command
    // goes in as shell text, so its caller must have quoted its parts.
    const QString line = QStringLiteral("cd ") + shellQuoted(folder)
        + (command.isEmpty() ? QString() : QStringLiteral(" && ") + command);
    switch (host) {
    case Host::terminal:
        // ";" rather than "&&" before the shell: the window stays open with a prompt even when the
        // command fails, so its output can be read.
        return openEmulator(program, host,
            terminal.program.isEmpty() ? AppIdentity::defaultTerminal(program) : std::optional(terminal.program),
            folder, line + QStringLiteral("; ") + keepShell());
    case Host::iterm:
        return withoutAppleEvents(host);
    case Host::ghostty:
        // No cd here: the folder reaches Ghostty as --working-directory and as the process's
        // working directory.
        return openEmulator(program, host, AppIdentity::installedExecutable(program, appID(host)), folder,
            (command.isEmpty() ? QString() : command + QStringLiteral("; ")) + keepShell());
    case Host::orca: {
        // The title and the command are free text, so they go through OrcaCLI::option() as single
        // words. They are not shell-quoted, as they are passed as an argument vector.
        QStringList args {QStringLiteral("terminal"), QStringLiteral("create"), QStringLiteral("--worktree"),
            QStringLiteral("path:") + folder, OrcaCLI::option(QStringLiteral("title"), title),
            QStringLiteral("--focus"), QStringLiteral("--json")};
        if (!command.isEmpty())
            args << OrcaCLI::option(QStringLiteral("command"), command);
        // A set Outcome is an error, so this branch is the failure. Orca is brought to the front
        // only once it has reported success.
        if (Outcome failed = AgentLauncher::check(OrcaCLI::run(program, args), QStringLiteral("start ") + title))
            return failed;
        activate(workspace, host);
        return std::nullopt;
    }
    }
    return std::nullopt;
}

Outcome runWithFallback(Workspace& workspace, const ProgramEnvironment& program, const QString& command,
    const QString& folder, const Terminal& terminal, const Terminal& fallback, const QString& title)
{
    // run() returns the error, so an empty result means the window opened. The first error is
    // dropped and only the fallback's is returned.
    if (!run(workspace, program, command, folder, terminal, title))
        return std::nullopt;
    return run(workspace, program, command, folder, fallback, title);
}

namespace {

// Looks in three places, the surest first: the tmux client that shows the pane, the application
// named in the process's environment, then the application found from the process itself.
std::optional<Terminal> hostOf(Workspace& workspace, const ProgramEnvironment& program, qint32 pid, int depth)
{
    const QMap<QString, QString> env = ProcessTable::environment(pid);
    // In tmux the window is the one of the client that shows the pane (a client
    // inside another tmux is followed out); a detached pane shows nowhere.
    const QString pane = env.value(QStringLiteral("TMUX_PANE"));
    const QString tmux = env.value(QStringLiteral("TMUX"));
    if (!pane.isEmpty() && !tmux.isEmpty()) {
        // The depth limit ends a chain of clients that would never lead out of tmux: at most four
        // are followed, at depths 0 to 3. This branch returns either way, because inside tmux the
        // process's ancestors lead to the tmux server and not to a window.
        const auto client = depth < 4 ? TerminalPanes::tmuxClient(pane, tmux) : std::nullopt;
        return client ? hostOf(workspace, program, *client, depth + 1) : std::nullopt;
    }
    // Only these two are named by id alone. Any other application needs an emulator program that
    // can be run, which the candidates below supply.
    const auto asHost = [](const QString& id) -> std::optional<Terminal> {
        for (Host host : {Host::orca, Host::ghostty}) {
            if (id == appID(host))
                return Terminal {host, QString()};
        }
        return std::nullopt;
    };
    // An id that is neither of the two does not end the search; the hosting application is tried
    // next.
    if (const auto id = SessionFocus::terminalAppID(env)) {
        if (const auto host = asHost(*id))
            return host;
    }
    const auto app = SessionFocus::hostingApp(workspace, pid);
    if (!app)
        return std::nullopt;
    if (const auto host = asHost(app->appID))
        return host;
    // The file the window's process runs; for a script (terminator) the name the
    // kernel gives the process; for a server (gnome-terminal-server) the
    // application's own program.
    QStringList candidates;
    // The order matters, as the first usable candidate wins. For terminator, the executable is a
    // Python interpreter, which formOf() does not list, so the process name looked up on PATH
    // decides.
    if (const auto exe = ProcessTable::ownExecutable(app->pid))
        candidates << *exe;
    if (const auto stat = ProcessTable::stat(app->pid))
        candidates << program.findExecutable(stat->name);
    if (!app->appID.isEmpty())
        candidates << AppIdentity::installedExecutable(program, app->appID).value_or(QString());
    // The loop variable hides the environment parameter of the same name. Lookups that found
    // nothing leave empty strings in the list, and takesCommand() rejects those.
    for (const QString& program : candidates) {
        if (takesCommand(program))
            return Terminal {Host::terminal, program};
    }
    return std::nullopt;
}

} // namespace

std::optional<Terminal> terminalOf(Workspace& workspace, const ProgramEnvironment& program, qint32 pid)
{
    // The count of tmux clients followed starts at 0.
    return hostOf(workspace, program, pid, 0);
}

QString name(const Terminal& terminal)
{
    return terminal.program.isEmpty() ? rawValue(terminal.host) : terminal.program;
}

} // namespace LaunchHosts
