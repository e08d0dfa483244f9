#include "github/GitHubRun.h"

#include "github/RepoName.h"

QString GitHubRun::repoName() const
{
    return repoShortName(repo);
}

bool GitHubRun::isFailure() const
{
    if (!conclusion)
        return false;
    const QString& c = *conclusion;
    return c == QLatin1String("failure") || c == QLatin1String("timed_out") || c == QLatin1String("action_required")
        || c == QLatin1String("startup_failure");
}

QList<GitHubRun> GitHubPush::failed() const
{
    QList<GitHubRun> out;
    for (const GitHubRun& r : runs)
        if (r.isFailure())
            out.append(r);
    return out;
}

bool GitHubPush::isActive() const
{
    for (const GitHubRun& r : runs)
        if (!r.isCompleted())
            return true;
    return false;
}

QDateTime GitHubPush::created() const
{
    QDateTime earliest;
    for (const GitHubRun& r : runs)
        if (!earliest.isValid() || r.created < earliest)
            earliest = r.created;
    return earliest;
}

QUrl GitHubPush::url() const
{
    for (const GitHubRun& r : runs)
        if (r.isFailure())
            return r.url;
    for (const GitHubRun& r : runs)
        if (r.workflow == QLatin1String("CI"))
            return r.url;
    return runs.isEmpty() ? QUrl() : runs.first().url;
}

GitHubPush::Outcome GitHubPush::outcome() const
{
    bool cancelled = false;
    for (const GitHubRun& r : runs) {
        if (r.isFailure())
            return Outcome::failed;
        cancelled = cancelled || r.conclusion == QLatin1String("cancelled");
    }
    if (isActive())
        return Outcome::running;
    return cancelled ? Outcome::cancelled : Outcome::passed;
}
