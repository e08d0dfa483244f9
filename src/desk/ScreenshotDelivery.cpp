/*
 * Moves a screenshot into the delivery folder, prunes that folder and fills the clipboard. tidy()
 * names the file by the current moment, stamps it with that time and then calls cleanUp(), which
 * judges age by the same stamp. For the clipboard, clipboardImage() decodes the picture beforehand
 * and copyToClipboard() takes the finished image, so the main thread need not decode it.
 */
#include "desk/ScreenshotDelivery.h"

#include "desk/Logging.h"
#include "desk/ScreenshotFolder.h"
#include "platform/BoundedImage.h"
#include "platform/FileMove.h"
#include "platform/FileSystem.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>
#include <QUrl>

namespace {

// Delivered screenshots are kept this long.
constexpr qint64 kKeepSeconds = 86400;

} // namespace

QString ScreenshotDelivery::defaultOwnFolder(const QString& dataHome)
{
    return dataHome + QStringLiteral("/quorbel/Screenshots");
}

QString ScreenshotDelivery::fileName(const QDateTime& date, const QString& extension)
{
    // The C locale keeps the digits plain whatever the user's language; the milliseconds at the
    // end are what tidy() varies to find a free name.
    return QStringLiteral("screenshot-")
        + QLocale::c().toString(date.toLocalTime(), QStringLiteral("yyyyMMdd-HHmmss-zzz")) + QLatin1Char('.')
        + extension;
}

QString ScreenshotDelivery::tidy(const QString& path, const QString& folder, const std::function<QDateTime()>& now)
{
    if (!QDir().mkpath(folder)) {
        qCCritical(lcScreenshot).noquote() << "screenshot: couldn't move it:"
                                           << "cannot create" << folder;
        return path;
    }
    // The saved file's own kind stays in its name: an agent reads the type from it.
    QString extension = QFileInfo(path).suffix().toLower();
    // The check wants a whole file name, so "x." is put in front; a missing or unknown suffix
    // becomes png.
    if (!ScreenshotFolder::isImageName(QStringLiteral("x.") + extension))
        extension = QStringLiteral("png");
    const QDateTime moment = now();
    QDateTime t = moment;
    // Each taken name moves t on by 1 ms, so a name can run up to ten seconds ahead, while moment
    // stays the true delivery time.
    for (int attempt = 0; attempt < 10000; ++attempt, t = t.addMSecs(1)) {
        const QString destination = folder + QLatin1Char('/') + fileName(t, extension);
        if (QFileInfo::exists(destination))
            continue;
        // The check above merely saves a try: this move decides, as another file can take the name
        // in between.
        const FileMove::Outcome moved = FileMove::moveNoReplace(path, destination);
        if (moved.result == FileMove::Result::exists)
            continue;
        if (moved.result == FileMove::Result::failed) {
            qCCritical(lcScreenshot).noquote() << "screenshot: couldn't move it:" << moved.error;
            return path;
        }
        // cleanUp() goes by modification time: without the new stamp, a screenshot made two days
        // ago would be deleted by the call below, right after its move.
        QFile file(destination);
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(moment, QFileDevice::FileModificationTime);
        cleanUp(folder, moment);
        return destination;
    }
    qCCritical(lcScreenshot).noquote() << "screenshot: couldn't move it: no free name";
    return path;
}

void ScreenshotDelivery::cleanUp(const QString& folder, const QDateTime& now)
{
    // A link in place of the folder is never cleaned through.
    FileSystem::removeFiles(folder, [&](const QString& name, const FileSystem::Status& status) {
        const QString suffix = QFileInfo(name).suffix();
        // Files with an upper-case suffix such as .PNG stay, since tidy() writes lower case.
        if (!ScreenshotFolder::isImageName(QStringLiteral("x.") + suffix) || suffix != suffix.toLower())
            return false;
        const qint64 age = now.toSecsSinceEpoch() - status.modifiedNs / 1'000'000'000;
        return age > kKeepSeconds;
    });
}

QImage ScreenshotDelivery::clipboardImage(const QStringList& paths)
{
    if (paths.size() != 1)
        return {};
    // Full size, as far as Qt's own allocation limit lets a picture be.
    BoundedImage::Limits limits;
    limits.maxPixels = 7680LL * 4320LL;
    return BoundedImage::fromFile(paths.first(), limits);
}

void ScreenshotDelivery::copyToClipboard(const QStringList& paths, const QString& prompt, const QImage& image)
{
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    mime->setUrls(urls);
    QStringList words = paths;
    if (!prompt.isEmpty())
        words << prompt;
    mime->setText(words.join(QLatin1Char(' ')));
    if (paths.size() == 1 && !image.isNull())
        mime->setImageData(image);
    // The clipboard takes ownership of the data; without a clipboard it has to be freed here.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setMimeData(mime);
    else
        delete mime;
}
