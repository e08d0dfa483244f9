/*
 * Declares static functions only, with no fields: of() takes an Input of references to the polled
 * records and choices and returns a Lists by value. The private helpers take lists of pointers to
 * records the caller holds, so records can be picked out without copying them, and the results are
 * values again. The body of chips() is here because it is a template, which each including file
 * must be able to instantiate.
 */
#pragma once

#include "github/GitHubRun.h"
#include "github/PullRequest.h"
#include "github/RepoName.h"
#include "github/Running.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// The PRs and CI tabs' lists derived from the polled records and the user's
// choices: pushes, chips, filters, order and what runs now. Pure.
class GitHubTabLists final
{
public:
    using Run = GitHubRun;
    using Push = GitHubPush;
    using RepoChip = GitHubRepoChip;

    struct Input
    {
        // Most members are references, so what they are bound to must stay alive and unchanged
        // until of() returns. An Input must not be stored for later.
        const QList<Run>& runs;
        const QList<PullRequest>& pullRequests;
        const QSet<QString>& logins;
        const QSet<QString>& muted;
        bool onlyMine = true; // the CI tab
        bool prOnlyMine = true; // the PRs tab
        const std::optional<QString>& ciFilter;
        const std::optional<QString>& prFilter;
        const std::optional<QString>& currentRepo;
        QDateTime now;
    };

    struct Lists
    {
        QList<Push> pushes;
        QList<RepoChip> ciChips;
        std::optional<QString> ciFilterShown;
        QList<PullRequest> recentPullRequests;
        int olderPullRequestCount = 0;
        QList<RepoChip> prChips;
        std::optional<QString> prFilterShown;
        int myRunningCount = 0;
        std::optional<QString> runningLabel;
        bool myRunningPushes = false;
        bool pullRequestChecksRunning = false;
    };

    static Lists of(const Input& input);

    static QList<Push> group(const QList<Run>& runs);
    static void orderPollRuns(QList<Run>& runs);
    static QString summary(const Push& push);
    using LabelItem = Running::Branch;
    static std::optional<QString> runningLabel(const QList<LabelItem>& items);
    template <typename T>
    static QList<RepoChip> chips(const QList<T>& items, const std::function<QString(const T&)>& repo,
        const std::function<bool(const T&)>& trouble, const std::optional<QString>& current);
    static std::optional<QString> shownFilter(const std::optional<QString>& filter, const QList<RepoChip>& chips);
    static QList<PullRequest> ordered(const QList<PullRequest>& prs);
    // The newest failed push of a branch among the runs.
    static std::optional<Push> failedPush(const QList<Run>& runs, const QString& repo, const QString& branch);

private:
    static void sortChips(QList<RepoChip>& chips, const std::optional<QString>& current);
    // group() and ordered() over records held elsewhere.
    static QList<Push> groupOf(const QList<const Run*>& runs);
    static QList<PullRequest> orderedCopies(const QList<const PullRequest*>& prs);
    static void ciLists(const Input& in, const QList<const Run*>& runs, Lists& out);
    static void prLists(
        const Input& in, const QList<const PullRequest*>& mine, const QList<const PullRequest*>& unmuted, Lists& out);
    static void running(const Input& in, const QList<const Run*>& myRuns, Lists& out);
};

// Makes one chip per repository, in the order of first appearance, then sorts them. Both functions
// must be set unless the list is empty, since calling an empty std::function throws.
template <typename T>
QList<GitHubRepoChip> GitHubTabLists::chips(const QList<T>& items, const std::function<QString(const T&)>& repo,
    const std::function<bool(const T&)>& trouble, const std::optional<QString>& current)
{
    QList<RepoChip> out;
    // Maps a repository to its index in `out`. An index stays right when append() moves the chips
    // in memory; a pointer would not.
    QHash<QString, qsizetype> at;
    for (const T& item : items) {
        const QString r = repo(item);
        auto it = at.constFind(r);
        if (it == at.cend()) {
            // The size is read before the append, so it is the new chip's index. For repositories
            // a, b, a the map gets a at 0 and b at 1, the third item finds 0, and the counts end
            // as 2 and 1.
            it = at.insert(r, out.size());
            out.append({r, repoShortName(r), 0, false});
        }
        RepoChip& chip = out[*it];
        ++chip.count;
        // Once a chip has trouble, `trouble` is not called again for that repository, so it must
        // not be relied on for side effects.
        chip.hasTrouble = chip.hasTrouble || trouble(item);
    }
    // Sorting comes after the loop because it moves the chips and would make the indexes in `at`
    // wrong.
    sortChips(out, current);
    return out;
}
