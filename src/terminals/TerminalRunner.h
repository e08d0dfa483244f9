#pragma once

#include "terminals/LaunchOutcome.h"

#include <QString>

struct ProgramEnvironment;

// Runs a one-off shell command (signing in to the GitHub CLI, say) in a new
// window of the user's terminal, from a script file written for it. Callers
// pass fixed commands: the command text goes into the script as it is.
namespace TerminalRunner {

// Opens the window in the home folder and returns at once; a failure goes to
// the system log and is returned for the caller to show. Main thread.
AgentLauncher::Outcome run(
    Workspace& workspace, const ProgramEnvironment& environment, const QString& command, const QString& title);

// Pieces of the run, for tests.
// "Quorbel" in the temporary folder `temp`, private to this user (mode 0700). When
// something else holds that name (a link, a file, a folder of another user or
// one others may enter), the scripts go into a fresh private folder beside it.
QString folder(const QString& temp);
// The script's file name: the title with spaces (and slashes) as "-", then ".command".
QString fileName(const QString& title);
// The script's text.
QByteArray script(const QString& command, const QString& title);
// Writes the script (owner-only, mode 0700), replacing an earlier one; its
// path. No symbolic link is followed on the way.
AgentLauncher::Expected<QString> write(const QString& temp, const QString& command, const QString& title);

} // namespace TerminalRunner
