/*
 * Checks how a session is ended, with real child processes for the signals and made-up process
 * trees for the Orca panes. SessionControl::end() reaches the system through a Services set of
 * functions: a test passes the real ones, or its own lambdas that decide parents, executables and
 * whether a pane closes. A pane is tried first and SIGTERM follows if that fails; a result of
 * nullopt means no error, not that something was stopped. The last two tests go through the
 * registry, which takes the session off its list at once and reports later through a completion.
 */
#include "agents/SessionControl.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"

#include "AgentsHarness.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/wait.h>

using SessionControl::EndError;

namespace {

// A real child whose executable is named "claude" (a copy of sleep), or as npm's
// package names the native program, "claude.exe".
class FakeClaude
{
public:
    explicit FakeClaude(const QString& name = QStringLiteral("claude"))
    {
        m_path = m_dir.filePath(name);
        // A copy, not a link: the system reports the file a link leads to as a process's
        // executable, which would be sleep and not the name under test.
        QFile::copy(QStringLiteral("/bin/sleep"), m_path);
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
        m_process.start(m_path, {QStringLiteral("60")});
        m_process.waitForStarted();
    }
    ~FakeClaude()
    {
        // Waiting also reaps the child, so that its pid does not linger as a zombie.
        // ProcessAlreadyGoneOrNotClaude counts on the pid being gone after this.
        m_process.kill();
        m_process.waitForFinished();
    }
    // Zero if the child did not start or has ended, so read it while the child runs.
    qint32 pid() const { return qint32(m_process.processId()); }
    QProcess& process() { return m_process; }

private:
    QTemporaryDir m_dir;
    QString m_path;
    QProcess m_process;
};

AgentSession claudeSession(std::optional<qint32> pid)
{
    auto s = AgentsTest::session(QStringLiteral("abc"));
    s.pid = pid;
    return s;
}

// The real process reads and orca calls, as the application uses them.
const SessionControl::Services real = SessionControl::realServices(nullptr);

} // namespace

TEST(SessionControl, RealChildGetsSigterm)
{
    for (const QString& name : {QStringLiteral("claude"), QStringLiteral("claude.exe")}) {
        FakeClaude claude(name);
        ASSERT_GT(claude.pid(), 0);
        EXPECT_TRUE(SessionControl::isClaude(claude.pid(), real)) << name.toStdString();
        EXPECT_EQ(SessionControl::end(claudeSession(claude.pid()), real), std::nullopt) << name.toStdString();
        // The child sleeps for 60 s, so an end within 5 s comes from the signal.
        ASSERT_TRUE(claude.process().waitForFinished(5000)) << name.toStdString();
        // Qt reports a death by signal as CrashExit, and on Unix exitCode() is then the signal
        // number.
        EXPECT_EQ(claude.process().exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(claude.process().exitCode(), SIGTERM);
    }
}

TEST(SessionControl, ProcessAlreadyGoneOrNotClaude)
{
    qint32 gone = 0;
    {
        FakeClaude claude;
        // Taken inside the block, since the destructor at its end kills the child.
        gone = claude.pid();
    }
    const auto error = SessionControl::end(claudeSession(gone), real);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, EndError::Kind::notRunning);
    EXPECT_EQ(error->description(), QStringLiteral("The session has already ended."));

    // A live process that is not Claude Code is left alone.
    QProcess sleeper;
    // The same program as in FakeClaude under its own name, so the name is all that makes end()
    // refuse it.
    sleeper.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(sleeper.waitForStarted());
    EXPECT_EQ(SessionControl::end(claudeSession(qint32(sleeper.processId())), real), EndError::notRunning());
    EXPECT_EQ(sleeper.state(), QProcess::Running);
    sleeper.kill();
    sleeper.waitForFinished();
}

TEST(SessionControl, RecycledPidIsNotSignalled)
{
    FakeClaude claude;
    // A pid can be given out again, but together with the start time it names one process. One
    // tick more stands for another process that had the same pid.
    const auto ticks = ProcessTable::startTicks(claude.pid());
    ASSERT_TRUE(ticks);
    // Another start time than the process has: the signal must not go out.
    EXPECT_EQ(ProcessTable::signalIfSame(claude.pid(), *ticks + 1, SIGTERM), ESRCH);
    EXPECT_EQ(claude.process().state(), QProcess::Running);
    // The result is an errno value: 0 when the signal went out, ESRCH when the pid no longer names
    // the process that was meant.
    EXPECT_EQ(ProcessTable::signalIfSame(claude.pid(), *ticks, SIGTERM), 0);
    EXPECT_TRUE(claude.process().waitForFinished(5000));
}

