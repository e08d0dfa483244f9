#include "platform/HttpClient.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadStorage>
#include <QTimer>

#include <functional>
#include <optional>

#include <zlib.h>

namespace {

// The most the client lets Qt hold for it: beyond this the transfer waits until
// the bytes are taken, so a huge or inflating answer never piles up unread.
constexpr qint64 kHttpReadChunk = 256 * 1024;

// Undoes a gzip or deflate transfer encoding piece by piece, so the inflated size
// is counted as it grows: a small body that inflates to gigabytes costs no more
// than the cap.
class HttpInflater final
{
public:
    explicit HttpInflater(const QByteArray& encoding)
        : m_raw(encoding.isEmpty() || encoding.compare("identity", Qt::CaseInsensitive) == 0)
    {
        if (!m_raw)
            m_ok = inflateInit2(&m_stream, 15 + 32) == Z_OK; // gzip or zlib, told by the header
    }
    ~HttpInflater()
    {
        if (!m_raw && m_ok)
            inflateEnd(&m_stream);
    }
    HttpInflater(const HttpInflater&) = delete;
    HttpInflater& operator=(const HttpInflater&) = delete;

    // Hands what `piece` inflates to to `sink` in pieces of at most 64 KiB;
    // stops when the sink says so. False when the encoding is broken.
    bool feed(const QByteArray& piece, const std::function<bool(QByteArray)>& sink)
    {
        if (m_raw)
            return sink(piece), true;
        if (!m_ok)
            return false;
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.constData()));
        m_stream.avail_in = uInt(piece.size());
        char buffer[64 * 1024];
        while (m_stream.avail_in > 0) {
            m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
            m_stream.avail_out = sizeof buffer;
            const uInt before = m_stream.avail_in;
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            const qsizetype produced = qsizetype(sizeof buffer - m_stream.avail_out);
            if (produced > 0 && !sink(QByteArray(buffer, produced)))
                return true;
            m_ended = status == Z_STREAM_END;
            if (m_ended) {
                // Concatenated gzip members inflate one after another.
                if (m_stream.avail_in > 0 && inflateReset(&m_stream) != Z_OK)
                    return m_ok = false;
                continue;
            }
            if (status == Z_BUF_ERROR && produced == 0 && m_stream.avail_in == before)
                break; // nothing more to do with this piece
            if (status != Z_OK && status != Z_BUF_ERROR)
                return m_ok = false;
        }
        return true;
    }

    // Whether the body ended where its compressed stream ends (a cut one did not).
    bool isComplete() const { return m_raw || (m_ok && m_ended); }

private:
    bool m_raw;
    bool m_ok = false;
    bool m_ended = false;
    z_stream m_stream {};
};

// The body of a reply, taken as it arrives, inflated where it was compressed, and
// counted, so the cap holds whatever the answer claims about its length. Pieces
// are joined only at the end: growing one array would copy it.
class HttpBody final
{
public:
    HttpBody(QNetworkReply& reply, qint64 maxBytes)
        : m_reply(reply)
        , m_maxBytes(maxBytes)
    {
    }

    // Takes what has arrived; aborts the transfer past the cap or on a broken encoding.
    void take()
    {
        while (!m_tooLarge && !m_badEncoding && m_reply.bytesAvailable() > 0) {
            const QByteArray piece = m_reply.read(kHttpReadChunk);
            if (piece.isEmpty())
                break;
            if (!m_inflater)
                m_inflater.emplace(m_reply.rawHeader("Content-Encoding").trimmed());
            if (!m_inflater->feed(piece, [this](QByteArray inflated) { return keep(std::move(inflated)); }))
                m_badEncoding = true;
            if (m_tooLarge || m_badEncoding) {
                m_pieces.clear();
                m_reply.abort();
                return;
            }
        }
    }

    // The headers arrived.
    void started()
    {
        // Again once the transfer is under way: a request with a body starts it
        // only after the first call, which then reaches nobody.
        m_reply.setReadBufferSize(kHttpReadChunk);
        // A declared length beyond the cap is refused before any of it is read.
        const QVariant length = m_reply.header(QNetworkRequest::ContentLengthHeader);
        if (m_maxBytes > 0 && !m_tooLarge && length.isValid() && length.toLongLong() > m_maxBytes
            && m_reply.rawHeader("Content-Encoding").isEmpty()) {
            m_tooLarge = true;
            m_reply.abort();
        }
    }

