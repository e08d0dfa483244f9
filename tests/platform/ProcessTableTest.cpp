/*
 * Checks what the process table says about real processes and how its parsers treat awkward text.
 * The live tests start children whose arguments, environment, folder, session and owner are known,
 * then compare each answer with them. A started child is for a moment still a copy of its parent
 * or a helper program, so tests that depend on the final program wait for it first. The parser
 * tests need no process and feed in fixed text, including broken input that must give an empty
 * result. The last tests cover decisions that matter more: whose program may be run, and which
 * process may be ended.
 */
#include "platform/ProcessTable.h"

#include "TestSupport.h"
#include "TmuxServer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A live child in its own session (so without a controlling terminal), running a
// shell that stays the parent of its sleep.
class Child
{
public:
    // setsid starts a new session and then becomes the shell, so the pid stays the one QProcess
    // knows. The ":" after the sleep gives the shell something left to do, so it does not turn
    // into the sleep itself. "argzero" becomes $0, and "two words" shows whether an argument with
    // a space stays whole.
    Child(const QString& cwd, const QProcessEnvironment& env)
    {
        m_process.setProgram(QStringLiteral("/usr/bin/setsid"));
        m_process.setArguments({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("sleep 60; :"),
            QStringLiteral("argzero"), QStringLiteral("two words")});
        m_process.setWorkingDirectory(cwd);
        m_process.setProcessEnvironment(env);
        m_process.start();
        m_process.waitForStarted();
    }
    // Waiting after the kill collects the ended child, so no zombie is left for later tests to
    // find.
    ~Child()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    qint32 pid() const { return qint32(m_process.processId()); }

private:
    QProcess m_process;
};

// Resolves links on both sides of a comparison, since /bin/sh is often a link and /bin itself may
// be one. A path that does not exist gives an empty string.
QString canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

TEST(ProcessTable, ReadsALiveChild)
{
    QTemporaryDir cwd;
    // Starts out empty, so the child has only what is added here. PATH is needed for the shell to
    // find sleep; the others test a value with "=" in it and an empty value.
    QProcessEnvironment env;
    env.insert(QStringLiteral("QUORBEL_PROBE"), QStringLiteral("yes"));
    env.insert(QStringLiteral("EQUALS"), QStringLiteral("b=c"));
    env.insert(QStringLiteral("EMPTY"), QString());
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    Child child(cwd.path(), env);
    const qint32 pid = child.pid();
    ASSERT_GT(pid, 0);
    // setsid execs the shell in place; wait until it has.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const auto a = ProcessTable::args(pid);
        return a && a->arguments.value(0) == QLatin1String("/bin/sh");
    }));

    const auto a = ProcessTable::args(pid);
    ASSERT_TRUE(a);
    EXPECT_EQ(canonical(a->executable), canonical(QStringLiteral("/bin/sh")));
    EXPECT_EQ(a->arguments,
        (QStringList {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("sleep 60; :"),
            QStringLiteral("argzero"), QStringLiteral("two words")}));
    EXPECT_TRUE(a->environment.contains(QStringLiteral("QUORBEL_PROBE=yes")));

    const auto map = ProcessTable::environment(pid);
    EXPECT_EQ(map.value(QStringLiteral("QUORBEL_PROBE")), QStringLiteral("yes"));
    EXPECT_EQ(map.value(QStringLiteral("EQUALS")), QStringLiteral("b=c"));
    // value() returns an empty string for a missing name too, so contains is what shows that the
    // empty variable was kept.
    EXPECT_TRUE(map.contains(QStringLiteral("EMPTY")));
    EXPECT_EQ(map.value(QStringLiteral("EMPTY")), QString());

    EXPECT_EQ(ProcessTable::workingDirectory(pid), std::optional<QString>(canonical(cwd.path())));
    EXPECT_EQ(ProcessTable::parent(pid), std::optional<qint32>(qint32(::getpid())));
    // The new session has no controlling terminal, even when the tests themselves are run from
    // one.
    EXPECT_EQ(ProcessTable::ttyPath(pid), std::nullopt);
    EXPECT_TRUE(ProcessTable::isAlive(pid));
    EXPECT_TRUE(ProcessTable::allPIDs().contains(pid));

    // The sleep is the shell's child; until it has exec'd, the child is a copy of the shell.
    std::optional<ProcessTable::Stat> sleeper;
    // Looks through all processes for one whose parent is the shell, and repeats until its name is
    // right. The name last seen goes into the failure message.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        for (qint32 p : ProcessTable::allPIDs()) {
            if (ProcessTable::parent(p) == pid)
                sleeper = ProcessTable::stat(p);
        }
        return sleeper && sleeper->name == QLatin1String("sleep");
    })) << (sleeper ? sleeper->name.toStdString() : "no child");
    // setsid made the shell the leader of its session, so the session id is the shell's pid, and
    // the sleep inherits it.
    EXPECT_EQ(sleeper->session, pid);
}

