#pragma once

// The GitHub side of the application's roads. Kit: a fake GitHub serving a
// real repository of the user's recent projects, its runs and pull requests, a
// fake gh signed in as ann, and Claude Code in a fake terminal. AppOnFakeGitHub:
// a test fixture with the application's harness, a fake GitHub on loopback and
// a clone of acme/app among the recent projects.
#include "agents/Agents.h"
#include "github/GitHubActions.h"

#include "AppHarness.h"
#include "FakeGitHub.h"
#include "GitFixture.h"
#include "PrTabsKit.h"
#include "ReviewsKit.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace GitHubRoad {

// A pull request open on acme/app.
inline FakeGitHub::PRSpec pullRequest(const QString& id, qint64 number, const QString& title, const QString& branch,
    const QString& author, const QDateTime& updated)
{
    FakeGitHub::PRSpec spec;
    spec.id = id;
    spec.repo = QStringLiteral("acme/app");
    spec.number = number;
    spec.title = title;
    spec.branch = branch;
    spec.author = author;
    spec.updated = updated;
    return spec;
}

class Kit
{
public:
    // `token`: ann's GitHub token.
    explicit Kit(const QString& token = QStringLiteral("tok-ann-1"))
        // Outside the temporary folder: recent projects skip folders under /tmp.
        : projects(TestSupport::outsideTmpTemplate(QStringLiteral("road")))
        , kit({{QStringLiteral("ann"), token}}, QDir(projects.path()).canonicalPath())
        , api("QUORBEL_GITHUB_API", kit.github.url())
    {
        AgentsTest::cleanHome();
        terminal.add(QStringLiteral("x-terminal-emulator"));
        kit.tools.add(QStringLiteral("claude"),
            {{{}, "", 0,
                QStringLiteral("pwd > ")
                    + TestSupport::FakeTools::quoted(kit.tools.path(QStringLiteral("claude.cwd")))}},
            {}, 0, {QStringLiteral("GH_TOKEN")});
        repo = &kit.repository(QStringLiteral("acme/app"));
    }
    ~Kit() { AgentsTest::cleanHome(); }

    // The clone is a recent project of Claude Code's, used at `when`.
    void useRecently(const QDateTime& when)
    {
        QDir().mkpath(TestSupport::homeDir() + QStringLiteral("/.claude/projects"));
        TestSupport::writePromptHistory(repo->clone, when, QStringLiteral("hi"));
    }

    // A failed push of ann's on feature/login (CI failed, Lint passed), made at `when`.
    QString failedPush(const QDateTime& when)
    {
        const QString sha = repo->pushBranch(QStringLiteral("feature/login"));
        auto ci = PrTabs::TabsKit::run(101, QStringLiteral("CI"), QStringLiteral("feature/login"), sha, "failure");
        ci.created = when.addSecs(-600);
        auto lint = ci;
        lint.id = 102;
        lint.name = QStringLiteral("Lint");
        lint.conclusion = QStringLiteral("success");
        kit.runs(QStringLiteral("acme/app"), {ci, lint});
        return sha;
    }

    // Bob's pull request #5 "Retry the upload" on topic-5, asking `reviewers`,
    // its head fetchable as refs/pull/5/head, listed alone and without runs; and
    // Claude Code as the sandbox lets it be: it records what it got where it may write.
    FakeGitHub::PRSpec pullRequestToReview(const QDateTime& updated, const QStringList& reviewers = {})
    {
        TestSupport::writeFile(kit.tools.path(QStringLiteral("claude")), Reviews::fakeClaudeScript().toUtf8(), true);
        const QString sha = repo->pushBranch(QStringLiteral("topic-5"), QStringLiteral("retry.c"));
        PrTabs::git(repo->bare, {QStringLiteral("update-ref"), QStringLiteral("refs/pull/5/head"), sha});
        PrTabs::git(repo->bare, {QStringLiteral("update-server-info")});
        FakeGitHub::PRSpec spec = pullRequest(QStringLiteral("PR_R"), 5, QStringLiteral("Retry the upload"),
            QStringLiteral("topic-5"), QStringLiteral("bob"), updated);
        spec.headSHA = sha;
        spec.requestedReviewers = reviewers;
        kit.setPullRequests({spec});
        kit.runs(QStringLiteral("acme/app"), {});
        return spec;
    }
    // The review of #5 approves it.
    void reviewApproves() const
    {
        Reviews::fakeAnswer(
            kit.tools.path(QStringLiteral("claude")), 5, Reviews::verdictLine("approve", "Retries are bounded."));
    }
    // #5 asking ann, its detail (+40 −2 in one file, onto main), and a review that approves it.
    FakeGitHub::PRSpec pullRequestWithDetailToReview(const QDateTime& updated)
    {
        const FakeGitHub::PRSpec spec = pullRequestToReview(updated, {QStringLiteral("ann")});
        kit.setDetail(spec.id, {QStringLiteral("main"), 40, 2, 1, {}});
        reviewApproves();
        return spec;
    }

