#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The bytes of the hook protocol: request framing, the JSON body and the exact
// reply bytes. Pure functions without I/O, so the server only moves bytes.
namespace HookWire {

// Largest body a request may announce.
constexpr qint64 kMaxBody = 4'194'304;
// Largest single receive.
constexpr qsizetype kReceiveChunk = 1'048'576;
// Largest request head. The head comes before the token can be checked, so
// anyone able to connect can make us hold this much; curl's heads are a few
// hundred bytes.
constexpr qsizetype kMaxHead = 65'536;

enum class Outcome {
    incomplete, // keep reading
    rejected, // close without any reply (bad length, too much without a head)
    complete, // hand on (or refuse with 403)
};

struct Head
{
    QString path; // second word of the request line, else "/"
    QHash<QString, QString> headers; // names lowercased, values trimmed of spaces and tabs
    std::optional<qint64> contentLength; // none: not a number, negative or above kMaxBody
};

struct Request
{
    Outcome outcome = Outcome::incomplete;
    QString path;
    QHash<QString, QString> headers;
    QByteArray body;
};

// Parses the bytes before the first CR LF CR LF.
Head parseHead(QByteArrayView head);

// "content-length" as the protocol reads it: optional sign and decimal digits.
std::optional<qint64> parseContentLength(const QString& value);

// Parses everything received so far on one connection.
Request parseRequest(QByteArrayView buffer);

// parseRequest fed piece by piece: each byte is searched once and the head is
// read once. After a result other than `incomplete`, feeding changes nothing.
// Only what the server needs of the head is read at once (the path, the
// length, the token header); the other headers when request() is asked.
class Reader
{
public:
    Outcome feed(QByteArrayView chunk);
    Outcome outcome() const { return m_request.outcome; }
    // The head has been read: path and headers are set, the body may still be coming.
    bool hasHead() const { return m_bodyStart >= 0; }
    const Request& request() const;
    const QString& path() const { return m_request.path; }
    const QByteArray& body() const { return m_request.body; }
    // The token header's value against the token's UTF-8 bytes, as HookWire::tokenMatches does.
    bool tokenMatches(QByteArrayView token) const;
    qsizetype buffered() const { return m_buffer.size(); }
    qsizetype capacity() const { return m_buffer.capacity(); }
    // Makes room for the whole announced body at once; worth it only once the
    // head is known to come from someone allowed to send it.
    void reserveBody();

private:
    // Reads the head once it is all there; false while it is not, or when it is rejected.
    bool readHead(QByteArrayView data);

    QByteArray m_buffer;
    qsizetype m_searchedTo = 0;
    qsizetype m_bodyStart = -1;
    qint64 m_length = 0;
    QByteArray m_head; // kept for the headers, read when asked
    qsizetype m_tokenAt = -1; // the token header's value in m_head; -1: none
    qsizetype m_tokenSize = 0;
    mutable bool m_headersRead = false;
    mutable Request m_request;
};

// The body as a JSON object; an empty object for anything else.
QJsonObject readBody(const QByteArray& body);

// Compact JSON with forward slashes escaped (key order is Qt's, sorted).
QByteArray serialize(const QJsonObject& object);
// The same for any JSON value; empty for a value that is not an array or object.
QByteArray serializeValue(const QJsonValue& value);

// Full reply bytes: status line, the three headers and the body.
QByteArray reply(QByteArrayView status, const QJsonObject& body);

// The token header's value against the token, in constant time for equal lengths.
bool tokenMatches(const QHash<QString, QString>& headers, const QString& token);

} // namespace HookWire
