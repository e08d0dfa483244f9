/*
 * Runs real system programs and short shell scripts through ProcessRunner and checks the status,
 * text and timing that come back. Scripts go through the shell helper; tests of arguments,
 * environment or starting itself call run directly. Where the fate of a child matters, its script
 * writes a pid into a temporary folder and readPid fetches it after the run. The tests at the end
 * look up tools and check folder paths without running anything.
 */
#include "terminals/ProcessRunner.h"
#include "platform/ProcessTable.h"
#include "platform/ProgramEnvironment.h"
#include "terminals/ProtectedFolders.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

#include <gtest/gtest.h>

namespace {

const QString sh = QStringLiteral("/bin/sh");

// The script travels as one argument after -c, so quotes, redirections and $$ in it are handled by
// /bin/sh and not by the runner.
ProcessRunner::Output shell(
    const QString& script, double timeout = 10, bool includeErrors = false, const ProcessRunner::Environment& env = {})
{
    return ProcessRunner::run(sh, {QStringLiteral("-c"), script}, timeout, includeErrors, env);
}

// The newline that echo writes is trimmed first. Text that is no number gives 0, which the timeout
// test rules out before it uses the pid.
qint32 readPid(const QString& file)
{
    return TestSupport::readFile(file).trimmed().toInt();
}

} // namespace

TEST(ProcessRunner, ExitStatusAndOutputUntrimmed)
{
    // A normal end reports the exit code, and death by a signal reports the bare signal number: 9
    // for SIGKILL, not the 137 a shell would show. The doubled backslashes leave \n for the
    // shell's printf to turn into newlines, and the last one must survive in the text.
    struct Case
    {
        const char* script;
        int status;
        const char* text;
    } cases[] = {
        {"exit 0", 0, ""},
        {"exit 3", 3, ""},
        {"printf 'one\\ntwo\\n'; exit 7", 7, "one\ntwo\n"},
        {"kill -9 $$", 9, ""},
    };
    for (const Case& c : cases) {
        const auto out = shell(QString::fromUtf8(c.script));
        EXPECT_EQ(out.status, c.status) << c.script;
        EXPECT_EQ(out.text, QString::fromUtf8(c.text)) << c.script;
    }
}

TEST(ProcessRunner, ArgumentsPassedAsGivenWithoutShell)
{
    // A shell would split, expand, unquote or drop some of these. printf repeats its format until
    // the arguments run out, so five arguments give five bracketed groups, and the "[]" proves
    // that the empty one was passed.
    const QStringList args {
        QStringLiteral("a b"), QStringLiteral("$HOME"), QStringLiteral("'q'"), QString(), QStringLiteral("-n")};
    const auto out
        = ProcessRunner::run(QStringLiteral("/usr/bin/printf"), QStringList {QStringLiteral("[%s]")} + args, 5);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.text, QStringLiteral("[a b][$HOME]['q'][][-n]"));
}

TEST(ProcessRunner, StandardErrorOnlyWhenAsked)
{
    const QString script = QStringLiteral("echo out; echo err >&2");
    EXPECT_EQ(shell(script, 5, true).text, QStringLiteral("out\nerr\n"));
    EXPECT_EQ(shell(script, 5, false).text, QStringLiteral("out\n"));
    // With errors left out and nothing on standard output, the text is empty rather than falling
    // back to the error text.
    EXPECT_EQ(shell(QStringLiteral("echo only >&2"), 5, false).text, QString());
}

TEST(ProcessRunner, LargeOutputDoesNotBlock)
{
    // Three million bytes are far more than a pipe buffers on Linux, so the child would block on
    // writing unless its output is read while it runs.
    const auto out = shell(QStringLiteral("head -c 3000000 /dev/zero | tr '\\0' a"), 30);
    EXPECT_EQ(out.status, 0);
    ASSERT_EQ(out.text.size(), 3000000);
    EXPECT_EQ(out.text.count(u'a'), 3000000);
}

