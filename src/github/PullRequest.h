#pragma once

#include "sessions/CodeHost.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One pull request as one GitHub account sees it. GitHub's enumerations (state,
// mergeability, merge state, review decision, check rollup, review state, merge
// method) are kept as GitHub spells them.
struct PullRequest
{
    struct Review
    {
        QString id;
        QString author; // empty when GitHub gives none
        QString state; // "APPROVED", "CHANGES_REQUESTED", "COMMENTED", "PENDING", "DISMISSED", ...
        std::optional<QString> commit;
        bool operator==(const Review&) const = default;
    };

    // The user's own latest review of someone else's pull request.
    struct MyReview
    {
        enum class Kind { current, outdated };
        Kind kind = Kind::current; // outdated: the head moved since the review
        QString state;
        bool operator==(const MyReview&) const = default;
    };

    QString id; // GitHub's node id; the record's identity
    QString repo; // owner/name
    qint64 number = 0;
    QString title;
    QUrl url;
    QString state = QStringLiteral("OPEN");
    bool isDraft = false;
    QString mergeable = QStringLiteral("UNKNOWN");
    std::optional<QString> reviewDecision;
    // The head commit's status-check rollup; "PENDING" and "EXPECTED" mean running.
    std::optional<QString> checks;
    QString branch;
    QDateTime updated;
    CodeHost host = CodeHost::github;
    QString mergeState = QStringLiteral("UNKNOWN");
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
};
