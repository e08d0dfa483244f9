// A fake GitHub for benchmarks of the whole application: answers the pull
// request poll with N open pull requests of the signed-in user across R
// repositories acme/repo-0 ... (in GitHub's reply shapes), each repository's
// workflow runs (W in all, ten a repository, none running, with an ETag that
// the next request's If-None-Match turns into 304 as GitHub does), and
// everything else as GitHub answers an unknown path. Prints its address and
// what it serves, then serves until its standard input closes.
//
//   fake_github_server [--pull-requests N] [--running M] [--repos R] [--runs W]
//                      [--login LOGIN] [--log FILE]
//
// M of the pull requests have their checks running (default none: an idle
// application shows no running work). R defaults to 4, W to none. With --log,
// each pull-request poll appends a line to FILE. The application finds the
// repositories through clones among its recent projects: bench/github-home.sh
// makes them.
#include "FakeGitHub.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int count = 30;
    int running = 0;
    int repos = 4;
    int runs = 0;
    QString login = QStringLiteral("ann");
    QString log;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--pull-requests"))
            count = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--running"))
            running = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--repos"))
            repos = qMax(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--login"))
            login = args[i + 1];
        else if (args[i] == QLatin1String("--log"))
            log = args[i + 1];
    }

    FakeGitHub github;
    FakeGitHub::PollAnswer answer;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 1; i <= count; ++i) {
        FakeGitHub::PRSpec pr;
        pr.id = QStringLiteral("PR_bench_%1").arg(i);
        pr.repo = QStringLiteral("acme/repo-%1").arg(i % repos);
        pr.number = i;
        pr.title = QStringLiteral("feat(bench-%1): change number %1").arg(i);
        pr.branch = QStringLiteral("topic-%1").arg(i);
        pr.author = login;
        pr.updated = now.addSecs(-600 * i);
        pr.checks = i <= running ? QStringLiteral("PENDING") : QStringLiteral("SUCCESS");
        answer.open.append(FakeGitHub::pullRequestNode(pr));
    }
    const QJsonObject body = FakeGitHub::pollAnswer(answer);

    // Ten completed runs a repository, an hour apart, until there are W; each
    // list with its ETag, and 304 for a request that names it.
    QHash<QString, QList<QJsonObject>> runLists;
    for (int i = 0; i < runs; ++i) {
        FakeGitHub::RunSpec run;
        run.id = 1000 + i;
        run.repo = QStringLiteral("acme/repo-%1").arg((i / 10) % repos);
        run.name = i % 2 ? QStringLiteral("CI") : QStringLiteral("Lint");
        run.title = QStringLiteral("Change %1").arg(i / 2);
        run.branch = QStringLiteral("topic-%1").arg(i / 2);
        run.sha = QStringLiteral("%1").arg(i / 2, 40, 10, QLatin1Char('0'));
        run.created = now.addSecs(-3600 * (i % 10) - 60);
        run.actor = login;
        runLists[QStringLiteral("/repos/") + run.repo + QStringLiteral("/actions/runs")].append(FakeGitHub::workflowRun(run));
    }
    QHash<QString, FakeGitHub::Reply> runAnswers;
    for (auto it = runLists.cbegin(); it != runLists.cend(); ++it)
        runAnswers.insert(it.key(),
            FakeGitHub::Reply::json(FakeGitHub::workflowRuns(it.value()))
                .withHeader("ETag", '"' + QByteArray::number(qHash(it.key())) + '"'));
    github.setHandler([runAnswers](const FakeGitHub::Request& r) -> std::optional<FakeGitHub::Reply> {
        const auto it = runAnswers.constFind(r.path);
        if (r.method != "GET" || it == runAnswers.cend())
            return std::nullopt;
        if (r.header("if-none-match") == it->headers.first().second)
            return FakeGitHub::Reply::error(304);
        return *it;
    });
    github.setGraphQL([body, log](const FakeGitHub::Request&) -> std::optional<FakeGitHub::Reply> {
        if (!log.isEmpty()) {
            QFile file(log);
            if (file.open(QIODevice::Append))
                file.write("poll\n");
        }
        return FakeGitHub::Reply::json(body);
    });

    // What it serves, so a caller can tell an older build that ignores --running.
    std::printf("%s\nserving %d pull requests, %d with checks running\n", qPrintable(github.url()), count,
        qMin(running, count));
    if (runs > 0)
        std::printf("and %d workflow runs in %d repositories\n", runs, qMin(repos, (runs + 9) / 10));
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}
