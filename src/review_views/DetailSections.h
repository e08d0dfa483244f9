#pragma once

#include "github/GitHubClient.h"
#include "github/PullRequest.h"
#include "review_views/DetailPieces.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// The "Checks" and "Reviews" sections of the pull-request detail pane: what
// they show, worked out from the records alone, and the views of that.
namespace DetailSections {

using Check = GitHubClient::PRDetail::Check;

struct TagText
{
    QString text;
    QColor color;
    bool operator==(const TagText&) const = default;
};

// The Checks section: chips of the shown checks, the tags that sum up the rest
// and the toggle; or a placeholder when there is nothing to show.
struct Checks
{
    QList<Check> shown;
    QList<TagText> tags; // "✓ n passed", "n skipped"
    QString toggle; // "All n" or "Less"
    QString placeholder; // "Loading…" or "No checks"; empty when the chips show
    bool operator==(const Checks&) const = default;
};
Checks checks(const std::optional<GitHubClient::PRDetail>& detail, bool loading, bool allChecks);

// The human reviewers' latest counted reviews, one per author in the order of
// their first one; pending and dismissed reviews do not count.
QList<PullRequest::Review> latestReviews(const QList<PullRequest::Review>& reviews);
// The Reviews section's tags; none: "None yet".
QList<TagText> reviewTags(const PullRequest& pr);
TagText reviewTag(const PullRequest& pr, const PullRequest::Review& review);

// The views of those contents. `flip` turns every check on or off.
QWidget* checksView(const Checks& checks, DetailPane::Open open, std::function<void()> flip, QWidget* parent);
QWidget* reviewsView(const QList<TagText>& tags, QWidget* parent);

} // namespace DetailSections
