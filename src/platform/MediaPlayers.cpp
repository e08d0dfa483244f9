#include "platform/MediaPlayers.h"

#include "platform/Dispatch.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace ArtworkLoader {

namespace {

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
    const QPointer<QObject> guard(context);
    if (!allowed(url)) {
        Dispatch::mainAsync([guard, done] {
            if (guard)
                done(QImage());
        });
        return;
    }
    if (url.isLocalFile()) {
        Dispatch::async(Dispatch::userInitiated(), [guard, done, path = url.toLocalFile()] {
            QImage image;
            QFile file(path);
            if (file.open(QIODevice::ReadOnly) && file.size() <= maxBytes)
                image = QImage::fromData(file.read(maxBytes));
            Dispatch::mainAsync([guard, done, image] {
                if (guard)
                    done(image);
            });
        });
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
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, buffer, guard, done] {
        reply->deleteLater();
        QImage image;
        if (reply->error() == QNetworkReply::NoError && reply->url().scheme() == QLatin1String("https")) {
            *buffer += reply->readAll();
            if (buffer->size() <= maxBytes)
                image = QImage::fromData(*buffer);
        }
        if (guard)
            done(image);
    });
}

} // namespace ArtworkLoader
