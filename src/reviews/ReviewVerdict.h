#pragma once

#include <QList>
#include <QString>

// Claude's verdict on a pull request: one of the words its answer is asked
// for, or whatever else it gave, kept as given so that a stored run reads back
// and writes out unchanged. Read once from the word; everything shown for a
// verdict comes from the one table of looks beside it. Pure values, any thread.
class ReviewVerdict
{
public:
    enum class Kind { approve, requestChanges, comment, other };
    // The role of a verdict's colour; the review views give each role its colour.
    enum class Tint { positive, caution, neutral };

    // What a verdict looks like, in the app and on GitHub.
    struct Look
    {
        Kind kind;
        QString word; // claude's word
        QString label; // buttons, chips, notifications
        QString mark; // the pull-request rows
        Tint tint;
        QString symbol; // before the heading of a posted review
        QString headline; // the heading's words
        QString event; // GitHub's review event
    };

    ReviewVerdict() = default;
    // Claude's word, matched exactly; any other word is an `other` verdict. Not
    // explicit: a word, stored or in a test, is a verdict.
    ReviewVerdict(const QString& word);
    explicit ReviewVerdict(Kind kind);

    Kind kind() const { return m_kind; }
    // The word as claude gave it.
    const QString& word() const { return m_word; }
    // Its look; an `other` verdict looks like a comment.
    const Look& look() const;
    bool operator==(const ReviewVerdict&) const = default;
    // Whether claude gave exactly this word.
    bool operator==(const QString& word) const { return m_word == word; }

    // The looks of the verdicts claude may give, in the order they are offered.
    static const QList<Look>& looks();
    // The verdict posted as GitHub's `event`; a comment for any other event.
    static ReviewVerdict ofEvent(const QString& event);

private:
    Kind m_kind = Kind::other;
    QString m_word;
};
