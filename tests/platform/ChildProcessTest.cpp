/*
 * Runs real shell scripts through ChildProcess::run and checks how each run ended, which bytes
 * came back and which processes were left. A Spec describes the run, the call blocks until it is
 * over, and the Result keeps the kind of ending, the code, the output and the errors apart. Where
 * a script starts processes of its own, it writes their ids to a file in a temporary folder, and
 * the process table then tells whether they still live. Those checks wait, since a killed process
 * may take a moment to disappear.
 */
#include "platform/ChildProcess.h"
#include "platform/ProcessTable.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The braces fill ChildProcess::Spec by position, so a field added or moved there must be followed
// here and in the test of a program that cannot start.
ChildProcess::Result shell(const QString& script, int timeoutMs = 10000)
{
    return ChildProcess::run(
        {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, {}, false, timeoutMs, {}, {}, false});
}

// Ended: gone, or a zombie left for whoever adopted it.
bool ended(qint32 pid)
{
    const auto stat = ProcessTable::stat(pid);
    return !stat || stat->state == 'Z';
}

} // namespace

TEST(ChildProcess, HowTheChildEndedIsKeptApart)
{
    using End = ChildProcess::Result::End;
    // The code means an exit status or a signal number, depending on the end. "exit 9" and "kill
    // -9 $$" both give 9, and only the end tells them apart.
    const struct
    {
        const char* script;
        End end;
        int code;
    } cases[] = {
        {"exit 0", End::exited, 0},
        {"exit 9", End::exited, 9},
        {"kill -9 $$", End::signalled, 9},
        {"kill -TERM $$", End::signalled, 15},
    };
    for (const auto& c : cases) {
        const auto r = shell(QString::fromUtf8(c.script));
        EXPECT_EQ(r.end, c.end) << c.script;
        EXPECT_EQ(r.code, c.code) << c.script;
        EXPECT_TRUE(r.outputComplete) << c.script;
    }
}

TEST(ChildProcess, OutputIsTheBytesPrinted)
{
    const auto r = shell(QStringLiteral("printf 'a\\0b\\377'"));
    // The explicit length of 4 is needed, as the literal would otherwise stop at its zero byte. It
    // also shows that the output is neither cut at a zero nor decoded as text: 0xff alone is not
    // valid UTF-8.
    EXPECT_EQ(r.output, QByteArray("a\0b\xff", 4));
    EXPECT_TRUE(r.error.isEmpty());
}

TEST(ChildProcess, AProgramThatCannotStartSaysWhy)
{
    const auto r = ChildProcess::run({QStringLiteral("/nonexistent/quorbel-tool"), {}, {}, false, 5000, {}, {}, false});
    EXPECT_EQ(r.end, ChildProcess::Result::End::notStarted);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_TRUE(r.output.isEmpty());
}

TEST(ChildProcess, TimeOutStopsWhatTheChildStartedToo)
{
    QTemporaryDir dir;
    const QString pids = dir.filePath(QStringLiteral("pids"));
    // The grandchild ignores SIGTERM and holds the output open: only the group's SIGKILL ends it.
    const auto r = shell(QStringLiteral("(trap '' TERM; exec sleep 60) & echo $! $$ > %1; wait").arg(pids), 300);
    EXPECT_EQ(r.end, ChildProcess::Result::End::timedOut);
    // The script writes $! before $$, so the background process comes first and the shell second.
    // Its wait keeps the shell alive beyond the 300 ms allowed.
    const QStringList ids = QString::fromUtf8(TestSupport::readFile(pids)).split(u' ', Qt::SkipEmptyParts);
    ASSERT_EQ(ids.size(), 2);
    const qint32 grandchild = ids[0].toInt();
    const qint32 child = ids[1].toInt();
    // toInt gives 0 for text that is no number, and 0 is not the id of any process to look for.
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(ProcessTable::isAlive(child)); // reaped by the run
    EXPECT_TRUE(TestSupport::waitUntil([&] { return ended(grandchild); }));
}

TEST(ChildProcess, ASeparateGroupKeepsTheApplicationOutOfTheChildsSignals)
{
    // The child signals its whole group; the test process must not be in it.
    const auto r = shell(QStringLiteral("kill -TERM 0"));
    // Getting here at all shows that the test process was outside the group, and code 15 that the
    // shell itself took the signal.
    EXPECT_EQ(r.end, ChildProcess::Result::End::signalled);
    EXPECT_EQ(r.code, 15);
}

