// Pushes, summaries and the tabs' derived lists: muting, scope, filters, chips and order.
#include "github/GitHubActions.h"

#include "github/PlainOrder.h"
#include "platform/Clock.h"

#include <QPointer>

#include <algorithm>

namespace {

constexpr qint64 kListsRecentMs = 2'592'000'000; // 30 days
// How long a changed running label counts as fresh: six seconds.
constexpr int kListsLabelFreshMs = 6'000;

// Joins both parts because a branch name alone, such as main, occurs in many repositories.
QString listsBranchKey(const QString& repo, const QString& branch)
{
    return repo + QLatin1Char('#') + branch;
}

// Lower ranks sort first: 0 wants attention, 1 has running checks, 2 is everything else and 3 is a
// draft with nothing else to report. A draft with conflicts still gets 0, because the draft flag
// only decides the plain rank.
int listsRank(const PullRequest& pr)
{
    const auto mine = pr.myReview();
    const int plain = pr.isDraft ? 3 : 2;
    // Tested first on purpose: once the user's review is current and no new one is requested, even
    // failed checks leave the pull request at 2 or 3.
    if (mine && mine->kind == PullRequest::MyReview::Kind::current && !pr.reviewRequested)
        return plain;
    if (pr.reviewRequested)
        return 0;
    if (mine && mine->kind == PullRequest::MyReview::Kind::outdated)
        return 0;
    if (pr.mergeable == QLatin1String("CONFLICTING") || pr.checksFailed()
        || pr.reviewDecision == QLatin1String("CHANGES_REQUESTED"))
        return 0;
    if (pr.checksRunning())
        return 1;
    return plain;
}

} // namespace

// MARK: Pushes

QList<GitHubActions::Push> GitHubActions::group(const QList<Run>& runs)
{
    // Pointers avoid a second copy of each run; they stay valid because the caller's list outlives
    // the call.
    QList<const Run*> all;
    all.reserve(runs.size());
    for (const Run& run : runs)
        all.append(&run);
    return groupOf(all);
}

// Builds one push per repository and commit, sorts the runs inside each and then the pushes
// themselves. The given pointers must stay valid during the call; the result holds its own copies.
QList<GitHubActions::Push> GitHubActions::groupOf(const QList<const Run*>& runs)
{
    QList<Push> pushes;
    // Stores positions rather than pointers, because appending to the list may move its elements.
    QHash<QString, qsizetype> at;
    for (const Run* run : runs) {
        const QString key = run->repo + QLatin1Char('@') + run->headSHA;
        auto it = at.constFind(key);
        if (it == at.cend()) {
            // The size before the append is the position the new push is about to take.
            it = at.insert(key, pushes.size());
            pushes.append({key, {}});
        }
        pushes[*it].runs.append(*run);
    }
    // Holds the sort keys, so they are worked out once per push and not in each comparison.
    struct Keyed
    {
        Push push;
        bool active;
        QDateTime created;
    };
    QList<Keyed> keyed;
    keyed.reserve(pushes.size());
    for (Push& push : pushes) {
        // From here on runs.first() is the first by workflow name, not the newest. Callers use it
        // for the repository, branch and title.
        std::stable_sort(push.runs.begin(), push.runs.end(),
            [](const Run& a, const Run& b) { return plainOrderLess(a.workflow, b.workflow); });
        // Both keys must be read before the push is moved into the list below.
        const bool active = push.isActive();
        const QDateTime created = push.created();
        keyed.append({std::move(push), active, created});
    }
    // Active pushes come first, then the newest; on a tie the order of first appearance stays.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.active != b.active)
            return a.active;
        return a.created > b.created;
    });
    QList<Push> out;
    out.reserve(keyed.size());
    for (Keyed& k : keyed)
        out.append(std::move(k.push));
    return out;
}

// Unfinished runs come first, each part newest first: a run from 9:00 that is still going stands
// before one from 10:00 that is done.
void GitHubActions::orderPollRuns(QList<Run>& runs)
{
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        if (a.isCompleted() != b.isCompleted())
            return !a.isCompleted();
        return a.created > b.created;
    });
}

QString GitHubActions::summary(const Push& push)
{
    switch (push.outcome()) {
    case Push::Outcome::running:
        return QStringLiteral("Running");
    case Push::Outcome::passed:
        // A single run is named, as in "build passed"; three runs give "Passed (3 checks)".
        if (push.runs.size() == 1)
            return push.runs.first().workflow + QStringLiteral(" passed");
        return QStringLiteral("Passed (%1 checks)").arg(push.runs.size());
    case Push::Outcome::failed: {
        QStringList names;
        for (const Run& run : push.failed())
            names.append(run.workflow);
        return QStringLiteral("Failed: ") + names.join(QStringLiteral(", "));
    }
    case Push::Outcome::cancelled:
        return QStringLiteral("Cancelled");
    }
    return {};
}

