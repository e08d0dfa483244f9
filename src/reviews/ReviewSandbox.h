#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The bubblewrap sandbox a review's claude runs in, whole: the pull request's
// text steers the model, and the allowed read-only tools (git's --output=, diff
// drivers, Read anywhere) reach further than their names say. The sandbox has
// its own process, network, IPC, host-name and cgroup namespaces; it sees the
// system folders programs need (/usr, /etc and the links beside them) and
// where claude lives, read-only, and nothing else of the machine: the home and
// runtime folders are empty but for the review's folder and git folder
// (read-only) and the run's own Claude Code folder (read-write; inside it the
// account's credentials file read-write and its skills read-only); /tmp is
// private; no variable names the desktop, an agent or a socket. The network is
// the run's proxy socket alone, which a forwarder inside serves on loopback for
// claude and gh. Pure; callable from any thread.
namespace ReviewSandbox {

struct Setup
{
    QString claude; // the claude executable, as found (it may be a link)
    QString folder; // the working folder (worktree or plain folder), read-only
    std::optional<QString> gitDir; // the clone's common git folder of a worktree, read-only
    QString configDir; // the run's own Claude Code folder, read-write
    std::optional<QString> credentials; // the account's credentials file, read-write inside configDir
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

// The bwrap arguments that run claude with its arguments inside the sandbox.
QStringList arguments(const Setup& setup, const QStringList& claudeArguments);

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
// The message when claude itself could not be started inside; none otherwise.
std::optional<QString> claudeStartFailure(int code, const QByteArray& errors);

} // namespace ReviewSandbox
