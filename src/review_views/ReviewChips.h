#pragma once

#include "github/PullRequest.h"
#include "review_views/ReviewMark.h"
#include "reviews/PRReviews.h"
#include "ui/PlainButton.h"
#include "ui/RightClickMenu.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ReviewProfiles;

// The controls through which the user starts Claude's read-only reviews of a
// pull request and sees how they went: the review's chip and its detail, the
// button that starts one, and the "Review with…" menu. Nothing here posts.

// The state of a review as the pull-request row tells it (the row's words and
// colours are the chips' too).
ReviewMark::AIReview rowReview(const PRReviews::Review& review);

// A capsule with the review's state or verdict; a click toggles its detail.
class ReviewChip final : public PlainButton
{
    Q_OBJECT
public:
    struct Content
    {
        std::optional<QString> symbol; // none: the spinner
        QString text;
        QColor color;
        QString help;
        bool operator==(const Content&) const = default;
    };
    static Content content(const PRReviews::Review& review);

    ReviewChip(const PRReviews::Review& review, bool open, std::function<void()> toggle, QWidget* parent = nullptr);
    const Content& shown() const { return m_content; }

private:
    void paintFill();

    Content m_content;
    bool m_open;
};

// The expanded review: its reviewer, progress or failure, or Claude's brief and
// issues, with the follow-up operations as text buttons at the trailing edge.
class ReviewDetail final : public QWidget
{
    Q_OBJECT
public:
    struct Actions
    {
        std::function<void()> retry;
        std::function<void()> cancel;
        std::function<void()> openInTerminal;
        std::function<void()> dismiss;
    };

    // The reviewer line of a finished review with a profile, and its help.
    static std::optional<std::pair<QString, QString>> reviewerLine(const PRReviews::Review& review);
    // "file:line" of an issue; none without a file.
    static std::optional<QString> location(const PRReviews::Issue& issue);
    static QColor severityColor(const QString& severity);

    ReviewDetail(const PRReviews::Review& review, Actions actions, bool inset, QWidget* parent = nullptr);
    // The text buttons, by title.
    PlainButton* link(const QString& title) const;
};

// The capsule that starts a review.
class ReviewButton final : public PlainButton
{
    Q_OBJECT
public:
    ReviewButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);
    const QString& title() const { return m_title; }

private:
    QString m_title;
};

// "Review with…": the chevron whose plain click opens the menu of entries.
class ReviewWithButton final : public PlainButton
{
    Q_OBJECT
public:
    ReviewWithButton(RightClickMenu::Items items, bool compact, QWidget* parent = nullptr);
};

// The "Review with…" entries and their "Default for " submenu.
namespace ReviewWith {

// Opens the Review profiles window selecting a profile (or none).
using ShowProfiles = std::function<void(const std::optional<QString>& id)>;

QList<MenuItem> items(const PullRequest& pr, PRReviews& reviews, ReviewProfiles& profiles, ShowProfiles show);
QList<MenuItem> defaults(const PullRequest& pr, const QList<ReviewProfile>& defaults, ReviewProfiles& profiles);
// "Review", or "Review · " and the repository's default reviewers.
QString startTitle(const QList<ReviewProfile>& defaults);

} // namespace ReviewWith

// The reviews in the PRs tab's rows.
namespace ReviewRows {

// What a row shows of the pull request's reviews: the combined review while it
// speaks for the head (or is still on its way), whether an older one exists,
// and whether reviews can be started at all.
ReviewMark::Reviews of(const PullRequest& pr, const PRReviews& reviews);

// The row's trailing review controls: the review's chip, whose click opens the
// pull request's detail; or the button that starts a review (again) and the
// "Review with…" chevron.
QWidget* controls(const PullRequest& pr, const ReviewMark::Reviews& shown, PRReviews& reviews, ReviewProfiles& profiles,
    ReviewWith::ShowProfiles show, std::function<void(const QString& id)> openDetail, QWidget* parent);

} // namespace ReviewRows
