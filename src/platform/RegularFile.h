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

// Which file a path led to: a file replaced under the same name is another one.
struct Identity
{
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const Identity&) const = default;
};

// A regular file held open, for readers that follow a file as it grows and read
// only what is new. Never open for anything but a regular file.
class Reader final
{
public:
    explicit Reader(const QString& path);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    const Identity& identity() const { return m_identity; }
    // The size when it was opened; later reads never go past it.
    qint64 size() const { return m_size; }
    // The bytes from `offset` to size(); false when reading fails.
    bool readFrom(qint64 offset, QByteArray* out) const;
    // At most `count` bytes from `offset`, never past size(); false when reading fails.
    bool readRange(qint64 offset, qint64 count, QByteArray* out) const;

private:
    int m_fd = -1;
    Identity m_identity;
    qint64 m_size = 0;
};

} // namespace RegularFile