TEST(ChildProcess, AStopFromAnotherThreadEndsTheWholeGroupAndABeforehandStopStartsNothing)
{
    QTemporaryDir dir;
    const QString pids = dir.filePath(QStringLiteral("pids"));
    ChildProcess::Spec spec;
    spec.program = QStringLiteral("/bin/sh");
    spec.arguments
        = {QStringLiteral("-c"), QStringLiteral("(trap '' TERM; exec sleep 60) & echo $! > %1; wait").arg(pids)};
    spec.timeoutMs = 60000;
    // The Control is shared between the copies of the spec, which lets this thread stop a run that
    // another one is blocked in.
    spec.control = std::make_shared<ChildProcess::Control>();
    ChildProcess::Result r;
    // The lambda holds spec and r by reference, so neither may be changed or read here until the
    // thread has been waited for.
    QThread* runner = QThread::create([&] { r = ChildProcess::run(spec); });
    runner->start();
    // A written id proves that the child is running. Stopping earlier could hit the other case,
    // where nothing is started at all.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !TestSupport::readFile(pids).trimmed().isEmpty(); }));
    const qint32 grandchild = TestSupport::readFile(pids).trimmed().toInt();
    spec.control->stop();
    spec.control->stop(); // twice is harmless
    ASSERT_TRUE(runner->wait(10000));
    delete runner;
    EXPECT_EQ(r.end, ChildProcess::Result::End::stopped);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return ended(grandchild); }));

    const QString marker = dir.filePath(QStringLiteral("ran"));
    // The spec still carries the Control stopped above, and a stop is not used up by the run it
    // ended, so this run must refuse to start. The absent marker file shows that the script never
    // ran.
    spec.arguments = {QStringLiteral("-c"), QStringLiteral("touch %1").arg(marker)};
    const auto never = ChildProcess::run(spec);
    EXPECT_EQ(never.end, ChildProcess::Result::End::notStarted);
    EXPECT_EQ(never.error, QStringLiteral("Stopped"));
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(ChildProcess, AWorkingFolderAndErrorsKeptApart)
{
    QTemporaryDir dir;
    ChildProcess::Spec spec;
    spec.program = QStringLiteral("/bin/sh");
    spec.arguments = {QStringLiteral("-c"), QStringLiteral("pwd; echo oops >&2; exit 3")};
    spec.timeoutMs = 10000;
    spec.workingDirectory = dir.path();
    spec.captureErrors = true;
    const auto r = ChildProcess::run(spec);
    EXPECT_EQ(r.end, ChildProcess::Result::End::exited);
    EXPECT_EQ(r.code, 3);
    // pwd may print the folder with symbolic links resolved, so the expected path is made
    // canonical too. trimmed drops the newline pwd adds.
    EXPECT_EQ(r.output.trimmed(), QFile::encodeName(QDir(dir.path()).canonicalPath()));
    EXPECT_EQ(r.errors, QByteArray("oops\n"));

    spec.workingDirectory = dir.filePath(QStringLiteral("missing"));
    // A missing folder fails the run instead of letting the script work in some other folder.
    EXPECT_EQ(ChildProcess::run(spec).end, ChildProcess::Result::End::notStarted);
}

// The application's variables reach the child with the given ones laid over
// them, or, cleared, only the given ones do.
TEST(ChildProcess, TheEnvironmentIsTheApplicationsWithTheGivenOrTheGivenAlone)
{
    qputenv("QUORBEL_CHILD_TEST_MARKER", "inherited");
    ChildProcess::Spec spec;
    // env is run directly, because a shell in between could add variables of its own such as PWD.
    // The full path means no PATH is needed once the environment is cleared.
    spec.program = QStringLiteral("/usr/bin/env");
    spec.timeoutMs = 10000;
    spec.environment = {{QStringLiteral("GIVEN"), QStringLiteral("given")}};
    const QList<QByteArray> laid = ChildProcess::run(spec).output.split('\n');
    spec.clearEnvironment = true;
    const QList<QByteArray> alone = ChildProcess::run(spec).output.split('\n');
    spec.environment.clear();
    const QByteArray none = ChildProcess::run(spec).output;
    qunsetenv("QUORBEL_CHILD_TEST_MARKER");
    EXPECT_TRUE(laid.contains("QUORBEL_CHILD_TEST_MARKER=inherited"));
    EXPECT_TRUE(laid.contains("GIVEN=given"));
    // env ends its line with a newline, so splitting "GIVEN=given" and that newline leaves an
    // empty last item.
    EXPECT_EQ(alone, (QList<QByteArray> {"GIVEN=given", ""}));
    EXPECT_EQ(none, QByteArray());
}

