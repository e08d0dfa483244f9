#include "reviews/PRCheckout.h"

#include "github/GitHubClient.h"
#include "platform/Dispatch.h"
#include "pr_tabs/CIFixer.h"
#include "terminals/ProcessRunner.h"

#include <QPointer>

namespace PRCheckout {
namespace {

constexpr double kGitTimeout = 20.0;

ProcessRunner::Output git(const QString& clone, const QStringList& args)
{
    return ProcessRunner::run(ProcessRunner::tool(QStringLiteral("/usr/bin/git")),
        QStringList {QStringLiteral("-C"), clone} + args, kGitTimeout, true, AgentLauncher::gitEnvironment());
}

// The commit a ref names, when it names one.
std::optional<QString> commitOf(const QString& clone, const QString& ref)
{
    const auto out = git(clone,
        {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
            QStringLiteral("--end-of-options"), ref + QStringLiteral("^{commit}")});
    const QString commit = out.text.trimmed();
    if (out.status != 0 || !CIFixer::isCommitID(commit))
        return std::nullopt;
    return commit;
}

// A fetch into FETCH_HEAD, nothing positional read as an option; with a token,
// git's only credential helper answers with it from the environment.
ProcessRunner::Output fetch(
    const QString& clone, const QString& source, const QString& ref, const std::optional<QString>& token = {})
{
    QStringList args;
    QMap<QString, QString> extra;
    if (token) {
        args << QStringLiteral("-c") << QStringLiteral("credential.helper=") << QStringLiteral("-c")
             << QStringLiteral("credential.helper=!f() { echo username=x-access-token; echo "
                               "\"password=$QUORBEL_GH_TOKEN\"; }; f");
        extra.insert(QStringLiteral("QUORBEL_GH_TOKEN"), *token);
    }
    args << QStringLiteral("fetch") << QStringLiteral("--quiet") << QStringLiteral("--end-of-options") << source << ref;
    return ProcessRunner::run(ProcessRunner::tool(QStringLiteral("/usr/bin/git")),
        QStringList {QStringLiteral("-C"), clone} + args, kGitTimeout, true, AgentLauncher::gitEnvironment(extra));
}

AgentLauncher::LaunchError cannotFetch(const PullRequest& pr)
{
    return {QStringLiteral("Couldn't fetch ") + pr.branch};
}

} // namespace

QString worktreeName(const PullRequest& pr)
{
    if (!AgentLauncher::invalidWorktreeName(pr.branch))
        return pr.branch;
    return QStringLiteral("pr-%1").arg(pr.number);
}

AgentLauncher::Expected<QString> worktree(
    const PullRequest& pr, const QString& clone, const std::optional<QString>& token, const QUrl& cloneURL)
{
    if (pr.number <= 0 || !GitHubClient::isRepoName(pr.repo))
        return cannotFetch(pr);
    const QString pull = QStringLiteral("pull/%1/head").arg(pr.number);
    const QString name = worktreeName(pr);

    // GitHub's ref of the pull request is its head wherever the branch lives.
    bool fetched = fetch(clone, QStringLiteral("origin"), pull).status == 0;
    if (!fetched && name == pr.branch) {
        // An origin without pull refs (a mirror): the branch, when it holds the head.
        fetched = fetch(clone, QStringLiteral("origin"), QStringLiteral("refs/heads/") + pr.branch)
                      .status
            == 0;
        if (fetched && !pr.headSHA.isEmpty())
            fetched = commitOf(clone, QStringLiteral("FETCH_HEAD")) == pr.headSHA;
    }
    if (!fetched && token)
        fetched = fetch(clone, cloneURL.toString(QUrl::FullyEncoded), pull, token).status == 0;
    const auto head = fetched ? commitOf(clone, QStringLiteral("FETCH_HEAD")) : std::nullopt;
    if (!head)
        return cannotFetch(pr);

    const auto local = commitOf(clone, QStringLiteral("refs/heads/") + name);
    if (!local)
        return AgentLauncher::gitWorktree(clone, name, *head, true, false);
    // A local branch of that name that holds the head (the user's own branch, or
    // one an earlier checkout made) is checked out as it is.
    const bool holdsHead = *local == *head
        || git(clone,
               {QStringLiteral("merge-base"), QStringLiteral("--is-ancestor"), QStringLiteral("--end-of-options"), *head,
                   *local})
                .status
            == 0;
    if (holdsHead)
        return AgentLauncher::gitWorktree(clone, name, std::nullopt, true, true);
    // Another branch of the same name (a fork's "main", say): a branch of the
    // pull request's own, named after its head.
    const QString own = QStringLiteral("pr-%1-%2").arg(pr.number).arg(head->left(7));
    const bool ownExists = commitOf(clone, QStringLiteral("refs/heads/") + own).has_value();
    return AgentLauncher::gitWorktree(clone, own, ownExists ? std::nullopt : std::optional(*head), true, ownExists);
}

AgentLauncher::Outcome openShell(const QString& folder, Host host, Host fallback)
{
    if (!AgentLauncher::run(QString(), folder, host, QStringLiteral("Shell")))
        return std::nullopt;
    return AgentLauncher::run(QString(), folder, fallback, QStringLiteral("Shell"));
}

void start(const Request& request, QObject* context, std::function<void(AgentLauncher::Outcome)> done)
{
    QPointer<QObject> guard(context);
    Dispatch::async(Dispatch::userInitiated(), [request, guard, done = std::move(done)] {
        AgentLauncher::Outcome outcome;
        const auto folder = worktree(request.pr, request.clone, request.token, request.cloneURL);
        if (!folder)
            outcome = folder.error();
        else
            outcome = openShell(*folder, request.host, request.fallback);
        Dispatch::mainAsync([guard, done, outcome] {
            if (guard)
                done(outcome);
        });
    });
}

} // namespace PRCheckout
