// GitHub's hostile answers against the model as the application runs it: each
// case serves one hostile shape to every request of a poll (workflow runs, the
// pull-request query, the notifications feed), switches the model on and lets
// its first poll and first notifications check come back, and reports the main
// thread's longest stall (the lateness of a 5 ms probe timer), the growth of
// resident memory at its peak and after, and how often the feed was asked.
// Goals: stall under 50 ms, growth under 50 MB, the feed asked once.
#include "github/GitHubActions.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include "GitHubBenchKit.h"
#include "ProcessMemory.h"
#include "fakes/FakeNotifier.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace {

using Reply = FakeGitHub::Reply;

struct HostileCase
{
    Reply runs;
    Reply pulls;
    Reply feed;
};

// A runs answer and a pull-request poll with `count` items whose ids and numbers
// no 64-bit integer holds.
HostileCase hostileNumbers(int count)
{
    QList<QJsonObject> runs;
    QList<QJsonObject> nodes;
    for (int i = 0; i < count; ++i) {
        QJsonObject run = FakeGitHub::workflowRun({});
        run.insert(QStringLiteral("id"), 1e300 * (i + 1));
        runs.append(run);
        FakeGitHub::PRSpec spec;
        spec.id = QStringLiteral("PR_%1").arg(i);
        QJsonObject node = FakeGitHub::pullRequestNode(spec);
        node.insert(QStringLiteral("number"), i % 2 ? 1e300 : -1e300);
        nodes.append(node);
    }
    FakeGitHub::PollAnswer answer;
    answer.open = nodes;
    return {Reply::json(FakeGitHub::workflowRuns(runs)), Reply::json(FakeGitHub::pollAnswer(answer)),
        Reply::json(QJsonArray {})};
}

void runHostileCase(benchmark::State& state, const HostileCase& hostile)
{
    static BenchHome* home = new BenchHome; // before anything reads the home folder
    Q_UNUSED(home);
    BenchGitHub kit(1);
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    FakeNotifier notifier;
    kit.github.setReply("GET", QStringLiteral("/repos/acme/repo-0/actions/runs"), hostile.runs);
    kit.github.setGraphQL([&hostile](const FakeGitHub::Request&) -> std::optional<Reply> { return hostile.pulls; });
    kit.github.setReply("GET", QStringLiteral("/notifications"), hostile.feed);

    for (auto _ : state) {
        GitHubActions::Services s;
        s.defaults = &defaults;
        s.notifier = &notifier;
        s.clock = &Clock::system();
        // The first notifications check (5 s after start) comes at once; every later one as asked.
        s.after = [](int ms, std::function<void()> fn) {
            return Dispatch::mainAfter(ms == 5'000 ? 50 : ms, std::move(fn));
        };
        s.client = kit.config(defaults, Clock::system());
        auto model = std::make_unique<GitHubActions>(s);

        malloc_trim(0);
        const double before = ProcessMemory::statusKiB("VmRSS:");
        ProcessMemory::resetPeak();
        qint64 stall = 0;
        QElapsedTimer since;
        since.start();
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(&probe, &QTimer::timeout, [&] { stall = qMax(stall, since.restart() - 5); });
        probe.start(5);

        model->setEnabled(true);
        const auto asked = [&] { return kit.github.requests("GET", QStringLiteral("/notifications")).size(); };
        // The first poll back and the feed asked (a minute at most), then two
        // seconds more for whatever follows.
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (model->isLoaded() && !model->isRefreshing() && asked() > 0)
                loop.quit();
        });
        check.start(20);
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
        loop.exec();
        check.stop();
        QTimer::singleShot(2'000, &loop, &QEventLoop::quit);
        loop.exec();
        probe.stop();
        const double peak = ProcessMemory::statusKiB("VmHWM:");
        model.reset();
        malloc_trim(0);
        const double after = ProcessMemory::statusKiB("VmRSS:");

        state.counters["stall_ms"] = double(stall);
        state.counters["peak_growth_MB"] = (peak - before) / 1024;
        state.counters["growth_after_MB"] = (after - before) / 1024;
        state.counters["feed_requests"] = double(asked());
        kit.github.clearRequests();
    }
}

const int kHostileRegistered = [] {
    constexpr qint64 mib = 1024 * 1024;
    Reply undeclared = Reply::huge(768 * mib);
    undeclared.streamLength = -1;
    const HostileCase cases[] = {
        {Reply::huge(768 * mib), Reply::huge(768 * mib), Reply::huge(768 * mib)},
        {undeclared, undeclared, undeclared},
        {Reply::inflating(4096 * mib), Reply::inflating(4096 * mib), Reply::inflating(4096 * mib)},
        {Reply::json(FakeGitHub::workflowRuns({})), Reply::json(FakeGitHub::pollAnswer({})),
            Reply::json(QJsonArray {}).withHeader("X-Poll-Interval", "1e308")},
        hostileNumbers(5'000),
    };
    const char* names[] = {"768MiB_declared", "768MiB_undeclared", "gzip_inflating_to_4GiB", "poll_interval_1e308",
        "numbers_beyond_64_bits_x5000"};
    for (int i = 0; i < int(std::size(cases)); ++i) {
        benchmark::RegisterBenchmark(QByteArray(QByteArrayLiteral("BM_HostileGitHub/") + names[i]).constData(),
            [hostile = cases[i]](benchmark::State& state) { runHostileCase(state, hostile); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

} // namespace
