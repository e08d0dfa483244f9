#include "agents/HookWire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

#include <cstring>

namespace HookWire {

namespace {

constexpr QByteArrayView kSeparator("\r\n\r\n");

// The first CR LF at or after `from`; -1 when none. Found from its CR with
// memchr: every hook call's head is searched, and this is several times
// faster there than a general search.
qsizetype findLineEnd(QByteArrayView data, qsizetype from = 0)
{
    while (from >= 0 && from < data.size()) {
        const void* cr = std::memchr(data.data() + from, '\r', size_t(data.size() - from));
        if (!cr)
            return -1;
        const qsizetype at = static_cast<const char*>(cr) - data.data();
        if (at + 1 < data.size() && data.at(at + 1) == '\n')
            return at;
        from = at + 1;
    }
    return -1;
}

// The first CR LF CR LF at or after `from`; -1 when none.
qsizetype findSeparator(QByteArrayView data, qsizetype from = 0)
{
    for (qsizetype at = findLineEnd(data, from); at >= 0; at = findLineEnd(data, at + 2)) {
        if (at + 3 < data.size() && data.at(at + 2) == '\r' && data.at(at + 3) == '\n')
            return at;
    }
    return -1;
}

QByteArray escapeSlashes(QByteArray json)
{
    // A '/' can only stand inside a string in JSON text, so escaping every one is exact.
    return json.replace("/", "\\/");
}

} // namespace

namespace {

std::optional<qint64> contentLengthOf(QByteArrayView value)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < value.size() && (value.at(i) == '+' || value.at(i) == '-')) {
        negative = value.at(i) == '-';
        ++i;
    }
    if (i == value.size())
        return std::nullopt;
    qint64 n = 0;
    for (; i < value.size(); ++i) {
        const auto c = value.at(i);
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
        if (n > kMaxBody) // also keeps the sum far from overflow
            return std::nullopt;
    }
    if (negative && n != 0)
        return std::nullopt;
    return n;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isAscii(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return uchar(c) < 0x80; });
}

// The request line's second word, else "/".
QString pathOf(QByteArrayView requestLine)
{
    qsizetype i = 0;
    const auto skipSpaces = [&] {
        while (i < requestLine.size() && requestLine.at(i) == ' ')
            ++i;
    };
    const auto word = [&] {
        const qsizetype from = i;
        while (i < requestLine.size() && requestLine.at(i) != ' ')
            ++i;
        return requestLine.sliced(from, i - from);
    };
    skipSpaces();
    word();
    skipSpaces();
    const QByteArrayView path = word();
    if (path.isEmpty())
        return QStringLiteral("/");
    // Paths are ASCII as a rule: then Latin-1 reads them alike, without the UTF-8 decoder.
    return isAscii(path) ? QString::fromLatin1(path) : QString::fromUtf8(path);
}

// Calls `line(name, value)` for every header line with a colon, the value trimmed of spaces and tabs.
template <typename F> void forEachHeader(QByteArrayView head, qsizetype from, F&& line)
{
    while (from < head.size()) {
        qsizetype end = findLineEnd(head, from);
        if (end < 0)
            end = head.size();
        const QByteArrayView text = head.sliced(from, end - from);
        from = end + 2;
        // memchr inline rather than through Qt's general search: every header line of every call comes here.
        const void* found = text.isEmpty() ? nullptr : std::memchr(text.data(), ':', size_t(text.size()));
        if (!found)
            continue;
        const qsizetype colon = static_cast<const char*>(found) - text.data();
        QByteArrayView value = text.sliced(colon + 1);
        while (!value.isEmpty() && isBlank(value.front()))
            value = value.sliced(1);
        while (!value.isEmpty() && isBlank(value.back()))
            value.chop(1);
        line(text.first(colon), value);
    }
}

// An ASCII header name against a lowercase ASCII name of the same size, ASCII letters folded.
bool foldedEquals(QByteArrayView name, QLatin1StringView lower)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name.data()[i];
        if ((c >= 'A' && c <= 'Z' ? char(c + 32) : c) != lower.data()[i])
            return false;
    }
    return true;
}

