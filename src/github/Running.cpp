/*
 * Decides which runs and pull requests count as running within a caller's scope, and gathers the
 * user's own by branch. Both kinds have their own test of progress and share one filter for muted
 * repositories and ownership. Nothing is kept between calls.
 */
#include "github/Running.h"

#include <algorithm>

namespace {

bool runningInScope(const QString& repo, bool mine, const Running::Scope& scope)
{
    if (scope.muted && scope.muted->contains(repo))
        return false;
    return !scope.mine || mine;
}

QString runningBranchKey(const QString& repo, const QString& branch)
{
    return repo + QLatin1Char('#') + branch;
}

} // namespace

bool Running::isMine(const GitHubRun& run, const QSet<QString>& logins)
{
    // With no login known no run is the user's, unlike pull requests, which then all are.
    return logins.contains(run.actor);
}

bool Running::isMine(const PullRequest& pr, const QSet<QString>& logins)
{
    return logins.isEmpty() || logins.contains(pr.author);
}

bool Running::isRunning(const GitHubRun& run, const Scope& scope)
{
    // The pointer is tested before it is read; without it the filter ignores the false passed for
    // ownership.
    if (run.isCompleted() || !runningInScope(run.repo, scope.mine && isMine(run, *scope.mine), scope))
        return false;
    // The limit itself still counts: at 60000, a run created exactly 60 s before `now` is running,
    // one a millisecond older is not.
    return scope.stuckAfterMs <= 0 || run.created.msecsTo(scope.now) <= scope.stuckAfterMs;
}

bool Running::isRunning(const PullRequest& pr, const Scope& scope)
{
    return pr.checksRunning() && runningInScope(pr.repo, scope.mine && isMine(pr, *scope.mine), scope);
}

bool Running::any(const QList<GitHubRun>& runs, const Scope& scope)
{
    return std::any_of(runs.cbegin(), runs.cend(), [&](const GitHubRun& run) { return isRunning(run, scope); });
}

bool Running::any(const QList<PullRequest>& prs, const Scope& scope)
{
    return std::any_of(prs.cbegin(), prs.cend(), [&](const PullRequest& pr) { return isRunning(pr, scope); });
}

Running::Branches Running::mine(const QList<GitHubPush>& myPushes, const QList<PullRequest>& prs,
    const QSet<QString>& logins, const QSet<QString>& muted)
{
    const Scope scope {&logins, &muted, 0, {}};
    Branches out;
    QSet<QString> covered;
    for (const PullRequest& pr : prs) {
        if (!isRunning(pr, scope))
            continue;
        covered.insert(runningBranchKey(pr.repo, pr.branch));
        out.items.append({pr.repo, pr.branch, pr.updated});
    }
    int uncovered = 0;
    for (const GitHubPush& push : myPushes) {
        // A push must hold at least one run, since first() needs a non-empty list.
        const GitHubRun& first = push.runs.first();
        const bool runs
            = std::any_of(push.runs.cbegin(), push.runs.cend(), [](const GitHubRun& r) { return isRunning(r, {}); });
        if (!runs || covered.contains(runningBranchKey(first.repo, first.branch)))
            continue;
        ++uncovered;
        out.items.append({first.repo, first.branch, push.created()});
    }
    // Two running pull requests from one branch give two items but add one to the count.
    out.count = int(covered.size()) + uncovered;
    return out;
}
