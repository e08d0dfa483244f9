/*
 * Decides which held approvals already have their tool's result in a transcript. For each job, the
 * transcript path is checked and resolved through TranscriptLocator, the tail of that file is
 * read, and its JSON lines are searched for a use of the same tool with the same input key. A use
 * and its result are separate entries joined by the use's id, and the result's time decides
 * whether it belongs to this prompt. Nothing is kept between calls.
 */
#include "agents/TerminalAnswerCheck.h"

#include "agents/HookReplies.h"
#include "agents/TranscriptLocator.h"
#include "agents/TranscriptReader.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace TerminalAnswerCheck {

QDateTime parseTimestamp(const QString& text)
{
    // A zone is required: a time without one says nothing about when it was.
    static const QRegularExpression form(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?(Z|[+-]\d{2}:?\d{2})$)"));
    // The pattern tests only the shape, so "2024-05-01T10:00:00" stops here for lack of a zone,
    // while an impossible date such as month 13 passes and comes back invalid from the conversion.
    if (!form.match(text).hasMatch())
        return {};
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

bool hasResult(const QByteArray& text, const QString& tool, const QString& inputKey, const QDateTime& after)
{
    // An empty key identifies no input and must not be compared, or it could equal another empty
    // key.
    if (inputKey.isEmpty())
        return false;
    QSet<QString> matchingUses;
    QList<std::pair<QString, QDateTime>> results;
    for (const QByteArray& line : TranscriptReader::lines(text)) {
        // Cheap test first: most lines are neither.
        if (!line.contains("\"tool_use") && !line.contains("\"tool_result"))
            continue;
        // Invalid UTF-8 is repaired as the bytes are decoded, not a reason to skip the line.
        const auto parsed = TranscriptReader::parseObject(QString::fromUtf8(line).toUtf8());
        // A tail may begin in the middle of a line; such a fragment does not parse and is passed
        // over.
        if (!parsed)
            continue;
        const QJsonValue message = parsed->value(QStringLiteral("message"));
        if (!message.isObject())
            continue;
        const QJsonValue content = message.toObject().value(QStringLiteral("content"));
        if (!content.isArray())
            continue;
        const QJsonArray items = content.toArray();
        if (!std::all_of(items.begin(), items.end(), [](const QJsonValue& v) { return v.isObject(); }))
            continue;
        const QJsonValue stamp = parsed->value(QStringLiteral("timestamp"));
        // The time belongs to the whole line, so every result in it shares it. Without a valid
        // time the line's uses still count, but its results do not.
        const QDateTime time = stamp.isString() ? parseTimestamp(stamp.toString()) : QDateTime();
        for (const QJsonValue& value : items) {
            const QJsonObject item = value.toObject();
            const QString type = item.value(QStringLiteral("type")).toString();
            if (type == QLatin1String("tool_use")) {
                const QJsonValue id = item.value(QStringLiteral("id"));
                const QJsonValue name = item.value(QStringLiteral("name"));
                if (name.isString() && name.toString() == tool && id.isString()
                    && item.contains(QStringLiteral("input"))
                    && HookReplies::inputKey(item.value(QStringLiteral("input"))) == inputKey)
                    matchingUses.insert(id.toString());
            } else if (type == QLatin1String("tool_result")) {
                const QJsonValue id = item.value(QStringLiteral("tool_use_id"));
                if (id.isString() && time.isValid())
                    results.append({id.toString(), time});
            }
        }
    }
    // Order does not matter: a result seen before its use in the tail still counts.
    return std::any_of(results.begin(), results.end(),
        [&](const auto& r) { return matchingUses.contains(r.first) && r.second > after; });
}

QSet<QUuid> run(const QString& home, const QList<Job>& jobs)
{
    QHash<QString, QByteArray> tails;
    QSet<QUuid> answered;
    for (const Job& job : jobs) {
        auto it = tails.find(job.transcriptPath);
        if (it == tails.end()) {
            // The path comes from the hook's body: read only where discovered transcripts lie.
            const auto real = TranscriptLocator::acceptedClaudeTranscript(home, job.transcriptPath);
            // A refused path is stored as empty bytes, so later jobs with the same path neither
            // check it again nor find a result. The key is the path as given, before links are
            // resolved.
            it = tails.insert(job.transcriptPath,
                real ? TranscriptReader::tail(*real, TranscriptReader::answerCheckTailBytes) : QByteArray());
        }
        if (hasResult(*it, job.tool, job.inputKey, job.received))
            answered.insert(job.approval);
    }
    return answered;
}

} // namespace TerminalAnswerCheck
