#pragma once

#include "github/GitHubClient.h"
#include "github/PullRequest.h"
#include "review_views/DetailSections.h"
#include "reviews/PRReviews.h"
#include "reviews/ReviewProfiles.h"

#include <QColor>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// What the pull-request detail pane shows, worked out from what its models
// say alone: the order and content of its sections, its subtitle and the
// review control of its actions row.
namespace DetailFacts {

using Review = PRReviews::Review;
using Verdict = PRReviews::Verdict;

// "Check out locally": what it is doing, or why it failed.
struct CheckoutState
{
    enum class Kind { idle, working, failed };
    Kind kind = Kind::idle;
    QString message;
    bool operator==(const CheckoutState&) const = default;
};

// Everything the pane shows, read from the models.
struct Facts
{
    PullRequest pr;
    std::optional<GitHubClient::PRDetail> detail;
    bool loading = true;
    bool allChecks = false;
    QSet<QString> logins;
    std::optional<Review> combined;
    QList<Review> runs; // display order
    bool claude = false; // a claude tool is known
    QList<ReviewProfile> defaults; // the repository's default reviewers
    bool noticeSeen = false;
    bool merge = false;
    std::optional<QString> fix; // the fix button's title, when a fix is offered
    bool clone = false;
    CheckoutState checkout;
    bool posted = false; // the user posted a review from the pane since the last Claude review arrived
};

// The sections, in order.
enum class Part { checks, reviews, claude };
struct Sections
{
    QList<Part> order;
    DetailSections::Checks checks;
    QList<DetailSections::TagText> reviews;
    std::optional<Review> combined;
    QList<Review> runs; // one detail each when several reviewers ran
    bool olderCommit = false; // a finished review of an older head
    QString startTitle;
    bool notice = false; // the one line on where a review's data goes
    bool operator==(const Sections&) const = default;
};

// The review control of the actions row.
struct ReviewAction
{
    // posted: a review posted from the pane, not offered again until a new one arrives.
    enum class Kind { none, own, postVerdict, compose, posted };
    Kind kind = Kind::none;
    QString text; // own: the tag
    QColor color; // own: the tag's colour
    std::optional<Verdict> verdict; // postVerdict
    QString help; // compose
    bool operator==(const ReviewAction&) const = default;
};

QString subtitle(
    const PullRequest& pr, const std::optional<GitHubClient::PRDetail>& detail, const QSet<QString>& logins);
// Claude's verdict, when its review is done; only of the head commit (current).
std::optional<Verdict> claudeVerdict(const std::optional<Review>& combined);
std::optional<Verdict> currentVerdict(const std::optional<Review>& combined, const PullRequest& pr);
Sections sections(const Facts& facts);
ReviewAction reviewAction(const Facts& facts);

} // namespace DetailFacts
