// Pushes, summaries and the tabs' derived lists: muting, scope, filters, chips and order.
#include "github/GitHubTabLists.h"

#include "github/PlainOrder.h"
#include "github/Running.h"

#include <algorithm>

namespace {

// The value is above 2'147'483'647, the most a 32-bit int holds, hence the 64-bit type.
constexpr qint64 kListsRecentMs = 2'592'000'000; // 30 days

// Shared by the order of the list and the trouble mark on the repository chips, so both agree on
// what needs attention.
bool listsTrouble(const PullRequest& pr)
{
    return pr.isConflicting() || pr.checksFailed() || pr.changesRequested();
}

// The sort key of a pull request, lowest first: 0 needs attention, 1 has something running, 2 is
// the rest and 3 a quiet draft. A draft with a conflict or a review request still ranks 0.
int listsRank(const PullRequest& pr)
{
    const auto mine = pr.myReview();
    const int plain = pr.isDraft ? 3 : 2;
    // Comes before the trouble checks on purpose: once the user's review is current and no new one
    // is requested, even failed checks no longer lift the pull request to the top.
    if (mine && mine->kind == PullRequest::MyReview::Kind::current && !pr.reviewRequested)
        return plain;
    if (pr.reviewRequested)
        return 0;
    if (mine && mine->kind == PullRequest::MyReview::Kind::outdated)
        return 0;
    if (listsTrouble(pr))
        return 0;
    if (Running::isRunning(pr, {}))
        return 1;
    return plain;
}

} // namespace

// MARK: Pushes

QList<GitHubTabLists::Push> GitHubTabLists::group(const QList<Run>& runs)
{
    QList<const Run*> all;
    all.reserve(runs.size());
    for (const Run& run : runs)
        all.append(&run);
    return groupOf(all);
}

// Collects runs into pushes by repository and commit, then orders the pushes with active ones
// first and the newest first within each half. Each push is created by its first run, so none is
// ever empty; callers rely on that when they read runs.first(). Pushes that tie keep the order in
// which they were first seen.
QList<GitHubTabLists::Push> GitHubTabLists::groupOf(const QList<const Run*>& runs)
{
    QList<Push> pushes;
    QHash<QString, qsizetype> at;
    for (const Run* run : runs) {
        const QString key = run->repo + QLatin1Char('@') + run->headSHA;
        auto it = at.constFind(key);
        if (it == at.cend()) {
            // The size before the append is the index the new push is about to get. The hash holds
            // indexes and not pointers because growing the list can move its elements.
            it = at.insert(key, pushes.size());
            pushes.append({key, {}});
        }
        pushes[*it].runs.append(*run);
    }
    // Holds the sort keys beside the push, so that its runs are scanned once and not again at
    // every comparison.
    struct Keyed
    {
        Push push;
        bool active;
        QDateTime created;
    };
    QList<Keyed> keyed;
    keyed.reserve(pushes.size());
    for (Push& push : pushes) {
        // The order by workflow name decides which run url() picks first and how summary() lists
        // the failed workflows.
        std::stable_sort(push.runs.begin(), push.runs.end(),
            [](const Run& a, const Run& b) { return plainOrderLess(a.workflow, b.workflow); });
        // Both keys must be read before the push is moved away below.
        const bool active = push.isActive();
        const QDateTime created = push.created();
        keyed.append({std::move(push), active, created});
    }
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

// Sorts in place by the same rule as the pushes: unfinished runs first, then the newest.
void GitHubTabLists::orderPollRuns(QList<Run>& runs)
{
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        if (a.isCompleted() != b.isCompleted())
            return !a.isCompleted();
        return a.created > b.created;
    });
}

