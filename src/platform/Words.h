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
// How many user-perceived characters the text holds.
qsizetype characterCount(const QString& text);

// The path with the home folder shown as "~".
QString homeAbbreviated(const QString& path);

} // namespace Words
