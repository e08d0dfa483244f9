#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QFile;

// Reads of files other programs put where we look (session files, transcripts,
// settings). Only regular files are read: a FIFO, a device or a socket in their
// place would block the reader or never end, so they count as unreadable.
// Callable from any thread.
namespace RegularFile {

// Whether `path` (symbolic links followed) is a regular file.
bool isRegular(const QString& path);

// The whole file when it is a regular file of at most `maxBytes`; none otherwise
// (missing, unreadable, not regular, or larger).
std::optional<QByteArray> read(const QString& path, qint64 maxBytes);

// The file opened for reading when it is a regular file of at most `maxBytes`;
// none otherwise. For readers that stream (image decoders) rather than hold
// the whole file.
std::unique_ptr<QFile> open(const QString& path, qint64 maxBytes);

// The last `maxBytes` bytes (the whole file when shorter); empty when the file
// cannot be opened, is not regular, or cannot be read.
QByteArray tail(const QString& path, qint64 maxBytes);

} // namespace RegularFile