// A lone run gives "CI passed", three give "Passed (3 checks)", and two failures give "Failed:
// Build, Lint". The number counts all runs of the push, skipped ones included.
QString GitHubTabLists::summary(const Push& push)
{
    switch (push.outcome()) {
    case Push::Outcome::running:
        return QStringLiteral("Running");
    case Push::Outcome::passed:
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

// Labels the newest item, the earlier one in the list on equal dates. If another item shares its
// repository, the repository's name would not tell them apart, so the branch is shown: two items
// in a/app give the newest one's branch, while one each in a/app and b/lib give the newest one's
// short repository name.
std::optional<QString> GitHubTabLists::runningLabel(const QList<LabelItem>& items)
{
    if (items.isEmpty())
        return std::nullopt;
    const LabelItem* newest = &items.first();
    for (const LabelItem& item : items)
        if (item.date > newest->date)
            newest = &item;
    int sameRepo = 0;
    for (const LabelItem& item : items)
        sameRepo += item.repo == newest->repo ? 1 : 0;
    if (sameRepo > 1 && !newest->branch.isEmpty())
        return newest->branch;
    return repoShortName(newest->repo);
}

std::optional<GitHubTabLists::Push> GitHubTabLists::failedPush(
    const QList<Run>& all, const QString& repo, const QString& branch)
{
    QList<Run> runs;
    for (const Run& run : all)
        if (run.repo == repo && run.branch == branch)
            runs.append(run);
    std::optional<Push> best;
    for (const Push& push : group(runs)) {
        if (push.outcome() != Push::Outcome::failed)
            continue;
        // Dates are compared because the first failed push need not be the newest: group() puts
        // active pushes first, and a push can have failed while other runs of it are still going.
        if (!best || push.created() > best->created())
            best = push;
    }
    return best;
}

// MARK: Chips, filters and order

void GitHubTabLists::sortChips(QList<RepoChip>& chips, const std::optional<QString>& current)
{
    // The current repository leads even without trouble or with a lower count. After it come those
    // with trouble, then the higher count, then the name.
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

// A filter counts only while its repository has a chip. If the chip is gone, for instance because
// the repository was muted, everything is shown instead of an empty list with no chip to clear it.
std::optional<QString> GitHubTabLists::shownFilter(const std::optional<QString>& filter, const QList<RepoChip>& chips)
{
    if (!filter)
        return std::nullopt;
    for (const RepoChip& chip : chips)
        if (chip.repo == *filter)
            return filter;
    return std::nullopt;
}

QList<PullRequest> GitHubTabLists::ordered(const QList<PullRequest>& prs)
{
    QList<const PullRequest*> all;
    all.reserve(prs.size());
    for (const PullRequest& pr : prs)
        all.append(&pr);
    return orderedCopies(all);
}

// Ranks each pull request once up front and sorts light pointer entries, so whole records are
// copied only into the result. Within a rank the most recently updated comes first.
QList<PullRequest> GitHubTabLists::orderedCopies(const QList<const PullRequest*>& prs)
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

// MARK: The tabs' lists

GitHubTabLists::Lists GitHubTabLists::of(const Input& in)
{
    // The lists point into the records given; records are copied once, into what is returned.
    QList<const Run*> unmutedRuns;
    QList<const Run*> myRuns;
    for (const Run& run : in.runs) {
        // Muting is applied before ownership, so the user's own runs in a muted repository are
        // left out too.
        if (in.muted.contains(run.repo))
            continue;
        unmutedRuns.append(&run);
        if (Running::isMine(run, in.logins))
            myRuns.append(&run);
    }
    QList<const PullRequest*> unmutedPRs;
    QList<const PullRequest*> myPRs;
    for (const PullRequest& pr : in.pullRequests) {
        if (in.muted.contains(pr.repo))
            continue;
        unmutedPRs.append(&pr);
        if (Running::isMine(pr, in.logins))
            myPRs.append(&pr);
    }
    Lists out;
    // "Only mine" is ignored while no login is known, since no run could be matched to the user
    // and the list might come out empty. The running state below gets the user's runs whatever
    // this switch says.
    ciLists(in, in.onlyMine && !in.logins.isEmpty() ? myRuns : unmutedRuns, out);
    prLists(in, myPRs, unmutedPRs, out);
    running(in, myRuns, out);
    return out;
}

void GitHubTabLists::ciLists(const Input& in, const QList<const Run*>& runs, Lists& out)
{
    const QList<Push> all = groupOf(runs);
    // The chips are built from all pushes before the filter applies, so the other repositories
    // stay on offer. The filter in turn needs the finished chips, which fixes the order of the
    // steps.
    out.ciChips = chips<Push>(
        all, [](const Push& p) { return p.runs.first().repo; },
        [](const Push& p) { return p.outcome() == Push::Outcome::failed; }, in.currentRepo);
    out.ciFilterShown = shownFilter(in.ciFilter, out.ciChips);
    for (const Push& push : all)
        if (!out.ciFilterShown || push.runs.first().repo == *out.ciFilterShown)
            out.pushes.append(push);
}

void GitHubTabLists::prLists(
    const Input& in, const QList<const PullRequest*>& mine, const QList<const PullRequest*>& unmuted, Lists& out)
{
    const QList<const PullRequest*>& scoped = in.prOnlyMine ? mine : unmuted;
    QList<const PullRequest*> recent;
    for (const PullRequest* pr : scoped)
        if (pr->updated.msecsTo(in.now) < kListsRecentMs)
            recent.append(pr);
    out.prChips = chips<const PullRequest*>(
        recent, [](const PullRequest* const& pr) { return pr->repo; },
        [](const PullRequest* const& pr) { return listsTrouble(*pr); }, in.currentRepo);
    out.prFilterShown = shownFilter(in.prFilter, out.prChips);
    QList<const PullRequest*> shown;
    for (const PullRequest* pr : recent)
        if (!out.prFilterShown || pr->repo == *out.prFilterShown)
            shown.append(pr);
    out.recentPullRequests = orderedCopies(shown);
    // Counted before the repository filter: with 12 in scope, 9 of them recent and 4 shown by the
    // filter, the count is 3.
    out.olderPullRequestCount = int(scoped.size() - recent.size());
}

void GitHubTabLists::running(const Input& in, const QList<const Run*>& myRuns, Lists& out)
{
    const Running::Branches mine = Running::mine(groupOf(myRuns), in.pullRequests, in.logins, in.muted);
    out.myRunningCount = mine.count;
    out.runningLabel = runningLabel(mine.items);
    // This flag and the next are worked out from the full input, not from the lists that muting
    // has thinned out.
    out.myRunningPushes = Running::any(in.runs, {&in.logins, nullptr, 0, {}});
    out.pullRequestChecksRunning = Running::any(in.pullRequests, {});
}
