/*
 * Checks a client's request head as a whole before anything of it is used, and gives back either a
 * filled request or one that holds only a problem text. The entry point cuts the head into lines,
 * checks the request line and then every header, and only after that picks the CONNECT or the
 * plain-http branch. Both branches share one authority parser, so a host is held to the same rules
 * in each. The helpers keep no state between calls and rely on the checks made before them, so the
 * order of the steps matters.
 */
#include "reviews/ProxyRequest.h"

#include <QHostAddress>
#include <QList>
#include <QRegularExpression>

#include <optional>

using Request = ProxyRequest;

namespace {

constexpr qsizetype kMaxHostName = 253;

bool isTokenChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    // An empty name is refused here because the loop below would accept it.
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

// Printable ASCII and tabs; no control characters, no bytes above 0x7e.
bool isFieldText(QByteArrayView text)
{
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; the cast
    // catches them where it is unsigned.
    for (char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7f || (static_cast<unsigned char>(c) & 0x80))
            return false;
    return true;
}

std::optional<quint16> portOf(QByteArrayView digits)
{
    // Five digits at most keep the sum far from overflowing an int, and a leading zero is refused,
    // so a port has one spelling: "80" passes, "080" does not.
    if (digits.isEmpty() || digits.size() > 5 || digits.front() == '0')
        return std::nullopt;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // Five digits can still be too many: "70000" gets this far and is refused before the narrowing
    // cast.
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

// "host:port", "[v6]:port", or without the port when `defaultPort` is set. No
// user information, no zone, no percent-encoding: a name, an IPv4 or IPv6 literal.
bool parseAuthority(QByteArrayView text, quint16 defaultPort, Request& r)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9._-]+$"));
    QByteArrayView host;
    QByteArrayView port;
    bool hasPort = false;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return false;
        host = text.sliced(1, close - 1);
        const QByteArrayView after = text.sliced(close + 1);
        if (!after.isEmpty() && !after.startsWith(':'))
            return false;
        hasPort = !after.isEmpty();
        port = hasPort ? after.sliced(1) : QByteArrayView();
        const QHostAddress address(QString::fromLatin1(host.toByteArray()));
        if (address.protocol() != QAbstractSocket::IPv6Protocol || host.contains('%'))
            return false;
    } else {
        // An IPv6 literal without brackets fails: "::1" splits into host ":" and port "1", and the
        // name pattern has no colon. It has no "@" either, which keeps out user information.
        const qsizetype colon = text.lastIndexOf(':');
        hasPort = colon >= 0;
        host = hasPort ? text.first(colon) : text;
        port = hasPort ? text.sliced(colon + 1) : QByteArrayView();
        if (host.size() > kMaxHostName || !name.match(QString::fromLatin1(host.toByteArray())).hasMatch())
            return false;
    }
    // The default stands in only when there is no colon; "host:" has an empty port and is refused.
    // A default of 0 makes the port mandatory.
    const std::optional<quint16> number = hasPort ? portOf(port) : std::optional<quint16>(defaultPort);
    if (!number || *number == 0)
        return false;
    // Lower case matters to the proxy, which compares the host exactly with its allowed names.
    r.host = QString::fromLatin1(host.toByteArray()).toLower();
    r.port = *number;
    return true;
}

Request malformed(const QString& problem)
{
    Request r;
    r.problem = problem;
    return r;
}

