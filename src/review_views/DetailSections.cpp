/*
 * Works out what the checks and reviews sections say, then turns that into widgets. The first half
 * is free of widgets: checks() and reviewTags() reduce the records to plain values that can be
 * compared, which lets the pane skip a rebuild when nothing changed. checksView() and
 * reviewsView() take those values and lay out chips and tags in a flow, or show a single
 * placeholder label.
 */
#include "review_views/DetailSections.h"

#include "ui/FlowLayout.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/Stack.h"
#include "ui/TabPieces.h"
#include "ui/Text.h"

#include <QHash>

namespace DetailSections {

// With 5 passed, 1 failed and 2 skipped checks, the short form shows the failed chip, the tags "✓
// 5 passed" and "2 skipped", and the toggle "All 8". With allChecks set, all eight get chips,
// there are no tags and the toggle reads "Less".
Checks checks(const std::optional<GitHubClient::PRDetail>& detail, bool loading, bool allChecks)
{
    Checks out;
    // Loading matters only while there are no checks to show; checks already at hand stay visible
    // during a load.
    if (!detail || detail->checks.isEmpty()) {
        out.placeholder = loading ? QStringLiteral("Loading…") : QStringLiteral("No checks");
        return out;
    }
    int passed = 0;
    int skipped = 0;
    for (const Check& check : detail->checks) {
        passed += check.state == Check::State::passed;
        skipped += check.state == Check::State::skipped;
        if (allChecks || check.state == Check::State::failed || check.state == Check::State::running)
            out.shown.append(check);
    }
    if (!allChecks) {
        if (passed > 0)
            out.tags.append({QStringLiteral("\u2713 %1 passed").arg(passed), Palette::green()});
        if (skipped > 0)
            out.tags.append({QStringLiteral("%1 skipped").arg(skipped), Palette::gray()});
    }
    out.toggle = allChecks ? QStringLiteral("Less") : QStringLiteral("All %1").arg(detail->checks.size());
    return out;
}

QList<PullRequest::Review> latestReviews(const QList<PullRequest::Review>& reviews)
{
    QStringList authors;
    // The hash finds an author's review but has no order of its own, so the authors list keeps the
    // order of first appearance. Ann approved, Bob commented, Ann changes requested gives Ann's
    // changes requested, then Bob's comment.
    QHash<QString, PullRequest::Review> latest;
    for (const PullRequest::Review& review : reviews) {
        // Skipped before anything is recorded, so a later pending or dismissed review does not
        // displace the author's earlier counted one.
        if (review.state == PullRequest::ReviewState::pending || review.state == PullRequest::ReviewState::dismissed)
            continue;
        if (!latest.contains(review.author))
            authors.append(review.author);
        // Replaces the author's earlier entry. Latest means last in the list: no dates are
        // compared, so the input must run from oldest to newest.
        latest.insert(review.author, review);
    }
    QList<PullRequest::Review> out;
    for (const QString& author : authors)
        out.append(latest.value(author));
    return out;
}

TagText reviewTag(const PullRequest& pr, const PullRequest::Review& review)
{
    const QString who = review.author == pr.login ? QStringLiteral("You") : review.author;
    QString what = QStringLiteral("commented");
    QColor color = Palette::gray();
    if (review.state == PullRequest::ReviewState::approved) {
        what = QStringLiteral("approved");
        color = Palette::green();
    } else if (review.state == PullRequest::ReviewState::changesRequested) {
        what = QStringLiteral("changes requested");
        color = Palette::orange();
    }
    // A review without a commit is not called outdated. An outdated one keeps its verdict in the
    // text but turns gray.
    const bool outdated = review.commit && *review.commit != pr.headSHA;
    return {who + QStringLiteral(": ") + what + (outdated ? QStringLiteral(" · before new commits") : QString()),
        outdated ? Palette::gray() : color};
}

QList<TagText> reviewTags(const PullRequest& pr)
{
    QList<TagText> out;
    if (pr.reviewRequested)
        out.append({QStringLiteral("You: requested"), Palette::purple()});
    for (const PullRequest::Review& review : latestReviews(pr.reviews))
        out.append(reviewTag(pr, review));
    return out;
}

namespace {

QWidget* placeholder(const QString& text, QWidget* parent)
{
    auto* label = Text::label(text, 10.5, Fonts::Weight::regular, SystemColor::tertiary(), parent);
    label->setObjectName(QStringLiteral("placeholder"));
    return label;
}

} // namespace

QWidget* checksView(const Checks& checks, DetailPane::Open open, std::function<void()> flip, QWidget* parent)
{
    if (!checks.placeholder.isEmpty())
        return placeholder(checks.placeholder, parent);
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("checks"));
    auto* flow = new FlowLayout(view, 4);
    // Each chip gets its own copy of open; flip has a single user, the toggle, and is moved there.
    for (const Check& check : checks.shown)
        flow->addWidget(new DetailPane::CheckChip(check, open, view));
    for (const TagText& t : checks.tags)
        flow->addWidget(DetailPane::tag(t.text, t.color, view));
    auto* toggle = new PlainButton(view);
    toggle->setObjectName(QStringLiteral("allChecks"));
    Stack::h(toggle, 0)->addWidget(
        Text::label(checks.toggle, 9.5, Fonts::Weight::semibold, SystemColor::secondary(), toggle));
    toggle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    toggle->setAction(std::move(flip));
    flow->addWidget(toggle);
    return view;
}

QWidget* reviewsView(const QList<TagText>& tags, QWidget* parent)
{
    if (tags.isEmpty())
        return placeholder(QStringLiteral("None yet"), parent);
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("reviews"));
    auto* flow = new FlowLayout(view, 4);
    for (const TagText& t : tags)
        flow->addWidget(DetailPane::tag(t.text, t.color, view));
    return view;
}

} // namespace DetailSections
