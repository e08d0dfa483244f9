#pragma once

// Outside text in the shapes that are slow to lay out: a pasted log without
// line breaks, one endless word, many short lines, piles of combining marks,
// right-to-left and mixed scripts, joiners and emoji sequences, and deeply
// nested Markdown; and runs wider than any line (paths, hashes, identifiers).
#include <QList>
#include <QString>
#include <QStringList>

namespace HugeTexts {

// About `units` UTF-16 units of words, without a line break.
inline QString words(qsizetype units)
{
    static const QString sentence = QStringLiteral("the build failed again because the cache was cold and ");
    QString out;
    out.reserve(units + sentence.size());
    while (out.size() < units)
        out += sentence;
    return out;
}

// One word of `units` letters.
inline QString oneWord(qsizetype units)
{
    return QString(units, QLatin1Char('x'));
}

// `count` short lines.
inline QString shortLines(int count)
{
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i)
        lines.append(QStringLiteral("ok %1").arg(i % 100));
    return lines.join(QLatin1Char('\n'));
}

// `letters` letters, each under `marks` combining marks.
inline QString markedLetters(int letters, int marks)
{
    static const char16_t pile[] = {0x0301, 0x0316, 0x0337, 0x0360, 0x0489, 0x036F};
    QString out;
    out.reserve(qsizetype(letters) * (marks + 1));
    for (int l = 0; l < letters; ++l) {
        out += QLatin1Char(char('a' + l % 26));
        for (int m = 0; m < marks; ++m)
            out += QChar(pile[m % 6]);
    }
    return out;
}

// Hebrew, Arabic and Latin runs with embedding and isolate controls, repeated.
inline QString bidiMix(qsizetype units)
{
    const QString piece = QStringLiteral("שלום עולם \u202Bمرحبا بالعالم\u202C fix \u2067עברית 123\u2069 \u202E"
                                         "reversed\u202C ");
    QString out;
    while (out.size() < units)
        out += piece;
    return out;
}

// Emoji joined by zero-width joiners into one endless sequence, then flags,
// skin tones and keycaps.
inline QString emojiSequences(int count)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out += QStringLiteral("\U0001F469\u200D");
    out += QStringLiteral("\U0001F4BB ");
    for (int i = 0; i < count; ++i)
        out += QStringLiteral("\U0001F1EB\U0001F1F7\U0001F44B\U0001F3FD1\uFE0F\u20E3\u200B");
    return out;
}

// Markdown spans inside one another `depth` deep, then as many unclosed links.
inline QString nestedMarkdown(int depth)
{
    QString out;
    for (int i = 0; i < depth; ++i)
        out += i % 2 ? QStringLiteral("_") : QStringLiteral("**");
    out += QStringLiteral("deep");
    for (int i = depth - 1; i >= 0; --i)
        out += i % 2 ? QStringLiteral("_") : QStringLiteral("**");
    for (int i = 0; i < depth; ++i)
        out += QStringLiteral("[`*");
    return out;
}

// A path of `units` characters, folders of letters and digits.
inline QString longPath(qsizetype units)
{
    QString out = QStringLiteral("/home/me/src/site");
    for (int i = 0; out.size() < units; ++i)
        out += QStringLiteral("/generated-%1").arg(i);
    out.truncate(units - 4);
    return out + QStringLiteral(".log");
}

// `units` hexadecimal digits, as a hash or a key is written.
inline QString hexRun(qsizetype units)
{
    QString out;
    for (qsizetype i = 0; out.size() < units; ++i)
        out += QString::number((i * 2654435761U) % 0xFFFFFFFFU, 16).rightJustified(8, QLatin1Char('0'));
    return out.left(units);
}

// A text holding runs wider than any line, by name: what a user copies from it
// must be what it holds, to the character.
struct LongRun
{
    const char* name;
    QString text;
};
inline QList<LongRun> longRuns()
{
    QString marked;
    for (int i = 0; i < 40; ++i)
        marked += QStringLiteral("Cafe\u0301");
    QString emoji;
    for (int i = 0; i < 80; ++i)
        emoji += QStringLiteral("\U0001F469\u200D\U0001F4BB");
    QString identifier = QStringLiteral("makeTheNotch");
    for (int i = 0; i < 30; ++i)
        identifier += QStringLiteral("AndThen%1").arg(i);
    return {
        {"path_and_hash",
            QStringLiteral("Wrote the report to ") + longPath(300) + QStringLiteral("\nThe commit is ") + hexRun(200)
                + QStringLiteral(", pushed.")},
        {"mixed",
            QStringLiteral("Renamed ") + marked + QStringLiteral(" and the icons ") + emoji
                + QStringLiteral(" work now,  10\u00a0MB smaller: ") + identifier
                + QStringLiteral(" \u05e9\u05dc\u05d5\u05dd.")},
    };
}

} // namespace HugeTexts
