#include "reviews/ReviewSecrets.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace ReviewSecrets {
namespace {

// Shorter values are no tokens, and replacing them would eat words.
constexpr qsizetype kShortestKnown = 12;

const QRegularExpression& shapes()
{
    static const QRegularExpression pattern(QStringLiteral(
        // GitHub's tokens: personal, OAuth, user-to-server, server-to-server, refresh; fine-grained.
        "\\bgh[pousr]_[A-Za-z0-9]{20,}"
        "|\\bgithub_pat_[A-Za-z0-9_]{20,}"
        // Anthropic's API keys and OAuth tokens; other "sk-" keys.
        "|\\bsk-ant-[A-Za-z0-9_-]{8,}"
        "|\\bsk-[A-Za-z0-9_-]{20,}"
        // JSON web tokens.
        "|\\beyJ[A-Za-z0-9_-]{8,}\\.eyJ[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}"
        // Slack's and AWS's.
        "|\\bxox[abposr]-[A-Za-z0-9-]{10,}"
        "|\\bAKIA[0-9A-Z]{16}\\b"));
    return pattern;
}

// A known secret as the text may hold it: whole, or broken by line breaks,
// spaces or characters that show nothing (a wrapped line, a hidden break).
QRegularExpression spread(const QString& secret)
{
    static const QString gap
        = QStringLiteral("[\\s\\x{00A0}\\x{00AD}\\x{200B}-\\x{200F}\\x{2060}-\\x{2064}\\x{FEFF}]*");
    QStringList parts;
    for (const char32_t c : secret.toUcs4())
        parts.append(QRegularExpression::escape(QString::fromUcs4(&c, 1)));
    return QRegularExpression(parts.join(gap));
}

// The known secrets worth looking for, each once, the longest first (one may hold another).
QList<QRegularExpression> spreadAll(const QStringList& known)
{
    QStringList kept;
    for (const QString& secret : known)
        if (secret.size() >= kShortestKnown && !kept.contains(secret))
            kept.append(secret);
    std::stable_sort(kept.begin(), kept.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QList<QRegularExpression> out;
    for (const QString& secret : std::as_const(kept))
        out.append(spread(secret));
    return out;
}

QString without(const QString& text, const QList<QRegularExpression>& known, bool* found)
{
    QString out = text;
    for (const QRegularExpression& secret : known)
        out.replace(secret, placeholder());
    out.replace(shapes(), placeholder());
    if (found && out != text)
        *found = true;
    return out;
}

void collect(const QJsonValue& value, QStringList& out)
{
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QString key = it.key().toLower();
            if (it.value().isString() && key.contains(QLatin1String("token")))
                out.append(it.value().toString());
            else
                collect(it.value(), out);
        }
    }
}

} // namespace

QString placeholder()
{
    return QStringLiteral("[secret removed]");
}

QString removed(const QString& text, const QStringList& known, bool* found)
{
    return without(text, spreadAll(known), found);
}

ReviewRecord::Verdict removed(const ReviewRecord::Verdict& verdict, const QStringList& known)
{
    const QList<QRegularExpression> secrets = spreadAll(known);
    ReviewRecord::Verdict out = verdict;
    bool found = false;
    out.brief = without(verdict.brief, secrets, &found);
    for (ReviewRecord::Issue& issue : out.issues) {
        issue.note = without(issue.note, secrets, &found);
        if (issue.file)
            issue.file = without(*issue.file, secrets, &found);
        issue.severity = without(issue.severity, secrets, &found);
    }
    out.secretRemoved = verdict.secretRemoved || found;
    return out;
}

QStringList credentialTokens(const QByteArray& credentials)
{
    QStringList out;
    collect(QJsonDocument::fromJson(credentials).object(), out);
    return out;
}

} // namespace ReviewSecrets