TEST(ProcessTable, StartTimeOfAChild)
{
    const QDateTime before = QDateTime::currentDateTimeUtc();
    QTemporaryDir cwd;
    Child child(cwd.path(), QProcessEnvironment::systemEnvironment());
    const QDateTime after = QDateTime::currentDateTimeUtc();
    const auto ticks = ProcessTable::startTicks(child.pid());
    ASSERT_TRUE(ticks);
    EXPECT_GT(*ticks, 0u);
    // The child cannot be older than this process, but both may start within the same tick, so
    // equal is allowed.
    EXPECT_GE(*ticks, *ProcessTable::startTicks(qint32(::getpid())));
    const auto date = ProcessTable::startDate(child.pid());
    ASSERT_TRUE(date);
    // btime has whole seconds; ticks are 10 ms.
    EXPECT_GE(*date, before.addSecs(-2));
    EXPECT_LE(*date, after.addSecs(2));
}

TEST(ProcessTable, ProcessThatHasEnded)
{
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")});
    ASSERT_TRUE(p.waitForStarted());
    const qint32 pid = qint32(p.processId());
    // Waiting also collects the child. Until then an ended process remains as a zombie with an
    // entry in the table, and the checks below would not hold.
    ASSERT_TRUE(p.waitForFinished());
    EXPECT_EQ(ProcessTable::args(pid), std::nullopt);
    EXPECT_TRUE(ProcessTable::environment(pid).isEmpty());
    EXPECT_EQ(ProcessTable::stat(pid), std::nullopt);
    EXPECT_EQ(ProcessTable::parent(pid), std::nullopt);
    EXPECT_EQ(ProcessTable::ttyPath(pid), std::nullopt);
    EXPECT_EQ(ProcessTable::workingDirectory(pid), std::nullopt);
    EXPECT_EQ(ProcessTable::startDate(pid), std::nullopt);
    EXPECT_FALSE(ProcessTable::isAlive(pid));
    // Neither is the id of a single process; system calls such as kill give 0 and -1 a wider
    // meaning.
    for (qint32 bad : {0, -1})
        EXPECT_EQ(ProcessTable::args(bad), std::nullopt);
}

TEST(ProcessTable, ProcessOfAnotherUserCountsAsAlive)
{
    // For an ordinary user, signalling process 1 is refused for lack of permission. That refusal
    // proves the process exists and must not be read as its absence.
    EXPECT_TRUE(ProcessTable::isAlive(1));
    EXPECT_TRUE(ProcessTable::isAlive(qint32(::getpid())));
}

TEST(ProcessTable, TerminalOfAProcessInATmuxPane)
{
    TestSupport::TmuxServer tmux;
    ASSERT_TRUE(tmux.available()) << "tmux is needed (scripts/install-deps installs it)";
    ASSERT_EQ(tmux.run({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("sleep 60")}).status, 0);
    const qint32 pid = tmux.panePid(QStringLiteral("sleep"));
    const QString tty
        = tmux.value({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("#{pane_tty}")});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(tty.startsWith(QLatin1String("/dev/")));
    // tmux reports the terminal it gave the pane, so the path is checked against an independent
    // source.
    EXPECT_EQ(ProcessTable::ttyPath(pid), std::optional<QString>(tty));
}

