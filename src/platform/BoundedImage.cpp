/*
 * Decodes images under byte and pixel caps and checks whether a file has been written to its end.
 * Files and byte arrays both go through fromDevice(), which applies the caps before decoding; a
 * null image stands for every refusal or failure.
 */
#include "platform/BoundedImage.h"

#include "platform/RegularFile.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace BoundedImage {

QImage fromDevice(QIODevice& device, const Limits& limits)
{
    if (device.size() > limits.maxBytes)
        return {};
    QImageReader reader(&device);
    reader.setAutoTransform(true);
    // Asked before decoding, so an oversized picture is refused before its pixels take memory. The
    // product below is taken in 64 bits because two int sides can overflow.
    const QSize size = reader.size();
    // Formats that cannot tell their size before decoding are not taken.
    if (!size.isValid() || qint64(size.width()) * size.height() > limits.maxPixels)
        return {};
    QSize shown = size;
    // A very thin picture can round to nothing: 4000x1 in a 400x400 box scales to 400x0, which is
    // raised to 400x1.
    if (!limits.box.isEmpty() && (size.width() > limits.box.width() || size.height() > limits.box.height()))
        shown = size.scaled(limits.box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    if (shown != size)
        reader.setScaledSize(shown);
    return reader.read();
}

QImage fromFile(const QString& path, const Limits& limits)
{
    const std::unique_ptr<QFile> file = RegularFile::open(path, limits.maxBytes);
    return file ? fromDevice(*file, limits) : QImage();
}

QImage fromData(const QByteArray& bytes, const Limits& limits)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    return fromDevice(buffer, limits);
}

bool isWhole(QIODevice& device)
{
    const qint64 size = device.size();
    if (size <= 0 || !device.seek(0))
        return false;
    // Twelve bytes cover the longest signature tested, WebP's: "RIFF", a 4-byte size, "WEBP".
    const QByteArray head = device.read(12);
    bool whole = true;
    if (head.startsWith("\x89PNG\r\n\x1a\n")) {
        // The last chunk: IEND, no data, its fixed CRC.
        static const QByteArray iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
        whole = size >= 8 + 12 && device.seek(size - 12) && device.read(12) == iend;
    } else if (head.startsWith("\xff\xd8\xff")) {
        // The end-of-image marker, perhaps followed by padding.
        const qint64 from = qMax<qint64>(0, size - 1024);
        QByteArray end = device.seek(from) ? device.read(size - from) : QByteArray();
        while (end.endsWith('\0'))
            end.chop(1);
        whole = end.endsWith("\xff\xd9");
    } else if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") {
        const auto* b = reinterpret_cast<const uchar*>(head.constData());
        // The size is little-endian and leaves out the 8 bytes before the "WEBP" tag: a header
        // announcing 100 needs a file of at least 108 bytes.
        const quint32 announced = quint32(b[4]) | quint32(b[5]) << 8 | quint32(b[6]) << 16 | quint32(b[7]) << 24;
        whole = qint64(announced) + 8 <= size;
    }
    // Rewound so that the caller can decode the same device from its start.
    device.seek(0);
    return whole;
}

} // namespace BoundedImage
