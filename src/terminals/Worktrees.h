#pragma once

#include "terminals/LaunchOutcome.h"
#include "terminals/ProcessRunner.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

struct ProgramEnvironment;

// Git and Orca worktrees for a new agent, and names fit for a branch. Blocking
// (runs git and Orca): callers use background queues.
namespace Worktrees {

// A full git object id (40 or 64 lowercase hex digits).
bool isCommitID(const QString& text);

using AgentLauncher::Expected;
using AgentLauncher::LaunchError;
using AgentLauncher::Outcome;

// The variables laid over the environment of git run in the background: it
// never asks at a terminal, and ssh runs in batch mode unless the program's
// environment sets an ssh command of the user's own.
QMap<QString, QString> gitEnvironment(const ProgramEnvironment& program, const QMap<QString, QString>& extra = {});
// Seconds each git command of a worktree may take.
inline constexpr double gitTimeout = 20.0;
// What a background git command may print (its errors included): a few lines
// at most are ever read.
inline constexpr qint64 gitMaxOutput = 1024 * 1024;
// Runs git in the background with gitEnvironment(program, extra), its errors
// in its output.
ProcessRunner::Output runGit(const ProgramEnvironment& program, const QStringList& args, double timeout = gitTimeout,
    const QMap<QString, QString>& extra = {});
bool isGitRepo(const ProgramEnvironment& program, const QString& folder);
// A worktree's name from free text: its first words; "agent-<n>" from the
// time when the text has none.
QString slug(const QString& text, const QDateTime& now);
// A worktree named `name` on a branch of that name beside the repository of
// `repo`. The name must be a valid branch name that stays inside the worktrees folder.
Expected<QString> gitWorktree(const ProgramEnvironment& program, const QString& repo, const QString& name,
    const std::optional<QString>& base, bool reuse, bool existingBranch, double timeout = gitTimeout);
// An Orca worktree, through the tool the program's environment finds.
Expected<QString> orcaWorktree(
    const ProgramEnvironment& program, const QString& repo, const QString& name, const QStringList& extra = {});
// Fetches `refspec` from `url` into the clone at `folder` with the GitHub token
// as the password of a credential helper that reads it from the environment:
// the token is on no command line, and the user's helpers are not asked.
// `options` go between "fetch --quiet" and the address. Blocks up to 20 s.
ProcessRunner::Output fetchWithToken(const ProgramEnvironment& program, const QString& folder,
    const QStringList& options, const QUrl& url, const QString& refspec, const QString& token);
// Why a name cannot be a worktree's branch and folder, or none when it can.
std::optional<QString> invalidWorktreeName(const QString& name);

} // namespace Worktrees
