#pragma once

#include "reviews/ReviewVerdict.h"

#include <QColor>
#include <QString>

#include <optional>

// An AI review of a pull request as the PRs tab's rows and the review chips
// mark it: one word and one colour for its state and verdict. Both tabs show
// it, so the review views offer it to the PRs tab as a plain value.
namespace ReviewMark {

struct AIReview
{
    enum class State { queued, reviewing, done, failed };
    State state = State::queued;
    ReviewVerdict verdict; // done
    QString message; // failed
    bool operator==(const AIReview&) const = default;
};

// The AI reviews of one pull request as its row shows them.
struct Reviews
{
    std::optional<AIReview> shown; // current, or still queued or reviewing
    bool stale = false; // a review exists, of an older head
    bool offered = false; // the claude tool is installed
    bool operator==(const Reviews&) const = default;
};

QString claudeWord(const AIReview& review);
QColor claudeColor(const AIReview& review);
// The colour of a verdict's tint.
QColor color(ReviewVerdict::Tint tint);

} // namespace ReviewMark
