#include "agents/HookWire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace HookWire {

namespace {

constexpr QByteArrayView kSeparator("\r\n\r\n");

QString trimSpacesAndTabs(const QString& s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(s.at(begin)))
        ++begin;
    while (end > begin && blank(s.at(end - 1)))
        --end;
    return s.mid(begin, end - begin);
}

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
    Head out;
    const QString text = QString::fromUtf8(head); // invalid sequences become U+FFFD
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    const QStringList words = lines.value(0).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    out.path = words.size() >= 2 ? words.at(1) : QStringLiteral("/");
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        out.headers.insert(line.left(colon).toLower(), trimSpacesAndTabs(line.mid(colon + 1)));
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
