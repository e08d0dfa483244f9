/*
 * Answers questions about a pull request record and turns GitHub's enumeration words into its
 * states. The predicates work from the record's own fields on every call and change nothing. The
 * two merge answers split on the checks, one needing them at rest and the other needing them
 * running, so both can't hold for one record. The word parsers share one table lookup and differ
 * only in their tables.
 */
#include "github/PullRequest.h"

#include "github/RepoName.h"

#include <utility>

namespace {

// An absent rollup equals neither value, so a pull request without checks counts as not running.
bool prIsRunningState(const std::optional<PullRequest::Checks>& checks)
{
    return checks == PullRequest::Checks::pending || checks == PullRequest::Checks::expected;
}

// Matches the whole word, case included: "OPEN" is found, "open" gives `other`. The table's length
// is deduced, so a new row needs no other change.
template <typename E, std::size_t N> E prWord(QStringView text, const std::pair<const char*, E> (&words)[N], E other)
{
    for (const auto& [word, value] : words)
        if (text == QLatin1String(word))
            return value;
    return other;
}

} // namespace

bool PullRequest::canMerge() const
{
    // Failed checks alone don't rule this out: with checks `failure` and merge state `unstable`
    // the answer is true.
    return state == State::open && !isDraft && !prIsRunningState(checks)
        && (mergeState == MergeState::clean || mergeState == MergeState::hasHooks
            || mergeState == MergeState::unstable);
}

bool PullRequest::canMergeWhenGreen() const
{
    // Rules out known obstacles instead of asking for a good state, so `blocked`, an unknown
    // mergeability and a missing review decision pass.
    return state == State::open && !isDraft && prIsRunningState(checks) && mergeable != Mergeable::conflicting
        && reviewDecision != ReviewDecision::changesRequested && mergeState != MergeState::dirty
        && mergeState != MergeState::behind;
}

bool PullRequest::checksFailed() const
{
    return checks == Checks::failure || checks == Checks::error;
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
    // An empty login would otherwise match reviews whose author GitHub left out.
    if (login.isEmpty() || login == author)
        return std::nullopt;
    // Newest first, as the list runs oldest first. With head B and the reviews approved on A,
    // commented on B, pending, the pending one is skipped and the result is current, commented.
    for (auto it = reviews.crbegin(); it != reviews.crend(); ++it) {
        if (it->author != login || it->state == ReviewState::pending || it->state == ReviewState::dismissed)
            continue;
        // A review without a commit can't be compared with the head and counts as current.
        const bool current = !it->commit || *it->commit == headSHA;
        return MyReview {current ? MyReview::Kind::current : MyReview::Kind::outdated, it->state};
    }
    return std::nullopt;
}

PullRequest::State PullRequest::stateFrom(QStringView text)
{
    static const std::pair<const char*, State> words[]
        = {{"OPEN", State::open}, {"CLOSED", State::closed}, {"MERGED", State::merged}};
    return prWord(text, words, State::other);
}

PullRequest::Mergeable PullRequest::mergeableFrom(QStringView text)
{
    static const std::pair<const char*, Mergeable> words[] = {
        {"MERGEABLE", Mergeable::mergeable}, {"CONFLICTING", Mergeable::conflicting}, {"UNKNOWN", Mergeable::unknown}};
    return prWord(text, words, Mergeable::other);
}

PullRequest::MergeState PullRequest::mergeStateFrom(QStringView text)
{
    static const std::pair<const char*, MergeState> words[]
        = {{"BEHIND", MergeState::behind}, {"BLOCKED", MergeState::blocked}, {"CLEAN", MergeState::clean},
            {"DIRTY", MergeState::dirty}, {"DRAFT", MergeState::draft}, {"HAS_HOOKS", MergeState::hasHooks},
            {"UNKNOWN", MergeState::unknown}, {"UNSTABLE", MergeState::unstable}};
    return prWord(text, words, MergeState::other);
}

PullRequest::ReviewDecision PullRequest::reviewDecisionFrom(QStringView text)
{
    static const std::pair<const char*, ReviewDecision> words[] = {{"APPROVED", ReviewDecision::approved},
        {"CHANGES_REQUESTED", ReviewDecision::changesRequested}, {"REVIEW_REQUIRED", ReviewDecision::reviewRequired}};
    return prWord(text, words, ReviewDecision::other);
}

PullRequest::Checks PullRequest::checksFrom(QStringView text)
{
    static const std::pair<const char*, Checks> words[] = {{"SUCCESS", Checks::success}, {"FAILURE", Checks::failure},
        {"ERROR", Checks::error}, {"PENDING", Checks::pending}, {"EXPECTED", Checks::expected}};
    return prWord(text, words, Checks::other);
}

PullRequest::ReviewState PullRequest::reviewStateFrom(QStringView text)
{
    static const std::pair<const char*, ReviewState> words[] = {{"APPROVED", ReviewState::approved},
        {"CHANGES_REQUESTED", ReviewState::changesRequested}, {"COMMENTED", ReviewState::commented},
        {"PENDING", ReviewState::pending}, {"DISMISSED", ReviewState::dismissed}};
    return prWord(text, words, ReviewState::other);
}
