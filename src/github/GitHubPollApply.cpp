// What a poll's answer changes, and the events it brings.
#include "github/GitHubPollApply.h"

namespace {

// Three minutes, during which a pull request merged here stays out of the open list even if a poll
// still returns it as open.
constexpr qint64 kApplyHideMergedMs = 180'000;

// GitHub answers "UNKNOWN" while it recomputes; the last known value stands in.
QList<PullRequest> applyCarryOver(QList<PullRequest> list, const QHash<QString, PullRequest>& previous)
{
    for (PullRequest& pr : list) {
        if (pr.mergeable != PullRequest::Mergeable::unknown)
            continue;
        const auto before = previous.constFind(pr.id);
        // A pull request not seen before, or last seen as unknown too, stays unknown.
        if (before != previous.cend())
            pr.mergeable = before->mergeable;
    }
    return list;
}

} // namespace

// Works on its own copy of the state and hands the new one back in the result, so the caller has
// to keep out.state for the next poll. Records of failed accounts are added first, then the
// just-merged ones are taken out, so a kept record can be hidden as well.
GitHubPollApply::PullRequests GitHubPollApply::pullRequests(State state, const GitHubClient::PullRequests& polled,
    const QSet<QString>& logins, const QHash<QString, QDateTime>& mergedHere, const QSet<QString>& showing,
    const QDateTime& now)
{
    PullRequests out;
    const QHash<QString, PullRequest> previous = state.knownPRs.value_or(QHash<QString, PullRequest> {});
    out.open = applyCarryOver(
        withoutJustMerged(keepingUnanswered(polled.open, previous.values(), polled.failed), mergedHere, showing, now),
        previous);
    // The first poll has nothing to compare with: it only sets the baseline and brings no events.
    if (state.knownPRs)
        out.events = changes(previous, out.open, applyCarryOver(polled.done, previous), logins, now);
    // Only open pull requests are remembered. One that has ended finds no earlier record at the
    // next poll, so its end is not compared again while it is still listed as done.
    QHash<QString, PullRequest> known;
    for (const PullRequest& pr : out.open)
        if (!known.contains(pr.id))
            known.insert(pr.id, pr);
    state.knownPRs = std::move(known);
    out.state = std::move(state);
    return out;
}

QList<GitHubEvent> GitHubPollApply::changes(const QHash<QString, PullRequest>& previous, const QList<PullRequest>& open,
    const QList<PullRequest>& done, const QSet<QString>& logins, const QDateTime& now)
{
    QList<GitHubEvent> events;
    QSet<QString> handled;
    // Open comes first: an id in both lists is judged by its open record, and handled skips the
    // other.
    for (const QList<PullRequest>* list : {&open, &done}) {
        for (const PullRequest& pr : *list) {
            if (handled.contains(pr.id))
                continue;
            handled.insert(pr.id);
            const auto found = previous.constFind(pr.id);
            const PullRequest* before = found == previous.cend() ? nullptr : &*found;
            // Without known logins every pull request counts as the user's own, so no review
            // requests are looked for.
            const bool mine = logins.isEmpty() || logins.contains(pr.author);
            if (mine) {
                if (before)
                    events += GitHubEvent::changes(*before, pr, logins, now);
                continue;
            }
            if (auto request = GitHubEvent::reviewRequest(pr, before, now))
                events.append(*request);
            // Involvement is read from the earlier record, so someone else's pull request that was
            // not known before cannot report an ending.
            const bool involved = before && (before->reviewRequested || before->myReview().has_value());
            const bool mergedByMe = pr.mergedBy && logins.contains(*pr.mergedBy);
            // Only the step from open to ended counts, and not a merge made by one of the user's
            // own logins. At most one event is told for it.
            if (involved && before->isOpen() && !pr.isOpen() && !mergedByMe) {
                const QList<GitHubEvent> ended = GitHubEvent::changes(*before, pr, logins, now);
                if (!ended.isEmpty())
                    events.append(ended.first());
            }
        }
    }
    return events;
}