// Hostile output: far more than the use needs, from the child or from what it left running.
TEST(ChildProcess, OutputPastItsLimitStopsTheRunAndWhatPrintsIt)
{
    using End = ChildProcess::Result::End;
    // 1 MiB, or 1048576 bytes. Exactly that many is a normal exit with complete output; with
    // 1048577 the run ends as too large and keeps the first 1048576.
    constexpr qint64 limit = 1024 * 1024;
    QTemporaryDir dir;
    const QString pids = dir.filePath(QStringLiteral("pids"));
    const struct
    {
        const char* name;
        QString script;
        End end;
        qint64 printed;
    } cases[] = {
        {"200 MB",
            QStringLiteral("yes 0123456789abcdefghijklmnopqrstuvwxyz | head -c 200000000; echo $? > %1").arg(pids),
            End::outputTooLarge, limit},
        {"exactly the limit", QStringLiteral("head -c %1 /dev/zero").arg(limit), End::exited, limit},
        {"one byte more", QStringLiteral("head -c %1 /dev/zero").arg(limit + 1), End::outputTooLarge, limit},
        {"left printing after the exit", QStringLiteral("yes & echo $! > %1; exit 0").arg(pids), End::outputTooLarge,
            limit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Not each script writes this file, and the check after the loop reads the printer's id
        // from it, so the case that leaves yes running has to stay last.
        QFile::remove(pids);
        ChildProcess::Spec spec;
        spec.program = QStringLiteral("/bin/sh");
        spec.arguments = {QStringLiteral("-c"), c.script};
        spec.timeoutMs = 60000;
        spec.maxOutput = limit;
        const auto r = ChildProcess::run(spec);
        EXPECT_EQ(r.end, c.end);
        // Output is cut at the limit exactly, not at the end of whichever read went past it.
        EXPECT_EQ(r.output.size(), c.printed);
        if (c.end == End::outputTooLarge) {
            EXPECT_EQ(r.error, QStringLiteral("printed more than 1 MiB"));
            EXPECT_FALSE(r.outputComplete);
        } else {
            EXPECT_TRUE(r.outputComplete);
        }
    }
    // What printed on after the child's exit ended when its output was cut.
    const qint32 printer = TestSupport::readFile(pids).trimmed().toInt();
    ASSERT_GT(printer, 0);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return ended(printer); }));
}