TEST(ProcessTable, ParseStat)
{
    // The name may hold spaces and brackets, so it ends at the last ")" of the line and the fields
    // are counted from there. For "(a (b) c)" the name is "a (b) c", S is the third field, 17 the
    // fourth and the start time 987654 the twenty-second.
    const auto s = ProcessTable::parseStat(
        "4242 (a (b) c) S 17 4242 4242 34817 4242 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 1000 200 "
        "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, QStringLiteral("a (b) c"));
    EXPECT_EQ(s->state, 'S');
    EXPECT_EQ(s->parent, 17);
    EXPECT_EQ(s->processGroup, 4242);
    EXPECT_EQ(s->session, 4242);
    EXPECT_EQ(s->ttyDevice, 34817u);
    EXPECT_EQ(s->startTicks, 987654u);

    // In turn: nothing at all, no name, a name that is never closed, too few fields, and a parent
    // that is not a number. The last line is just long enough to reach a start time of 5, so only
    // the "a" can make it fail.
    for (const char* bad :
        {"", "garbage", "1 (x S 1 2 3", "1 (x) S 1 2", "1 (x) S a 1 1 0 1 1 1 1 1 1 1 1 1 1 1 1 1 1 5"})
        EXPECT_EQ(ProcessTable::parseStat(QByteArray(bad)), std::nullopt) << bad;
}

TEST(ProcessTable, ParseNulListsAndEnvironment)
{
    // The length is given because a plain C string would end at the first NUL. The empty entry
    // between the two NULs in the middle is left out.
    EXPECT_EQ(ProcessTable::parseNulList(QByteArray("a\0b c\0\0d\0", 9)),
        (QStringList {QStringLiteral("a"), QStringLiteral("b c"), QStringLiteral("d")}));
    // A byte that is not valid UTF-8 becomes the replacement character, and the last entry counts
    // even without a NUL after it.
    EXPECT_EQ(ProcessTable::parseNulList(QByteArray("x\xff", 2)), QStringList {QStringLiteral("x\uFFFD")});
    EXPECT_TRUE(ProcessTable::parseNulList(QByteArray()).isEmpty());

    // Each entry is split at its first "=", so A keeps "b=c". "junk" has none and is dropped, and
    // the second PATH replaces the first, which leaves the three names A, E and PATH.
    const auto env = ProcessTable::environmentMap({QStringLiteral("A=b=c"), QStringLiteral("E="),
        QStringLiteral("PATH=/one"), QStringLiteral("junk"), QStringLiteral("PATH=/two")});
    EXPECT_EQ(env.value(QStringLiteral("A")), QStringLiteral("b=c"));
    EXPECT_TRUE(env.contains(QStringLiteral("E")));
    EXPECT_EQ(env.value(QStringLiteral("PATH")), QStringLiteral("/two"));
    EXPECT_FALSE(env.contains(QStringLiteral("junk")));
    EXPECT_EQ(env.size(), 3);
}

TEST(ProcessTable, ParseBootTime)
{
    EXPECT_EQ(
        ProcessTable::parseBootTime("cpu 1 2 3\nbtime 1700000000\nprocesses 5\n"), std::optional<qint64>(1700000000));
    // A boot time that is not a number gives no result, not zero, which would pass for a date in
    // 1970.
    EXPECT_EQ(ProcessTable::parseBootTime("cpu 1\nbtime x\n"), std::nullopt);
    EXPECT_EQ(ProcessTable::parseBootTime(""), std::nullopt);
}

TEST(ProcessTable, OnlyThisUsersProcessesNameAProgramToRun)
{
    // Our own child: its real file.
    QTemporaryDir cwd;
    Child mine(cwd.path(), QProcessEnvironment::systemEnvironment());
    // Before the exec the child still shows another program, and its executable would not be the
    // shell.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const auto a = ProcessTable::args(mine.pid());
        return a && a->arguments.value(0) == QLatin1String("/bin/sh");
    }));
    EXPECT_EQ(ProcessTable::owner(mine.pid()), std::optional<uint>(uint(::getuid())));
    const auto own = ProcessTable::ownExecutable(mine.pid());
    ASSERT_TRUE(own);
    EXPECT_EQ(canonical(*own), canonical(QStringLiteral("/bin/sh")));
    EXPECT_EQ(ProcessTable::ownExecutable(0), std::nullopt);

    // Another user's process (only root can start one here): it names no program
    // to run, even where its file can be read.
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    // The skip ends the test here, but the checks above have already run and their failures still
    // count.
    if (::getuid() != 0 || setpriv.isEmpty())
        GTEST_SKIP() << "starting another user's process needs root and setpriv";
    QProcess other;
    // setpriv changes the user and then becomes the sleep, so the pid remains the same.
    other.start(setpriv,
        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
            QStringLiteral("sleep"), QStringLiteral("60")});
    ASSERT_TRUE(other.waitForStarted());
    const qint32 pid = qint32(other.processId());
    // The process belongs to root until setpriv has switched, and root is this user here, so
    // asking earlier would test the wrong owner.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ProcessTable::owner(pid) == std::optional<uint>(65534u); }));
    EXPECT_TRUE(ProcessTable::args(pid)); // still told apart by what it is
    EXPECT_EQ(ProcessTable::ownExecutable(pid), std::nullopt);
    other.kill();
    other.waitForFinished();
}

TEST(ProcessTable, TerminatesOnlyTheProcessThatStartedThen)
{
    QProcess sleeper;
    sleeper.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(sleeper.waitForStarted());
    const qint32 pid = qint32(sleeper.processId());
    // Pid and start time together identify a process: the system may give a pid to another process
    // later, but that one has a later start.
    const auto ticks = ProcessTable::startTicks(pid);
    ASSERT_TRUE(ticks);
    // Another start time: a process that took over the id is left alone.
    const ProcessTable::Termination other = ProcessTable::terminateIfSame(pid, *ticks + 1);
    EXPECT_EQ(other.result, ProcessTable::Termination::Result::gone);
    EXPECT_EQ(sleeper.state(), QProcess::Running);
    const ProcessTable::Termination same = ProcessTable::terminateIfSame(pid, *ticks);
    EXPECT_EQ(same.result, ProcessTable::Termination::Result::sent);
    EXPECT_TRUE(same.error.isEmpty());
    ASSERT_TRUE(sleeper.waitForFinished(10000));
    EXPECT_EQ(sleeper.exitStatus(), QProcess::CrashExit);
    // QProcess reports death by a signal as a crash, with the signal number as exit code. It shows
    // that the process was asked to end with SIGTERM and not killed outright.
    EXPECT_EQ(sleeper.exitCode(), SIGTERM);
    // Ended and reaped: nothing to end.
    EXPECT_EQ(ProcessTable::terminateIfSame(pid, *ticks).result, ProcessTable::Termination::Result::gone);
    // To kill, pid 0 means the caller's whole process group, tests included, so it has to be
    // turned away before any signal is sent.
    EXPECT_EQ(ProcessTable::terminateIfSame(0, 0).result, ProcessTable::Termination::Result::gone);
}
