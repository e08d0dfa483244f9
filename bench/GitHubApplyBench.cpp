// Applying one poll of 300 pull requests and 200 workflow runs across 30
// repositories, on the application's real path: the events between two polls,
// the derived lists, the publish, and every event's desktop notification through
// the D-Bus notifier to a notification service on a private bus (in a thread of
// its own), with the fix action titled by the real CI fixer in a home folder
// with Claude Code profiles. The figure is the main thread's CPU time from the
// apply until the service has every notification: goal under 5 ms (median) in
// a release build. An unchanged poll must publish nothing (the benchmark fails
// with an error if it does).
//
// FirstChangedApply measures what a user meets once per start: the first poll
// that changes something, in the application as the program assembles it, its
// closed notch on screen showing the first GitHub event and its glow. Every
// repetition is a fresh process. Goal: under 8 ms.
#include "agents/AgentBridge.h"
#include "agents/Agents.h"
#include "app/AppAssembly.h"
#include "app/ModelSeams.h"
#include "cifix/CIFixer.h"
#include "github/GitHubActions.h"
#include "notch/NotchPanelController.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/SecureStore.h"
#include "platform/UserDefaults.h"
#include "platform/linux/DBusNotifier.h"

#include "AppHarness.h"
#include "FakeNotificationService.h"
#include "GitHubBenchKit.h"
#include "PrivateBus.h"
#include "TestModels.h"
#include "fakes/FakeClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <limits>

#include <sys/stat.h>

