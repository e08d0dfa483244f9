#include "platform/Words.h"

#include <QDir>
#include <QTextBoundaryFinder>

namespace Words {
namespace {

bool isAlphanumeric(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// Code points that attach to the character before them: its marks, the joiners
// and the tag characters of flags.
bool extendsCharacter(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return c == 0x200C || c == 0x200D || (c >= 0xE0020 && c <= 0xE007F);
    }
}

} // namespace

QStringList alphanumericRuns(const QString& text)
{
    QStringList runs;
    QString current;
    for (char32_t c : text.toUcs4()) {
        if (isAlphanumeric(c)) {
            current += QString::fromUcs4(&c, 1);
        } else if (!current.isEmpty()) {
            runs.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty())
        runs.append(current);
    return runs;
}

QString trimmedOf(const QString& s, QStringView characters)
{
    qsizetype from = 0;
    qsizetype to = s.size();
    while (from < to && characters.contains(s[from]))
        ++from;
    while (to > from && characters.contains(s[to - 1]))
        --to;
    return s.mid(from, to - from);
}

QString trimmedBlanks(const QString& s)
{
    return trimmedOf(s, u" \t");
}

QString homeAbbreviated(const QString& path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QString leftCharacters(const QString& text, qsizetype count)
{
    if (count <= 0)
        return {};
    if (text.size() <= count)
        return text; // never more characters than code units
    // The finder reads its whole text up front: it gets a window of the start,
    // grown while the characters are longer than it allows for. A boundary
    // before the window's end is one in the whole text.
    for (qsizetype window = count * 4 + 16;; window *= 2) {
        if (window < text.size() && text[window - 1].isHighSurrogate())
            ++window;
        const bool whole = window >= text.size();
        const QStringView part = whole ? QStringView(text) : QStringView(text).left(window);
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, part);
        qsizetype seen = 0;
        for (; seen < count; ++seen) {
            const qsizetype at = graphemes.toNextBoundary();
            if (at < 0 || (!whole && at == part.size()))
                break;
        }
        if (seen == count)
            return text.left(graphemes.position());
        if (whole)
            return text;
    }
}

QString leftWithin(const QString& text, qsizetype units)
{
    if (text.size() <= units)
        return text;
    if (units <= 0)
        return {};
    // A boundary depends on the whole code point after it: two units past the
    // limit are read.
    const QStringView part = QStringView(text).left(units + 2);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, part);
    graphemes.setPosition(units);
    if (!graphemes.isAtBoundary())
        graphemes.toPreviousBoundary();
    return text.left(qMax<qsizetype>(0, graphemes.position()));
}

qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (graphemes.toNextBoundary() > 0)
        ++count;
    return count;
}

Slice layoutSlice(const QString& text, qsizetype characters, qsizetype lines)
{
    Slice out;
    if (characters <= 0 || lines <= 0) {
        out.cut = !text.isEmpty();
        return out;
    }
    // A walk that stops early: marks past the limit are dropped, and code points
    // are kept past the limit (a flag or a joined emoji is several), so that the
    // grapheme walk below sees where the last character ends. A mark counts
    // as two letters in what it keeps: marks cost about twice as much to shape.
    const qsizetype reach = qMin(characters, text.size()) * 2 + 32;
    QString kept;
    qsizetype starters = 0;
    qsizetype breaks = 0;
    int marks = 0;
    qsizetype allMarks = 0;
    bool full = false;
    // Nor does it read on for ever through marks it drops.
    const qsizetype size = qMin(text.size(), reach * 64 + 1024);
    const QChar* units = text.constData();
    bool lineLimit = false;
    qsizetype i = 0;
    while (i < size) {
        char32_t c = units[i].unicode();
        qsizetype width = 1;
        if (units[i].isHighSurrogate() && i + 1 < size && units[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(units[i], units[i + 1]);
            width = 2;
        }
        if (extendsCharacter(c)) {
            if (marks < maxMarks && starters + 2 * allMarks < reach) {
                kept.append(units + i, width);
                ++marks;
                ++allMarks;
            } else {
                out.cut = true;
            }
            i += width;
            continue;
        }
        marks = 0;
        if (c == u'\n' && ++breaks >= lines) {
            lineLimit = true;
            break;
        }
        if (starters + 2 * allMarks >= reach) {
            full = true;
            break;
        }
        ++starters;
        kept.append(units + i, width);
        i += width;
    }
    out.cut = out.cut || lineLimit;
    // Stopped by the reading limit: the last character may go on, unless what
    // follows is marks it would drop anyway.
    const bool dropping = marks >= maxMarks || starters + 2 * allMarks >= reach;
    full = full || (!lineLimit && i < text.size() && !dropping);
    out.cut = out.cut || i < text.size();
    if (!out.cut && !full && starters <= characters && kept.size() <= maxClusterUnits) {
        out.text = text; // all of it
        return out;
    }
    // Whole characters, each cut to its first code units where it is longer.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, kept);
    out.text.reserve(kept.size());
    qsizetype start = 0;
    for (qsizetype count = 0; count < characters; ++count) {
        const qsizetype end = graphemes.toNextBoundary();
        if (end < 0)
            break;
        qsizetype take = end - start;
        // The last one kept may go on past the walk: kept only where it is cut anyway.
        if (full && end == kept.size() && take <= maxClusterUnits)
            break;
        if (take > maxClusterUnits) {
            take = maxClusterUnits;
            if (kept[start + take - 1].isHighSurrogate())
                --take;
            out.cut = true;
        }
        out.text.append(kept.constData() + start, take);
        start = end;
    }
    if (start < kept.size() || full)
        out.cut = true;
    if (!out.cut)
        out.text = text; // shared, not a copy
    return out;
}

QString shortened(const QString& text, qsizetype characters, qsizetype lines)
{
    const Slice slice = layoutSlice(text, characters, lines);
    return slice.cut ? slice.text + QChar(0x2026) : slice.text;
}

QString size(qint64 bytes)
{
    constexpr qint64 kib = 1024;
    if (bytes > 0 && bytes % (kib * kib) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (kib * kib));
    if (bytes > 0 && bytes % kib == 0)
        return QStringLiteral("%1 KiB").arg(bytes / kib);
    return QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace Words
