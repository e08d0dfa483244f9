#pragma once

#include "terminals/DevEnvironment.h"
#include "terminals/OrcaCLI.h"
#include "terminals/ProcessRunner.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>
#include <variant>

class Workspace;

// Starts coding agents in the user's terminal: the agents and hosts on offer,
// recent projects, worktrees and the launch itself. Stateless; the operations
// that run tools block their caller, so callers use background queues.
namespace AgentLauncher {

// A failure the user sees, as one message.
struct LaunchError
{
    QString message;
    bool operator==(const LaunchError&) const = default;
};

// A value or the launch error that prevented it.
template <typename T> class Expected
{
public:
    Expected(T value)
        : m_v(std::move(value))
    {
    }
    Expected(LaunchError error)
        : m_v(std::move(error))
    {
    }
    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(m_v); }
    const T& operator*() const { return value(); }
    const T* operator->() const { return &value(); }
    const LaunchError& error() const { return std::get<1>(m_v); }
    bool operator==(const Expected&) const = default;

private:
    std::variant<T, LaunchError> m_v;
};

// Success, or the error.
using Outcome = std::optional<LaunchError>;

enum class OtherAgent { gemini, opencode, cursorAgent };

QString rawValue(OtherAgent agent);
std::optional<OtherAgent> otherAgentFromRaw(const QString& raw);
QList<OtherAgent> allOtherAgents();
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

enum class Host { orca, terminal, iterm, ghostty };

QString rawValue(Host host);
std::optional<Host> hostFromRaw(const QString& raw);
QList<Host> allHosts();
QString title(Host host);
QString appID(Host host);
// Whether the workspace finds the host installed. Asks anew at every call.
bool isInstalled(Workspace& workspace, Host host);

// The agents that can be started, given the detected agent tools; each runs
// the executable the check found, which the login shell's PATH may not hold.
QList<Agent> agents(const QList<DevEnvironment::Tool>& installed);
QList<Host> installedHosts(Workspace& workspace);

// Text as one single-quoted shell word ('\'' for each single quote inside).
QString shellQuoted(const QString& text);

// Recent projects.
struct Project
{
    QString name;
    QString path; // standardized absolute path: the identity
    std::optional<QString> orcaRepoID;
    QDateTime lastUsed;
    bool operator==(const Project&) const = default;
};

// The `limit` newest folders of Claude Code's history, the given Codex folders
// (folder, latest use) and Orca's repositories, merged by path.
QList<Project> projects(int limit, const QList<std::pair<QString, QDateTime>>& codexFolders);
// A folder as a project last used `now`.
Project project(const QUrl& folder, const QDateTime& now);

// Pieces of the project list, exposed for tests.
// Claude Code history lines to (folder, latest time) pairs.
QList<std::pair<QString, QDateTime>> parseHistory(const QByteArray& bytes);
// The platform's standardization of a path string.
QString standardizedPath(const QString& path);
bool isUsableFolder(const QString& path);

// Worktrees.
// The environment of git run in the background: it never asks at a terminal,
// and ssh runs in batch mode unless the user set an ssh command of their own.
QMap<QString, QString> gitEnvironment(const QMap<QString, QString>& extra = {});
bool isGitRepo(const QString& folder);
QString slug(const QString& text);
// Seconds each git command of a worktree may take.
inline constexpr double gitTimeout = 20.0;
// A worktree named `name` on a branch of that name beside the repository of
// `repo`. The name must be a valid branch name that stays inside the worktrees folder.
Expected<QString> gitWorktree(const QString& repo, const QString& name, const std::optional<QString>& base, bool reuse,
    bool existingBranch, double timeout = gitTimeout);
Expected<QString> orcaWorktree(const QString& repo, const QString& name, const QStringList& extra = {});
// Success when Orca reported it; the error for `action` otherwise.
Outcome check(const std::optional<OrcaCLI::Result>& result, const QString& action);
// Fetches `refspec` from `url` into the clone at `folder` with the GitHub token
// as the password of a credential helper that reads it from the environment:
// the token is on no command line, and the user's helpers are not asked.
// `options` go between "fetch --quiet" and the address. Blocks up to 20 s.
ProcessRunner::Output fetchWithToken(
    const QString& folder, const QStringList& options, const QUrl& url, const QString& refspec, const QString& token);
// Why a name cannot be a worktree's branch and folder, or none when it can.
std::optional<QString> invalidWorktreeName(const QString& name);

// Launching.
enum class Placement { checkout, newWorktree };

// A terminal a new window can open in: a host, and for the `terminal` host the
// emulator program to run (empty: the desktop's default terminal).
struct Terminal
{
    Host host = Host::terminal;
    QString program;
    bool operator==(const Terminal&) const = default;
};
// The program, else the host's raw value: for the log.
QString name(const Terminal& terminal);

struct Request
{
    Agent agent;
    Project project;
    Host host = Host::terminal;
    Placement placement = Placement::checkout;
    QString prompt;
    QString worktreeName;
    QString environment; // shell text placed before the agent's command
    QString terminalProgram {}; // with the `terminal` host: the emulator (empty: the default)
};

// The workspace brings the host to the front where the host does not itself.
Outcome launch(Workspace& workspace, const Request& request);
// Opens a new terminal in the host, in the folder, running the command (an
// interactive shell when empty).
Outcome run(Workspace& workspace, const QString& command, const QString& folder, Host host, const QString& title);
Outcome run(Workspace& workspace, const QString& command, const QString& folder, const Terminal& terminal,
    const QString& title);
// The terminal that hosts a process (an agent), when a new window of it can
// run a command: Orca, Ghostty, or an emulator that terminalArguments() knows,
// found through tmux's client and the process's ancestors. Blocking (reads
// /proc, asks tmux); any thread.
std::optional<Terminal> terminalOf(Workspace& workspace, qint32 pid);
// Whether terminalArguments() knows how to give the program a command.
bool takesCommand(const QString& program);
// The same in the terminal, then, when that fails, once in the fallback; the
// second failure is the outcome.
Outcome runWithFallback(Workspace& workspace, const QString& command, const QString& folder, const Terminal& terminal,
    const Terminal& fallback, const QString& title);
QString agentCommand(const Agent& agent, const QString& prompt, const QString& environment);
// The arguments that make a terminal emulator program open a window in the
// folder running `command` (an argument vector), in the form that program takes.
QStringList terminalArguments(const QString& program, const QString& folder, const QStringList& command);

} // namespace AgentLauncher
