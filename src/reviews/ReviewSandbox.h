#pragma once

#include "platform/ChildProcess.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The bubblewrap sandbox a review's claude runs in, whole: the pull request's
// text steers the model, and the allowed read-only tools (git's --output=, diff
// drivers, Read anywhere) reach further than their names say. The sandbox has
// its own user, process, network, IPC, host-name and cgroup namespaces, no
// capability, and a system-call filter (no kernel keyring, no further user
// namespace); it sees the system folders programs need (/usr, /etc and the
// links beside them) and where claude lives, read-only, and nothing else of the
// machine: the home and runtime folders are empty but for the review's folder
// and git folder and the run's own Claude Code folder, all read-only, but for
// the folders of that Claude Code folder where claude keeps its session's data
// (small private file systems; none holds settings, hooks or code) and the
// session's transcript file; /tmp and /dev/shm are private and small, and
// nothing else is writable. The environment is
// built from a list of what claude needs. Every git run by name goes through a
// check that lets through only reading commands with options that neither
// write a file nor run a program. Processes, file sizes and CPU time have
// limits. The network is the run's proxy socket alone, which a forwarder inside
// serves on loopback for claude and gh. Pure but for descriptors(); callable
// from any thread.
namespace ReviewSandbox {

struct Setup
{
    QString claude; // the claude executable, as found (it may be a link)
    // The working folder (worktree or plain folder), read-only; its .claude is
    // hidden behind an empty folder, and must be a folder or nothing.
    QString folder;
    std::optional<QString> gitDir; // the clone's common git folder of a worktree, read-only
    QString configDir; // the run's own Claude Code folder (ReviewConfig::make), read-only
    QString session; // the run's session id: where its transcript is written inside
    std::optional<QString> skills; // the account's skills folder, read-only inside configDir
    QString home; // the user's home folder
    QString runtimeDir; // $XDG_RUNTIME_DIR; empty when unset
    // The review's GitHub CLI, which answers from githubData: first on PATH
    // inside, and over the installed one (hostGh) wherever the sandbox shows it.
    std::optional<QString> gh;
    std::optional<QString> hostGh;
    std::optional<QString> githubData; // read-only at ReviewGh::insideFolder()
    QString forwarder; // socat
    QString proxySocket; // the run's proxy socket (outside the sandbox)
    // The environment the sandbox would inherit: what reaches the desktop goes.
    QMap<QString, QString> environment;
};

// Where the forwarder listens inside, for HTTP_PROXY and HTTPS_PROXY.
QString proxyURL();

// The bwrap arguments that run claude with its arguments inside the sandbox;
// they name the descriptors of descriptors() as 3, 4, ... (ChildProcess::Spec::inherited).
QStringList arguments(const Setup& setup, const QStringList& claudeArguments);

// What bwrap reads from descriptors: the system-call filter, and the git
// check for each place a git runs from. The error's text when they cannot be made.
struct Descriptors
{
    std::vector<ChildProcess::Descriptor> held;
    QString error; // empty when all were made
    QList<int> numbers() const;
};
Descriptors descriptors(const Setup& setup);

// The git check, for a review of `folder` (resolved): a POSIX shell script in
// front of the real git at `realGit`.
QByteArray gitCheck(const QString& folder, const QString& realGit);

// The configuration of the clone's git folder as the sandbox shows it: of the
// user's, only the plain values of its "core" and "extensions" sections, which
// git needs to read the repository. The rest (a remote's address with a token
// in it, a header with one, a credential helper) stays outside.
QByteArray gitConfig(const QByteArray& config);

// The limits of a run, each far beyond what a review needs.
constexpr int kMaxProcesses = 256;
constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024; // one file, on disk or in memory
constexpr qint64 kMaxTmpBytes = 512LL * 1024 * 1024;
constexpr qint64 kMaxStateBytes = 128LL * 1024 * 1024; // each folder of the session's data
constexpr int kMaxCpuSeconds = 1800; // of each process

// Whether an environment variable leads out of the sandbox to the desktop: a
// display, a session bus, an agent, a terminal multiplexer or any other socket.
bool reachesTheDesktop(const QString& name, const QString& value);

// The message of a review whose sandbox cannot be had.
QString missingMessage();
// The message of a review whose network forwarder cannot be had.
QString missingForwarderMessage();
// The message for bwrap's own error output when it could not set the sandbox
// up; none when the output is not bwrap's.
std::optional<QString> startFailure(const QByteArray& errors);
// The message of a run that reached one of its limits, from what the sandbox
// said on its standard error; none otherwise.
std::optional<QString> limitFailure(const QByteArray& errors);
// The message when claude itself could not be started inside; none otherwise.
std::optional<QString> claudeStartFailure(int code, const QByteArray& errors);

} // namespace ReviewSandbox
