#pragma once

#include "sessions/AgentSession.h"
#include "platform/ProcessTable.h"
#include "platform/Workspace.h"

#include <QMap>
#include <QString>

#include <functional>
#include <optional>

// Finds and brings forward the terminal in which a coding agent runs. The
// process reads never fail: a process that has ended, belongs to another user or
// cannot be read gives no result or an empty one. Any thread.
namespace SessionFocus {

using ProcessArgs = ProcessTable::Args;
using Environment = QMap<QString, QString>;
using RunningApp = Workspace::RunningApp;

std::optional<ProcessArgs> processArgs(qint32 pid);
// Variable name to value; empty when the process cannot be read.
Environment environment(qint32 pid);
// The controlling terminal's device, beginning "/dev/".
std::optional<QString> ttyPath(qint32 pid);
std::optional<qint32> parentPID(qint32 pid);

// The nearest known application, or the nearest process that owns a window,
// among the process and up to 15 ancestors.
std::optional<RunningApp> hostingApp(qint32 pid);

// Why the window of a session's terminal cannot be brought to the front, when
// it cannot: in a Wayland session only X11 windows can be, and a terminal that
// is not one stays where it is, while its tmux, kitty or WezTerm pane is still
// selected. None where it can be (or the session has no terminal of its own).
std::optional<QString> raiseNote(const AgentSession& session);

// The bundle identifier (the key of the application identity table) of the
// terminal that hosts a process with this environment.
std::optional<QString> terminalBundleID(const Environment& env);
std::optional<QString> terminalBundleID(qint32 pid);

// TERM_PROGRAM value to bundle identifier; none for values not in the table.
std::optional<QString> bundleIDForTermProgram(const QString& termProgram);
// The first running application of a TERM_PROGRAM value's bundle identifier.
std::optional<RunningApp> app(const std::optional<QString>& termProgram);

struct ScriptResult
{
    std::optional<QString> value;
    std::optional<int> error;
    bool operator==(const ScriptResult&) const = default;
};

// Runs one script on the Apple Events queue and waits for it. Never call from
// that queue.
ScriptResult runAppleScript(const QString& source);

// Selects the tab or session that owns a terminal device: true when the script
// answered exactly "ok". A refused Automation permission asks the user once.
bool selectTab(const QString& appName, const QString& bundleID, const QString& script);
void askToAllowAutomation(const QString& appName, const QString& bundleID);
// Types text into the iTerm2 session of a terminal device, without Return.
bool typeInITerm(const QString& text, const QString& tty);

// The select-tab scripts for a terminal device, and the typing script.
QString terminalSelectScript(const QString& tty);
QString itermSelectScript(const QString& tty);
QString itermTypeScript(const QString& text, const QString& tty);

// Where the one-time Automation notice goes: (identifier, title, body). By default
// the standard notifier; tests install their own.
using NoticePoster = std::function<void(const QString& id, const QString& title, const QString& body)>;
void setNoticePoster(NoticePoster poster);

// Brings a session's terminal tab, pane or window to the front. Returns at once;
// the work goes on in the background and ends on the main thread.
void focus(const AgentSession& session);
// The same for a process: reads its environment before returning.
void focusProcess(qint32 pid, const std::optional<QString>& fallbackFolder);

} // namespace SessionFocus
