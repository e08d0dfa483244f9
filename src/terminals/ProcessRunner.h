#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

struct ProgramEnvironment;

// Runs a command-line tool to completion and collects what it printed. No shell
// is involved unless the caller runs one. Stateless; safe from any thread.
namespace ProcessRunner {

struct Output
{
    // Exit status (the signal number for a child killed by a signal); -1 when the
    // executable could not be started; -2 when the time-out stopped it; -3 when
    // it printed more than it may and was stopped.
    int status = 0;
    // Captured output, UTF-8 with ill-formed bytes replaced; untrimmed. On -1 the
    // reason the start failed; on -2 empty; on -3 what happened, for the user.
    QString text;
    bool operator==(const Output&) const = default;
};

inline constexpr int cannotStart = -1;
inline constexpr int timedOut = -2;
inline constexpr int tooMuchOutput = -3;

// What a run keeps of a tool's output unless the caller says otherwise: far
// more than any answer of the tools run here, far less than memory.
inline constexpr qint64 defaultMaxOutput = 4 * 1024 * 1024;

using Environment = QMap<QString, QString>;

// Blocks until the child exits (plus at most 1 s for its output) or until the
// time-out (plus at most 1 s). `environment` entries are laid over a copy of the
// application's environment; empty inherits it unchanged. Standard input is the
// null device. A child that outlives the time-out, or prints more than
// `maxOutput` bytes, gets SIGTERM, then SIGKILL a second later, and is always
// reaped; whatever it started is stopped with it.
Output run(const QString& path, const QStringList& args, double timeout, bool includeErrors = false,
    const Environment& environment = {}, qint64 maxOutput = defaultMaxOutput);

// Starts a program that goes on running on its own (a terminal window), with
// the null device for its standard streams. None on success, else why it could
// not be started.
std::optional<QString> startDetached(
    const QString& path, const QStringList& args, const QString& workingDirectory = QString());

// The executable for a tool whose absolute path is fixed by convention elsewhere
// ("/usr/bin/git"): the tool of that name on the program's PATH first, else
// `fixedPath` unchanged (running it then fails with -1 when it does not exist).
QString tool(const ProgramEnvironment& program, const QString& fixedPath);

// The first executable file among: `name` on the program's PATH (when `name` is
// not empty), then each of `candidates`; none when there is none.
std::optional<QString> findExecutable(
    const ProgramEnvironment& program, const QString& name, const QStringList& candidates = {});

} // namespace ProcessRunner
