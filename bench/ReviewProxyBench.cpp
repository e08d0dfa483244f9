// What the review sandbox's network costs a review. The real Claude Code CLI
// (npm, pinned under tests/reviews/claude-cli) runs with the engine's own
// arguments in the sandbox against a loopback stand-in of the model API, in
// two ways taken in turn: through Quorbel's proxy, as every review runs (the
// sandbox's own network, the forwarder inside, the allow-list proxy outside),
// and, for comparison, in the same sandbox with the machine's network and no
// proxy at all. Each run is a small review: a look at the log with Bash, then
// the structured verdict (two model turns). The figure is the wall time from
// Quorbel's read of the pull request from GitHub (a fake GitHub on loopback,
// in GitHub's reply shapes) and the review's gh written from it, to bwrap's
// exit, with a fresh Claude Code folder per run as the engine makes it;
// min/median/max over 10 runs of each, the read and write alone, and where a
// proxied run's time goes (to claude's first model request, its tool turn,
// after its last request).
// Goals (release build): the proxied median at most 1.2x the direct one, and
// at most 1.2x the proxied median of a build from before the sandbox's
// hardening and the pull request's read ahead of the run.
#include "github/GitHubConfig.h"
#include "github/GitHubReviewMaterial.h"
#include "platform/ChildProcess.h"
#include "platform/HttpClient.h"
#include "reviews/ReviewCommand.h"
#include "reviews/ReviewConfig.h"
#include "reviews/ReviewGh.h"
#include "reviews/ReviewProxy.h"
#include "reviews/ReviewSandbox.h"

#include "FakeGitHub.h"
#include "ModelStandIn.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <future>

using namespace ModelStandIns;

