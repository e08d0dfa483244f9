#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The bubblewrap sandbox a review's claude runs in, whole: the pull request's
// text steers the model, and the allowed read-only tools (git's --output=, diff
// drivers, Read anywhere) reach further than their names say. The system is
// read-only; the home folder and the runtime folder are empty but for what the
// review needs (read-only, the account's Claude Code folder read-write); /tmp is
// private; agents' sockets and the user's git configuration are out of reach;
// the network is shared. Pure; callable from any thread.
namespace ReviewSandbox {

struct Setup
{
    QString bubblewrap; // the bwrap executable
    QString claude; // the claude executable
    QString folder; // the working folder (worktree or plain folder), read-only
    std::optional<QString> gitDir; // the clone's common git folder of a worktree, read-only
    QString configDir; // the account's Claude Code folder, read-write (its skills read-only)
    QString home; // the user's home folder
    QString runtimeDir; // $XDG_RUNTIME_DIR; empty when unset
    // The default account keeps its state file beside its folder (~/.claude.json).
    bool defaultAccount = false;
};

// The bwrap arguments that run claude with its arguments inside the sandbox.
QStringList arguments(const Setup& setup, const QStringList& claudeArguments);

// The message of a review whose sandbox cannot be had.
QString missingMessage();
// The message for bwrap's own error output when it could not set the sandbox
// up; none when the output is not bwrap's.
std::optional<QString> startFailure(const QByteArray& errors);

} // namespace ReviewSandbox