// Names the newest running item. If another item runs in the same repository, the repository name
// would not tell them apart, so the branch is used; otherwise the repository's short name is
// enough. No items means no label.
std::optional<QString> GitHubActions::runningLabel(const QList<LabelItem>& items)
{
    if (items.isEmpty())
        return std::nullopt;
    const LabelItem* newest = &items.first();
    for (const LabelItem& item : items)
        if (item.date > newest->date)
            newest = &item;
    // The count includes the newest item itself, so more than one means there is another.
    int sameRepo = 0;
    for (const LabelItem& item : items)
        sameRepo += item.repo == newest->repo ? 1 : 0;
    if (sameRepo > 1 && !newest->branch.isEmpty())
        return newest->branch;
    return repoShortName(newest->repo);
}

// Filters by branch before grouping, so runs of the same commit on another branch cannot change
// the outcome. It reads m_runs directly, which means muted repositories are searched too.
std::optional<GitHubActions::Push> GitHubActions::failedPush(const QString& repo, const QString& branch) const
{
    QList<Run> runs;
    for (const Run& run : m_runs)
        if (run.repo == repo && run.branch == branch)
            runs.append(run);
    std::optional<Push> best;
    for (const Push& push : group(runs)) {
        if (push.outcome() != Push::Outcome::failed)
            continue;
        // Grouping puts active pushes before newer finished ones, so the dates are compared here
        // instead of taking the first match.
        if (!best || push.created() > best->created())
            best = push;
    }
    return best;
}

// MARK: Chips, filters and order

void GitHubActions::sortChips(QList<RepoChip>& chips, const std::optional<QString>& current)
{
    // The current repository leads, then those with trouble, then the higher count, and names
    // settle the rest.
    std::stable_sort(chips.begin(), chips.end(), [&](const RepoChip& a, const RepoChip& b) {
        if (current) {
            const bool ac = a.repo == *current;
            const bool bc = b.repo == *current;
            if (ac != bc)
                return ac;
        }
        if (a.hasTrouble != b.hasTrouble)
            return a.hasTrouble;
        if (a.count != b.count)
            return a.count > b.count;
        return plainOrderLess(a.name, b.name);
    });
}

// A filter whose repository has no chip is not applied, as it would leave an empty list with no
// chip to explain it. The stored choice is untouched and takes effect again when the chip returns.
std::optional<QString> GitHubActions::shownFilter(const std::optional<QString>& filter, const QList<RepoChip>& chips)
{
    if (!filter)
        return std::nullopt;
    for (const RepoChip& chip : chips)
        if (chip.repo == *filter)
            return filter;
    return std::nullopt;
}

QList<PullRequest> GitHubActions::ordered(const QList<PullRequest>& prs)
{
    QList<const PullRequest*> all;
    all.reserve(prs.size());
    for (const PullRequest& pr : prs)
        all.append(&pr);
    return orderedCopies(all);
}

// Sorts small pairs of rank and pointer and copies the records once at the end. Within a rank, the
// most recently updated comes first.
QList<PullRequest> GitHubActions::orderedCopies(const QList<const PullRequest*>& prs)
{
    struct Keyed
    {
        int rank;
        const PullRequest* pr;
    };
    QList<Keyed> keyed;
    keyed.reserve(prs.size());
    for (const PullRequest* pr : prs)
        keyed.append({listsRank(*pr), pr});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return a.pr->updated > b.pr->updated;
    });
    QList<PullRequest> out;
    out.reserve(prs.size());
    for (const Keyed& k : keyed)
        out.append(*k.pr);
    return out;
}

// MARK: Recompute