enum class Wanted { other, length, token };

// Which header the read needs a name is, as its lowercased text would compare.
// Most names are told apart by their size alone; only a name with non-ASCII
// bytes needs Unicode lowercasing, rare: "\u212A" is "k".
Wanted wantedName(QByteArrayView name)
{
    constexpr QLatin1StringView length("content-length");
    constexpr QLatin1StringView token("x-sarnwick-token");
    if (name.size() == length.size() && foldedEquals(name, length))
        return Wanted::length;
    if (name.size() == token.size() && foldedEquals(name, token))
        return Wanted::token;
    if (isAscii(name))
        return Wanted::other;
    const QString lower = QString::fromUtf8(name).toLower();
    return lower == length ? Wanted::length : lower == token ? Wanted::token : Wanted::other;
}

// Compares every byte of the expected token whatever the given value holds.
bool sameToken(QByteArrayView given, QByteArrayView expected)
{
    if (expected.isEmpty())
        return false;
    // Two plain loops the compiler can widen; together they still touch every expected byte.
    const qsizetype common = qMin(given.size(), expected.size());
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (qsizetype i = 0; i < common; ++i)
        diff |= static_cast<unsigned char>(expected.data()[i] ^ given.data()[i]);
    for (qsizetype i = common; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected.data()[i]);
    return diff == 0;
}

} // namespace

std::optional<qint64> parseContentLength(const QString& value)
{
    // Digits and signs are ASCII: any other character makes it no number.
    if (std::any_of(value.begin(), value.end(), [](QChar c) { return c.unicode() >= 0x80; }))
        return std::nullopt;
    return contentLengthOf(value.toLatin1());
}

Head parseHead(QByteArrayView head)
{
    // Bytes first, text only for what is kept. CR LF, spaces, tabs and colons
    // are ASCII, so finding them in the bytes splits exactly where the decoded
    // text would be split.
    Head out;
    qsizetype lineEnd = head.indexOf("\r\n");
    if (lineEnd < 0)
        lineEnd = head.size();
    out.path = pathOf(head.first(lineEnd));
    out.headers.reserve(8);
    forEachHeader(head, lineEnd + 2, [&](QByteArrayView name, QByteArrayView value) {
        out.headers.insert(QString::fromUtf8(name).toLower(), QString::fromUtf8(value));
    });
    out.contentLength = parseContentLength(out.headers.value(QStringLiteral("content-length"), QStringLiteral("0")));
    return out;
}

Request parseRequest(QByteArrayView buffer)
{
    Request out;
    const qsizetype separator = findSeparator(buffer);
    if (separator < 0 || separator > kMaxHead) {
        out.outcome = buffer.size() > kMaxHead ? Outcome::rejected : Outcome::incomplete;
        return out;
    }
    Head head = parseHead(buffer.first(separator));
    if (!head.contentLength) {
        out.outcome = Outcome::rejected;
        return out;
    }
    const qsizetype bodyStart = separator + kSeparator.size();
    if (buffer.size() - bodyStart < *head.contentLength)
        return out;
    out.outcome = Outcome::complete;
    out.path = std::move(head.path);
    out.headers = std::move(head.headers);
    out.body = buffer.sliced(bodyStart, *head.contentLength).toByteArray();
    return out;
}

Outcome Reader::feed(QByteArrayView chunk)
{
    if (m_request.outcome != Outcome::incomplete)
        return m_request.outcome;
    // A request usually comes whole in its first chunk: then it is read where
    // it lies, and only what is kept is copied.
    const bool inPlace = m_buffer.isEmpty();
    if (!inPlace)
        m_buffer.append(chunk);
    const QByteArrayView data = inPlace ? chunk : QByteArrayView(m_buffer);
    if (m_bodyStart < 0 && !readHead(data)) {
        if (m_request.outcome == Outcome::incomplete && inPlace)
            m_buffer = chunk.toByteArray();
        return m_request.outcome;
    }
    if (data.size() - m_bodyStart >= m_length) {
        m_request.outcome = Outcome::complete;
        m_request.body = data.sliced(m_bodyStart, m_length).toByteArray();
        m_buffer = QByteArray();
    } else if (inPlace) {
        m_buffer = chunk.toByteArray();
    }
    return m_request.outcome;
}

