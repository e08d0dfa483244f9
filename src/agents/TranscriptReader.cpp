#include "agents/TranscriptReader.h"

#include "agents/TranscriptLocator.h"
#include "platform/RegularFile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <mutex>

namespace TranscriptReader {

QByteArray tail(const QString& path, qint64 maxBytes)
{
    return RegularFile::tail(path, maxBytes);
}

QList<QByteArray> lines(const QByteArray& bytes)
{
    QList<QByteArray> out;
    qsizetype from = 0;
    while (from < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', from);
        if (end < 0)
            end = bytes.size();
        if (end > from)
            out.append(bytes.mid(from, end - from));
        from = end + 1;
    }
    return out;
}

std::optional<QJsonObject> parseObject(const QByteArray& line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

static std::optional<QString> assistantText(const QJsonObject& entry)
{
    const QJsonValue content = entry.value(QLatin1String("message")).toObject().value(QLatin1String("content"));
    if (!content.isArray())
        return std::nullopt;
    QStringList texts;
    for (const QJsonValue& block : content.toArray()) {
        const QJsonObject b = block.toObject();
        if (b.value(QLatin1String("type")).toString() == QLatin1String("text")
            && b.value(QLatin1String("text")).isString())
            texts.append(b.value(QLatin1String("text")).toString());
    }
    const QString joined = texts.join(QLatin1Char('\n')).trimmed();
    if (joined.isEmpty())
        return std::nullopt;
    return joined;
}

Summary summarize(const QList<QByteArray>& ls)
{
    Summary s;
    bool seenMessage = false;
    for (qsizetype i = ls.size() - 1; i >= 0; --i) {
        const auto entry = parseObject(ls.at(i));
        if (!entry)
            continue;
        const QJsonValue typeValue = entry->value(QLatin1String("type"));
        if (!typeValue.isString())
            continue;
        const QString type = typeValue.toString();
        const bool sidechain = entry->value(QLatin1String("isSidechain")).toBool(false);
        if (type == QLatin1String("system")
            && entry->value(QLatin1String("subtype")).toString() == QLatin1String("away_summary")) {
            if (!s.recap && !seenMessage && entry->value(QLatin1String("content")).isString())
                s.recap = entry->value(QLatin1String("content")).toString();
        }
        if ((type == QLatin1String("user") || type == QLatin1String("assistant")) && !sidechain)
            seenMessage = true;
        if (type == QLatin1String("ai-title") && !s.title && entry->value(QLatin1String("aiTitle")).isString())
            s.title = entry->value(QLatin1String("aiTitle")).toString();
        if (type == QLatin1String("assistant") && !sidechain && !s.reply)
            s.reply = assistantText(*entry);
        if (s.reply && s.title)
            break;
    }
    return s;
}

Summary read(const QString& path)
{
    const QByteArray bytes = tail(path, summaryTailBytes);
    if (bytes.isEmpty())
        return {};
    return summarize(lines(bytes));
}

namespace {

struct Cache
{
    std::mutex lock;
    QHash<QString, std::pair<QDateTime, Summary>> entries;
};

Cache& cache()
{
    static Cache* c = new Cache; // process-wide, never pruned
    return *c;
}

} // namespace

Summary summary(const QString& sessionID, QDateTime* modifiedOut)
{
    const auto path = TranscriptLocator::claudeTranscript(sessionID);
    if (!path)
        return {};
    const QDateTime modified = QFileInfo(*path).lastModified().toUTC();
    if (modifiedOut)
        *modifiedOut = modified;
    if (!modified.isValid())
        return {};
    {
        std::lock_guard guard(cache().lock);
        const auto it = cache().entries.constFind(*path);
        if (it != cache().entries.constEnd() && it->first == modified)
            return it->second;
    }
    const Summary s = read(*path); // without the lock: two callers may both read
    std::lock_guard guard(cache().lock);
    cache().entries.insert(*path, {modified, s});
    return s;
}

void clearCache()
{
    std::lock_guard guard(cache().lock);
    cache().entries.clear();
}

} // namespace TranscriptReader
