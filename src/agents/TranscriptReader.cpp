#include "agents/TranscriptReader.h"

#include "agents/TranscriptLocator.h"
#include "platform/RegularFile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

namespace {

uint hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return uint(c - '0');
    const char lower = char(c | 0x20);
    return lower >= 'a' && lower <= 'f' ? uint(lower - 'a' + 10) : 0;
}

// Walks a JSON text and notes the last place where it can be cut and closed.
class JsonCut
{
public:
    // Reads up to `end`; the stack then holds what is open there.
    void read(const QByteArray& bytes, qsizetype end)
    {
        for (qsizetype i = 0; i < end; ++i) {
            const char c = bytes[i];
            if (m_inString) {
                readInString(c, i);
                continue;
            }
            switch (c) {
            case '"':
                m_inString = true;
                m_inKey = !m_stack.empty() && m_stack.back() == '{' && m_keyNext.back();
                if (!m_inKey)
                    mark(i + 1, true);
                break;
            case '{':
            case '[':
                m_stack.push_back(c);
                m_keyNext.push_back(c == '{');
                mark(i + 1, false);
                break;
            case '}':
            case ']':
                if (m_stack.empty())
                    return;
                m_stack.pop_back();
                m_keyNext.pop_back();
                if (m_stack.empty()) {
                    m_whole = i + 1;
                    return;
                }
                mark(i + 1, false);
                break;
            case ':':
                if (!m_keyNext.empty())
                    m_keyNext.back() = false;
                break;
            case ',':
                // After a whole value: cut before the comma.
                mark(i, false);
                if (!m_stack.empty() && m_stack.back() == '{')
                    m_keyNext.back() = true;
                break;
            default:
                break;
            }
        }
        // The end itself, when it ends a whole character of a string.
        if (m_inString && !m_inKey && !m_escape && m_hexLeft == 0 && !m_highEscape && m_utf8Left == 0)
            mark(end, true);
    }

    qsizetype whole() const { return m_whole; }
    qsizetype cutAt() const { return m_cutAt; }
    bool cutInString() const { return m_cutInString; }
    QByteArray closers() const
    {
        QByteArray out;
        for (auto it = m_stack.crbegin(); it != m_stack.crend(); ++it)
            out += *it == '{' ? '}' : ']';
        return out;
    }

private:
    void readInString(char c, qsizetype i)
    {
        const bool afterHighEscape = std::exchange(m_highEscape, false);
        if (m_hexLeft > 0) {
            m_hex = m_hex * 16 + hexDigit(c);
            if (--m_hexLeft == 0)
                m_highEscape = m_hex >= 0xD800 && m_hex <= 0xDBFF;
            return;
        }
        if (m_escape) {
            m_escape = false;
            if (c == 'u') {
                m_hexLeft = 4;
                m_hex = 0;
            }
            return;
        }
        if (c == '"') {
            m_inString = false;
            if (!m_inKey)
                mark(i + 1, false);
            return;
        }
        // Never inside an escape, a pair of escaped surrogates or a UTF-8 sequence.
        if ((uchar(c) & 0xC0) == 0x80) {
            if (m_utf8Left > 0)
                --m_utf8Left;
        } else {
            if (!m_inKey && !afterHighEscape)
                mark(i, true);
            m_utf8Left = uchar(c) >= 0xF0 ? 3 : uchar(c) >= 0xE0 ? 2 : uchar(c) >= 0xC0 ? 1 : 0;
        }
        if (c == '\\')
            m_escape = true;
    }

    void mark(qsizetype at, bool inString)
    {
        m_cutAt = at;
        m_cutInString = inString;
    }

    std::string m_stack;
    std::vector<bool> m_keyNext;
    bool m_inString = false;
    bool m_inKey = false;
    bool m_escape = false;
    int m_hexLeft = 0;
    uint m_hex = 0;
    bool m_highEscape = false;
    int m_utf8Left = 0; // continuation bytes still to come
    qsizetype m_cutAt = -1;
    bool m_cutInString = false;
    qsizetype m_whole = -1;
};

} // namespace

QByteArray closedJson(const QByteArray& start)
{
    JsonCut walk;
    walk.read(start, start.size());
    if (walk.whole() >= 0)
        return start.left(walk.whole());
    if (walk.cutAt() < 0)
        return {};
    // What is open where it is cut.
    JsonCut open;
    open.read(start, walk.cutAt());
    QByteArray out = start.left(walk.cutAt());
    if (walk.cutInString())
        out += "\xE2\x80\xA6\"";
    return out + open.closers();
}