GitHubPollApply::Pushes GitHubPollApply::pushes(State state, const QList<GitHubPush>& pushes,
    const QList<PullRequest>& shown, const QSet<QString>& logins, bool loaded, const QDateTime& now)
{
    Pushes out;
    if (loaded && !logins.isEmpty()) {
        // A finished push is not told when its branch has a shown pull request by one of the
        // logins. Keys look like "owner/tool#main".
        QSet<QString> branches;
        for (const PullRequest& pr : shown)
            if (logins.contains(pr.author))
                branches.insert(pr.repo + QLatin1Char('#') + pr.branch);
        for (const GitHubPush& push : pushes) {
            // Every push must hold at least one run, as first() requires a non-empty list.
            const GitHubRun& first = push.runs.first();
            // A push is told once, when it goes from active to finished: active in one call and
            // done in the next gives an event, and the call after that finds false. A push first
            // seen finished is unknown, reads as false and stays silent.
            if (push.isActive() || !logins.contains(first.actor) || !state.knownActive.value(push.id, false)
                || branches.contains(first.repo + QLatin1Char('#') + first.branch))
                continue;
            const GitHubPush::Outcome outcome = push.outcome();
            // A cancelled push neither passed nor failed: it tells nothing.
            if (outcome == GitHubPush::Outcome::cancelled)
                continue;
            GitHubEvent e;
            e.kind = outcome == GitHubPush::Outcome::failed ? GitHubEvent::Kind::pushFailed
                                                            : GitHubEvent::Kind::pushPassed;
            e.subject = first.title;
            e.context = first.repoName() + QStringLiteral(" · ") + first.branch;
            e.url = push.url();
            e.date = now;
            e.repo = first.repo;
            e.branch = first.branch;
            out.events.append(e);
        }
    }
    // Must follow the loop above, which reads the old values. It runs even when nothing may be
    // told yet, so the next call has a baseline, and clearing drops pushes that are no longer
    // listed.
    state.knownActive.clear();
    for (const GitHubPush& push : pushes)
        state.knownActive.insert(push.id, push.isActive());
    out.state = std::move(state);
    return out;
}

// Each repository is watched for one commit until a deadline. A matching run ends the watch and
// sets resolved, even past the deadline; expiry alone ends it without setting resolved. Entries
// are removed from the copy in out, so the loop over watched stays valid.
GitHubPollApply::Watch GitHubPollApply::watch(
    const Watched& watched, const QList<GitHubRun>& runs, const QDateTime& now)
{
    Watch out {watched, false};
    for (auto it = watched.cbegin(); it != watched.cend(); ++it) {
        bool seen = false;
        for (const GitHubRun& run : runs)
            seen = seen || (run.repo == it.key() && run.headSHA == it->first);
        if (seen) {
            out.watched.remove(it.key());
            out.resolved = true;
        } else if (it->second < now) {
            out.watched.remove(it.key());
        }
    }
    return out;
}

// Without the earlier records, a failed account's pull requests would vanish from the list and
// from the remembered state. One that another account did bring keeps its fresh record.
QList<PullRequest> GitHubPollApply::keepingUnanswered(
    const QList<PullRequest>& prs, const QList<PullRequest>& previous, const QSet<QString>& failed)
{
    if (failed.isEmpty())
        return prs;
    QSet<QString> ids;
    for (const PullRequest& pr : prs)
        ids.insert(pr.id);
    QList<PullRequest> out = prs;
    for (const PullRequest& pr : previous)
        if (failed.contains(pr.login) && !ids.contains(pr.id))
            out.append(pr);
    return out;
}

QList<PullRequest> GitHubPollApply::withoutJustMerged(const QList<PullRequest>& prs,
    const QHash<QString, QDateTime>& mergedHere, const QSet<QString>& showing, const QDateTime& now)
{
    QList<PullRequest> out;
    for (const PullRequest& pr : prs) {
        const auto it = mergedHere.constFind(pr.id);
        // A pull request merged 60 seconds ago is hidden, one merged exactly 180 seconds ago is
        // listed again. Ids in showing are never hidden.
        if (it != mergedHere.cend() && it->msecsTo(now) < kApplyHideMergedMs && !showing.contains(pr.id))
            continue;
        out.append(pr);
    }
    return out;
}
