/*
 * Cuts agent text down to short lines: a recap becomes a line plus an optional next step, and a
 * message becomes its first sentence. Both paths end in trimmed, so blank text comes back as no
 * value instead of an empty string.
 */
#include "agents/Brief.h"

#include "platform/Words.h"

#include <QRegularExpression>

namespace Brief {

static QString upperFirst(QString text)
{
    if (text.isEmpty())
        return text;
    // The first grapheme may be a surrogate pair; upper-case the whole cluster.
    const QString head = prefix(text, 1);
    return head.toUpper() + text.mid(head.size());
}

std::optional<Split> split(const QString& recap)
{
    // The marker counts only at the start or after ".", "!" or "?" and white space. "Fixed it.
    // Next: run tests" gives "Fixed it" and "Run tests".
    static const QRegularExpression nextMarker(QStringLiteral("(^|(?<=[.!?])\\s+)Next(\\s+step)?\\s*[:,]\\s*"),
        QRegularExpression::UseUnicodePropertiesOption);
    QString text = recap;
    text.remove(QStringLiteral("(disable recaps in /config)"));
    text = text.trimmed();
    QString lineText = text;
    std::optional<QString> next;
    const auto match = nextMarker.match(text);
    if (match.hasMatch()) {
        lineText = text.left(match.capturedStart());
        if (auto rest = trimmed(text.mid(match.capturedEnd())))
            next = upperFirst(*rest);
    }
    const auto line = trimmed(lineText);
    // A recap that opens with the marker has no line before it, so its next step is dropped too.
    if (!line)
        return std::nullopt;
    return Split {upperFirst(*line), next};
}

std::optional<QString> trimmed(const QString& text)
{
    QString t = text.trimmed();
    if (t.endsWith(QLatin1Char('.')))
        t.chop(1);
    // Tested after the chop, because a lone "." becomes empty there.
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

QString prefix(const QString& text, int count)
{
    return Words::leftCharacters(text, count);
}

std::optional<QString> firstSentence(const QString& text)
{
    static const QRegularExpression marks(QStringLiteral("[*_`#>]"));
    // White space or the end must follow the mark, so "Use 1.2 now. Done" stops after "now", not
    // inside "1.2".
    static const QRegularExpression end(QStringLiteral("[.!?](\\s|$)"), QRegularExpression::UseUnicodePropertiesOption);
    QString t = text;
    t.remove(marks);
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    t = t.trimmed();
    const auto m = end.match(t);
    if (m.hasMatch())
        t = t.left(m.capturedStart());
    return trimmed(t);
}

} // namespace Brief
