#include "platform/MediaPlayers.h"

#include "platform/BoundedImage.h"
#include "platform/Dispatch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace ArtworkLoader {

namespace {

// Covers are shown at most 104 points wide; twice that for dense screens.
BoundedImage::Limits artworkLimits()
{
    BoundedImage::Limits limits;
    limits.maxBytes = maxBytes;
    limits.box = QSize(256, 256);
    return limits;
}

// Decodes on the pool, hands the image to the context's thread.
void artworkDecode(std::function<QImage()> decode, QObject* context, std::function<void(const QImage&)> done)
{
    Dispatch::then(Dispatch::run(Dispatch::userInitiated(), std::move(decode)), context, std::move(done));
}

QNetworkAccessManager& artworkNetwork()
{
    // Main thread only, kept for the process: replies may still be in flight at exit.
    static auto* manager = new QNetworkAccessManager;
    return *manager;
}

} // namespace

bool allowed(const QUrl& url)
{
    if (url.isLocalFile())
        return !url.toLocalFile().isEmpty();
    return url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

void load(const QUrl& url, QObject* context, std::function<void(const QImage&)> done)
{
    if (!allowed(url)) {
        QMetaObject::invokeMethod(
            context, [done] { done(QImage()); }, Qt::QueuedConnection);
        return;
    }
    if (url.isLocalFile()) {
        // The player names the file: a FIFO or a device there must not hold a thread of the pool.
        artworkDecode([path = url.toLocalFile()] { return BoundedImage::fromFile(path, artworkLimits()); }, context,
            std::move(done));
        return;
    }
    QNetworkRequest request(url);
    // Redirects may only lead to https.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(20000);
    QNetworkReply* reply = artworkNetwork().get(request);
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, buffer] {
        *buffer += reply->readAll();
        if (buffer->size() > maxBytes) {
            buffer->clear();
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, buffer, context, done] {
        QByteArray bytes;
        if (reply->error() == QNetworkReply::NoError && reply->url().scheme() == QLatin1String("https")) {
            *buffer += reply->readAll();
            if (buffer->size() <= maxBytes)
                bytes = std::exchange(*buffer, {});
        }
        artworkDecode([bytes] { return bytes.isEmpty() ? QImage() : BoundedImage::fromData(bytes, artworkLimits()); },
            context, done);
    });
}

} // namespace ArtworkLoader
