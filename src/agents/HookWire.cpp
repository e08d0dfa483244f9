#include "agents/HookWire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace HookWire {

namespace {

constexpr QByteArrayView kSeparator("\r\n\r\n");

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
    return path.isEmpty() ? QStringLiteral("/") : QString::fromUtf8(path);
}

// Calls `line(name, value)` for every header line with a colon, the value trimmed of spaces and tabs.
template <typename F> void forEachHeader(QByteArrayView head, qsizetype from, F&& line)
{
    while (from < head.size()) {
        qsizetype end = head.indexOf("\r\n", from);
        if (end < 0)
            end = head.size();
        const QByteArrayView text = head.sliced(from, end - from);
        from = end + 2;
        const qsizetype colon = text.indexOf(':');
        if (colon < 0)
            continue;
        QByteArrayView value = text.sliced(colon + 1);
        while (!value.isEmpty() && isBlank(value.front()))
            value = value.sliced(1);
        while (!value.isEmpty() && isBlank(value.back()))
            value.chop(1);
        line(text.first(colon), value);
    }
}

// A header name against a lowercase ASCII name, as the lowercased text would compare.
bool nameIs(QByteArrayView name, QLatin1StringView lower)
{
    if (std::any_of(name.begin(), name.end(), [](char c) { return uchar(c) >= 0x80; }))
        return QString::fromUtf8(name).toLower() == lower; // Unicode lowercasing, rare: "\u212A" is "k"
    if (name.size() != lower.size())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name.at(i);
        if ((c >= 'A' && c <= 'Z' ? char(c + 32) : c) != lower.at(i))
            return false;
    }
    return true;
}

// Compares every byte of the expected token whatever the given value holds.
bool sameToken(QByteArrayView given, const QString& token)
{
    if (token.isEmpty())
        return false;
    const QByteArray expected = token.toUtf8();
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (qsizetype i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected.at(i) ^ (i < given.size() ? given.at(i) : 0));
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
    const qsizetype separator = buffer.indexOf(kSeparator);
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
    m_buffer.append(chunk);
    if (m_bodyStart < 0) {
        // Resume the search a few bytes back: the separator may straddle two chunks.
        const qsizetype from = qMax<qsizetype>(0, m_searchedTo - (kSeparator.size() - 1));
        const qsizetype separator = QByteArrayView(m_buffer).indexOf(kSeparator, from);
        if (separator < 0 || separator > kMaxHead) {
            m_searchedTo = m_buffer.size();
            if (m_buffer.size() > kMaxHead) {
                m_request.outcome = Outcome::rejected;
                m_buffer = QByteArray();
            }
            return m_request.outcome;
        }
        // Only the path, the length and the token now: every hook call comes through here.
        const QByteArrayView head = QByteArrayView(m_buffer).first(separator);
        qsizetype lineEnd = head.indexOf("\r\n");
        if (lineEnd < 0)
            lineEnd = head.size();
        QByteArrayView length("0");
        forEachHeader(head, lineEnd + 2, [&](QByteArrayView name, QByteArrayView value) {
            if (nameIs(name, QLatin1StringView("content-length")))
                length = value;
            else if (nameIs(name, QLatin1StringView("x-sarnwick-token")))
                m_token = value.toByteArray();
        });
        const std::optional<qint64> contentLength = contentLengthOf(length);
        if (!contentLength) {
            m_request.outcome = Outcome::rejected;
            m_buffer.clear();
            m_token.reset();
            return m_request.outcome;
        }
        m_head = head.toByteArray();
        m_bodyStart = separator + kSeparator.size();
        m_length = *contentLength;
        m_request.path = pathOf(head.first(lineEnd));
    }
    if (m_buffer.size() - m_bodyStart >= m_length) {
        m_request.outcome = Outcome::complete;
        m_buffer.truncate(m_bodyStart + m_length);
        m_buffer.remove(0, m_bodyStart);
        m_request.body = std::move(m_buffer);
        m_buffer = QByteArray();
    }
    return m_request.outcome;
}

const Request& Reader::request() const
{
    if (hasHead() && !m_headersRead) {
        m_headersRead = true;
        m_request.headers = parseHead(m_head).headers;
    }
    return m_request;
}

bool Reader::tokenMatches(const QString& token) const
{
    return m_token && sameToken(*m_token, token);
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
    return sameToken(it->toUtf8(), token);
}

} // namespace HookWire