    // A Claude Code session of process `pid`, idle since `at`, as its session
    // file in the test's home lists it.
    static bool writeSession(qint32 pid, const QString& id, const QDateTime& at)
    {
        const double ms = double(at.toMSecsSinceEpoch());
        return TestSupport::writeClaudeSession(
            {pid, id, QStringLiteral("/home/me/src/site"), QStringLiteral("idle"), ms, ms - 600'000});
    }

    // A scan of the session registry lists the agent of process `pid`.
    static bool scanFinds(Agents& agents, qint32 pid)
    {
        agents.refresh();
        return TestSupport::waitUntil([&] {
            const auto& sessions = agents.sessions();
            return std::any_of(sessions.begin(), sessions.end(), [&](const auto& s) { return s.pid == pid; });
        });
    }

    QList<QStringList> claudeCalls() const { return kit.tools.calls(QStringLiteral("claude")); }
    QString claudeFolder() const
    {
        return QString::fromUtf8(TestSupport::readFile(kit.tools.path(QStringLiteral("claude.cwd")))).trimmed();
    }

    QTemporaryDir projects;
    PrTabs::ModelKit kit;
    ScopedEnv api;
    TestSupport::FakeTerminal terminal {kit.tools};
    PrTabs::Repository* repo = nullptr;
};

// The application's real object graph on a fake GitHub: a fake gh signed in as
// ann, and a clone of acme/app that Claude Code's prompt history names as a
// recent project. The test answers GitHub's polls, then starts the harness.
class AppOnFakeGitHub : public ::testing::Test
{
protected:
    // `name` names the projects' folder.
    explicit AppOnFakeGitHub(const QString& name)
        : api("QUORBEL_GITHUB_API", github.url())
        , gh(FakeGitHub::installGh(tools, {{QStringLiteral("ann"), QStringLiteral("tok-ann-111111")}}))
        // Outside the temporary folder: recent projects skip folders under /tmp, where the test's home is.
        , projects(TestSupport::outsideTmpTemplate(name))
        , harness(dir.filePath(QStringLiteral("defaults.json")))
    {
        clone = TestSupport::makeGitHubClone(
            projects.path(), QStringLiteral("app"), QStringLiteral("git@github.com:acme/app.git"));
        history = TestSupport::writePromptHistory(
            clone.folder, harness.timers.clock.now(), QStringLiteral("fix the login"));
    }

    ~AppOnFakeGitHub() override
    {
        harness.app.reset();
        QFile::remove(history);
    }

    // ann's pull request #7 "Fix login" on fix-login, with these checks.
    FakeGitHub::PRSpec fixLogin(const QString& checks) const
    {
        FakeGitHub::PRSpec pr = pullRequest(QStringLiteral("PR_A"), 7, QStringLiteral("Fix login"),
            QStringLiteral("fix-login"), QStringLiteral("ann"), harness.timers.clock.now());
        pr.checks = checks;
        return pr;
    }

    // The one open pull request GitHub's next poll lists.
    void answerPullRequest(const FakeGitHub::PRSpec& pr)
    {
        FakeGitHub::PollAnswer poll;
        poll.open = {FakeGitHub::pullRequestNode(pr)};
        const QJsonObject json = FakeGitHub::pollAnswer(poll);
        github.setGraphQL([json](const FakeGitHub::Request&) -> std::optional<FakeGitHub::Reply> {
            return FakeGitHub::Reply::json(json);
        });
    }

    GitHubActions& ci() const { return harness.app->ci(); }
    bool githubSettled() const
    {
        return TestSupport::waitUntil([&] { return ci().isLoaded() && !ci().isRefreshing(); });
    }

    FakeGitHub github;
    ScopedEnv api;
    TestSupport::FakeTools tools;
    std::unique_ptr<FakeGitHub::GhInstall> gh;
    QTemporaryDir dir;
    QTemporaryDir projects;
    TestSupport::GitHubClone clone;
    QString history;
    TestSupport::AppHarness harness;
};

} // namespace GitHubRoad