namespace {

constexpr int kBenchRepos = 30;
constexpr int kBenchPulls = 300;
constexpr int kBenchRuns = 200;

struct BenchPoll
{
    GitHubClient::Result result;
    GitHubClient::PullRequests pulls;
};

// `flip` changes checks (75 pull requests), reviews and runs, as a busy minute would.
BenchPoll benchPoll(const QDateTime& now, bool flip)
{
    BenchPoll poll;
    poll.result.logins = {QStringLiteral("me"), QStringLiteral("me-work")};
    for (int r = 0; r < kBenchRepos; ++r)
        poll.result.repos.append(QStringLiteral("acme/repo-%1").arg(r));
    for (int i = 0; i < kBenchPulls; ++i) {
        PullRequest p;
        p.id = QStringLiteral("PR_%1").arg(i);
        p.repo = poll.result.repos[i % kBenchRepos];
        p.number = i + 1;
        p.title = QStringLiteral("Change number %1").arg(i);
        p.url = QUrl(QStringLiteral("https://github.com/%1/pull/%2").arg(p.repo).arg(i + 1));
        p.branch = QStringLiteral("topic-%1").arg(i);
        p.author = i % 3 ? QStringLiteral("me") : QStringLiteral("someone");
        p.login = QStringLiteral("me");
        p.mergeState = PullRequest::MergeState::clean;
        p.mergeable = PullRequest::Mergeable::mergeable;
        p.updated = now.addSecs(-i * 3600);
        p.checks = flip && i % 4 == 0 ? PullRequest::Checks::failure : PullRequest::Checks::pending;
        p.reviewRequested = i % 7 == 0;
        if (flip && i % 5 == 0)
            p.reviews = {{QStringLiteral("R_%1").arg(i), QStringLiteral("reviewer"), PullRequest::ReviewState::approved,
                std::nullopt}};
        poll.pulls.open.append(p);
    }
    for (int i = 0; i < kBenchRuns; ++i) {
        GitHubRun run;
        run.id = i + 1;
        run.repo = poll.result.repos[i % kBenchRepos];
        run.workflow = i % 2 ? QStringLiteral("CI") : QStringLiteral("Lint");
        run.title = QStringLiteral("Commit %1").arg(i / 2);
        run.branch = QStringLiteral("main");
        run.status = flip ? GitHubRun::Status::completed : GitHubRun::Status::inProgress;
        if (flip)
            run.conclusion = i % 3 ? GitHubRun::Conclusion::success : GitHubRun::Conclusion::failure;
        run.url = QUrl(QStringLiteral("https://github.com/%1/actions/runs/%2").arg(run.repo).arg(i + 1));
        run.created = now.addSecs(-i * 60);
        run.updated = run.created;
        run.actor = i % 2 ? QStringLiteral("me") : QStringLiteral("someone");
        run.headSHA = QStringLiteral("sha-%1").arg(i / 2);
        poll.result.runs.append(run);
    }
    return poll;
}

// The notification service in a thread of its own, counting what it is shown
// and waking the main thread once the count it waits for is reached, so the
// wait costs the main thread nothing.
class BenchServiceThread
{
public:
    explicit BenchServiceThread(QDBusConnection bus)
    {
        service.notified = [this] {
            if (++shown >= awaited)
                if (QEventLoop* loop = waiting.load())
                    QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
        };
        m_thread.start();
        service.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &service, [this, bus] { serving = service.serveOn(bus); }, Qt::BlockingQueuedConnection);
    }
    ~BenchServiceThread()
    {
        QThread* main = QCoreApplication::instance()->thread();
        QMetaObject::invokeMethod(
            &service, [this, main] { service.moveToThread(main); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    TestSupport::FakeNotificationService service;
    std::atomic<int> shown {0};
    std::atomic<int> awaited {0};
    std::atomic<QEventLoop*> waiting {nullptr};
    bool serving = false;

private:
    QThread m_thread;
};

double mainThreadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The application's GitHub side on a private bus, signed in, with a clone of
// every repository among the recent folders and Claude Code profiles at home.
struct BenchApp
{
    BenchApp()
        : home(homeGuard.dir.path())
        , defaults(dir.filePath(QStringLiteral("defaults.json")))
        , github(kBenchRepos)
        , notifier(bus.connect())
        , services(bus.connect())
        , models(defaults, clock)
    {
        // A lived-in home: profiles among a couple of hundred other entries.
        QDir().mkpath(home + QStringLiteral("/.claude/projects"));
        QDir().mkpath(home + QStringLiteral("/.claude-work/projects"));
        for (int i = 0; i < 200; ++i)
            QDir().mkpath(home + QStringLiteral("/.config-%1").arg(i));

        GitHubActions::Services s;
        s.defaults = &defaults;
        s.notifier = &notifier;
        s.clock = &clock;
        s.after = [](int, std::function<void()>) { return std::make_shared<Dispatch::WorkItem>(); };
        s.client = github.config(defaults, clock);
        s.fixTitle = [this] { return fixer->buttonTitle(); };
        model = std::make_unique<GitHubActions>(s);
        fixer = std::make_unique<CIFixer>(
            ModelSeams::fixer(*model, *models.agents), models.fixing.services(defaults, models.workspace));
        // On, as in the application (its timers never fire here); the first poll
        // (discovery, and nothing from this GitHub) comes back before any apply.
        model->setEnabled(true);
        while (model->isRefreshing())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }

    // Applies a poll; waits (asleep) until the service has shown `expected` more.
    void apply(const BenchPoll& poll, int expected)
    {
        QEventLoop loop;
        const int target = services.shown + expected;
        services.awaited = target;
        services.waiting = &loop;
        model->applyForTesting(poll.result, poll.pulls);
        if (services.shown < target)
            loop.exec();
        services.waiting = nullptr;
        QCoreApplication::processEvents();
    }

    // Waits until nothing more arrives for half a second; how many arrived.
    int settle()
    {
        services.awaited = std::numeric_limits<int>::max();
        const int start = services.shown;
        for (int last = -1; last != services.shown;) {
            last = services.shown;
            QEventLoop loop;
            QTimer::singleShot(500, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return services.shown - start;
    }

    BenchHome homeGuard;
    QTemporaryDir dir;
    QString home;
    UserDefaults defaults;
    FakeClock clock;
    BenchGitHub github;
    TestSupport::PrivateBus bus;
    DBusNotifier notifier;
    BenchServiceThread services;
    TestSupport::TestModels models;
    std::unique_ptr<GitHubActions> model;
    std::unique_ptr<CIFixer> fixer;
};

BenchApp& benchApp()
{
    static BenchApp* app = new BenchApp; // lives until the process ends
    return *app;
}

void BM_ApplyChangedPoll(benchmark::State& state)
{
    BenchApp& app = benchApp();
    if (!app.bus.isUp() || !app.services.serving) {
        state.SkipWithError("no notification service on a private bus");
        return;
    }
    const BenchPoll calm = benchPoll(app.clock.now(), false);
    const BenchPoll busy = benchPoll(app.clock.now(), true);
    // How many notifications a busy poll makes, counted once.
    app.model->applyForTesting(calm.result, calm.pulls);
    app.settle();
    app.model->applyForTesting(busy.result, busy.pulls);
    const int perPoll = app.settle();
    for (auto _ : state) {
        app.apply(calm, 0);
        app.settle();
        const double start = mainThreadCpuSeconds();
        app.apply(busy, perPoll);
        state.SetIterationTime(mainThreadCpuSeconds() - start);
    }
    state.counters["notifications"] = perPoll;
    state.counters["changedPRs"] = kBenchPulls / 4;
}
BENCHMARK(BM_ApplyChangedPoll)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_ApplyUnchangedPoll(benchmark::State& state)
{
    BenchApp& app = benchApp();
    const BenchPoll poll = benchPoll(app.clock.now(), true);
    app.model->applyForTesting(poll.result, poll.pulls);
    QCoreApplication::processEvents();
    int published = 0;
    QList<QMetaObject::Connection> connections;
    for (const auto signal :
        {&GitHubActions::runsChanged, &GitHubActions::pullRequestsChanged, &GitHubActions::alertsChanged,
            &GitHubActions::mergesChanged, &GitHubActions::filtersChanged, &GitHubActions::runningChanged})
        connections << QObject::connect(app.model.get(), signal, [&published] { ++published; });
    for (auto _ : state)
        app.model->applyForTesting(poll.result, poll.pulls);
    for (const auto& connection : connections)
        QObject::disconnect(connection);
    if (published)
        state.SkipWithError("an unchanged poll published a change");
    state.counters["published"] = published;
}
BENCHMARK(BM_ApplyUnchangedPoll)->Unit(benchmark::kMillisecond);

// The application as the program assembles it, only its outermost platform
// backends faked, but for its notifications: through D-Bus to a service on a
// private bus. Its notch sits closed on the one screen.
struct BenchAssembly
{
    BenchAssembly()
        : api("QUORBEL_GITHUB_API", github.github.url())
        , notifier(bus.connect())
        , services(bus.connect())
    {
        QDir().mkpath(QDir::homePath() + QStringLiteral("/.claude/projects"));
        AppPlatform platform = harness.platform();
        platform.notifier = &notifier;
        harness.app = std::make_unique<AppAssembly>(platform);
        TestSupport::drainEvents();
        GitHubActions& ci = harness.app->ci();
        ci.setEnabled(true);
        while (ci.isRefreshing())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        settle();
    }

    // Until the start-up's work in the background has come back and the loop is idle.
    static void settle()
    {
        for (int round = 0; round < 3; ++round) {
            TestSupport::poolIsFree(Dispatch::userInitiated());
            TestSupport::poolIsFree(Dispatch::utility());
            QEventLoop loop;
            QTimer::singleShot(200, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }

    BenchGitHub github {kBenchRepos};
    ScopedEnv api;
    TestSupport::PrivateBus bus;
    DBusNotifier notifier;
    BenchServiceThread services;
    TestSupport::AppHarness harness;
};

// The apply and what it leaves for the loop's next turns (deferred refreshes, the
// repaint): the main thread's CPU time in seconds. Out of line, so that a profiler
// can collect this alone.
[[gnu::noinline]] double measuredApply(GitHubActions& ci, const BenchPoll& poll)
{
    const double start = mainThreadCpuSeconds();
    ci.applyForTesting(poll.result, poll.pulls);
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    return mainThreadCpuSeconds() - start;
}

// The main thread's CPU time, in seconds, of the first changed apply in this
// process and of the next one; negative when no event reached the notch.
struct Applies
{
    double first = -1;
    double later = -1;
};

Applies firstChangedApply()
{
    BenchAssembly app;
    GitHubActions& ci = app.harness.app->ci();
    const QDateTime now = app.harness.timers.clock.now();
    const BenchPoll calm = benchPoll(now, false);
    const BenchPoll busy = benchPoll(now, true);
    // It counts only when the event reached the notch and a notification went out.
    const auto shown = [&](int before) {
        return app.harness.app->notch().activity().kind == NotchActivity::Kind::github
            && TestSupport::waitUntil([&] { return app.services.shown > before; }, 10000);
    };
    Applies out;
    for (double* figure : {&out.first, &out.later}) {
        ci.applyForTesting(calm.result, calm.pulls);
        BenchAssembly::settle();
        const int before = app.services.shown;
        const double spent = measuredApply(ci, busy);
        if (!shown(before))
            return {};
        *figure = spent;
    }
    return out;
}

// Runs firstChangedApply() in a fresh process of this program, in a home and
// runtime folder of its own.
Applies firstChangedApplyInAChild()
{
    QTemporaryDir root;
    const auto mk = [&](const char* name) {
        const QString p = root.filePath(QLatin1String(name));
        QDir().mkpath(p);
        return p;
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), mk("home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), mk("home/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), mk("home/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), mk("home/.cache"));
    const QString runtime = mk("runtime");
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("TMPDIR"), mk("tmp"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    const QString result = root.filePath(QStringLiteral("result"));
    env.insert(QStringLiteral("QUORBEL_BENCH_FIRST_APPLY"), result);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(
        QCoreApplication::applicationFilePath(), {QStringLiteral("--benchmark_filter=^FirstChangedApplyHere/")});
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        return {};
    const QList<QByteArray> figures = TestSupport::readFile(result).split(' ');
    bool firstOk = false;
    bool laterOk = false;
    Applies out {figures.value(0).toDouble(&firstOk), figures.value(1).toDouble(&laterOk)};
    return firstOk && laterOk ? out : Applies {};
}

void BM_FirstChangedApply(benchmark::State& state)
{
    double later = 0;
    for (auto _ : state) {
        const Applies applies = firstChangedApplyInAChild();
        if (applies.first < 0 || applies.later < 0) {
            state.SkipWithError("the child process measured nothing");
            return;
        }
        state.SetIterationTime(applies.first);
        later += applies.later;
    }
    // The next changed apply in the same process, for comparison.
    state.counters["later_ms"] = later / double(state.iterations()) * 1000;
}
BENCHMARK(BM_FirstChangedApply)->UseManualTime()->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);

// In the child process only: measures once and writes the figures where the parent reads them.
const bool childRegistered = [] {
    const QString result = qEnvironmentVariable("QUORBEL_BENCH_FIRST_APPLY");
    if (result.isEmpty())
        return false;
    benchmark::RegisterBenchmark("FirstChangedApplyHere",
        [result](benchmark::State& state) {
            for (auto _ : state) {
                const Applies applies = firstChangedApply();
                if (applies.first < 0) {
                    state.SkipWithError("no GitHub event was shown");
                    return;
                }
                state.SetIterationTime(applies.first);
                state.counters["later_ms"] = applies.later * 1000;
                TestSupport::writeFile(result,
                    QByteArray::number(applies.first, 'g', 9) + ' ' + QByteArray::number(applies.later, 'g', 9));
            }
        })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