    // The transfer ended (not by the deadline): the rest, and whether a compressed body ended whole.
    void finish()
    {
        if (m_tooLarge || m_badEncoding)
            return;
        take();
        m_badEncoding = m_inflater && !m_inflater->isComplete() && m_reply.error() == QNetworkReply::NoError;
    }

    bool tooLarge() const { return m_tooLarge; }
    bool badEncoding() const { return m_badEncoding; }

    QByteArray bytes() const
    {
        QByteArray out;
        out.reserve(m_size);
        for (const QByteArray& piece : m_pieces)
            out += piece;
        return out;
    }

private:
    bool keep(QByteArray piece)
    {
        m_size += piece.size();
        if (m_maxBytes > 0 && m_size > m_maxBytes) {
            m_tooLarge = true;
            return false;
        }
        m_pieces.append(std::move(piece));
        return true;
    }

    QNetworkReply& m_reply;
    qint64 m_maxBytes;
    QList<QByteArray> m_pieces;
    qint64 m_size = 0;
    bool m_tooLarge = false;
    bool m_badEncoding = false;
    std::optional<HttpInflater> m_inflater;
};

// Keeps no cookie: every request stands alone.
class HttpNoCookies final : public QNetworkCookieJar
{
public:
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

QNetworkAccessManager& httpThreadManager()
{
    static QThreadStorage<QNetworkAccessManager*> managers; // each is deleted when its thread ends
    if (!managers.hasLocalData()) {
        auto* manager = new QNetworkAccessManager;
        manager->setCookieJar(new HttpNoCookies);
        manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        manager->setAutoDeleteReplies(false);
        managers.setLocalData(manager);
    }
    return *managers.localData();
}

} // namespace

std::optional<QByteArray> HttpClient::Response::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

HttpClient::HttpClient(int transferTimeoutMs)
    : m_transferTimeoutMs(transferTimeoutMs)
{
}

HttpClient::Response HttpClient::send(const Request& request) const
{
    Response out;
    if (!request.url.isValid()
        || (request.url.scheme() != QLatin1String("https") && request.url.scheme() != QLatin1String("http"))) {
        out.error = QStringLiteral("Not a web address: ") + request.url.toString();
        return out;
    }
    QNetworkRequest r(request.url);
    for (const auto& [name, value] : request.headers)
        r.setRawHeader(name, value);
    r.setTransferTimeout(m_transferTimeoutMs);
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Compressed answers are inflated here, where the inflated size is counted
    // as it grows; Qt inflates only what it asked for itself, ahead of the reader.
    r.setRawHeader("Accept-Encoding", "gzip, deflate");

    QNetworkAccessManager& manager = httpThreadManager();
    QNetworkReply* reply = request.body.isEmpty() && request.method == "GET"
        ? manager.get(r)
        : manager.sendCustomRequest(r, request.method, request.body);
    reply->setReadBufferSize(kHttpReadChunk);

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    HttpBody body(*reply, request.maxBytes);
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] { body.take(); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] { body.started(); });
    deadline.start(request.timeoutMs);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();
    if (!timedOut)
        body.finish();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A successful status whose transfer broke off mid-body leaves no whole answer;
    // a refused redirect or an error status (404, 500...) is an answer all the same.
    const bool broken = reply->error() != QNetworkReply::NoError && status.toInt() >= 200 && status.toInt() < 300;
    if (body.tooLarge()) {
        out.tooLarge = true;
        out.error = QStringLiteral("The answer is larger than %1.").arg(sizeWords(request.maxBytes));
    } else if (body.badEncoding()) {
        out.error = QStringLiteral("The answer's compression is broken.");
    } else if (status.isValid() && !timedOut && !broken) {
        out.status = status.toInt();
        for (const auto& pair : reply->rawHeaderPairs())
            out.headers.append({pair.first, pair.second});
        out.body = body.bytes();
    } else {
        out.error = timedOut ? QStringLiteral("The request timed out.") : reply->errorString();
    }
    // A connection whose answer was cut off is not used again: Qt may otherwise
    // hold the next requests back until their transfer time-out.
    if (body.tooLarge() || body.badEncoding() || timedOut)
        manager.clearConnectionCache();
    delete reply;
    return out;
}

QString HttpClient::sizeWords(qint64 bytes)
{
    constexpr qint64 kib = 1024;
    if (bytes > 0 && bytes % (kib * kib) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (kib * kib));
    if (bytes > 0 && bytes % kib == 0)
        return QStringLiteral("%1 KiB").arg(bytes / kib);
    return QStringLiteral("%1 bytes").arg(bytes);
}
