#pragma once

#include <QImage>
#include <QSize>
#include <QString>

class QIODevice;

// Images that other programs name (screenshots, album covers): read only from
// regular files within a byte cap (platform/RegularFile), refused beyond a
// pixel cap, and decoded no larger than they are shown (JPEG and PNG are
// scaled while decoding, without a full-size copy). Any thread; a file is
// never decoded on the main thread.
namespace BoundedImage {

struct Limits
{
    qint64 maxBytes = 64 * 1024 * 1024;
    qint64 maxPixels = 8192LL * 8192LL;
    // The image is scaled down to fit it; an empty box keeps the full size.
    QSize box;
};

QImage fromFile(const QString& path, const Limits& limits);
QImage fromData(const QByteArray& bytes, const Limits& limits);
QImage fromDevice(QIODevice& device, const Limits& limits);

// Whether the bytes end as a whole file of their kind ends (PNG's IEND chunk,
// JPEG's end-of-image marker, the size WebP's header announces): a file still
// being written is not. Kinds it does not know count as whole.
bool isWhole(QIODevice& device);

} // namespace BoundedImage
