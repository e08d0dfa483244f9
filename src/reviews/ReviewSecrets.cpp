#include "reviews/ReviewSecrets.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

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
    QString out = text;
    bool any = false;
    for (const QString& secret : known) {
        if (secret.size() < kShortestKnown || !out.contains(secret))
            continue;
        out.replace(secret, placeholder());
        any = true;
    }
    const QString shaped = QString(out).replace(shapes(), placeholder());
    if (shaped != out) {
        out = shaped;
        any = true;
    }
    if (found)
        *found = *found || any;
    return out;
}

ReviewRecord::Verdict removed(const ReviewRecord::Verdict& verdict, const QStringList& known)
{
    ReviewRecord::Verdict out = verdict;
    bool found = false;
    out.brief = removed(verdict.brief, known, &found);
    for (ReviewRecord::Issue& issue : out.issues) {
        issue.note = removed(issue.note, known, &found);
        if (issue.file)
            issue.file = removed(*issue.file, known, &found);
        issue.severity = removed(issue.severity, known, &found);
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
