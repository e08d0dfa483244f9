// Applying one poll of 300 pull requests and 200 workflow runs across 30
// repositories, on the application's real path: the events between two polls,
// the derived lists, the publish, and every event's desktop notification through
// the D-Bus notifier to a notification service on a private bus (in a thread of
// its own), with the fix action titled by the real CI fixer in a home folder
// with Claude Code profiles. The figure is the main thread's CPU time from the
// apply until the service has every notification: goal under 5 ms (median) in
// a release build. An unchanged poll must publish nothing (the benchmark fails
// with an error if it does).
#include "agents/AgentBridge.h"
#include "agents/Agents.h"
#include "github/CIFixer.h"
#include "github/GitHubActions.h"
#include "platform/Clock.h"
#include "platform/SecureStore.h"
#include "platform/UserDefaults.h"
#include "platform/linux/DBusNotifier.h"

#include "FakeNotificationService.h"
#include "GitHubBenchKit.h"
#include "PrivateBus.h"
#include "TestModels.h"
#include "fakes/FakeClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <limits>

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
        model = std::make_unique<GitHubActions>(s);
        fixer = std::make_unique<CIFixer>(
            model.get(), models.agents.get(), models.fixing.services(defaults, models.workspace));
        model->setFixTitle([fixer = fixer.get()] { return fixer->buttonTitle(); });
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

} // namespace
