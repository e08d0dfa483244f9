#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

// Screenshots on their way to an agent or the clipboard: moved into Quorbel's
// own folder under a dated name, kept there a day, and copied as files, text
// and picture. Every function but copyToClipboard blocks: the pools'.
namespace ScreenshotDelivery {

// Quorbel's own folder for delivered screenshots, in the desktop's folder for application data.
QString defaultOwnFolder(const QString& dataHome);
QString fileName(const QDateTime& date, const QString& extension = QStringLiteral("png"));
// Moves one screenshot into `folder`, never replacing a file; the new path,
// or the given one when the move failed.
QString tidy(const QString& path, const QString& folder, const std::function<QDateTime()>& now);
// Removes screenshots older than a day lying directly in `folder`.
void cleanUp(const QString& folder, const QDateTime& now);
// The picture the clipboard gets beside a single path: read off the main
// thread, regular files only, within caps; null when it cannot be read.
QImage clipboardImage(const QStringList& paths);
// Fills the clipboard (main thread): file URLs, the paths and prompt as text,
// and the picture when there is one.
void copyToClipboard(const QStringList& paths, const QString& prompt, const QImage& image = {});

} // namespace ScreenshotDelivery