std::optional<CutLine> cutLine(const RegularFile::Reader& file, qint64 offset)
{
    if (offset <= 0 || offset > file.size())
        return std::nullopt;
    QByteArray bytes;
    // Where the line starts: the line feed before `offset`, looked for in
    // growing steps (it is usually near).
    qint64 at = -1;
    for (qint64 end = offset, step = 4096; at < 0; step = qMin<qint64>(step * 4, 1024 * 1024)) {
        if (end <= 0) {
            at = 0;
            break;
        }
        if (offset - end >= cutLineReach)
            return std::nullopt;
        const qint64 from = qMax<qint64>(0, end - step);
        if (!file.readRange(from, end - from, &bytes) || bytes.size() != end - from)
            return std::nullopt;
        const qsizetype feed = bytes.lastIndexOf('\n');
        if (feed >= 0)
            at = from + feed + 1;
        end = from;
    }
    if (at == offset)
        return std::nullopt; // a line starts there
    if (!file.readRange(at, cutLineBytes, &bytes))
        return std::nullopt;
    CutLine cut;
    cut.at = at;
    const qsizetype feed = bytes.indexOf('\n');
    if (feed >= 0) {
        bytes.truncate(feed);
        cut.end = at + feed;
    }
    cut.line = closedJson(bytes);
    if (cut.line.isEmpty())
        return std::nullopt;
    return cut;
}

void completeCutEntry(QJsonObject& entry)
{
    const QJsonValue role = entry.value(QLatin1String("message")).toObject().value(QLatin1String("role"));
    if (!entry.contains(QLatin1String("type")) && role.isString())
        entry.insert(QStringLiteral("type"), role);
    if (entry.value(QLatin1String("type")).toString() == QLatin1String("user")
        && !entry.contains(QLatin1String("origin")))
        entry.insert(QStringLiteral("origin"), QJsonObject {{QStringLiteral("kind"), QStringLiteral("human")}});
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
    m_cut = {}; // the file may have been rewritten
    takeCutLine(file, windowStart, &bytes);
    mark(file, bytes, windowStart, lastLineTaken);
}

void Follower::takeCutLine(const RegularFile::Reader& file, qint64 windowStart, const QByteArray* window)
{
    if (m_found.summary.reply || windowStart <= 0)
        return;
    const bool same
        = m_cut.at >= 0 && m_cut.identity == file.identity() && m_cut.at < windowStart && m_cut.end >= windowStart;
    if (!same) {
        m_cut = {};
        const auto cut = cutLine(file, windowStart);
        if (!cut)
            return;
        m_lastRead += cut->line.size();
        m_cut.identity = file.identity();
        m_cut.at = cut->at;
        m_cut.end = cut->end;
        if (m_cut.end < 0 && window) {
            const qsizetype feed = window->indexOf('\n');
            if (feed >= 0)
                m_cut.end = windowStart + feed;
        }
        m_cut.entry = parseObject(cut->line);
        if (m_cut.entry)
            completeCutEntry(*m_cut.entry);
    }
    // The oldest line of the walk.
    if (m_cut.entry)
        take(m_found, *m_cut.entry, m_cut.at);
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
    takeCutLine(file, windowStart, nullptr);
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

// A file's date ticks with the kernel's clock (a few milliseconds): a line
// appended within the tick of the last read leaves the date as it was, so the
// size is part of what says the file is unchanged.
struct Stamp
{
    QDateTime modified;
    qint64 size = 0;
    bool operator==(const Stamp&) const = default;
};

struct Cache
{
    std::mutex lock;
    // By path: the date and size last seen and the transcript's tail.
    QHash<QString, std::pair<Stamp, Follower>> entries;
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
    const QFileInfo info(*path);
    const Stamp stamp {info.lastModified().toUTC(), info.size()};
    if (modifiedOut)
        *modifiedOut = stamp.modified;
    if (!stamp.modified.isValid())
        return {};
    Follower follower;
    {
        std::lock_guard guard(cache().lock);
        const auto it = cache().entries.constFind(*path);
        if (it != cache().entries.constEnd()) {
            if (it->first == stamp)
                return it->second.summary();
            follower = it->second;
        }
    }
    // Without the lock: two callers may both read, each from its own copy.
    const Summary s = follower.update(*path);
    std::lock_guard guard(cache().lock);
    cache().entries.insert(*path, {stamp, std::move(follower)});
    return s;
}

void clearCache()
{
    std::lock_guard guard(cache().lock);
    cache().entries.clear();
}

} // namespace TranscriptReader
