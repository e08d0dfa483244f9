#include "platform/ChildProcess.h"
#include "platform/ProcessTable.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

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
    const QStringList ids = QString::fromUtf8(TestSupport::readFile(pids)).split(u' ', Qt::SkipEmptyParts);
    ASSERT_EQ(ids.size(), 2);
    const qint32 grandchild = ids[0].toInt();
    const qint32 child = ids[1].toInt();
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(ProcessTable::isAlive(child)); // reaped by the run
    EXPECT_TRUE(TestSupport::waitUntil([&] { return ended(grandchild); }, 5000));
}

TEST(ChildProcess, ASeparateGroupKeepsTheApplicationOutOfTheChildsSignals)
{
    // The child signals its whole group; the test process must not be in it.
    const auto r = shell(QStringLiteral("kill -TERM 0"));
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
    spec.control = std::make_shared<ChildProcess::Control>();
    ChildProcess::Result r;
    QThread* runner = QThread::create([&] { r = ChildProcess::run(spec); });
    runner->start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !TestSupport::readFile(pids).trimmed().isEmpty(); }));
    const qint32 grandchild = TestSupport::readFile(pids).trimmed().toInt();
    spec.control->stop();
    spec.control->stop(); // twice is harmless
    ASSERT_TRUE(runner->wait(10000));
    delete runner;
    EXPECT_EQ(r.end, ChildProcess::Result::End::stopped);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return ended(grandchild); }, 5000));

    const QString marker = dir.filePath(QStringLiteral("ran"));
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
    EXPECT_EQ(r.output.trimmed(), QFile::encodeName(QDir(dir.path()).canonicalPath()));
    EXPECT_EQ(r.errors, QByteArray("oops\n"));

    spec.workingDirectory = dir.filePath(QStringLiteral("missing"));
    EXPECT_EQ(ChildProcess::run(spec).end, ChildProcess::Result::End::notStarted);
}