TEST(ProcessRunner, InvalidUtf8IsRepaired)
{
    // The bytes \377 and \376 can never occur in UTF-8, so each becomes one U+FFFD. The pair
    // \303\251 is a valid é and must come through untouched.
    const auto out = shell(QStringLiteral("printf 'ok \\377\\376 end \\303\\251'"));
    EXPECT_EQ(out.text, QStringLiteral("ok \uFFFD\uFFFD end \u00E9"));
}

TEST(ProcessRunner, CannotStart)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("not-executable"));
    TestSupport::writeFile(plain, "#!/bin/sh\necho hi\n", false);
    // The four paths are a missing file, a file without the execute bit, a folder and an empty
    // path. Each must give the same status, with some text for the caller.
    for (const QString& path : {QStringLiteral("/nonexistent/tool"), plain, dir.path(), QString()}) {
        const auto out = ProcessRunner::run(path, {}, 5);
        EXPECT_EQ(out.status, ProcessRunner::cannotStart) << path.toStdString();
        EXPECT_FALSE(out.text.isEmpty()) << path.toStdString();
    }
}

TEST(ProcessRunner, TimeoutStopsTheChildAndReapsIt)
{
    QTemporaryDir dir;
    // Since exec replaces the shell with sleep, the pid written from $$ is the process still
    // running at the timeout. An ignored signal stays ignored across exec, so in the second case
    // SIGTERM has no effect and stronger means are needed.
    struct Case
    {
        const char* name;
        QString script;
    } cases[] = {
        {"obeys SIGTERM", QStringLiteral("echo early; echo $$ > %1; exec sleep 60")},
        {"ignores SIGTERM", QStringLiteral("trap '' TERM; echo early; echo $$ > %1; exec sleep 60")},
    };
    for (const Case& c : cases) {
        // The name goes into the script unquoted, so its spaces must go. A file per case also
        // keeps the first pid from being read for the second.
        const QString pidFile = dir.filePath(QString::fromUtf8(c.name).replace(u' ', u'-'));
        const auto out = shell(c.script.arg(pidFile), 0.5);
        EXPECT_EQ(out.status, ProcessRunner::timedOut) << c.name;
        // "early" was printed before the time ran out, yet a timed-out run returns no partial
        // output.
        EXPECT_EQ(out.text, QString()) << c.name;
        const qint32 pid = readPid(pidFile);
        ASSERT_GT(pid, 0) << c.name;
        // Reaped: a zombie would still answer signal 0.
        EXPECT_FALSE(ProcessTable::isAlive(pid)) << c.name;
    }
}

TEST(ProcessRunner, GrandchildHoldingOutputDoesNotHoldTheRun)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("bg"));
    QElapsedTimer timer;
    timer.start();
    // The background sleep inherits standard output and keeps it open after the shell has exited
    // with 4. Waiting for the end of output would take 30 seconds, or 20 until the timeout, so a
    // run below 10 shows that neither was waited for.
    const auto out = shell(QStringLiteral("sleep 30 & echo $! > %1; echo hi; exit 4").arg(pidFile), 20);
    const qint64 elapsed = timer.elapsed();
    ::kill(readPid(pidFile), SIGKILL);
    EXPECT_EQ(out.status, 4);
    // The "hi" is not returned, because the output was still held open when the run ended.
    EXPECT_EQ(out.text, QString());
    EXPECT_LT(elapsed, 10000);
}

TEST(ProcessRunner, StandardInputIsTheNullDevice)
{
    // Without arguments cat copies its input until the end. The null device ends at once, so the
    // result is status 0 and not a timeout.
    const auto out = ProcessRunner::run(QStringLiteral("/bin/cat"), {}, 5);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.text, QString());
}