TEST(SessionControl, NothingForCodexOrWithoutPid)
{
    FakeClaude claude;
    auto codex = AgentsTest::session(QStringLiteral("t1"), AgentSession::Tool::codex);
    // The Codex session gets the pid of a live fake claude, so only its tool can hold the signal
    // back.
    codex.pid = claude.pid();
    EXPECT_EQ(SessionControl::end(codex, real), std::nullopt);
    EXPECT_EQ(SessionControl::end(claudeSession(std::nullopt), real), std::nullopt);
    EXPECT_EQ(claude.process().state(), QProcess::Running);
}

TEST(SessionControl, RecognisesClaudeProcesses)
{
    // The first argument alone does not decide: claude.exe.bak is called as "claude" and is still
    // refused. For node the script in the second argument counts, and a node without one, a list
    // of a single entry, must give false.
    const struct
    {
        const char* exe;
        QStringList args;
        bool claude;
    } cases[] = {
        {"/home/me/.local/share/claude/versions/2.0.14", {QStringLiteral("claude")}, true},
        {"/usr/local/bin/claude", {QStringLiteral("claude")}, true},
        {"/usr/lib/node_modules/@anthropic-ai/claude-code/bin/claude.exe", {QStringLiteral("claude")}, true},
        {"/usr/local/bin/claude.exe.bak", {QStringLiteral("claude")}, false},
        {"/usr/bin/node", {QStringLiteral("node"), QStringLiteral("/usr/lib/node_modules/.bin/claude")}, true},
        {"/usr/bin/node", {QStringLiteral("node"), QStringLiteral("/srv/app.js")}, false},
        {"/usr/bin/node", {QStringLiteral("node")}, false},
        {"/usr/local/bin/claude-helper", {QStringLiteral("claude-helper")}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionControl::isClaudeProcess({QString::fromUtf8(c.exe), c.args, {}}), c.claude) << c.exe;
}

TEST(SessionControl, OrcaPaneOwnership)
{
    // A process tree by pid: 100 (agent) <- 50 <- 10 ... as the test lays it out.
    QHash<qint32, QString> exe;
    QHash<qint32, qint32> parent;
    SessionControl::Services s;
    // The lambdas hold exe and parent by reference, so changes to the maps below change the tree
    // that s sees.
    s.processArgs = [&](qint32 pid) -> std::optional<ProcessTable::Args> {
        if (!exe.contains(pid))
            return std::nullopt;
        return ProcessTable::Args {exe.value(pid), {exe.value(pid)}, {}};
    };
    s.parentPID = [&](qint32 pid) -> std::optional<qint32> {
        return parent.contains(pid) ? std::optional<qint32>(parent.value(pid)) : std::nullopt;
    };
    int closed = 0;
    bool closeWorks = true;
    // Every pid has a handle here, which leaves the answer to the tree alone.
    s.hasOrcaHandle = [](qint32) { return true; };
    s.closeOrcaPane = [&](qint32) {
        ++closed;
        return closeWorks;
    };

    exe = {{100, QStringLiteral("/usr/bin/claude")}, {50, QStringLiteral("/bin/zsh")},
        {10, QStringLiteral("/opt/Orca/orca-terminal-host")}};
    parent = {{100, 50}, {50, 10}, {10, 1}};
    // From 100 the way up is zsh at 50 and then the Orca host at 10, with no other claude between
    // them.
    EXPECT_TRUE(SessionControl::ownsOrcaPane(100, s));

    // Inside another Claude Code session's terminal: not its own pane.
    exe[50] = QStringLiteral("/usr/bin/claude");
    EXPECT_FALSE(SessionControl::ownsOrcaPane(100, s));

    // Deeper than twelve ancestors below the host.
    exe.clear();
    parent.clear();
    // Pids 200 down to 188 are shells and the host is 187. From 200 the host is ancestor 200 - 187
    // = 13, one too many; from 199 it is the twelfth, the last that counts.
    for (qint32 pid = 200; pid > 187; --pid) {
        exe[pid] = QStringLiteral("/bin/sh");
        parent[pid] = pid - 1;
    }
    exe[187] = QStringLiteral("/Applications/Orca.app/Contents/MacOS/Orca");
    parent[187] = 1;
    EXPECT_FALSE(SessionControl::ownsOrcaPane(200, s));
    EXPECT_TRUE(SessionControl::ownsOrcaPane(199, s));
}

TEST(SessionControl, OrcaPaneIsClosedBeforeAnySignal)
{
    FakeClaude claude;
    const qint32 pid = claude.pid();
    int closed = 0;
    bool closeWorks = true;
    SessionControl::Services s;
    // The child keeps its real arguments, so it is still recognised as claude. Pid 999 exists only
    // in these lambdas, as an Orca host.
    s.processArgs = [pid](qint32 p) -> std::optional<ProcessTable::Args> {
        if (p == pid)
            return ProcessTable::args(p);
        if (p == 999)
            return ProcessTable::Args {QStringLiteral("/opt/Orca/orca-terminal-host"), {}, {}};
        return std::nullopt;
    };
    // The real parent is the test program, so the link to 999 is what makes the child look like
    // the owner of a pane.
    s.parentPID = [pid](qint32 p) -> std::optional<qint32> {
        if (p == pid)
            return 999;
        return std::nullopt;
    };
    s.hasOrcaHandle = [](qint32) { return true; };
    s.closeOrcaPane = [&](qint32) {
        ++closed;
        return closeWorks;
    };

    // A pane that closes is the whole stop: no signal is to follow, and the second call below
    // needs the child alive.
    EXPECT_EQ(SessionControl::end(claudeSession(pid), s), std::nullopt);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(claude.process().state(), QProcess::Running);

    // Orca failing is no error: the signal follows.
    closeWorks = false;
    EXPECT_EQ(SessionControl::end(claudeSession(pid), s), std::nullopt);
    EXPECT_EQ(closed, 2);
    EXPECT_TRUE(claude.process().waitForFinished(5000));
}

TEST(SessionControl, RegistryEndStopsAndHolds)
{
    AgentsHarness harness;
    FakeClaude claude;
    const auto live = claudeSession(claude.pid());
    auto thread = AgentsTest::session(QStringLiteral("t1"), AgentSession::Tool::codex);
    harness.scan({live, thread});
    ASSERT_EQ(harness.agents->sessions().size(), 2);

    // A stop that works: out of the list at once, and still out while a scan finds it.
    std::optional<std::optional<QString>> result;
    // The outer optional tells whether the completion has run, the inner one holds its error. The
    // list is checked before the wait, as the session must leave it without waiting for the stop.
    harness.agents->end(live, [&](const std::optional<QString>& error) { result = error; });
    EXPECT_EQ(harness.find(live.id), std::nullopt);
    EXPECT_TRUE(harness.agents->ending().contains(live.id));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::nullopt);
    // The completion may come before the process is gone, so its end is waited for separately.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return claude.process().state() == QProcess::NotRunning; }));
    EXPECT_EQ(claude.process().exitCode(), SIGTERM);
    // Lists the session once more, as a scan would that still finds it after the stop; ending()
    // must keep it out.
    harness.scan({live, thread});
    EXPECT_EQ(harness.find(live.id), std::nullopt);
    EXPECT_TRUE(harness.agents->ending().contains(live.id));

    // A thread is only hidden, and the choice is stored.
    result.reset();
    harness.agents->end(thread, [&](const std::optional<QString>& error) { result = error; });
    // There is no wait here: for a thread the completion has run by the time end() returns.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(harness.find(thread.id), std::nullopt);
    EXPECT_TRUE(harness.defaults->dictionary(QStringLiteral("hiddenSessions")).contains(thread.id));
    // It comes back once the thread moves on.
    thread.updated = harness.clock.now().addSecs(5);
    harness.scan({thread});
    EXPECT_TRUE(harness.find(thread.id));
}

