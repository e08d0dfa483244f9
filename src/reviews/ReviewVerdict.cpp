// The one table of what each verdict is called, its colour's role and its symbol.
#include "reviews/ReviewVerdict.h"

#include <algorithm>

// The table is built on first use and lives until the program ends, so references to its rows, as
// look() returns them, stay valid.
const QList<ReviewVerdict::Look>& ReviewVerdict::looks()
{
    // Every Kind except `other` needs a row here, because look() dereferences its search result
    // without checking for the end.
    static const QList<Look> table = {
        {Kind::approve, QStringLiteral("approve"), QStringLiteral("Approve"), QStringLiteral("approve"), Tint::positive,
            QStringLiteral("\u2705"), QStringLiteral("Approved"), QStringLiteral("APPROVE")},
        {Kind::requestChanges, QStringLiteral("request_changes"), QStringLiteral("Request changes"),
            QStringLiteral("request changes"), Tint::caution, QStringLiteral("\u274C"), QStringLiteral("Needs changes"),
            QStringLiteral("REQUEST_CHANGES")},
        {Kind::comment, QStringLiteral("comment"), QStringLiteral("Comment"), QStringLiteral("comment"), Tint::neutral,
            QStringLiteral("\U0001F4AC"), QStringLiteral("Comment"), QStringLiteral("COMMENT")},
    };
    return table;
}

// An unmatched word leaves m_kind at its default `other` but stays in m_word. Matching is
// case-sensitive: "Approve" becomes `other`, "approve" does not.
ReviewVerdict::ReviewVerdict(const QString& word)
    : m_word(word)
{
    const auto found
        = std::find_if(looks().cbegin(), looks().cend(), [&word](const Look& look) { return look.word == word; });
    if (found != looks().cend())
        m_kind = found->kind;
}

ReviewVerdict::ReviewVerdict(Kind kind)
    : m_kind(kind)
{
    // For `other`, look() would hand back the comment row and its word, so the word is left empty,
    // equal to a default-constructed verdict.
    if (kind != Kind::other)
        m_word = look().word;
}

const ReviewVerdict::Look& ReviewVerdict::look() const
{
    const Kind shown = m_kind == Kind::other ? Kind::comment : m_kind;
    return *std::find_if(looks().cbegin(), looks().cend(), [shown](const Look& look) { return look.kind == shown; });
}

// Goes through the Kind constructor, so the result carries the table's word: "REQUEST_CHANGES"
// gives "request_changes". An unknown event becomes a real comment verdict, not `other`.
ReviewVerdict ReviewVerdict::ofEvent(const QString& event)
{
    const auto found
        = std::find_if(looks().cbegin(), looks().cend(), [&event](const Look& look) { return look.event == event; });
    return ReviewVerdict(found != looks().cend() ? found->kind : Kind::comment);
}
