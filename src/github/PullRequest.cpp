#include "github/PullRequest.h"

#include "github/RepoName.h"

namespace {

bool prIsRunningState(const std::optional<QString>& checks)
{
    return checks && (*checks == QLatin1String("PENDING") || *checks == QLatin1String("EXPECTED"));
}

} // namespace

bool PullRequest::canMerge() const
{
    return state == QLatin1String("OPEN") && !isDraft && !prIsRunningState(checks)
        && (mergeState == QLatin1String("CLEAN") || mergeState == QLatin1String("HAS_HOOKS")
            || mergeState == QLatin1String("UNSTABLE"));
}

bool PullRequest::canMergeWhenGreen() const
{
    return state == QLatin1String("OPEN") && !isDraft && prIsRunningState(checks)
        && mergeable != QLatin1String("CONFLICTING") && reviewDecision != QLatin1String("CHANGES_REQUESTED")
        && mergeState != QLatin1String("DIRTY") && mergeState != QLatin1String("BEHIND");
}

bool PullRequest::checksFailed() const
{
    return checks && (*checks == QLatin1String("FAILURE") || *checks == QLatin1String("ERROR"));
}

bool PullRequest::checksRunning() const
{
    return prIsRunningState(checks);
}

QString PullRequest::repoName() const
{
    return repoShortName(repo);
}

std::optional<PullRequest::MyReview> PullRequest::myReview() const
{
    if (login.isEmpty() || login == author)
        return std::nullopt;
    for (auto it = reviews.crbegin(); it != reviews.crend(); ++it) {
        if (it->author != login || it->state == QLatin1String("PENDING") || it->state == QLatin1String("DISMISSED"))
            continue;
        const bool current = !it->commit || *it->commit == headSHA;
        return MyReview {current ? MyReview::Kind::current : MyReview::Kind::outdated, it->state};
    }
    return std::nullopt;
}
