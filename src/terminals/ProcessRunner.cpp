/*
 * Translates between this program's simple calls and the child process machinery. run() fills a
 * ChildProcess::Spec and folds the ways a child can end into one status and one text, while
 * startDetached() lets a program go its own way through QProcess. The lookup functions share
 * firstExecutable(), which puts the PATH before fixed places.
 */
#include "terminals/ProcessRunner.h"

#include "platform/ChildProcess.h"
#include "platform/ProgramEnvironment.h"

#include <QFileInfo>
#include <QProcess>

namespace ProcessRunner {

Output run(const QString& path, const QStringList& args, double timeout, bool includeErrors,
    const Environment& environment, qint64 maxOutput)
{
    ChildProcess::Spec spec;
    spec.program = path;
    spec.arguments = args;
    spec.environment = environment;
    spec.mergeErrors = includeErrors;
    // Seconds to milliseconds, held within what an int can take: 2.5 becomes 2500, a negative
    // value 0, and 3000000 seconds, or 3e9 ms, is cut to 2e9.
    spec.timeoutMs = int(qBound(0.0, timeout * 1000.0, 2e9));
    spec.maxOutput = maxOutput;
    const ChildProcess::Result r = ChildProcess::run(spec);
    switch (r.end) {
    case ChildProcess::Result::End::notStarted:
        return {cannotStart, r.error};
    case ChildProcess::Result::End::timedOut:
    // A child that was stopped is reported just like one that ran out of time.
    case ChildProcess::Result::End::stopped:
        return {timedOut, QString()};
    case ChildProcess::Result::End::outputTooLarge:
        // The text opens with the tool's bare name, "git" for "/usr/bin/git", followed by the
        // reason.
        return {tooMuchOutput,
            QFileInfo(path).fileName() + QLatin1Char(' ') + r.error + QStringLiteral(", so it was stopped")};
    case ChildProcess::Result::End::exited:
    case ChildProcess::Result::End::signalled:
        break;
    }
    // A grandchild still holding the pipe: its output is not waited for.
    return {r.code, r.outputComplete ? QString::fromUtf8(r.output) : QString()};
}

std::optional<QString> startDetached(const QString& path, const QStringList& args, const QString& workingDirectory)
{
    QProcess p;
    p.setProgram(path);
    p.setArguments(args);
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    if (p.startDetached())
        return std::nullopt;
    return p.errorString();
}

namespace {

std::optional<QString> firstExecutable(const QString& onPath, const QStringList& candidates)
{
    if (!onPath.isEmpty())
        return onPath;
    for (const QString& c : candidates) {
        const QFileInfo info(c);
        // A directory can have its execute bit set too, so isExecutable() alone would let one
        // through.
        if (info.isFile() && info.isExecutable())
            return c;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> findExecutable(
    const ProgramEnvironment& program, const QString& name, const QStringList& candidates)
{
    return firstExecutable(name.isEmpty() ? QString() : program.findExecutable(name), candidates);
}

QString tool(const ProgramEnvironment& program, const QString& fixedPath)
{
    // For "/usr/bin/git" the PATH is searched for "git", then the fixed path is checked. If both
    // fail the fixed path is still returned, so callers always have something to run.
    return findExecutable(program, QFileInfo(fixedPath).fileName(), {fixedPath}).value_or(fixedPath);
}

} // namespace ProcessRunner
