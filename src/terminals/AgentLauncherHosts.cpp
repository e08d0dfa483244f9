// The terminal that hosts an agent, as a place where a new window can run a command.
#include "terminals/AgentLauncher.h"

#include "platform/AppIdentity.h"
#include "platform/ProcessTable.h"
#include "terminals/SessionFocus.h"
#include "terminals/TerminalPanes.h"

#include <QStandardPaths>

namespace AgentLauncher {
namespace {

std::optional<Terminal> hostOf(Workspace& workspace, qint32 pid, int depth)
{
    const QMap<QString, QString> env = ProcessTable::environment(pid);
    // In tmux the window is the one of the client that shows the pane (a client
    // inside another tmux is followed out); a detached pane shows nowhere.
    const QString pane = env.value(QStringLiteral("TMUX_PANE"));
    const QString tmux = env.value(QStringLiteral("TMUX"));
    if (!pane.isEmpty() && !tmux.isEmpty()) {
        const auto client = depth < 4 ? TerminalPanes::tmuxClient(pane, tmux) : std::nullopt;
        return client ? hostOf(workspace, *client, depth + 1) : std::nullopt;
    }
    const auto asHost = [](const QString& id) -> std::optional<Terminal> {
        for (Host host : {Host::orca, Host::ghostty}) {
            if (id == appID(host))
                return Terminal {host, QString()};
        }
        return std::nullopt;
    };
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
    if (const auto exe = ProcessTable::ownExecutable(app->pid))
        candidates << *exe;
    if (const auto stat = ProcessTable::stat(app->pid))
        candidates << QStandardPaths::findExecutable(stat->name);
    if (!app->appID.isEmpty())
        candidates << AppIdentity::installedExecutable(app->appID).value_or(QString());
    for (const QString& program : candidates) {
        if (takesCommand(program))
            return Terminal {Host::terminal, program};
    }
    return std::nullopt;
}

} // namespace

std::optional<Terminal> terminalOf(Workspace& workspace, qint32 pid)
{
    return hostOf(workspace, pid, 0);
}

QString name(const Terminal& terminal)
{
    return terminal.program.isEmpty() ? rawValue(terminal.host) : terminal.program;
}

} // namespace AgentLauncher