void GitHubActions::recompute()
{
    Batch batch(this);
    // Taken once, so all pull requests are measured against the same moment.
    const QDateTime t = now();

    // The derived lists point into m_runs and m_pullRequests; records are copied
    // once, into what is published.
    QList<const Run*> unmutedRuns;
    QList<const Run*> myRuns;
    for (const Run& run : m_runs) {
        if (m_mutedRepos.contains(run.repo))
            continue;
        unmutedRuns.append(&run);
        if (m_logins.contains(run.actor))
            myRuns.append(&run);
    }
    // "Only mine" needs a known login; without one all unmuted runs are used instead of an empty
    // list.
    const QList<Push> allPushes = groupOf(m_onlyMine && !m_logins.isEmpty() ? myRuns : unmutedRuns);
    // Chips are built before the repository filter is applied, so choosing one repository does not
    // make the others' chips vanish.
    const QList<RepoChip> ciChips = chips<Push>(
        allPushes, [](const Push& p) { return p.runs.first().repo; },
        [](const Push& p) { return p.outcome() == Push::Outcome::failed; }, m_currentRepo);
    assign(Group::runs, m_ciChips, ciChips);
    assign(Group::runs, m_ciFilterShown, shownFilter(m_ciFilter, ciChips));
    QList<Push> shownPushes;
    for (const Push& push : allPushes)
        if (!m_ciFilterShown || push.runs.first().repo == *m_ciFilterShown)
            shownPushes.append(push);
    assign(Group::runs, m_pushes, shownPushes);

    QList<const PullRequest*> unmutedPRs;
    QList<const PullRequest*> myPRs;
    for (const PullRequest& pr : m_pullRequests) {
        if (m_mutedRepos.contains(pr.repo))
            continue;
        unmutedPRs.append(&pr);
        // Unlike the runs above, all unmuted pull requests count as the user's own while no login
        // is known.
        if (m_logins.isEmpty() || m_logins.contains(pr.author))
            myPRs.append(&pr);
    }

    // As a set, it counts two pull requests from the same branch once.
    QSet<QString> runningBranches;
    QList<LabelItem> labelItems;
    for (const PullRequest* pr : myPRs) {
        if (!pr->checksRunning())
            continue;
        runningBranches.insert(listsBranchKey(pr->repo, pr->branch));
        labelItems.append({pr->repo, pr->branch, pr->updated});
    }
    // Active pushes on a branch already counted through its pull request are skipped. With checks
    // running for a pull request on "fix", an active push on "fix" and one on "main", the count is
    // 1 + 1 = 2.
    int uncovered = 0;
    for (const Push& push : groupOf(myRuns)) {
        const Run& first = push.runs.first();
        if (!push.isActive() || runningBranches.contains(listsBranchKey(first.repo, first.branch)))
            continue;
        ++uncovered;
        labelItems.append({first.repo, first.branch, push.created()});
    }
    assign(Group::running, m_myRunningCount, int(runningBranches.size()) + uncovered);
    // Looks at all runs, muted repositories included, unlike the count above.
    bool runningPushes = false;
    for (const Run& run : m_runs)
        runningPushes = runningPushes || (m_logins.contains(run.actor) && !run.isCompleted());
    assign(Group::running, m_myRunningPushes, runningPushes);
    // Covers every pull request in the list, whoever wrote it and whether muted or not.
    bool checksRunning = false;
    for (const PullRequest& pr : m_pullRequests)
        checksRunning = checksRunning || pr.checksRunning();
    assign(Group::running, m_pullRequestChecksRunning, checksRunning);
    const std::optional<QString> label = runningLabel(labelItems);
    // Only a changed label starts the fresh period again; otherwise each recompute would prolong
    // it.
    if (label != m_runningLabel) {
        assign(Group::running, m_runningLabel, label);
        // An earlier timer left running would end the new label's fresh period too soon.
        if (m_labelFade)
            m_labelFade->cancel();
        m_labelFade.reset();
        assign(Group::running, m_runningLabelIsFresh, label.has_value());
        if (label) {
            m_labelFade = m_services.after(kListsLabelFreshMs, [self = QPointer<GitHubActions>(this)] {
                if (!self)
                    return;
                Batch fade(self);
                self->m_labelFade.reset();
                self->assign(Group::running, self->m_runningLabelIsFresh, false);
            });
        }
    }

    const QList<const PullRequest*>& scoped = m_prOnlyMine ? myPRs : unmutedPRs;
    // A pull request updated 29 days ago stays; at exactly 30 days it moves to the older count.
    // Chips are built from these recent ones, so a repository with only older pull requests gets
    // none.
    QList<const PullRequest*> recent;
    for (const PullRequest* pr : scoped)
        if (pr->updated.msecsTo(t) < kListsRecentMs)
            recent.append(pr);
    const QList<RepoChip> prChips = chips<const PullRequest*>(
        recent, [](const PullRequest* const& pr) { return pr->repo; },
        [](const PullRequest* const& pr) {
            // The same trouble signs as in listsRank, but here the user's own review does not
            // soften them.
            return pr->mergeable == QLatin1String("CONFLICTING") || pr->checksFailed()
                || pr->reviewDecision == QLatin1String("CHANGES_REQUESTED");
        },
        m_currentRepo);
    assign(Group::pullRequests, m_prChips, prChips);
    assign(Group::pullRequests, m_prFilterShown, shownFilter(m_prFilter, prChips));
    QList<const PullRequest*> shown;
    for (const PullRequest* pr : recent)
        if (!m_prFilterShown || pr->repo == *m_prFilterShown)
            shown.append(pr);
    assign(Group::pullRequests, m_recentPullRequests, orderedCopies(shown));
    // Ignores the repository filter: with 12 in scope and 9 recent the count is 3, whichever chip
    // is chosen.
    assign(Group::pullRequests, m_olderPullRequestCount, int(scoped.size() - recent.size()));
}