TEST(SessionControl, RegistryEndThatFailsListsTheSessionAgain)
{
    AgentsHarness harness;
    // Fits in a qint32, whose limit is 2147483647, but lies above any pid that Linux gives out.
    auto gone = claudeSession(2147483000); // no such process
    harness.scan({gone});
    std::optional<std::optional<QString>> result;
    bool listedAtCompletion = false;
    harness.agents->end(gone, [&](const std::optional<QString>& error) {
        result = error;
        // Read inside the completion, because the session must be listed again before its error is
        // reported. A look after the wait could not tell that order.
        listedAtCompletion = harness.find(gone.id).has_value();
    });
    // The session leaves the list at once even when the stop is going to fail, since that is known
    // only later.
    EXPECT_EQ(harness.find(gone.id), std::nullopt);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, QStringLiteral("The session has already ended."));
    EXPECT_TRUE(listedAtCompletion);
    EXPECT_FALSE(harness.agents->ending().contains(gone.id));

    // The completion is not called once the registry is gone.
    result.reset();
    harness.agents->end(gone, [&](const std::optional<QString>& error) { result = error; });
    harness.agents.reset();
    // The order matters: first the worker finishes, then the events it may have posted are
    // delivered. Only after both does an empty result show that the completion was dropped and is
    // not just late.
    Dispatch::userInitiated().waitForDone();
    TestSupport::drainEvents();
    EXPECT_FALSE(result.has_value());
}
