#include "ui/TextPages.h"

#include <QTextBoundaryFinder>

TextPages::TextPages(qsizetype characters, qsizetype lines)
    : m_characters(qMax<qsizetype>(1, characters))
    , m_lines(qMax<qsizetype>(1, lines))
{
}

void TextPages::setText(const QString& text)
{
    m_text = text;
    m_start = 0;
    m_end = sliceEnd(m_text, 0, m_characters, m_lines);
}

void TextPages::next()
{
    if (!hasMore())
        return;
    m_start = m_end;
    m_end = sliceEnd(m_text, m_start, m_characters, m_lines);
}

QString TextPages::shown() const
{
    const QChar ellipsis(0x2026);
    QString out = QStringView(m_text).mid(m_start, m_end - m_start).toString();
    if (m_start > 0)
        out.prepend(ellipsis);
    if (hasMore())
        out.append(ellipsis);
    return out;
}

qsizetype TextPages::sliceEnd(const QString& text, qsizetype from, qsizetype characters, qsizetype lines)
{
    from = qBound<qsizetype>(0, from, text.size());
    characters = qMax<qsizetype>(1, characters);
    lines = qMax<qsizetype>(1, lines);
    const qsizetype rest = text.size() - from;
    // Only a stretch of the text is read: the boundary finder works through
    // all it is given, and a megabyte takes a while.
    qsizetype reach = qMin(rest, characters * 4 + 64);
    for (;;) {
        const QStringView part = QStringView(text).mid(from, reach);
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, part);
        qsizetype count = 0;
        qsizetype breaks = 0;
        qsizetype last = 0;
        for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
            // The stretch's end is no boundary of the text when more follows.
            if (at == reach && reach < rest)
                break;
            last = at;
            if (part[at - 1] == QLatin1Char('\n'))
                ++breaks;
            if (++count >= characters || breaks >= lines)
                return from + last;
        }
        if (reach == rest)
            return text.size();
        if (last > 0)
            return from + last;
        // One character longer than the stretch (a letter under thousands of
        // marks): read on to its end.
        reach = qMin(rest, reach * 2);
    }
}
