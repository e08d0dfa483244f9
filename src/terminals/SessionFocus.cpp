/*
 * Works out from the process table which application hosts an agent's process. Two kinds of
 * evidence serve for this: the environment the process was started with, and its chain of
 * ancestors compared with the workspace's known applications and window owners. Focus work runs on
 * the pool made here and uses these lookups from there, which is why the destructor drains the
 * pool while the members still exist. The lookups move no window: they give an application, an id
 * or a sentence to show.
 */
#include "terminals/SessionFocus.h"

#include "platform/AppIdentity.h"

#include <QThreadPool>

SessionFocus::SessionFocus(
    Workspace& workspace, ProgramEnvironment program, OrcaTerminal::TerminalList* orcaList, QObject* parent)
    : QObject(parent)
    , m_workspace(workspace)
    , m_program(std::move(program))
    , m_orcaList(orcaList)
    , m_pool(std::make_unique<QThreadPool>())
{
}

SessionFocus::~SessionFocus()
{
    // Work in flight uses the workspace: it ends first.
    m_pool->waitForDone();
}

std::optional<SessionFocus::ProcessArgs> SessionFocus::processArgs(qint32 pid)
{
    return ProcessTable::args(pid);
}

SessionFocus::Environment SessionFocus::environment(qint32 pid)
{
    return ProcessTable::environment(pid);
}

std::optional<QString> SessionFocus::ttyPath(qint32 pid)
{
    return ProcessTable::ttyPath(pid);
}

std::optional<qint32> SessionFocus::parentPID(qint32 pid)
{
    return ProcessTable::parent(pid);
}

std::optional<SessionFocus::RunningApp> SessionFocus::hostingApp(Workspace& workspace, qint32 pid)
{
    // A known program (the table names the hosts that need special handling),
    // or else the first process that owns a window: any terminal at all.
    const QSet<qint32> owners = workspace.windowOwners();
    qint32 current = pid;
    // The bound ends the walk even if the parent links, read one at a time while processes come
    // and go, do not lead up to process 1.
    for (int examined = 0; examined < 16; ++examined) {
        if (auto app = workspace.runningApplication(current))
            return app;
        // The id stays empty: this process was not recognised as a known application and counts
        // only because it owns a window.
        if (owners.contains(current))
            return RunningApp {current, QString()};
        const auto parent = ProcessTable::parent(current);
        // Process 1 is the system's first process and 0 stands for no parent; neither is a
        // terminal.
        if (!parent || *parent < 2)
            return std::nullopt;
        current = *parent;
    }
    return std::nullopt;
}

// tmux is answered before the ancestor walk because a pane's processes descend from the tmux
// server, not from the terminal that shows the pane: their ancestors say nothing about that
// window.
std::optional<QString> SessionFocus::raiseNote(const AgentSession& session) const
{
    if (m_workspace.seesEveryWindow() || session.tool != AgentSession::Tool::claude || !session.pid)
        return std::nullopt;
    const Environment env = environment(*session.pid);
    const QString cannot = QStringLiteral("Under Wayland its terminal's window cannot be brought forward");
    // A tmux pane is shown by a client in some terminal: raised only when that is an X11 window.
    if (env.contains(QStringLiteral("TMUX_PANE")))
        return QStringLiteral("Its tmux pane is selected; under Wayland its terminal's window comes forward only "
                              "when it is an X11 window");
    const QSet<qint32> owners = m_workspace.windowOwners();
    qint32 current = *session.pid;
    for (int examined = 0; examined < 16; ++examined) {
        if (owners.contains(current))
            return std::nullopt; // an X11 window: it comes forward
        const auto parent = ProcessTable::parent(current);
        // Unlike in hostingApp, running out of ancestors does not end the method: the wording of
        // the note is still to be chosen.
        if (!parent || *parent < 2)
            break;
        current = *parent;
    }
    if (env.contains(QStringLiteral("KITTY_WINDOW_ID")))
        return cannot + QStringLiteral("; its kitty window is selected");
    if (env.contains(QStringLiteral("WEZTERM_PANE")))
        return cannot + QStringLiteral("; its WezTerm pane is selected");
    return cannot;
}

std::optional<QString> SessionFocus::appIDForTermProgram(const QString& termProgram)
{
    return AppIdentity::appIDForTermProgram(termProgram);
}

std::optional<SessionFocus::RunningApp> SessionFocus::app(const std::optional<QString>& termProgram) const
{
    if (!termProgram)
        return std::nullopt;
    const auto id = appIDForTermProgram(*termProgram);
    if (!id)
        return std::nullopt;
    const auto running = m_workspace.runningApplications(*id);
    if (running.isEmpty())
        return std::nullopt;
    return running.first();
}

// Orca's variables win over a TERM_PROGRAM set beside them. A TERM_PROGRAM that is not in the
// table falls through to the bundle identifier, which is returned as it stands, without a look in
// the table.
std::optional<QString> SessionFocus::terminalAppID(const Environment& env)
{
    if (env.contains(QStringLiteral("ORCA_TERMINAL_HANDLE")) || env.contains(QStringLiteral("ORCA_AGENT_PANE")))
        return QStringLiteral("com.stablyai.orca");
    const auto term = env.constFind(QStringLiteral("TERM_PROGRAM"));
    if (term != env.cend()) {
        if (auto id = appIDForTermProgram(*term))
            return id;
    }
    const auto bundle = env.constFind(QStringLiteral("__CFBundleIdentifier"));
    if (bundle != env.cend())
        return *bundle;
    return std::nullopt;
}

std::optional<QString> SessionFocus::terminalAppID(qint32 pid)
{
    return terminalAppID(environment(pid));
}
