#include "platform/HttpClient.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadStorage>
#include <QTimer>

#include <optional>

namespace {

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

    QNetworkAccessManager& manager = httpThreadManager();
    QNetworkReply* reply = request.body.isEmpty() && request.method == "GET"
        ? manager.get(r)
        : manager.sendCustomRequest(r, request.method, request.body);

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    bool tooLarge = false;
    if (request.maxBytes > 0) {
        QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
            if (!tooLarge && (received > request.maxBytes || total > request.maxBytes)) {
                tooLarge = true;
                reply->abort();
            }
        });
    }
    deadline.start(request.timeoutMs);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (tooLarge) {
        out.error = QStringLiteral("The answer is larger than %1 bytes.").arg(request.maxBytes);
    } else if (status.isValid() && !timedOut) {
        out.status = status.toInt();
        for (const auto& pair : reply->rawHeaderPairs())
            out.headers.append({pair.first, pair.second});
        out.body = reply->readAll();
    } else {
        out.error = timedOut ? QStringLiteral("The request timed out.") : reply->errorString();
    }
    delete reply;
    return out;
}
