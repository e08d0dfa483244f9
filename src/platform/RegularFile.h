#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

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

// What another program left inside `folder`, read without following a
// symbolic link below it: `path` is relative, made of plain names; each folder
// on the way is entered only when it is a real folder, and the file is read
// only when it is a regular file of at most `maxBytes`. None otherwise.
std::optional<QByteArray> readBeneath(const QString& folder, const QString& path, qint64 maxBytes);

// The real folders (not links to folders) in `folder`/`path`, entered as
// readBeneath does: at most `maxCount` names, in no particular order.
QStringList foldersBeneath(const QString& folder, const QString& path, int maxCount);

} // namespace RegularFile
