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
    // The body is taken as it arrives, inflated where it was compressed, and
    // counted, so the cap holds whatever the answer claims about its length.
    // Pieces are joined only at the end: growing one array would copy it.
    QList<QByteArray> pieces;
    qint64 size = 0;
    bool tooLarge = false;
    bool badEncoding = false;
    std::optional<HttpInflater> inflater;
    const auto keep = [&](QByteArray piece) {
        size += piece.size();
        if (request.maxBytes > 0 && size > request.maxBytes) {
            tooLarge = true;
            return false;
        }
        pieces.append(std::move(piece));
        return true;
    };
    const auto take = [&] {
        while (!tooLarge && !badEncoding && reply->bytesAvailable() > 0) {
            const QByteArray piece = reply->read(kHttpReadChunk);
            if (piece.isEmpty())
                break;
            if (!inflater)
                inflater.emplace(reply->rawHeader("Content-Encoding").trimmed());
            if (!inflater->feed(piece, keep))
                badEncoding = true;
            if (tooLarge || badEncoding) {
                pieces.clear();
                reply->abort();
                return;
            }
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        // Again once the transfer is under way: a request with a body starts it
        // only after the first call, which then reaches nobody.
        reply->setReadBufferSize(kHttpReadChunk);
        // A declared length beyond the cap is refused before any of it is read.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (request.maxBytes > 0 && !tooLarge && length.isValid() && length.toLongLong() > request.maxBytes
            && reply->rawHeader("Content-Encoding").isEmpty()) {
            tooLarge = true;
            reply->abort();
        }
    });
    deadline.start(request.timeoutMs);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();
    if (!tooLarge && !timedOut && !badEncoding) {
        take();
        badEncoding = inflater && !inflater->isComplete() && reply->error() == QNetworkReply::NoError;
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A successful status whose transfer broke off mid-body leaves no whole answer;
    // a refused redirect or an error status (404, 500...) is an answer all the same.
    const bool broken = reply->error() != QNetworkReply::NoError && status.toInt() >= 200 && status.toInt() < 300;
    if (tooLarge) {
        out.tooLarge = true;
        out.error = QStringLiteral("The answer is larger than %1.").arg(sizeWords(request.maxBytes));
    } else if (badEncoding) {
        out.error = QStringLiteral("The answer's compression is broken.");
    } else if (status.isValid() && !timedOut && !broken) {
        out.status = status.toInt();
        for (const auto& pair : reply->rawHeaderPairs())
            out.headers.append({pair.first, pair.second});
        out.body.reserve(size);
        for (const QByteArray& piece : std::as_const(pieces))
            out.body += piece;
    } else {
        out.error = timedOut ? QStringLiteral("The request timed out.") : reply->errorString();
    }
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