bool Reader::readHead(QByteArrayView data)
{
    // Resume the search a few bytes back: the separator may straddle two chunks.
    const qsizetype from = qMax<qsizetype>(0, m_searchedTo - (kSeparator.size() - 1));
    const qsizetype separator = findSeparator(data, from);
    if (separator < 0 || separator > kMaxHead) {
        m_searchedTo = data.size();
        if (data.size() > kMaxHead) {
            m_request.outcome = Outcome::rejected;
            m_buffer = QByteArray();
        }
        return false;
    }
    // Only the path, the length and the token now: every hook call comes through here.
    const QByteArrayView head = data.first(separator);
    qsizetype lineEnd = findLineEnd(head);
    if (lineEnd < 0)
        lineEnd = head.size();
    QByteArrayView length("0");
    QByteArrayView token;
    forEachHeader(head, lineEnd + 2, [&](QByteArrayView name, QByteArrayView value) {
        switch (wantedName(name)) {
        case Wanted::length:
            length = value;
            break;
        case Wanted::token:
            token = value;
            break;
        case Wanted::other:
            break;
        }
    });
    const std::optional<qint64> contentLength = contentLengthOf(length);
    if (!contentLength) {
        m_request.outcome = Outcome::rejected;
        m_buffer.clear();
        return false;
    }
    m_head = head.toByteArray();
    if (token.data()) {
        m_tokenAt = token.data() - head.data();
        m_tokenSize = token.size();
    }
    m_bodyStart = separator + kSeparator.size();
    m_length = *contentLength;
    m_request.path = pathOf(head.first(lineEnd));
    return true;
}

const Request& Reader::request() const
{
    if (hasHead() && !m_headersRead) {
        m_headersRead = true;
        m_request.headers = parseHead(m_head).headers;
    }
    return m_request;
}

bool Reader::tokenMatches(QByteArrayView token) const
{
    return m_tokenAt >= 0 && sameToken(QByteArrayView(m_head).sliced(m_tokenAt, m_tokenSize), token);
}

void Reader::reserveBody()
{
    // One allocation for the whole request instead of a chain of growing copies.
    if (hasHead() && m_request.outcome == Outcome::incomplete)
        m_buffer.reserve(m_bodyStart + m_length);
}

QJsonObject readBody(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    return doc.object();
}

QByteArray serialize(const QJsonObject& object)
{
    return escapeSlashes(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QByteArray serializeValue(const QJsonValue& value)
{
    if (value.isObject())
        return serialize(value.toObject());
    if (value.isArray())
        return escapeSlashes(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return {};
}

QByteArray reply(QByteArrayView status, const QJsonObject& body)
{
    // Most replies are "{}": made once.
    static const QByteArray emptyOK = [] {
        return QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                 "Connection: close\r\n\r\n{}");
    }();
    if (body.isEmpty() && status == "200 OK")
        return emptyOK;
    QByteArray json = serialize(body);
    if (json.isEmpty())
        json = QByteArrayLiteral("{}");
    QByteArray out;
    out.reserve(json.size() + 128);
    out += "HTTP/1.1 ";
    out += status;
    out += "\r\nContent-Type: application/json\r\nContent-Length: ";
    out += QByteArray::number(json.size());
    out += "\r\nConnection: close\r\n\r\n";
    out += json;
    return out;
}

bool tokenMatches(const QHash<QString, QString>& headers, const QString& token)
{
    const auto it = headers.constFind(QStringLiteral("x-sarnwick-token"));
    if (it == headers.constEnd())
        return false;
    return sameToken(it->toUtf8(), token.toUtf8());
}

} // namespace HookWire
