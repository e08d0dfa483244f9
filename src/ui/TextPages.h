#pragma once

#include <QString>

// A text too long to lay out at once, shown a slice at a time: the view shows
// one slice and its "Show more" the next one in its place, so no press lays out
// more than a slice whatever the size of the text. The slices end between
// user-perceived characters and join back to the text.
class TextPages
{
public:
    TextPages(qsizetype characters, qsizetype lines);

    // How much of a long text the views show at once: a slice lays out in a
    // few milliseconds, a reply of ordinary length shows whole.
    static constexpr qsizetype sliceCharacters = 1000;
    static constexpr qsizetype sliceLines = 20;

    // Back to the first slice.
    void setText(const QString& text);
    const QString& text() const { return m_text; }

    // The slice shown: [start, end) of the text.
    qsizetype start() const { return m_start; }
    qsizetype end() const { return m_end; }
    bool hasMore() const { return m_end < m_text.size(); }
    // Moves on to the slice after the one shown, if any.
    void next();
    // The slice shown, after "…" when an earlier one was and before "…" when
    // more follows.
    QString shown() const;

    // Where the slice of `text` that begins at `from` ends: after `characters`
    // user-perceived characters or after its `lines`-th line break, whichever
    // comes first, or at the end of the text.
    static qsizetype sliceEnd(const QString& text, qsizetype from, qsizetype characters, qsizetype lines);

private:
    qsizetype m_characters;
    qsizetype m_lines;
    QString m_text;
    qsizetype m_start = 0;
    qsizetype m_end = 0;
};
