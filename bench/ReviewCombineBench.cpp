// Folding the review runs of 300 pull requests into one record each, as every
// redraw of the pull-request list does: a third of them reviewed by a panel of
// three, with briefs and issues. Goal: under 2 ms in a release build.
#include "reviews/PRReviews.h"
#include "reviews/ReviewRecord.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kBenchPullRequests = 300;

QMap<QString, PRReviews::Review> benchRuns()
{
    using Review = PRReviews::Review;
    using State = Review::State;
    QList<ReviewProfile> panel;
    for (const char* name : {"Security", "Performance", "API design"}) {
        ReviewProfile p;
        p.id = QStringLiteral("%1-0000-4000-8000-000000000000")
                   .arg(qHash(QString::fromLatin1(name)), 8, 16, QLatin1Char('0'));
        p.name = QString::fromLatin1(name);
        panel.append(p);
    }
    const QDateTime started = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    QMap<QString, Review> runs;
    for (int n = 1; n <= kBenchPullRequests; ++n) {
        Review base;
        base.prID = QStringLiteral("PR_kwDOA%1").arg(n, 6, 10, QLatin1Char('0'));
        base.repo = QStringLiteral("acme/repo-%1").arg(n % 30);
        base.number = n;
        base.title = QStringLiteral("Change number %1 of the service").arg(n);
        base.sessionID = QStringLiteral("0b6d2f9e-31c4-4a57-8a5e-%1").arg(n, 12, 10, QLatin1Char('0'));
        base.started = started.addSecs(n);
        base.headSHA = QStringLiteral("%1").arg(n, 40, 10, QLatin1Char('a'));
        const auto verdict = [&](int i) {
            PRReviews::Verdict v;
            v.verdict = i % 3 == 0 ? QStringLiteral("approve")
                : i % 3 == 1       ? QStringLiteral("comment")
                                   : QStringLiteral("request_changes");
            v.brief = QStringLiteral("The change adds retries to the upload path and looks careful about limits.");
            for (int k = 0; k < 3; ++k)
                v.issues.append({k == 0 ? QStringLiteral("low")
                        : k == 1        ? QStringLiteral("high")
                                        : QStringLiteral("medium"),
                    QStringLiteral("src/upload/retry.cpp"), 40 + k,
                    QStringLiteral("The back-off never resets after success.")});
            return v;
        };
        if (n % 3 == 0) {
            for (int i = 0; i < panel.size(); ++i) {
                Review r = base;
                r.profile = panel[i];
                r.runKey = base.prID + QLatin1Char('#') + panel[i].id;
                r.state = i == 2 && n % 2 ? State::failed(QStringLiteral("Stopped")) : State::done(verdict(n + i));
                runs.insert(r.key(), r);
            }
        } else {
            base.state = n % 7 == 0 ? State::reviewing() : State::done(verdict(n));
            runs.insert(base.key(), base);
        }
    }
    return runs;
}

void BM_CombineThreeHundredPullRequests(benchmark::State& state)
{
    const QMap<QString, PRReviews::Review> runs = benchRuns();
    for (auto _ : state) {
        auto folded = ReviewRecord::combined(runs);
        benchmark::DoNotOptimize(folded);
        if (folded.size() != kBenchPullRequests)
            state.SkipWithError("not one record per pull request");
    }
    state.counters["runs"] = double(runs.size());
}
BENCHMARK(BM_CombineThreeHundredPullRequests)->Unit(benchmark::kMillisecond);

} // namespace
