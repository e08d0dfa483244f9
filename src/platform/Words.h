#pragma once

#include <QString>
#include <QStringList>

namespace Words {

// The runs of letters, marks and digits (of any script) in the text, in order;
// everything else separates them.
QStringList alphanumericRuns(const QString& text);

// The text without the spaces and tabs at either end; line breaks stay.
QString trimmedBlanks(const QString& text);
// The text without any of `characters` at either end.
QString trimmedOf(const QString& text, QStringView characters);

// The first `count` user-perceived characters (grapheme clusters) of the text:
// a flag, an accented letter or an emoji with its modifiers stays whole.
QString leftCharacters(const QString& text, qsizetype count);
// The longest start of the text made of whole user-perceived characters that
// holds at most `units` UTF-16 code units: a cut to a stored size that never
// splits a character.
QString leftWithin(const QString& text, qsizetype units);
// How many user-perceived characters the text holds.
qsizetype characterCount(const QString& text);

// A slice of outside text small enough to lay out on the spot: its first
// `characters` user-perceived characters on at most `lines` lines, with at most
// `maxMarks` combining marks (or joiners) on a character (no script needs
// more), at most about twice as many code points in all as characters, a mark
// counting twice (a text heavy with marks is cut sooner), and at most
// `maxClusterUnits` code units in one character.
// Marks cost far more to shape than letters: 5,000 of them on one letter take
// longer than 60,000 letters. `cut` says that something was left out.
struct Slice
{
    QString text;
    bool cut = false;
};
inline constexpr int maxMarks = 4;
inline constexpr int maxClusterUnits = 32;
Slice layoutSlice(const QString& text, qsizetype characters, qsizetype lines);
// That slice, ending in "…" where something was left out.
QString shortened(const QString& text, qsizetype characters, qsizetype lines);

// The path with the home folder shown as "~".
QString homeAbbreviated(const QString& path);

// A number of bytes for messages: "16 MiB", "64 KiB", "1000 bytes".
QString size(qint64 bytes);

} // namespace Words
