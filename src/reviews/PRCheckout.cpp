#include "reviews/PRCheckout.h"

#include "github/RepoName.h"
#include "platform/Dispatch.h"
#include "terminals/CommandTerminals.h"
#include "terminals/LaunchHosts.h"
#include "terminals/ProcessRunner.h"
#include "terminals/Worktrees.h"

namespace PRCheckout {
namespace {

ProcessRunner::Output git(const ProgramEnvironment& program, const QString& clone, const QStringList& args)
{
    return Worktrees::runGit(program, QStringList {QStringLiteral("-C"), clone} + args);
}

// The commit a ref names, when it names one.
std::optional<QString> commitOf(const ProgramEnvironment& program, const QString& clone, const QString& ref)
{
    const auto out = git(program, clone,
        {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
            QStringLiteral("--end-of-options"), ref + QStringLiteral("^{commit}")});
    const QString commit = out.text.trimmed();
    if (out.status != 0 || !Worktrees::isCommitID(commit))
        return std::nullopt;
    return commit;
}

// A fetch of `ref` into `into`, nothing positional read as an option. FETCH_HEAD
// is left alone: a review may be fetching into the same clone at this moment.
ProcessRunner::Output fetch(
    const ProgramEnvironment& program, const QString& clone, const QString& ref, const QString& into)
{
    return git(program, clone,
        {QStringLiteral("fetch"), QStringLiteral("--quiet"), QStringLiteral("--no-write-fetch-head"),
            QStringLiteral("--end-of-options"), QStringLiteral("origin"), u'+' + ref + u':' + into});
}

AgentLauncher::LaunchError cannotFetch(const PullRequest& pr)
{
    return {QStringLiteral("Couldn't fetch ") + pr.branch};
}

} // namespace

QString worktreeName(const PullRequest& pr)
{
    if (!Worktrees::invalidWorktreeName(pr.branch))
        return pr.branch;
    return QStringLiteral("pr-%1").arg(pr.number);
}

AgentLauncher::Expected<QString> worktree(const ProgramEnvironment& program, const PullRequest& pr,
    const QString& clone, const std::optional<QString>& token, const QUrl& cloneURL)
{
    if (pr.number <= 0 || !isRepoName(pr.repo))
        return cannotFetch(pr);
    const QString pull = QStringLiteral("pull/%1/head").arg(pr.number);
    const QString name = worktreeName(pr);

    // GitHub's ref of the pull request is its head wherever the branch lives.
    // It is fetched into a ref of ours for this pull request, dropped again below.
    const QString into = QStringLiteral("refs/quorbel/checkout/%1").arg(pr.number);
    bool fetched = fetch(program, clone, pull, into).status == 0;
    if (!fetched && name == pr.branch) {
        // An origin without pull refs (a mirror): the branch, when it holds the head.
        fetched = fetch(program, clone, QStringLiteral("refs/heads/") + pr.branch, into).status == 0;
        if (fetched && !pr.headSHA.isEmpty())
            fetched = commitOf(program, clone, into) == pr.headSHA;
    }
    if (!fetched && token)
        fetched = Worktrees::fetchWithToken(program, clone, {QStringLiteral("--no-write-fetch-head")}, cloneURL,
                      u'+' + pull + u':' + into, *token)
                      .status
            == 0;
    const auto head = fetched ? commitOf(program, clone, into) : std::nullopt;
    git(program, clone, {QStringLiteral("update-ref"), QStringLiteral("-d"), QStringLiteral("--end-of-options"), into});
    if (!head)
        return cannotFetch(pr);

    const auto local = commitOf(program, clone, QStringLiteral("refs/heads/") + name);
    if (!local)
        return Worktrees::gitWorktree(program, clone, name, *head, true, false);
    // A local branch of that name that holds the head (the user's own branch, or
    // one an earlier checkout made) is checked out as it is.
    const bool holdsHead = *local == *head
        || git(program, clone,
               {QStringLiteral("merge-base"), QStringLiteral("--is-ancestor"), QStringLiteral("--end-of-options"),
                   *head, *local})
                .status
            == 0;
    if (holdsHead)
        return Worktrees::gitWorktree(program, clone, name, std::nullopt, true, true);
    // Another branch of the same name (a fork's "main", say): a branch of the
    // pull request's own, named after its head.
    const QString own = QStringLiteral("pr-%1-%2").arg(pr.number).arg(head->left(7));
    const bool ownExists = commitOf(program, clone, QStringLiteral("refs/heads/") + own).has_value();
    return Worktrees::gitWorktree(
        program, clone, own, ownExists ? std::nullopt : std::optional(*head), true, ownExists);
}

void start(const Request& request, QObject* context, std::function<void(AgentLauncher::Outcome)> done)
{
    const auto checkedOut = Dispatch::run(Dispatch::userInitiated(), [request] {
        AgentLauncher::Outcome outcome;
        const auto folder = worktree(request.program, request.pr, request.clone, request.token, request.cloneURL);
        if (!folder)
            outcome = folder.error();
        else
            outcome = LaunchHosts::runWithFallback(*request.workspace, request.program, QString(), *folder,
                CommandTerminals::terminalFor(
                    *request.workspace, request.program, request.sessions, request.launcherTerminal),
                CommandTerminals::fallbackTerminal(*request.workspace, request.program, request.launcherTerminal),
                QStringLiteral("Shell"));
        return outcome;
    });
    Dispatch::then(checkedOut, context, std::move(done));
}

} // namespace PRCheckout
