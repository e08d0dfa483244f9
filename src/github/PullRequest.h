#pragma once

#include "sessions/CodeHost.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One pull request as one GitHub account sees it. GitHub's enumerations are read
// into states where its answer is parsed (a word it adds later reads `other`);
// the merge method stays as GitHub spells it, for it is sent back as is.
struct PullRequest
{
    enum class State { open, closed, merged, other };
    enum class Mergeable { mergeable, conflicting, unknown, other };
    enum class MergeState { behind, blocked, clean, dirty, draft, hasHooks, unknown, unstable, other };
    enum class ReviewDecision { approved, changesRequested, reviewRequired, other };
    // The head commit's status-check rollup; pending and expected mean running.
    enum class Checks { success, failure, error, pending, expected, other };
    enum class ReviewState { approved, changesRequested, commented, pending, dismissed, other };

    struct Review
    {
        QString id;
        QString author; // empty when GitHub gives none
        ReviewState state = ReviewState::commented;
        std::optional<QString> commit;
        bool operator==(const Review&) const = default;
    };

    // The user's own latest review of someone else's pull request.
    struct MyReview
    {
        enum class Kind { current, outdated };
        Kind kind = Kind::current; // outdated: the head moved since the review
        ReviewState state = ReviewState::commented;
        bool operator==(const MyReview&) const = default;
    };

    QString id; // GitHub's node id; the record's identity
    QString repo; // owner/name
    qint64 number = 0;
    QString title;
    QUrl url;
    State state = State::open;
    bool isDraft = false;
    Mergeable mergeable = Mergeable::unknown;
    std::optional<ReviewDecision> reviewDecision;
    std::optional<Checks> checks;
    QString branch;
    QDateTime updated;
    CodeHost host = CodeHost::github;
    MergeState mergeState = MergeState::unknown;
    QString mergeMethod = QStringLiteral("MERGE");
    bool autoMergeAllowed = false;
    bool autoMergeEnabled = false;
    QList<Review> reviews; // oldest first
    QString login; // the account whose poll returned the record
    QString author;
    bool reviewRequested = false;
    QString headSHA;
    std::optional<QString> mergedBy;

    bool operator==(const PullRequest&) const = default;

    bool canMerge() const;
    bool canMergeWhenGreen() const;
    bool checksFailed() const;
    bool checksRunning() const;
    QString repoName() const;
    std::optional<MyReview> myReview() const;
    bool isOpen() const { return state == State::open; }
    bool isConflicting() const { return mergeable == Mergeable::conflicting; }
    bool changesRequested() const { return reviewDecision == ReviewDecision::changesRequested; }

    // GitHub's spelling ("OPEN", "CHANGES_REQUESTED", ...) to the state.
    static State stateFrom(QStringView text);
    static Mergeable mergeableFrom(QStringView text);
    static MergeState mergeStateFrom(QStringView text);
    static ReviewDecision reviewDecisionFrom(QStringView text);
    static Checks checksFrom(QStringView text);
    static ReviewState reviewStateFrom(QStringView text);
};
