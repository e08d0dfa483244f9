/*
 * Builds the Markdown of a posted review. The path runs from a parsed verdict through message(),
 * which turns brief and issues into text, to titled(), which puts the heading for an event on top.
 * Wording and symbols come from the ReviewVerdict look table, so an unknown event or word ends up
 * as a comment.
 */
#include "reviews/ReviewText.h"

namespace ReviewText {

QString heading(const QString& event)
{
    // An event missing from the table falls back to the comment look; "APPROVE" yields "## ✅
    // Verdict: Approved".
    const ReviewVerdict::Look& look = ReviewVerdict::ofEvent(event).look();
    return QStringLiteral("## ") + look.symbol + QStringLiteral(" Verdict: ") + look.headline;
}

bool hasVerdictTitle(const QString& message)
{
    // The first line as it is: a text that begins with a line feed has none.
    const QString first = message.section(u'\n', 0, 0);
    return first.startsWith(QLatin1String("## ")) && first.contains(QLatin1String("Verdict:"));
}

// Replaces an existing verdict title instead of stacking a second one, so retitling a text for
// another event is possible.
QString titled(const QString& message, const QString& event)
{
    QString text = message.trimmed();
    if (hasVerdictTitle(text)) {
        const qsizetype feed = text.indexOf(u'\n');
        // A title with no line after it leaves no body, and the result is then the heading alone.
        text = feed < 0 ? QString() : text.mid(feed).trimmed();
    }
    return text.isEmpty() ? heading(event) : heading(event) + QStringLiteral("\n\n") + text;
}

QString message(const ReviewRecord::Verdict& verdict)
{
    if (verdict.issues.isEmpty())
        return verdict.brief;
    QStringList lines;
    for (const ReviewRecord::Issue& issue : verdict.issues) {
        QString location;
        if (issue.file)
            location = u'`' + *issue.file + (issue.line ? u':' + QString::number(*issue.line) : QString())
                + QStringLiteral("` ");
        lines << QStringLiteral("- **") + issue.severity + QStringLiteral("** ") + location + issue.note;
    }
    return verdict.brief + QStringLiteral("\n\n") + lines.join(u'\n');
}

QString event(const ReviewVerdict& verdict)
{
    return verdict.look().event;
}

} // namespace ReviewText