// Hop-by-hop headers of the client's request, not sent on: they are between
// the client and the proxy (and no connection is upgraded to anything else).
bool isHopByHop(QByteArrayView name)
{
    for (const char* hop : {"connection", "proxy-connection", "keep-alive", "proxy-authorization", "upgrade", "te"})
        if (name.compare(QByteArrayView(hop), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// An absolute-form request for a plain-http host, turned into origin-form.
Request absolute(QByteArrayView method, QByteArrayView target, QByteArrayView version, const QList<QByteArray>& fields)
{
    const QByteArrayView rest = target.sliced(7); // after "http://"
    // The authority ends at the first of the three characters: "a.com?x=1" gives the host "a.com"
    // and the path "?x=1", which becomes "/?x=1" below.
    qsizetype end = rest.size();
    for (char c : {'/', '?', '#'}) {
        const qsizetype at = rest.indexOf(c);
        if (at >= 0 && at < end)
            end = at;
    }
    Request r;
    if (!parseAuthority(rest.first(end), 80, r))
        return malformed(QStringLiteral("bad host in ") + QString::fromLatin1(target.toByteArray().left(200)));
    QByteArray path = rest.sliced(end).toByteArray();
    if (path.contains('#'))
        return malformed(QStringLiteral("a fragment in the request target"));
    if (!path.startsWith('/'))
        path.prepend('/');
    r.kind = Request::Kind::absolute;
    r.head = method.toByteArray() + ' ' + path + ' ' + version.toByteArray() + "\r\n";
    std::optional<qint64> length;
    for (const QByteArray& field : fields) {
        const QByteArray name = field.left(field.indexOf(':'));
        const QByteArray value = field.mid(field.indexOf(':') + 1).trimmed();
        // Only bodies of a stated length: where one request ends is then certain.
        if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
            return malformed(QStringLiteral("a request body without a length"));
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            // Digits only, so a sign or a list such as "5, 5" is refused; 15 of them fit a qint64.
            const bool digits = !value.isEmpty() && value.size() <= 15
                && std::all_of(value.cbegin(), value.cend(), [](char c) { return c >= '0' && c <= '9'; });
            // A repeated length passes only when it agrees: 5 and 5 is accepted, 5 and 6 is not.
            if (!digits || (length && *length != value.toLongLong()))
                return malformed(QStringLiteral("a bad Content-Length"));
            length = value.toLongLong();
        }
        if (!isHopByHop(name))
            r.head += field + "\r\n";
    }
    r.head += "\r\n";
    // Without a Content-Length the body is empty, and the client's next bytes are read as another
    // request head.
    r.bodyLength = length.value_or(0);
    return r;
}

} // namespace

ProxyRequest ProxyRequest::parse(const QByteArray& head)
{
    if (!head.endsWith("\r\n\r\n"))
        return malformed(QStringLiteral("no end of the request head"));
    QList<QByteArray> lines;
    qsizetype from = 0;
    // The last line ends here, where the closing four bytes begin. It is never negative, so the
    // loop adds at least one line and first() below is valid.
    const qsizetype end = head.size() - 4;
    while (from <= end) {
        qsizetype at = head.indexOf("\r\n", from);
        if (at < 0 || at > end)
            at = end;
        lines.append(head.mid(from, at - from));
        from = at + 2;
    }
    // Empty parts are kept, so a doubled space gives more than three parts and is refused.
    const QList<QByteArray> parts = lines.first().split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty() || !isFieldText(parts[1])
        || (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0"))
        return malformed(QStringLiteral("a malformed request line"));
    const QList<QByteArray> fields = lines.mid(1);
    for (const QByteArray& field : fields) {
        const qsizetype colon = field.indexOf(':');
        // An empty line inside the head, a continuation line and a space before the colon all fail
        // here. The branches below can therefore count on a colon in each field.
        if (colon <= 0 || !isToken(QByteArrayView(field).first(colon)) || !isFieldText(field) || field.contains('\r')
            || field.contains('\n'))
            return malformed(QStringLiteral("a malformed header"));
    }
    if (parts[0] == "CONNECT") {
        ProxyRequest r;
        if (!parseAuthority(parts[1], 0, r))
            return malformed(QStringLiteral("bad host in CONNECT ") + QString::fromLatin1(parts[1].left(200)));
        r.kind = Kind::connect;
        return r;
    }
    if (parts[1].size() > 7 && parts[1].first(7).toLower() == "http://")
        return absolute(parts[0], parts[1], parts[2], fields);
    return malformed(QStringLiteral("not a CONNECT or an absolute http:// request"));
}
