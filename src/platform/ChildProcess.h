#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// Runs a program directly (never through a shell), with the null device as its
// standard input and its output captured, until it exits or a time-out. The
// program gets its own process group, so a time-out stops whatever it started
// too. Blocks the calling thread; safe from any thread.
namespace ChildProcess {

struct Spec
{
    QString program; // a path; not looked up on PATH
    QStringList arguments;
    // Laid over a copy of the application's environment; empty inherits it unchanged.
    QMap<QString, QString> environment;
    bool mergeErrors = false; // standard error into the output, else the null device
    int timeoutMs = 0;
};

struct Result
{
    enum class End {
        exited, // `code` is the exit status
        signalled, // `code` is the signal number
        // Stopped: SIGTERM to its group, then SIGKILL to what is left of the
        // group once the child ended or a second passed; always reaped.
        timedOut,
        notStarted, // `error` says why
    };
    End end = End::notStarted;
    int code = 0;
    // What it printed, once the output ended (at most a second after the exit);
    // `outputComplete` is false when something it started still holds the output open.
    QByteArray output;
    bool outputComplete = false;
    QString error;
};

Result run(const Spec& spec);

} // namespace ChildProcess
