#pragma once

#include "sessions/AgentSession.h"

#include <QJsonArray>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class Workspace;
struct ProgramEnvironment;

// Panes of tmux, WezTerm and kitty, driven through their own command lines:
// bring a pane to the front, tell which pane is focused, type or paste into a
// pane. Also finds the Codex process working in a folder, and opens a folder in
// a code editor. Synchronous and blocking (each tool gets at most 10 s); call
// from background queues. Failures are absent results or false, never logged.
namespace TerminalPanes {

using Environment = QMap<QString, QString>;

struct TmuxClient
{
    qint64 activity = 0; // larger is more recent
    qint32 pid = 0;
    QString tty;
    QString session;
    bool operator==(const TmuxClient&) const = default;
};

inline constexpr double toolTimeout = 10.0;

// Application ids of the code editors a folder can be opened in.
const QSet<QString>& editors();

// The Codex command-line process working in the folder (the newest of several).
std::optional<qint32> codexCLI(const QString& folder);

// The process a session types into: Claude Code's own, or the Codex command
// line that `findCodexCLI` finds working in the session's folder.
std::optional<qint32> processOf(const AgentSession& session,
    const std::function<std::optional<qint32>(const QString& folder)>& findCodexCLI = codexCLI);

// tmux, given the values of TMUX_PANE and TMUX.
// Switches the most suitable client to the pane; the client's process id.
std::optional<qint32> tmux(const QString& pane, const QString& tmuxVariable);
std::optional<TmuxClient> bestClient(const QString& listing, const QString& session);
// The client the user sees the pane in, without changing anything.
std::optional<qint32> tmuxClient(const QString& pane, const QString& tmuxVariable);
std::optional<qint32> showingClient(const QString& listing, const QString& pane);
bool tmuxPaste(const QString& text, const QString& pane, const QString& tmuxVariable);
bool tmuxType(const QString& text, const QString& pane, const QString& tmuxVariable);
// The server's socket and process id from a TMUX value.
std::optional<std::pair<QString, qint32>> parseTmuxVariable(const QString& value);

// WezTerm, given the agent's environment; its tool on the program's PATH.
bool wezTerm(const ProgramEnvironment& program, const Environment& env);
std::optional<QString> wezTermFocusedPane(const ProgramEnvironment& program, const Environment& env);
std::optional<QString> wezTermFocusedPane(const QByteArray& clientsJson);
bool wezTermSend(const ProgramEnvironment& program, const QString& text, const Environment& env, bool asPaste);

// kitty, given the agent's environment; its tool on the program's PATH.
bool kitty(const ProgramEnvironment& program, const Environment& env);
std::optional<QString> kittyFocusedWindow(const ProgramEnvironment& program, const Environment& env);
std::optional<QString> kittyFocusedWindow(const QJsonArray& osWindows);
// Sends text to the agent's kitty window, as a bracketed paste or as keys.
bool kittySend(const ProgramEnvironment& program, const QString& text, const Environment& env, bool asPaste);

// The nearest enclosing folder that holds ".git" (a folder or a file).
std::optional<QString> repositoryRoot(const QString& folder);
// Opens the folder's repository (or the folder) in the editor; false for an
// application that is not a known editor or not installed.
bool openInEditor(Workspace& workspace, const QString& folder, const QString& appID);

} // namespace TerminalPanes