namespace {

constexpr int kRuns = 10;

QString claudeCLI()
{
    return ModelStandIns::claudeCLI(QStringLiteral(QUORBEL_CLAUDE_CLI_DIR));
}

bool git(const QString& folder, const QStringList& arguments)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(QStringLiteral("git"),
        QStringList {QStringLiteral("-c"), QStringLiteral("user.name=Bench"), QStringLiteral("-c"),
            QStringLiteral("user.email=bench@example.invalid")}
            + arguments);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A small review: the log through Bash first, then the verdict.
QByteArray answer(const QJsonObject& request)
{
    if (numberIn(request) == 0) // the CLI's own side requests
        return streamed({QJsonObject {{QStringLiteral("type"), QStringLiteral("text")},
                            {QStringLiteral("text"), QStringLiteral("ok")}}},
            QStringLiteral("end_turn"));
    if (toolResults(request).isEmpty())
        return streamed({toolUse(QStringLiteral("toolu_log"), QStringLiteral("Bash"),
                            {{QStringLiteral("command"), QStringLiteral("git log --format=%s -1")},
                                {QStringLiteral("description"), QStringLiteral("Log")}})},
            QStringLiteral("tool_use"));
    const QJsonObject verdict {{QStringLiteral("verdict"), QStringLiteral("approve")},
        {QStringLiteral("brief"), QStringLiteral("Fine.")}, {QStringLiteral("issues"), QJsonArray()}};
    return streamed({toolUse(QStringLiteral("toolu_answer"), QStringLiteral("StructuredOutput"), verdict)},
        QStringLiteral("tool_use"));
}

// The same sandbox with the machine's network and claude started directly:
// no network namespace, no forwarder, no proxy variables.
QStringList withoutTheProxy(const QStringList& proxied, const QString& claude, const QStringList& claudeArguments)
{
    QStringList out;
    const qsizetype end = proxied.indexOf(QStringLiteral("--"));
    for (qsizetype i = 0; i < end; ++i) {
        const QString& a = proxied[i];
        if (a == QLatin1String("--unshare-net"))
            continue;
        if (a == QLatin1String("--setenv")
            && proxied.value(i + 1).endsWith(QLatin1String("_PROXY"), Qt::CaseInsensitive)) {
            i += 2;
            continue;
        }
        out.append(a);
    }
    out << QStringLiteral("--") << claude;
    return out + claudeArguments;
}

struct Figures
{
    QList<double> ms;
    QList<double> sorted() const
    {
        QList<double> out = ms;
        std::sort(out.begin(), out.end());
        return out;
    }
    double min() const { return sorted().first(); }
    double max() const { return sorted().last(); }
    double median() const
    {
        const QList<double> s = sorted();
        return (s.at((s.size() - 1) / 2) + s.at(s.size() / 2)) / 2;
    }
};

class Bench
{
public:
    Bench()
        : model([this](const QJsonObject& request) {
            // When each of the run's own model requests came (its side requests aside).
            if (numberIn(request) > 0)
                requestMs.append(double(runClock.nsecsElapsed()) / 1e6);
            return answer(request);
        })
    {
        // The pull request as GitHub gives it: a page of text and a diff.
        FakeGitHub::PageSpec page;
        page.repo = QStringLiteral("acme/app");
        page.number = 1;
        page.title = QStringLiteral("A change");
        page.body = QStringLiteral("It changes main.c.");
        page.diff = QByteArray("diff --git a/main.c b/main.c\nnew file mode 100644\nindex 0000000..e69de29\n"
                               "--- /dev/null\n+++ b/main.c\n@@ -0,0 +1 @@\n+int main(void) { return 0; }\n");
        page.patch = "From abc123 Mon Sep 17 00:00:00 2001\nSubject: [PATCH] A change\n\n---\n" + *page.diff;
        github.setHandler([page](const FakeGitHub::Request& r) { return FakeGitHub::answerPage(r, {page}); });
        githubConfig.api = QUrl(github.url());
        home = dir.filePath(QStringLiteral("home"));
        reviews = dir.filePath(QStringLiteral("home/Reviews"));
        folder = reviews + QStringLiteral("/acme-app-1");
        QDir().mkpath(folder);
        QDir().mkpath(home + QStringLiteral("/.claude"));
        QDir().mkpath(dir.filePath(QStringLiteral("run")));
        QFile::setPermissions(dir.filePath(QStringLiteral("run")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile file(folder + QStringLiteral("/main.c"));
        file.open(QIODevice::WriteOnly);
        file.write("int main(void) { return 0; }\n");
        file.close();
        ready = git(folder, {QStringLiteral("init"), QStringLiteral("-q")})
            && git(folder, {QStringLiteral("add"), QStringLiteral(".")})
            && git(folder,
                {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("A change")});
        qputenv("ANTHROPIC_BASE_URL", model.url().toUtf8());
        qputenv("ANTHROPIC_API_KEY", "sk-ant-standin");
        qputenv("DISABLE_AUTOUPDATER", "1");
        qunsetenv("CLAUDE_CONFIG_DIR");
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& name : env.keys())
            environment.insert(name, env.value(name));
        allowed = ReviewProxy::allowedHosts(env);
        account = ReviewConfig::account(std::nullopt, home, env);
    }

    // One review's wall time in milliseconds, or why it gave no verdict.
    Expected<double> review(bool proxied)
    {
        ReviewRecord record;
        record.prID = QStringLiteral("PR_1");
        record.repo = QStringLiteral("acme/app");
        record.number = 1;
        record.title = QStringLiteral("A change");
        record.sessionID = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString config = reviews + QStringLiteral("/.claude-") + record.sessionID;
        if (const auto error = ReviewConfig::make(config, account))
            return Failure {*error};
        ReviewSandbox::Setup s;
        s.claude = claudeCLI();
        s.folder = folder;
        s.configDir = config;
        s.session = record.sessionID;
        s.home = home;
        s.runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
        s.forwarder = QStringLiteral("/usr/bin/socat");
        s.environment = environment;
        const QStringList claudeArguments = ReviewCommand::arguments(record, true);

        QElapsedTimer& clock = runClock;
        clock.start();
        requestMs.clear();
        // What the review reads of GitHub, read before it runs.
        const PRMaterialFetched fetched
            = GitHubReviewMaterial::fetch(githubConfig, http, record.repo, record.number, {});
        if (!fetched.material)
            return Failure {QStringLiteral("the pull request could not be read: ") + fetched.error};
        const QString githubData = reviews + QStringLiteral("/.github-") + record.sessionID;
        if (const auto error = ReviewGh::write(githubData, record.repo, record.number, *fetched.material))
            return Failure {*error};
        s.gh = githubData + QLatin1Char('/') + ReviewGh::scriptName();
        s.hostGh = QStringLiteral("/usr/bin/gh");
        s.githubData = githubData;
        materialMs.append(double(clock.nsecsElapsed()) / 1e6);
        const Expected<QString> socket = proxy.open(record.sessionID, allowed);
        if (!socket)
            return socket.error();
        s.proxySocket = *socket;
        const ReviewSandbox::Descriptors descriptors = ReviewSandbox::descriptors(s);
        ChildProcess::Spec spec;
        spec.program = QStringLiteral("/usr/bin/bwrap");
        spec.arguments = ReviewSandbox::arguments(s, claudeArguments);
        spec.inherited = descriptors.numbers();
        if (!proxied)
            spec.arguments = withoutTheProxy(spec.arguments, QFileInfo(s.claude).canonicalFilePath(), claudeArguments);
        spec.workingDirectory = folder;
        spec.timeoutMs = 120000;
        spec.captureErrors = true;
        spec.maxOutput = ReviewCommand::maxOutput;
        // The stand-in answers on this thread while the run waits on another.
        auto run = std::async(std::launch::async, [spec] { return ChildProcess::run(spec); });
        while (run.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const ChildProcess::Result r = run.get();
        proxy.close(record.sessionID);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (proxied && requestMs.size() >= 2) {
            phases.started.ms.append(requestMs.first() - materialMs.last());
            phases.tool.ms.append(requestMs.at(1) - requestMs.first());
            phases.ended.ms.append(ms - requestMs.last());
        }
        QDir(config).removeRecursively();
        QDir(githubData).removeRecursively();
        if (!ReviewCommand::verdict(r.output))
            return Failure {
                QStringLiteral("no verdict: ") + QString::fromUtf8(r.output.right(400) + r.errors.right(400))};
        return ms;
    }

    QTemporaryDir dir;
    ModelStandIn model;
    FakeGitHub github;
    GitHubConfig githubConfig;
    HttpClient http;
    QList<double> materialMs; // the read and the write of each run
    QElapsedTimer runClock;
    QList<double> requestMs; // this run's model requests, from its start
    // Where a proxied run's time goes: from the pull request read to claude's
    // first request, from there to the request with the tool's result, and
    // from the last request to bwrap's exit.
    struct
    {
        Figures started;
        Figures tool;
        Figures ended;
    } phases;
    ReviewProxy proxy {dir.filePath(QStringLiteral("run"))};
    QString home;
    QString reviews;
    QString folder;
    QMap<QString, QString> environment;
    QList<ReviewProxy::Host> allowed;
    ReviewConfig::Account account;
    bool ready = false;
};

void reviewThroughTheProxy(benchmark::State& state)
{
    Bench bench;
    if (!bench.ready || !QFileInfo(claudeCLI()).isExecutable()) {
        state.SkipWithError("no git repository or no Claude Code CLI (scripts/install-deps installs it)");
        return;
    }
    // One of each first, unmeasured: the CLI's files in the page cache.
    for (bool proxied : {true, false})
        if (const Expected<double> first = bench.review(proxied); !first) {
            state.SkipWithError(qPrintable(first.error().message));
            return;
        }
    Figures through;
    Figures direct;
    bench.materialMs.clear();
    bench.phases = {};
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i)
            for (bool proxied : {i % 2 == 0, i % 2 != 0}) {
                const Expected<double> ms = bench.review(proxied);
                if (!ms) {
                    state.SkipWithError(qPrintable(ms.error().message));
                    return;
                }
                (proxied ? through : direct).ms.append(*ms);
            }
    }
    state.counters["proxied_min_ms"] = through.min();
    state.counters["proxied_median_ms"] = through.median();
    state.counters["proxied_max_ms"] = through.max();
    state.counters["direct_min_ms"] = direct.min();
    state.counters["direct_median_ms"] = direct.median();
    state.counters["direct_max_ms"] = direct.max();
    state.counters["median_ratio"] = through.median() / direct.median();
    const Figures material {bench.materialMs};
    state.counters["read_and_write_min_ms"] = material.min();
    state.counters["read_and_write_median_ms"] = material.median();
    state.counters["read_and_write_max_ms"] = material.max();
    state.counters["proxied_to_first_request_median_ms"] = bench.phases.started.median();
    state.counters["proxied_tool_turn_median_ms"] = bench.phases.tool.median();
    state.counters["proxied_after_last_request_median_ms"] = bench.phases.ended.median();
}
BENCHMARK(reviewThroughTheProxy)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
