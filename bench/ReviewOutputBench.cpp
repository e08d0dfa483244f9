// A review whose claude prints 200 MB before its answer, through the review
// engine as the application runs it (the real sandbox; the tests' fake claude,
// GitHub and tools): the growth of resident memory at its peak and after the
// review, how long it took, and whether the review ended with a verdict.
// Goal: growth under 50 MB. Run it 5 times (--benchmark_repetitions=5) for the spread.
#include "reviews/PRReviews.h"

#include "GitHubBenchKit.h"
#include "ProcessMemory.h"
#include "ReviewsKit.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace {

void BM_ReviewOfAClaudePrinting200MB(benchmark::State& state)
{
    static BenchHome* home = new BenchHome; // before anything reads the home folder
    Q_UNUSED(home);
    Reviews::EngineKit kit;
    kit.load();
    qint64 number = 33;
    for (auto _ : state) {
        kit.answer(number, Reviews::verdictLine("approve", "Fine."),
            QStringLiteral("yes '{\"type\":\"assistant\",\"message\":\"0123456789abcdef\"}' | head -c 200000000"));
        malloc_trim(0);
        const double before = ProcessMemory::statusKiB("VmRSS:");
        ProcessMemory::resetPeak();
        QElapsedTimer took;
        took.start();
        const QString key = QStringLiteral("PR_%1").arg(number);
        kit.reviews->start(Reviews::EngineKit::pullRequest(QStringLiteral("acme/none"), number), std::nullopt,
            PRReviews::ProfileChoice::automatic());
        kit.waitFinished(key, 600'000);
        const double seconds = double(took.elapsed()) / 1000;
        const double peak = ProcessMemory::statusKiB("VmHWM:");
        const bool verdict = kit.kindOf(key) == Reviews::State::Kind::done;
        kit.reviews->dismiss(key);
        malloc_trim(0);
        const double after = ProcessMemory::statusKiB("VmRSS:");
        state.counters["peak_growth_MB"] = (peak - before) / 1024;
        state.counters["growth_after_MB"] = (after - before) / 1024;
        state.counters["seconds"] = seconds;
        state.counters["verdict"] = verdict ? 1 : 0;
        ++number;
    }
}

} // namespace

BENCHMARK(BM_ReviewOfAClaudePrinting200MB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
