// What every test executable runs: an offscreen QApplication (or the display
// its main set up), each test in a fresh home and the environment the runner
// set up, so no test reads or writes the real user's files or what another
// test left.
#include "TestSupport.h"

#include "platform/ViewTransitions.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

extern "C" const char* __asan_default_options()
{
    // Qt and fontconfig keep process-lifetime allocations; memory errors still fail.
    return "detect_leaks=0";
}

namespace {

// A test still running after this long is stuck. CTest would end its batch at
// the time-out (240 s a test) without a word; this prints every thread's stack
// first (through gdb, where installed) and aborts, so the report says where it
// stuck. Both are far above a test's time on two busy cores: a limit is a
// diagnosis, not a pace.
constexpr auto kRunnerStuckAfter = std::chrono::seconds(220);

class RunnerHangReport final : public ::testing::EmptyTestEventListener
{
public:
    RunnerHangReport()
    {
        std::thread([state = m_state] { watch(*state); }).detach();
    }

    void OnTestStart(const ::testing::TestInfo& info) override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->name = std::string(info.test_suite_name()) + "." + info.name();
        m_state->deadline = std::chrono::steady_clock::now() + kRunnerStuckAfter;
        m_state->changed.notify_all();
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->deadline.reset();
        m_state->changed.notify_all();
    }

private:
    // Never freed: the watching thread may still wait on it while the process exits.
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::chrono::steady_clock::time_point> deadline;
        std::string name;
    };

    static void watch(State& state)
    {
        std::unique_lock lock(state.mutex);
        for (;;) {
            if (!state.deadline) {
                state.changed.wait(lock);
                continue;
            }
            const auto deadline = *state.deadline;
            if (state.changed.wait_until(lock, deadline) == std::cv_status::timeout && state.deadline == deadline)
                break;
        }
        std::fprintf(stderr, "\n%s is still running after %lld s: the stacks of its threads follow.\n",
            state.name.c_str(), static_cast<long long>(kRunnerStuckAfter.count()));
        std::fflush(stderr);
        printStacks();
        std::abort();
    }

    static void printStacks()
    {
        // Yama may allow a debugger only to a process's ancestors.
        ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        const std::string pid = std::to_string(::getpid());
        const char* args[] = {"gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "thread apply all bt", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        pid_t gdb = 0;
        if (::posix_spawnp(&gdb, "gdb", &actions, nullptr, const_cast<char**>(args), environ) == 0)
            ::waitpid(gdb, nullptr, 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    State* m_state = new State;
};

// The process's environment as a list of "NAME=value".
QList<QByteArray> environmentNow()
{
    QList<QByteArray> out;
    for (char** entry = environ; *entry; ++entry)
        out.append(QByteArray(*entry));
    return out;
}

// Each test starts in the process as the runner set it up, with folders of
// its own, as when it runs alone in a process: a variable one test set
// or removed, or what it left in its home, runtime or temporary folder, is no
// other test's, in whatever order one process runs them. The folders go when
// the test ends.
class ProcessPerTest final : public ::testing::EmptyTestEventListener
{
public:
    explicit ProcessPerTest(QString base)
        : m_base(std::move(base))
        , m_environment(environmentNow())
    {
    }
    void OnTestStart(const ::testing::TestInfo&) override
    {
        // Only what differs is written: threads a test left behind may still read.
        const QList<QByteArray> now = environmentNow();
        for (const QByteArray& entry : now)
            if (!m_environment.contains(entry))
                qunsetenv(entry.left(entry.indexOf('=')).constData());
        for (const QByteArray& entry : m_environment) {
            const qsizetype equals = entry.indexOf('=');
            if (!now.contains(entry))
                qputenv(entry.left(equals).constData(), entry.mid(equals + 1));
        }
        m_current = m_base + QStringLiteral("/test-%1").arg(++m_count);
        TestSupport::useFolders(m_current);
    }
    void OnTestEnd(const ::testing::TestInfo&) override { QDir(m_current).removeRecursively(); }

private:
    QString m_base;
    QList<QByteArray> m_environment;
    QString m_current;
    int m_count = 0;
};

} // namespace

// The folders a test runs in, made under `base` and named in the environment:
// a home with the desktop's folders in it, a runtime folder only the user can
// enter, and a temporary folder.
void TestSupport::useFolders(const QString& base)
{
    const auto mk = [&](const char* name) {
        const QString p = base + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(p);
        return p.toLocal8Bit();
    };
    qputenv("HOME", mk("home"));
    qputenv("XDG_CONFIG_HOME", mk("home/.config"));
    qputenv("XDG_DATA_HOME", mk("home/.local/share"));
    qputenv("XDG_CACHE_HOME", mk("home/.cache"));
    const QByteArray runtime = mk("runtime");
    ::chmod(runtime.constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("TMPDIR", mk("tmp"));
}

int TestSupport::runTests(int argc, char** argv)
{
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/quorbel-test-XXXXXX"));
    if (!root.isValid())
        return 2;
    const QString base = root.path();
    TestSupport::useFolders(base);
    qputenv("QUORBEL_TESTING", "1");
    // The developer's own Claude Code folder is not the throw-away home's, nor
    // is the terminal they chose any test's.
    qunsetenv("CLAUDE_CONFIG_DIR");
    qunsetenv("TERMINAL");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The session bus of the machine is not ours; D-Bus tests start their own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", TestSupport::kNoSessionBus);
    QStandardPaths::setTestModeEnabled(true);

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Views appear at once: snapshots and geometry checks see them settled.
    ViewTransitions::setEnabled(false);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessPerTest(base));
    ::testing::UnitTest::GetInstance()->listeners().Append(new RunnerHangReport);
    return RUN_ALL_TESTS();
}