// A login profile starts daemons: in the shell's group, in a session of their
// own (as ssh-agent does), deaf to SIGTERM, holding the output open or not.
// Asked for, none outlives the run, and the output still arrives whole.
TEST(ChildProcess, WhatTheChildStartedEndsWithItWhenAsked)
{
    QTemporaryDir dir;
    // A copy under a path of its own lets running() count these daemons alone and not some other
    // sleep on the machine.
    const QString daemon = dir.filePath(QStringLiteral("profile-daemon"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), daemon));
    ASSERT_TRUE(QFile::setPermissions(daemon, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Four daemons, told apart by their seconds: 301 stays in the group and holds the output, 302
    // has its own session and no output, 303 has its own session, ignores SIGTERM and holds the
    // output, 304 stays in the group, ignores SIGTERM and writes elsewhere. All sleep longer than
    // the 30 seconds the run may take, so none is gone merely because its sleep was over.
    const QString script = QStringLiteral("d='%1'\n"
                                          "\"$d\" 301 &\n"
                                          "setsid \"$d\" 302 > /dev/null 2>&1 < /dev/null &\n"
                                          "setsid sh -c \"trap '' TERM; exec '$d' 303\" &\n"
                                          "(trap '' TERM; exec \"$d\" 304) > /dev/null &\n"
                                          "echo PATH=/found/here\n")
                               .arg(daemon);
    // Counts processes whose first argument is the copy's path. Zombies are left out, as they have
    // already ended.
    const auto running = [&] {
        int n = 0;
        for (const qint32 pid : ProcessTable::allPIDs())
            if (const auto a = ProcessTable::args(pid); a && a->arguments.value(0) == daemon && !ended(pid))
                ++n;
        return n;
    };
    ChildProcess::Spec spec;
    spec.program = QStringLiteral("/bin/sh");
    spec.arguments = {QStringLiteral("-c"), script};
    spec.timeoutMs = 30000;
    spec.endDescendants = true;
    const auto r = ChildProcess::run(spec);
    EXPECT_EQ(r.end, ChildProcess::Result::End::exited);
    EXPECT_EQ(r.code, 0);
    // 301 and 303 have the output open, so its end can only be reached once they are gone.
    EXPECT_TRUE(r.outputComplete);
    EXPECT_EQ(r.output, QByteArray("PATH=/found/here\n"));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return running() == 0; })) << running() << " left";

    // Without being asked, the daemons stay (the test ends them).
    spec.endDescendants = false;
    // This daemon gives up all three standard streams, so nothing of it keeps the output open
    // after the shell's exit.
    spec.arguments
        = {QStringLiteral("-c"), QStringLiteral("setsid '%1' 305 > /dev/null 2>&1 < /dev/null &").arg(daemon)};
    EXPECT_EQ(ChildProcess::run(spec).end, ChildProcess::Result::End::exited);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return running() == 1; }));
    // Left alone, it would sleep on for about five minutes after the test.
    for (const qint32 pid : ProcessTable::allPIDs())
        if (const auto a = ProcessTable::args(pid); a && a->arguments.value(0) == daemon)
            ::kill(pid, SIGKILL);
}

TEST(ChildProcess, HandedDescriptorsArriveInOrderFromThreeAndNothingElseDoes)
{
    // Files in memory, handed in the order given, whatever numbers they have here;
    // one the child is not handed, open here, stays out of its reach.
    const ChildProcess::Descriptor first = ChildProcess::memoryFile("first\n");
    // More than the 65536 bytes a Linux pipe holds by default, so content of this size could not
    // simply be written into a pipe before the child reads.
    const ChildProcess::Descriptor second = ChildProcess::memoryFile(QByteArray(200000, 'x'));
    // The same file under another number, left open across exec on purpose. If it reached the
    // child, the folder listing below would show seven descriptors instead of six.
    ChildProcess::Descriptor kept(::dup(second.get()));
    ASSERT_TRUE(first.isValid() && second.isValid() && kept.isValid());
    ::fcntl(kept.get(), F_SETFD, 0); // not close-on-exec
    ChildProcess::Spec spec;
    spec.program = QStringLiteral("/bin/sh");
    spec.arguments = {QStringLiteral("-c"),
        QStringLiteral("wc -c <&3; cat <&4; ls /proc/self/fd | tr '\\n' ' '; echo; printf x >&3 || echo sealed")};
    // Handed over in the reverse of the order they were made: the child's 3 is the large file and
    // its 4 the short one. Numbers kept from here, or sorted, would swap the first two lines of
    // output.
    spec.inherited = {second.get(), first.get()};
    spec.timeoutMs = 10000;
    spec.captureErrors = true;
    const auto r = ChildProcess::run(spec);
    ASSERT_EQ(r.end, ChildProcess::Result::End::exited) << r.errors.toStdString();
    // Expected in turn: the byte count from 3, the text from 4, the open descriptors on one line,
    // then "sealed", printed only when writing to 3 fails.
    const QList<QByteArray> lines = r.output.split('\n');
    ASSERT_GE(lines.size(), 4) << r.output.toStdString();
    EXPECT_EQ(lines[0].trimmed(), "200000") << r.output.toStdString();
    EXPECT_EQ(lines[1], "first") << r.output.toStdString();
    // 0-2, the two handed in, and the one ls reads the folder through.
    EXPECT_EQ(lines[2].trimmed().split(' ').size(), 6) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("sealed")) << r.output.toStdString();
}
