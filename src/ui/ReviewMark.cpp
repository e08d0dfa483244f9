/*
 * Maps a review's state, and once it is done its verdict, to a short word and a matching colour.
 * Both functions compare the same verdict strings, so a new verdict has to be added to each.
 */
#include "ui/ReviewMark.h"

#include "ui/Palette.h"

namespace ReviewMark {

QString claudeWord(const AIReview& review)
{
    switch (review.state) {
    case AIReview::State::done:
        if (review.verdict == QLatin1String("approve"))
            return QStringLiteral("approve");
        if (review.verdict == QLatin1String("request_changes"))
            return QStringLiteral("request changes");
        // Any other verdict, an empty one included, reads as a comment; claudeColor() gives blue
        // for the same cases.
        return QStringLiteral("comment");
    case AIReview::State::failed:
        return QStringLiteral("review failed");
    case AIReview::State::queued:
        return QStringLiteral("queued");
    case AIReview::State::reviewing:
        return QStringLiteral("reviewing");
    }
    return {};
}

QColor claudeColor(const AIReview& review)
{
    switch (review.state) {
    case AIReview::State::done:
        if (review.verdict == QLatin1String("approve"))
            return Palette::green();
        if (review.verdict == QLatin1String("request_changes"))
            return Palette::orange();
        return Palette::blue();
    case AIReview::State::failed:
        return Palette::orange();
    case AIReview::State::queued:
    // The two unfinished states share a colour, so only the word tells them apart.
    case AIReview::State::reviewing:
        return Palette::purple();
    }
    return Palette::gray();
}

} // namespace ReviewMark
