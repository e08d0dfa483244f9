// Bringing a session's own tab, pane or window to the front: from the most exact
// way of reaching the agent's pane to the least exact.
#include "terminals/SessionFocus.h"

#include "platform/AppleEvents.h"
#include "terminals/Logging.h"
#include "terminals/OrcaTerminal.h"
#include "terminals/TerminalPanes.h"

#include <QRegularExpression>
#include <QThreadPool>
#include <QUrl>

namespace {

std::optional<QString> variable(const SessionFocus::Environment& env, const char* name)
{
    const auto it = env.constFind(QLatin1String(name));
    return it == env.cend() ? std::nullopt : std::optional(*it);
}

} // namespace

void SessionFocus::inBackground(std::function<void()> work)
{
    m_pool->start(std::move(work));
}

void SessionFocus::activateOnMain(const RunningApp& app)
{
    QMetaObject::invokeMethod(
        this, [this, app] { m_workspace.activate(app); }, Qt::QueuedConnection);
}

void SessionFocus::activate(const QString& appID)
{
    const auto running = m_workspace.runningApplications(appID);
    if (!running.isEmpty())
        activateOnMain(running.first());
}

void SessionFocus::reveal(const QString& folder)
{
    QMetaObject::invokeMethod(
        this, [this, folder] { m_workspace.reveal(folder); }, Qt::QueuedConnection);
}

// The editor whose terminal runs the agent: the one the environment names
// where the desktop sets it, else the nearest editor among the process's
// ancestors, else the editor TERM_PROGRAM names (Cursor's terminals say
// "vscode" too, so the process tree comes first).
std::optional<QString> SessionFocus::editorOf(qint32 pid, const Environment& env) const
{
    if (auto named = variable(env, "__CFBundleIdentifier"))
        return named;
    qint32 current = pid;
    for (int examined = 0; examined < 16; ++examined) {
        const auto app = m_workspace.runningApplication(current);
        if (app && TerminalPanes::editors().contains(app->appID))
            return app->appID;
        const auto parent = parentPID(current);
        if (!parent || *parent < 2)
            break;
        current = *parent;
    }
    if (const auto termProgram = variable(env, "TERM_PROGRAM")) {
        const auto id = appIDForTermProgram(*termProgram);
        if (id && TerminalPanes::editors().contains(*id))
            return id;
    }
    return std::nullopt;
}

void SessionFocus::focusProcessWith(qint32 pid, const Environment& env, const std::optional<QString>& folder)
{
    inBackground([this, pid, env, folder] { focusSteps(pid, env, folder); });
}

void SessionFocus::focusSteps(qint32 pid, const Environment& env, const std::optional<QString>& folder)
{
    // tmux: move the client that shows the pane there, then focus that client's
    // own terminal the same way (a client inside another tmux is followed out).
    const auto pane = variable(env, "TMUX_PANE");
    const auto tmuxVariable = variable(env, "TMUX");
    if (pane && tmuxVariable) {
        if (const auto client = TerminalPanes::tmux(*pane, *tmuxVariable)) {
            focusProcessWith(*client, environment(*client), folder);
            return;
        }
    }
    if ((env.contains(QStringLiteral("ORCA_TERMINAL_HANDLE")) || env.contains(QStringLiteral("ORCA_AGENT_PANE")))
        && OrcaTerminal::focus(pid, m_orcaList)) {
        activate(QStringLiteral("com.stablyai.orca"));
        return;
    }
    if (TerminalPanes::wezTerm(m_program, env)) {
        activate(QStringLiteral("com.github.wez.wezterm"));
        return;
    }
    if (TerminalPanes::kitty(m_program, env)) {
        activate(QStringLiteral("net.kovidgoyal.kitty"));
        return;
    }
    const auto termProgram = variable(env, "TERM_PROGRAM");
    if (const auto tty = ttyPath(pid)) {
        qCInfo(lcFocus, "focus: %s on %s", qUtf8Printable(termProgram.value_or(QStringLiteral("no TERM_PROGRAM"))),
            qUtf8Printable(*tty));
        // Terminal's and iTerm's own tabs are chosen through Apple Events alone,
        // which this system lacks: their window comes forward below instead.
        if (termProgram == QLatin1String("Apple_Terminal") || termProgram == QLatin1String("iTerm.app"))
            qCInfo(lcFocus, "focus: %s", qUtf8Printable(AppleEvents::run(QString()).message.value_or(QString())));
    }
    const auto editor = editorOf(pid, env);
    if (editor && folder && TerminalPanes::openInEditor(m_workspace, *folder, *editor))
        return;

    if (const auto host = hostingApp(pid)) {
        activateOnMain(*host);
        return;
    }
    if (editor) {
        const auto running = m_workspace.runningApplications(*editor);
        if (!running.isEmpty()) {
            activateOnMain(running.first());
            return;
        }
    }
    if (const auto byTerm = app(termProgram)) {
        activateOnMain(*byTerm);
        return;
    }
    if (folder)
        reveal(*folder);
}

// Codex's own application shows the thread when it is installed.
void SessionFocus::openCodex(const QString& threadID, const QString& cwd)
{
    // A thread id is one path segment of the link: nothing else may ride along.
    static const QRegularExpression idForm(QStringLiteral("^[A-Za-z0-9_-]+$"));
    const QUrl link(QStringLiteral("codex://threads/") + threadID, QUrl::StrictMode);
    if (!idForm.match(threadID).hasMatch() || !link.isValid() || !m_workspace.canOpenAppLink(link)) {
        reveal(cwd);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, link] { m_workspace.openAppLink(link); }, Qt::QueuedConnection);
}

void SessionFocus::focus(const AgentSession& session)
{
    if (session.tool == AgentSession::Tool::claude) {
        if (session.pid)
            focusProcess(*session.pid, session.cwd);
        else
            reveal(session.cwd);
        return;
    }
    const QString cwd = session.cwd;
    const QString threadID = session.sessionID;
    inBackground([this, cwd, threadID] {
        if (const auto pid = TerminalPanes::codexCLI(cwd))
            focusProcess(*pid, cwd);
        else
            openCodex(threadID, cwd);
    });
}

void SessionFocus::focusProcess(qint32 pid, const std::optional<QString>& fallbackFolder)
{
    focusProcessWith(pid, environment(pid), fallbackFolder);
}
