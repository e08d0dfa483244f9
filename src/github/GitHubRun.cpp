/*
 * Maps GitHub's words for a run's state to enum values and boils the runs of one push down to a
 * single state, date and page. The push methods rest on the run's isFailure() and isCompleted(),
 * so a change to either shifts every push's outcome. Results are worked out anew on each call and
 * nothing is cached.
 */
#include "github/GitHubRun.h"

#include "github/RepoName.h"

QString GitHubRun::repoName() const
{
    return repoShortName(repo);
}

// A run without a conclusion is no failure, and neither is a cancelled one. The switch names every
// conclusion and has no default, so that compilers can warn when a new one is added.
bool GitHubRun::isFailure() const
{
    if (!conclusion)
        return false;
    switch (*conclusion) {
    case Conclusion::failure:
    case Conclusion::timedOut:
    case Conclusion::actionRequired:
    case Conclusion::startupFailure:
        return true;
    case Conclusion::success:
    case Conclusion::neutral:
    case Conclusion::cancelled:
    case Conclusion::skipped:
    case Conclusion::stale:
    case Conclusion::other:
        return false;
    }
    return false;
}

// The match is exact and case-sensitive. An unknown word becomes `other`, which is not completed,
// so such a run keeps its push active.
GitHubRun::Status GitHubRun::statusFrom(QStringView text)
{
    static const std::pair<const char*, Status> words[]
        = {{"queued", Status::queued}, {"in_progress", Status::inProgress}, {"waiting", Status::waiting},
            {"requested", Status::requested}, {"pending", Status::pending}, {"completed", Status::completed}};
    for (const auto& [word, status] : words)
        if (text == QLatin1String(word))
            return status;
    return Status::other;
}

// An unknown or empty word becomes `other`, which isFailure() does not count as a failure.
GitHubRun::Conclusion GitHubRun::conclusionFrom(QStringView text)
{
    static const std::pair<const char*, Conclusion> words[]
        = {{"success", Conclusion::success}, {"failure", Conclusion::failure}, {"neutral", Conclusion::neutral},
            {"cancelled", Conclusion::cancelled}, {"skipped", Conclusion::skipped}, {"timed_out", Conclusion::timedOut},
            {"action_required", Conclusion::actionRequired}, {"startup_failure", Conclusion::startupFailure},
            {"stale", Conclusion::stale}};
    for (const auto& [word, conclusion] : words)
        if (text == QLatin1String(word))
            return conclusion;
    return Conclusion::other;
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
    // Starts out invalid, so the first run's date is taken as it is; a push without runs returns
    // an invalid date.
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

// Failure outranks running, running outranks cancelled, and whatever is left has passed, including
// skipped and neutral runs. One failed run therefore settles the outcome while others still run.
GitHubPush::Outcome GitHubPush::outcome() const
{
    bool cancelled = false;
    for (const GitHubRun& r : runs) {
        if (r.isFailure())
            return Outcome::failed;
        // Only remembered here, because a later run may have failed or still be going. Cancelled,
        // success and in progress give running; once the last one succeeds, the push is cancelled.
        cancelled = cancelled || r.conclusion == GitHubRun::Conclusion::cancelled;
    }
    if (isActive())
        return Outcome::running;
    return cancelled ? Outcome::cancelled : Outcome::passed;
}
