/*
 * Turns an AI review into the one word and the colour that mark it. The state decides first; a
 * finished review takes both from its verdict's look, with the tint mapped by color().
 */
#include "review_views/ReviewMark.h"

#include "ui/Palette.h"

namespace ReviewMark {

QString claudeWord(const AIReview& review)
{
    switch (review.state) {
    case AIReview::State::done:
        return review.verdict.look().mark;
    case AIReview::State::failed:
        return QStringLiteral("review failed");
    case AIReview::State::queued:
        return QStringLiteral("queued");
    case AIReview::State::reviewing:
        return QStringLiteral("reviewing");
    }
    // No default above, so compilers that check enum switches can report a state added without a
    // word. Only a value outside the enum gets here.
    return {};
}

QColor claudeColor(const AIReview& review)
{
    switch (review.state) {
    case AIReview::State::done:
        return color(review.verdict.look().tint);
    case AIReview::State::failed:
        return Palette::orange();
    case AIReview::State::queued:
    case AIReview::State::reviewing:
        return Palette::purple();
    }
    return Palette::gray();
}

QColor color(ReviewVerdict::Tint tint)
{
    switch (tint) {
    case ReviewVerdict::Tint::positive:
        return Palette::green();
    case ReviewVerdict::Tint::caution:
        return Palette::orange();
    case ReviewVerdict::Tint::neutral:
        break;
    }
    return Palette::blue();
}

} // namespace ReviewMark
