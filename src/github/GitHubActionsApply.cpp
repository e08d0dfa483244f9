// The end of every poll: publishing, change detection and the next poll.
#include "github/GitHubActions.h"

#include "github/GitPushWatcher.h"
#include "platform/Clock.h"

namespace {

constexpr qint64 kApplyStuckRunMs = 86'400'000; // a run not done after a day no longer counts as running

} // namespace

// The order matters: this poll's pull requests and pushes are compared with what m_knownPRs and
// m_knownActive hold from the last poll, and each of these is overwritten only after its own
// comparison. Events are collected on the way and announced once the lists are recomputed.
void GitHubActions::apply(quint64 generation, const GitHubClient::Result& result,
    const std::optional<GitHubClient::PullRequests>& prs, bool fetchedPRs, bool full)
{
    Batch batch(this);
    // Cleared before the generation check, so a poll whose result is dropped also ends the
    // refreshing state.
    m_refreshing = false;
    if (generation != m_generation) {
        // Switched off while this poll ran: its result goes nowhere.
        if (m_enabled && m_queuedRefresh)
            refresh(*std::exchange(m_queuedRefresh, std::nullopt));
        return;
    }
    const QDateTime t = now();
    if (full)
        m_lastFullPoll = t;
    // A poll that asked for pull requests counts even when no account answered,
    // so a signed-out or unreachable GitHub is not asked again every second.
    if (fetchedPRs)
        m_lastPRPoll = t;

    pushWatcher().watch(m_client->repoGitDirs());
    m_logins = result.logins;
    assign(Group::runs, m_repos, result.repos);
    assign(Group::runs | Group::pullRequests, m_error, result.error);

    QList<GitHubEvent> events;
    if (prs) {
        // A local copy, because the loop below keeps pointers into it while m_knownPRs is replaced
        // further down. On the first poll it is empty.
        const QHash<QString, PullRequest> previous = m_knownPRs.value_or(QHash<QString, PullRequest> {});
        // Forgets merges made here three minutes ago or more: one from 170 seconds ago stays, one
        // from 180 goes. Since erase returns the next entry, the loop header has no increment.
        for (auto it = m_mergedHere.begin(); it != m_mergedHere.end();)
            it = it->msecsTo(t) < 180'000 ? std::next(it) : m_mergedHere.erase(it);
        // Rows still showing "merged" must stay in the list until the timer in justMerged removes
        // them, so withoutJustMerged is told to spare them.
        QSet<QString> showing;
        for (auto it = m_merges.cbegin(); it != m_merges.cend(); ++it)
            if (it->kind == MergeStatus::Kind::merged)
                showing.insert(it.key());
        const auto carryOver = [&](QList<PullRequest> list) {
            // GitHub answers "UNKNOWN" while it recomputes; the last known value stands in.
            for (PullRequest& pr : list) {
                if (pr.mergeable != QLatin1String("UNKNOWN"))
                    continue;
                const auto before = previous.constFind(pr.id);
                if (before != previous.cend())
                    pr.mergeable = before->mergeable;
            }
            return list;
        };
        // Old rows of accounts that failed are added first and filtered second, so a pull request
        // just merged here cannot come back through them.
        const QList<PullRequest> open = carryOver(
            withoutJustMerged(keepingUnanswered(prs->open, previous.values(), prs->failed), m_mergedHere, showing, t));

        // Without an earlier poll there is nothing to compare with: the first one only sets the
        // baseline and raises no pull request events.
        if (m_knownPRs) {
            const QList<PullRequest> done = carryOver(prs->done);
            // An id in both lists is judged once, by its open record, because the open list is
            // walked first.
            QSet<QString> handled;
            for (const QList<PullRequest>* list : {&open, &done}) {
                for (const PullRequest& pr : *list) {
                    if (handled.contains(pr.id))
                        continue;
                    handled.insert(pr.id);
                    const auto found = previous.constFind(pr.id);
                    const PullRequest* before = found == previous.cend() ? nullptr : &*found;
                    // While no login is known, every pull request counts as the user's own.
                    const bool mine = m_logins.isEmpty() || m_logins.contains(pr.author);
                    if (mine) {
                        if (before)
                            events += GitHubEvent::changes(*before, pr, m_logins, t);
                        continue;
                    }
                    if (auto request = GitHubEvent::reviewRequest(pr, before, t))
                        events.append(*request);
                    // For someone else's pull request the earlier record decides: a review had to
                    // be requested or given by then. Its end is then reported, unless the user
                    // merged it.
                    const bool involved = before && (before->reviewRequested || before->myReview().has_value());
                    const bool mergedByMe = pr.mergedBy && m_logins.contains(*pr.mergedBy);
                    if (involved && before->state == QLatin1String("OPEN") && pr.state != QLatin1String("OPEN")
                        && !mergedByMe) {
                        const QList<GitHubEvent> ended = GitHubEvent::changes(*before, pr, m_logins, t);
                        if (!ended.isEmpty())
                            events.append(ended.first());
                    }
                }
            }
        }
        // Only open ones are remembered. A closed pull request has no earlier record at the next
        // poll, so its end is not reported twice.
        QHash<QString, PullRequest> known;
        for (const PullRequest& pr : open)
            if (!known.contains(pr.id))
                known.insert(pr.id, pr);
        m_knownPRs = std::move(known);
        // Must come before mergeTheGreenOnes, which looks up the waiting ids in m_pullRequests.
        assign(Group::pullRequests, m_pullRequests, open);
        mergeTheGreenOnes(prs->done, prs->failed.isEmpty());
    }

    QList<Run> runs = result.runs;
    orderPollRuns(runs);
    const QList<Push> pushes = group(runs);
    // m_isLoaded is still false during the first poll, so pushes that finished before it are not
    // announced.
    if (m_isLoaded && !m_logins.isEmpty()) {
        QSet<QString> branches;
        for (const PullRequest& pr : m_pullRequests)
            if (m_logins.contains(pr.author))
                branches.insert(pr.repo + QLatin1Char('#') + pr.branch);
        for (const Push& push : pushes) {
            const Run& first = push.runs.first();
            // Only a push that was active at the last poll and is finished now gets through. One
            // that started and ended between two polls is unknown here, defaults to false and
            // stays silent. Branches of the user's own pull requests are left to the comparison
            // above.
            if (push.isActive() || !m_logins.contains(first.actor) || !m_knownActive.value(push.id, false)
                || branches.contains(first.repo + QLatin1Char('#') + first.branch))
                continue;
            const Push::Outcome outcome = push.outcome();
            // A cancelled push neither passed nor failed: it tells nothing.
            if (outcome == Push::Outcome::cancelled)
                continue;
            GitHubEvent e;
            e.kind = outcome == Push::Outcome::failed ? GitHubEvent::Kind::pushFailed : GitHubEvent::Kind::pushPassed;
            e.subject = first.title;
            e.context = first.repoName() + QStringLiteral(" · ") + first.branch;
            e.url = push.url();
            e.date = t;
            e.repo = first.repo;
            e.branch = first.branch;
            events.append(e);
        }
    }
    // Rebuilt from this poll alone, so pushes that dropped out of the answer are forgotten.
    m_knownActive.clear();
    for (const Push& push : pushes)
        m_knownActive.insert(push.id, push.isActive());
    assign(Group::runs, m_runs, runs);
    recompute();
    assign(Group::runs | Group::pullRequests, m_isLoaded, true);
    for (const GitHubEvent& e : events)
        announce(e);
    notifyAnnounced();

    bool resolved = false;
    // Walks a copy, since entries are removed from the member inside the loop. Each entry maps a
    // repository to a commit and a deadline; it goes when a run for that commit shows up or when
    // the deadline has passed.
    const auto watched = m_watchedPushes;
    for (auto it = watched.cbegin(); it != watched.cend(); ++it) {
        bool seen = false;
        for (const Run& run : m_runs)
            seen = seen || (run.repo == it.key() && run.headSHA == it->first);
        if (seen) {
            m_watchedPushes.remove(it.key());
            resolved = true;
        } else if (it->second < t) {
            m_watchedPushes.remove(it.key());
        }
    }

    // One follow-up is chosen. A queued refresh comes first and also asks for pull requests if a
    // watched push appeared; otherwise such a push starts a pull request poll at once, and without
    // either the next poll is scheduled.
    if (m_queuedRefresh) {
        Refresh next = *std::exchange(m_queuedRefresh, std::nullopt);
        next.pullRequests = next.pullRequests || resolved;
        refresh(next);
    } else if (resolved) {
        refresh(Refresh::pullRequestPoll());
    } else {
        schedule(keepsPollingFast());
    }
}

void GitHubActions::applyForTesting(
    const GitHubClient::Result& result, const std::optional<GitHubClient::PullRequests>& prs)
{
    // Passing the current generation means the result is not dropped as outdated.
    apply(m_generation, result, prs, prs.has_value(), true);
}

// True while an unmuted repository has an unfinished run up to a day old, or a pull request with
// running checks. A run queued 25 hours ago no longer counts; pull requests have no such age
// limit.
bool GitHubActions::keepsPollingFast() const
{
    // Muted repositories and runs stuck in a queue for a day would otherwise keep
    // the fast pace forever.
    const QDateTime t = now();
    for (const Run& run : m_runs)
        if (!run.isCompleted() && !m_mutedRepos.contains(run.repo) && run.created.msecsTo(t) <= kApplyStuckRunMs)
            return true;
    for (const PullRequest& pr : m_pullRequests)
        if (pr.checksRunning() && !m_mutedRepos.contains(pr.repo))
            return true;
    return false;
}
