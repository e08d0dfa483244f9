#pragma once

#include "github/PullRequest.h"
#include "platform/ProgramEnvironment.h"
#include "sessions/AgentSession.h"
#include "terminals/LaunchOutcome.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class Workspace;

// "Check out locally": the head of a pull request in a git worktree beside the
// user's clone, and a plain shell opened there in the user's terminal.
namespace PRCheckout {

// Fetches the pull request's head and makes (or finds) its worktree; the folder,
// or the message for the user. Blocks on git: call it off the main thread.
//
// The head comes from GitHub's own ref of the pull request (pull/<N>/head), so a
// fork's branch named like one of origin never gives origin's code; only when
// that ref cannot be fetched is the branch fetched, and then only its head
// commit is taken. `cloneURL` is where the token reaches the repository when the
// origin cannot be fetched. A second checkout of the same pull request finds its
// worktree again.
// Git runs with what the program's environment says of ssh.
AgentLauncher::Expected<QString> worktree(const ProgramEnvironment& program, const PullRequest& pr,
    const QString& clone, const std::optional<QString>& token, const QUrl& cloneURL);

// The branch and folder name of the worktree: the pull request's branch when git
// takes it as a name, else "pr-<number>".
QString worktreeName(const PullRequest& pr);

// Everything a checkout needs, read on the main thread.
struct Request
{
    PullRequest pr;
    QString clone;
    std::optional<QString> token;
    QUrl cloneURL;
    // The terminal: a running session's first, else the one chosen for new agents.
    QList<AgentSession> sessions;
    QString launcherTerminal; // "launcher.terminal"
    // Where the sessions run, which terminals are installed. Required.
    Workspace* workspace = nullptr;
    // The login shell, git's ssh, where Orca's tool is.
    ProgramEnvironment program;
};

// Runs the checkout on the user-initiated pool, then opens a plain shell in the
// worktree in the terminal of the request (once more in the fallback when that fails),
// and hands the outcome to `done` on the main thread while `context` lives.
void start(const Request& request, QObject* context, std::function<void(AgentLauncher::Outcome)> done);

} // namespace PRCheckout
