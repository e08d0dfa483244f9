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

namespace {

// How much of what was read before a re-read checks again.
constexpr qsizetype kSeamBytes = 64;

} // namespace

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

namespace {

using Found = Follower::Found;

// Takes one entry of the walk from the newest line back, its line starting at
// `at`; true once no older line can change what was found.
bool take(Found& f, const QJsonObject& entry, qint64 at)
{
    const QJsonValue typeValue = entry.value(QLatin1String("type"));
    if (!typeValue.isString())
        return false;
    Summary& s = f.summary;
    const QString type = typeValue.toString();
    const bool sidechain = entry.value(QLatin1String("isSidechain")).toBool(false);
    if (type == QLatin1String("system")
        && entry.value(QLatin1String("subtype")).toString() == QLatin1String("away_summary")) {
        if (!s.recap && !f.sawMessage && entry.value(QLatin1String("content")).isString()) {
            s.recap = entry.value(QLatin1String("content")).toString();
            f.recapAt = at;
        }
    }
    if ((type == QLatin1String("user") || type == QLatin1String("assistant")) && !sidechain)
        f.sawMessage = true;
    if (type == QLatin1String("ai-title") && !s.title && entry.value(QLatin1String("aiTitle")).isString()) {
        s.title = entry.value(QLatin1String("aiTitle")).toString();
        f.titleAt = at;
    }
    if (type == QLatin1String("assistant") && !sidechain && !s.reply) {
        s.reply = assistantText(entry);
        if (s.reply)
            f.replyAt = at;
    }
    return s.reply && s.title;
}

// Walks the lines of `bytes`, the file's bytes from offset `base`, from the
// newest, parsing each in place. `lastLineTaken` tells whether a last line that
// no line feed ends yet parsed as an entry.
Found walk(const QByteArray& bytes, qint64 base, bool* lastLineTaken)
{
    Found f;
    *lastLineTaken = false;
    qsizetype end = bytes.size();
    while (end > 0) {
        const qsizetype from = bytes.lastIndexOf('\n', end - 1) + 1;
        if (end > from) {
            const auto entry = parseObject(QByteArray::fromRawData(bytes.constData() + from, end - from));
            if (end == bytes.size())
                *lastLineTaken = entry.has_value();
            if (entry && take(f, *entry, base + from))
                break;
        }
        end = from - 1;
    }
    return f;
}

// What an older tail held, kept when the newer lines do not replace it and its
// line still starts inside the tail.
void keep(
    Found& next, const Found& older, qint64 windowStart, std::optional<QString> Summary::*field, qint64 Found::*at)
{
    if (next.summary.*field || older.*at < windowStart)
        return;
    next.summary.*field = older.summary.*field;
    next.*at = older.*at;
}

} // namespace

Summary summarize(const QList<QByteArray>& ls)
{
    Found f;
    for (qsizetype i = ls.size() - 1; i >= 0; --i) {
        const auto entry = parseObject(ls.at(i));
        if (entry && take(f, *entry, i))
            break;
    }
    return f.summary;
}

Summary read(const QString& path)
{
    Follower follower;
    return follower.update(path);
}

const Summary& Follower::update(const QString& path)
{
    m_lastRead = 0;
    const RegularFile::Reader file(path);
    if (!file.isOpen()) {
        *this = {};
        return m_found.summary;
    }
    const qint64 windowStart = qMax<qint64>(0, file.size() - summaryTailBytes);
    // Only a file that grew is read from where the last read stopped: one of the
    // same size under a new date may have been rewritten.
    const bool grew = m_resumeAt >= 0 && file.identity() == m_identity && file.size() > m_size;
    if (!grew || m_resumeAt < windowStart || !readAppended(file, windowStart))
        readAnew(file, windowStart);
    return m_found.summary;
}

void Follower::readAnew(const RegularFile::Reader& file, qint64 windowStart)
{
    QByteArray bytes;
    if (!file.readFrom(windowStart, &bytes)) {
        *this = {};
        return;
    }
    m_lastRead = bytes.size();
    bool lastLineTaken = false;
    m_found = walk(bytes, windowStart, &lastLineTaken);
    mark(file, bytes, windowStart, lastLineTaken);
}

bool Follower::readAppended(const RegularFile::Reader& file, qint64 windowStart)
{
    const qint64 base = m_resumeAt - m_seam.size();
    QByteArray bytes;
    if (!file.readFrom(base, &bytes) || !bytes.startsWith(m_seam))
        return false;
    m_lastRead = bytes.size();
    const QByteArray added = QByteArray::fromRawData(bytes.constData() + m_seam.size(), bytes.size() - m_seam.size());
    bool lastLineTaken = false;
    Found next = walk(added, m_resumeAt, &lastLineTaken);
    keep(next, m_found, windowStart, &Summary::reply, &Found::replyAt);
    keep(next, m_found, windowStart, &Summary::title, &Found::titleAt);
    // A message among the new lines ends every older recap.
    if (!next.sawMessage)
        keep(next, m_found, windowStart, &Summary::recap, &Found::recapAt);
    next.sawMessage = next.sawMessage || m_found.sawMessage;
    m_found = std::move(next);
    mark(file, bytes, base, lastLineTaken);
    return true;
}

void Follower::mark(const RegularFile::Reader& file, const QByteArray& bytes, qint64 base, bool lastLineTaken)
{
    m_identity = file.identity();
    m_size = base + bytes.size();
    const qsizetype lastFeed = bytes.lastIndexOf('\n');
    // A last line still being written is read again next time, unless it already
    // counted: then what it gave could not be told from what its whole line gives.
    if (lastLineTaken && lastFeed + 1 < bytes.size()) {
        m_resumeAt = -1;
        m_seam.clear();
        return;
    }
    if (lastFeed < 0) {
        // No line starts in what was read, except the file's own start.
        m_resumeAt = base == 0 ? 0 : -1;
        m_seam.clear();
        return;
    }
    m_resumeAt = base + lastFeed + 1;
    const qsizetype seamFrom = qMax<qsizetype>(0, lastFeed + 1 - kSeamBytes);
    m_seam = bytes.mid(seamFrom, lastFeed + 1 - seamFrom);
}

namespace {

struct Cache
{
    std::mutex lock;
    // By path: the modification date last seen and the transcript's tail.
    QHash<QString, std::pair<QDateTime, Follower>> entries;
};

Cache& cache()
{
    static Cache* c = new Cache; // process-wide, never pruned
    return *c;
}

} // namespace

Summary summary(const QString& home, const QString& sessionID, QDateTime* modifiedOut)
{
    const auto path = TranscriptLocator::claudeTranscript(home, sessionID);
    if (!path)
        return {};
    const QDateTime modified = QFileInfo(*path).lastModified().toUTC();
    if (modifiedOut)
        *modifiedOut = modified;
    if (!modified.isValid())
        return {};
    Follower follower;
    {
        std::lock_guard guard(cache().lock);
        const auto it = cache().entries.constFind(*path);
        if (it != cache().entries.constEnd()) {
            if (it->first == modified)
                return it->second.summary();
            follower = it->second;
        }
    }
    // Without the lock: two callers may both read, each from its own copy.
    const Summary s = follower.update(*path);
    std::lock_guard guard(cache().lock);
    cache().entries.insert(*path, {modified, std::move(follower)});
    return s;
}

void clearCache()
{
    std::lock_guard guard(cache().lock);
    cache().entries.clear();
}

} // namespace TranscriptReader
