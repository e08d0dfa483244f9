/*
 * Turns a snapshot of the models' state into plain values for the pane to draw: the subtitle, the
 * sections and the review control. Each function reads just its arguments and keeps no state, so
 * equal facts give equal results. Both verdict helpers feed the choice of review control, which
 * needs to tell a finished review from one that also matches the head.
 */
#include "review_views/DetailFacts.h"

#include "review_views/ReviewChips.h"
#include "ui/Palette.h"

#include <QStringList>

namespace DetailFacts {

using Kind = PRReviews::Review::State::Kind;

QString subtitle(
    const PullRequest& pr, const std::optional<GitHubClient::PRDetail>& detail, const QSet<QString>& logins)
{
    QStringList parts {pr.repoName()};
    parts << (detail ? pr.branch + QStringLiteral(" \u2192 ") + detail->base : pr.branch);
    // With no logins known the author is left out, since it can't be told whether the pull request
    // is the user's own.
    if (!logins.isEmpty() && !logins.contains(pr.author) && !pr.author.isEmpty())
        parts << pr.author;
    if (detail)
        parts << QStringLiteral("+%1 \u2212%2 in %3 file%4")
                     .arg(detail->additions)
                     .arg(detail->deletions)
                     .arg(detail->files)
                     .arg(QLatin1String(detail->files == 1 ? "" : "s"));
    return parts.join(QStringLiteral(" · "));
}

std::optional<Verdict> claudeVerdict(const std::optional<Review>& combined)
{
    if (!combined || combined->state.kind != Kind::done)
        return std::nullopt;
    return combined->state.verdict;
}

std::optional<Verdict> currentVerdict(const std::optional<Review>& combined, const PullRequest& pr)
{
    if (!combined || !combined->isCurrent(pr))
        return std::nullopt;
    return claudeVerdict(combined);
}

Sections sections(const Facts& f)
{
    Sections s;
    if (f.combined)
        s.order = {Part::claude, Part::reviews, Part::checks};
    else
        s.order = {Part::checks, Part::reviews, Part::claude};
    // Runs after the order is chosen, so without the tool even an existing review loses its
    // section: reviews, then checks remain.
    if (!f.claude)
        s.order.removeAll(Part::claude);
    s.checks = DetailSections::checks(f.detail, f.loading, f.allChecks);
    s.reviews = DetailSections::reviewTags(f.pr);
    if (f.claude) {
        s.combined = f.combined;
        if (f.combined && f.combined->panel)
            s.runs = f.runs;
        s.olderCommit = f.combined && f.combined->state.kind == Kind::done && !f.combined->isCurrent(f.pr);
        s.startTitle = ReviewWith::startTitle(f.defaults);
        s.notice = !f.combined && !f.noticeSeen;
    }
    return s;
}

ReviewAction reviewAction(const Facts& f)
{
    if (!f.pr.isOpen())
        return {};
    const auto mine = f.pr.myReview();
    // The user's own review of the current head outranks the rest, even a verdict ready to post.
    if (mine && mine->kind == PullRequest::MyReview::Kind::current) {
        if (mine->state == PullRequest::ReviewState::approved)
            return {ReviewAction::Kind::own, QStringLiteral("You approved"), Palette::green(), {}, {}};
        if (mine->state == PullRequest::ReviewState::changesRequested)
            return {ReviewAction::Kind::own, QStringLiteral("You requested changes"), Palette::orange(), {}, {}};
        return {ReviewAction::Kind::own, QStringLiteral("You commented"), Palette::gray(), {}, {}};
    }
    // Tested before the verdict, which would otherwise be offered again right after it was posted.
    if (f.posted)
        return {ReviewAction::Kind::posted, {}, {}, std::nullopt, {}};
    if (const auto verdict = currentVerdict(f.combined, f.pr))
        return {ReviewAction::Kind::postVerdict, {}, {}, verdict, {}};
    // A finished verdict found here belongs to an older commit: it can't be posted in one click,
    // but still changes the help text.
    return {ReviewAction::Kind::compose, {}, {}, std::nullopt,
        claudeVerdict(f.combined) ? QStringLiteral("Post your review, starting from Claude's")
                                  : QStringLiteral("Approve, request changes or comment")};
}

} // namespace DetailFacts
