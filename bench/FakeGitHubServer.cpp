// A fake GitHub for benchmarks of the whole application: answers the pull
// request poll with N open pull requests of the signed-in user (in GitHub's
// reply shapes) and everything else as GitHub answers an unknown path. Prints
// its address and what it serves, then serves until its standard input closes.
//
//   fake_github_server [--pull-requests N] [--running M] [--runs R] [--login LOGIN] [--log FILE]
//
// M of the pull requests have their checks running (default none: an idle
// application shows no running work). R finished workflow runs are spread over
// the repositories acme/repo-0, acme/repo-1, ..., ten to a repository (GitHub's
// page of the application's runs request). With --log, each pull-request poll
// appends a line "poll" to FILE, each runs request a line "runs".
#include "FakeGitHub.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int count = 30;
    int running = 0;
    int runs = 0;
    QString login = QStringLiteral("ann");
    QString log;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--pull-requests"))
            count = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--running"))
            running = args[i + 1].toInt();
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
        pr.repo = QStringLiteral("acme/repo-%1").arg(i % 4);
        pr.number = i;
        pr.title = QStringLiteral("feat(bench-%1): change number %1").arg(i);
        pr.branch = QStringLiteral("topic-%1").arg(i);
        pr.author = login;
        pr.updated = now.addSecs(-600 * i);
        pr.checks = i <= running ? QStringLiteral("PENDING") : QStringLiteral("SUCCESS");
        answer.open.append(FakeGitHub::pullRequestNode(pr));
    }
    const auto logLine = [log](const char* line) {
        if (log.isEmpty())
            return;
        QFile file(log);
        if (file.open(QIODevice::Append))
            file.write(line);
    };
    const QJsonObject body = FakeGitHub::pollAnswer(answer);
    github.setGraphQL([body, logLine](const FakeGitHub::Request&) -> std::optional<FakeGitHub::Reply> {
        logLine("poll\n");
        return FakeGitHub::Reply::json(body);
    });

    constexpr int kRunsPerRepo = 10;
    QHash<QString, QJsonObject> runPages;
    for (int i = 0; i < runs; ++i) {
        FakeGitHub::RunSpec run;
        run.id = 5000000 + i;
        run.repo = QStringLiteral("acme/repo-%1").arg(i / kRunsPerRepo);
        run.name = QStringLiteral("Build %1").arg(i % kRunsPerRepo);
        run.title = QStringLiteral("Bench commit %1").arg(i);
        run.branch = QStringLiteral("topic-%1").arg(i);
        run.actor = login;
        run.created = now.addSecs(-300 * (i % kRunsPerRepo + 1));
        QJsonObject& page = runPages[QStringLiteral("/repos/") + run.repo + QStringLiteral("/actions/runs")];
        QJsonArray list = page.value(QStringLiteral("workflow_runs")).toArray();
        list.append(FakeGitHub::workflowRun(run));
        page = QJsonObject {{QStringLiteral("total_count"), list.size()}, {QStringLiteral("workflow_runs"), list}};
    }
    github.setHandler([runPages, logLine](const FakeGitHub::Request& r) -> std::optional<FakeGitHub::Reply> {
        const auto page = runPages.constFind(r.path);
        if (r.method != "GET" || page == runPages.cend())
            return std::nullopt;
        logLine("runs\n");
        return FakeGitHub::Reply::json(*page);
    });

    // What it serves, so a caller can tell an older build that ignores --running.
    std::printf("%s\nserving %d pull requests, %d with checks running, %d runs\n", qPrintable(github.url()), count,
        qMin(running, count), runs);
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}
