// Applying one poll of 300 pull requests and 200 workflow runs across 30
// repositories: the events between two polls, the derived lists and the publish.
// Goal: under 5 ms in a release build. An unchanged poll must publish nothing
// (the benchmark fails with an error if it does).
#include "github/GitHubActions.h"
#include "platform/Clock.h"
#include "platform/Notifier.h"
#include "platform/UserDefaults.h"

#include "fakes/FakeClock.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kBenchRepos = 30;
constexpr int kBenchPulls = 300;
constexpr int kBenchRuns = 200;

class BenchNotifier final : public Notifier
{
public:
    void requestAuthorization(std::function<void(bool)> completion) override { completion(true); }
    void setCategories(const QList<Category>&) override { }
    void deliver(const Request&) override { }
};

struct BenchPoll
{
    GitHubClient::Result result;
    GitHubClient::PullRequests pulls;
};

// `flip` changes checks, reviews and runs, as a busy minute would.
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
        p.number = i;
        p.title = QStringLiteral("Change number %1").arg(i);
        p.url = QUrl(QStringLiteral("https://github.com/%1/pull/%2").arg(p.repo).arg(i));
        p.branch = QStringLiteral("topic-%1").arg(i);
        p.author = i % 3 ? QStringLiteral("me") : QStringLiteral("someone");
        p.login = QStringLiteral("me");
        p.mergeState = QStringLiteral("CLEAN");
        p.mergeable = QStringLiteral("MERGEABLE");
        p.updated = now.addSecs(-i * 3600);
        p.checks = flip && i % 4 == 0 ? QStringLiteral("FAILURE") : QStringLiteral("PENDING");
        p.reviewRequested = i % 7 == 0;
        if (flip && i % 5 == 0)
            p.reviews = {{QStringLiteral("R_%1").arg(i), QStringLiteral("reviewer"), QStringLiteral("APPROVED"), std::nullopt}};
        poll.pulls.open.append(p);
    }
    for (int i = 0; i < kBenchRuns; ++i) {
        GitHubRun run;
        run.id = i;
        run.repo = poll.result.repos[i % kBenchRepos];
        run.workflow = i % 2 ? QStringLiteral("CI") : QStringLiteral("Lint");
        run.title = QStringLiteral("Commit %1").arg(i / 2);
        run.branch = QStringLiteral("main");
        run.status = flip ? QStringLiteral("completed") : QStringLiteral("in_progress");
        if (flip)
            run.conclusion = i % 3 ? QStringLiteral("success") : QStringLiteral("failure");
        run.url = QUrl(QStringLiteral("https://github.com/%1/actions/runs/%2").arg(run.repo).arg(i));
        run.created = now.addSecs(-i * 60);
        run.updated = run.created;
        run.actor = i % 2 ? QStringLiteral("me") : QStringLiteral("someone");
        run.headSHA = QStringLiteral("sha-%1").arg(i / 2);
        poll.result.runs.append(run);
    }
    return poll;
}

struct BenchModel
{
    BenchModel()
        : defaults(dir.filePath(QStringLiteral("defaults.json")))
    {
        GitHubClient::Config config;
        config.api = QUrl(QStringLiteral("https://api.github.com"));
        config.host = GitHubClient::publicHost();
        config.defaults = &defaults;
        config.clock = &clock;
        GitHubActions::Services s;
        s.defaults = &defaults;
        s.notifier = &notifier;
        s.clock = &clock;
        s.after = [](int, std::function<void()>) { return std::make_shared<Dispatch::WorkItem>(); };
        s.client = config;
        model = std::make_unique<GitHubActions>(s);
    }

    QTemporaryDir dir;
    UserDefaults defaults;
    FakeClock clock;
    BenchNotifier notifier;
    std::unique_ptr<GitHubActions> model;
};

void BM_ApplyChangedPoll(benchmark::State& state)
{
    BenchModel m;
    const BenchPoll calm = benchPoll(m.clock.now(), false);
    const BenchPoll busy = benchPoll(m.clock.now(), true);
    m.model->applyForTesting(calm.result, calm.pulls);
    bool flip = true;
    for (auto _ : state) {
        const BenchPoll& poll = flip ? busy : calm;
        m.model->applyForTesting(poll.result, poll.pulls);
        flip = !flip;
    }
    state.counters["unseen"] = double(m.model->unseen().size());
}
BENCHMARK(BM_ApplyChangedPoll)->Unit(benchmark::kMillisecond);

void BM_ApplyUnchangedPoll(benchmark::State& state)
{
    BenchModel m;
    const BenchPoll poll = benchPoll(m.clock.now(), true);
    m.model->applyForTesting(poll.result, poll.pulls);
    int published = 0;
    QObject::connect(m.model.get(), &GitHubActions::changed, [&published] { ++published; });
    for (auto _ : state)
        m.model->applyForTesting(poll.result, poll.pulls);
    if (published)
        state.SkipWithError("an unchanged poll published a change");
    state.counters["published"] = published;
}
BENCHMARK(BM_ApplyUnchangedPoll)->Unit(benchmark::kMillisecond);

} // namespace