TEST(ProcessRunner, EnvironmentOverridesAreLaidOverTheApplications)
{
    qputenv("QUORBEL_INHERITED", "kept");
    qputenv("QUORBEL_REPLACED", "old");
    const auto out = ProcessRunner::run(QStringLiteral("/usr/bin/env"), {}, 5, false,
        {{QStringLiteral("QUORBEL_REPLACED"), QStringLiteral("new")},
            {QStringLiteral("QUORBEL_ADDED"), QStringLiteral("a=b")}});
    const QStringList lines = out.text.split(u'\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.contains(QStringLiteral("QUORBEL_INHERITED=kept")));
    EXPECT_TRUE(lines.contains(QStringLiteral("QUORBEL_REPLACED=new")));
    EXPECT_FALSE(lines.contains(QStringLiteral("QUORBEL_REPLACED=old")));
    EXPECT_TRUE(lines.contains(QStringLiteral("QUORBEL_ADDED=a=b")));
    // An environment block can hold the same name twice, so the override must replace the old
    // entry and not merely be added beside it.
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^QUORBEL_REPLACED="))).size(), 1);

    // Empty overrides: the application's environment unchanged.
    const auto plain = ProcessRunner::run(QStringLiteral("/usr/bin/env"), {}, 5);
    // The override given to the earlier run has not changed the application's own variable.
    EXPECT_TRUE(plain.text.split(u'\n').contains(QStringLiteral("QUORBEL_REPLACED=old")));
}

TEST(ProcessRunner, ToolIsLookedUpAlongTheProgramsPathFirst)
{
    QTemporaryDir dir;
    const QString fake = dir.filePath(QStringLiteral("git"));
    TestSupport::writeFile(fake, "#!/bin/sh\nexit 0\n", true);
    ProgramEnvironment program;
    // With no PATH set in the program's environment, the path passed in comes back unchanged, even
    // though no such file exists.
    EXPECT_EQ(ProcessRunner::tool(program, QStringLiteral("/nonexistent/quorbel-tool")),
        QStringLiteral("/nonexistent/quorbel-tool"));
    program.variables.insert(QStringLiteral("PATH"), dir.path());
    // Only the last part of the given path is searched for: "git" is found in the temporary
    // folder, and that hit wins over /usr/bin/git.
    EXPECT_EQ(ProcessRunner::tool(program, QStringLiteral("/usr/bin/git")), fake);
    // The list holds full paths to try when the name is not on the PATH. The missing one is
    // skipped, and the fake is taken although its file name differs from the name asked for.
    EXPECT_EQ(ProcessRunner::findExecutable(
                  program, QStringLiteral("quorbel-missing"), {QStringLiteral("/nonexistent"), fake}),
        std::optional<QString>(fake));
    EXPECT_EQ(
        ProcessRunner::findExecutable(program, QStringLiteral("quorbel-missing"), {QStringLiteral("/nonexistent")}),
        std::nullopt);
    // The process's own PATH is not the program's.
    TestSupport::PathPrepend path(dir.path());
    // The fake git is now on the process's PATH but not on the program's, so the lookup must miss
    // it and return the given path.
    program.variables.insert(QStringLiteral("PATH"), QStringLiteral("/nonexistent"));
    EXPECT_EQ(ProcessRunner::tool(program, QStringLiteral("/nonexistent/git")), QStringLiteral("/nonexistent/git"));
}

TEST(ProtectedFolders, NoneOnLinux)
{
    // The folders another desktop guards are ordinary folders here.
    const QString home = QDir::homePath();
    // The paths cover such folders themselves, places below them and the home folder.
    for (const QString& path : QStringList {home + QStringLiteral("/Documents"),
             home + QStringLiteral("/Documents/x/y"), home + QStringLiteral("/Desktop"),
             home + QStringLiteral("/Downloads/a"), home + QStringLiteral("/Library/CloudStorage"), home})
        EXPECT_FALSE(ProtectedFolders::contains(path)) << path.toStdString();
}
