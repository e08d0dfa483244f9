#pragma once

#include "platform/ProcessTable.h"
#include "platform/ProgramEnvironment.h"
#include "platform/Workspace.h"
#include "sessions/AgentSession.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QThreadPool;
namespace OrcaTerminal {
class TerminalList;
}

// Finds and brings forward the terminal in which a coding agent runs. The
// process reads never fail: a process that has ended, belongs to another user or
// cannot be read gives no result or an empty one. Any thread. One per run, made
// by the application's assembly; its focus work ends before it goes.
class SessionFocus final : public QObject
{
    Q_OBJECT
public:
    using ProcessArgs = ProcessTable::Args;
    using Environment = QMap<QString, QString>;
    using RunningApp = Workspace::RunningApp;

    // The workspace answers the window questions and brings applications forward;
    // the terminals' tools are found along the program's PATH; Orca's panes are
    // looked up in `orcaList` (none: listed each time).
    SessionFocus(Workspace& workspace, ProgramEnvironment program, OrcaTerminal::TerminalList* orcaList,
        QObject* parent = nullptr);
    ~SessionFocus() override;

    static std::optional<ProcessArgs> processArgs(qint32 pid);
    // Variable name to value; empty when the process cannot be read.
    static Environment environment(qint32 pid);
    // The controlling terminal's device, beginning "/dev/".
    static std::optional<QString> ttyPath(qint32 pid);
    static std::optional<qint32> parentPID(qint32 pid);

    // The nearest known application, or the nearest process that owns a window,
    // among the process and up to 15 ancestors.
    std::optional<RunningApp> hostingApp(qint32 pid) const { return hostingApp(m_workspace, pid); }
    static std::optional<RunningApp> hostingApp(Workspace& workspace, qint32 pid);

    // Why the window of a session's terminal cannot be brought to the front, when
    // it cannot: in a Wayland session only X11 windows can be, and a terminal that
    // is not one stays where it is, while its tmux, kitty or WezTerm pane is still
    // selected. None where it can be (or the session has no terminal of its own).
    std::optional<QString> raiseNote(const AgentSession& session) const;

    // The application id (the key of the application identity table) of the
    // terminal that hosts a process with this environment.
    static std::optional<QString> terminalAppID(const Environment& env);
    static std::optional<QString> terminalAppID(qint32 pid);

    // TERM_PROGRAM value to application id; none for values not in the table.
    static std::optional<QString> appIDForTermProgram(const QString& termProgram);
    // The first running application of a TERM_PROGRAM value's application id.
    std::optional<RunningApp> app(const std::optional<QString>& termProgram) const;

    // Brings a session's terminal tab, pane or window to the front. Returns at once;
    // the work goes on in the background and ends on the main thread.
    void focus(const AgentSession& session);
    // The same for a process: reads its environment before returning.
    void focusProcess(qint32 pid, const std::optional<QString>& fallbackFolder);

private:
    void focusProcessWith(qint32 pid, const Environment& env, const std::optional<QString>& folder);
    void focusSteps(qint32 pid, const Environment& env, const std::optional<QString>& folder);
    std::optional<QString> editorOf(qint32 pid, const Environment& env) const;
    void openCodex(const QString& threadID, const QString& cwd);
    // Lookups run where the caller is (a background queue); bringing forward and
    // revealing on the main thread, while this object lives.
    void activateOnMain(const RunningApp& app);
    void activate(const QString& appID);
    void reveal(const QString& folder);
    void inBackground(std::function<void()> work);

    Workspace& m_workspace;
    const ProgramEnvironment m_program;
    OrcaTerminal::TerminalList* m_orcaList;
    std::unique_ptr<QThreadPool> m_pool;
};
