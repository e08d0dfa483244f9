#include "agents/HookWire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace HookWire {

namespace {

constexpr QByteArrayView kSeparator("\r\n\r\n");

QByteArray escapeSlashes(QByteArray json)
{
    // A '/' can only stand inside a string in JSON text, so escaping every one is exact.
    return json.replace("/", "\\/");
}

} // namespace

std::optional<qint64> parseContentLength(const QString& value)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < value.size() && (value.at(i) == QLatin1Char('+') || value.at(i) == QLatin1Char('-'))) {
        negative = value.at(i) == QLatin1Char('-');
        ++i;
    }
    if (i == value.size())
        return std::nullopt;
    qint64 n = 0;
    for (; i < value.size(); ++i) {
        const char16_t c = value.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        n = n * 10 + (c - u'0');
        if (n > kMaxBody) // also keeps the sum far from overflow
            return std::nullopt;
    }
    if (negative && n != 0)
        return std::nullopt;
    return n;
}

Head parseHead(QByteArrayView head)
{
    // Bytes first, text only for what is kept: the head of every hook call goes
    // through here. CR LF, spaces, tabs and colons are ASCII, so finding them in
    // the bytes splits exactly where the decoded text would be split.
    Head out;
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    qsizetype lineEnd = head.indexOf("\r\n");
    if (lineEnd < 0)
        lineEnd = head.size();
    const QByteArrayView requestLine = head.first(lineEnd);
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
    out.path = path.isEmpty() ? QStringLiteral("/") : QString::fromUtf8(path);
    out.headers.reserve(8);
    for (qsizetype from = lineEnd + 2; from < head.size();) {
        qsizetype end = head.indexOf("\r\n", from);
        if (end < 0)
            end = head.size();
        const QByteArrayView line = head.sliced(from, end - from);
        from = end + 2;
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        QByteArrayView value = line.sliced(colon + 1);
        while (!value.isEmpty() && isBlank(value.front()))
            value = value.sliced(1);
        while (!value.isEmpty() && isBlank(value.back()))
            value.chop(1);
        out.headers.insert(QString::fromUtf8(line.first(colon)).toLower(), QString::fromUtf8(value));
    }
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
        Head head = parseHead(QByteArrayView(m_buffer).first(separator));
        if (!head.contentLength) {
            m_request.outcome = Outcome::rejected;
            m_buffer.clear();
            return m_request.outcome;
        }
        m_bodyStart = separator + kSeparator.size();
        m_length = *head.contentLength;
        m_request.path = std::move(head.path);
        m_request.headers = std::move(head.headers);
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
    if (it == headers.constEnd() || token.isEmpty())
        return false;
    const QByteArray given = it->toUtf8();
    const QByteArray expected = token.toUtf8();
    // Every byte of the expected token is looked at whatever the given value holds.
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (qsizetype i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected.at(i) ^ (i < given.size() ? given.at(i) : 0));
    return diff == 0;
}

} // namespace HookWire
