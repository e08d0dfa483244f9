#include "platform/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

namespace {

// An open descriptor of a regular file; -1 for anything else. O_NONBLOCK keeps
// open() from waiting for a FIFO's writer; for a regular file it changes nothing.
int openRegular(const QString& path, struct stat* st)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads up to `count` bytes from `offset`; false on a read error.
bool preadRange(int fd, off_t offset, qint64 count, QByteArray* out)
{
    out->resize(count);
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, out->data() + done, size_t(count - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break; // shorter than it was a moment ago
        done += n;
    }
    out->truncate(done);
    return true;
}

// Reads a regular file's whole contents when they are at most `maxBytes`; closes `fd`.
std::optional<QByteArray> readOpen(int fd, const struct stat& st, qint64 maxBytes)
{
    QByteArray bytes;
    // Room for the size fstat gave and one byte more, which tells a file that
    // grew since; only then is the rest read, up to one byte past the limit.
    bool ok = st.st_size <= maxBytes && preadRange(fd, 0, qint64(st.st_size) + 1, &bytes);
    if (ok && bytes.size() > st.st_size) {
        QByteArray rest;
        ok = preadRange(fd, bytes.size(), maxBytes + 1 - bytes.size(), &rest);
        bytes += rest;
    }
    ok = ok && bytes.size() <= maxBytes;
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return bytes;
}

// The parts of a relative path made of plain names; none when a part is
// empty, "." or "..".
std::optional<QList<QByteArray>> plainParts(const QString& path)
{
    QList<QByteArray> parts;
    for (const QString& part : path.split(u'/')) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
        parts.append(QFile::encodeName(part));
    }
    return parts;
}

// `folder` (links followed: it is the caller's), then each part as a real
// folder only; -1 when one is not.
int openFolderBeneath(const QString& folder, const QList<QByteArray>& parts)
{
    int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray& part : parts) {
        if (fd < 0)
            return -1;
        const int next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

} // namespace

std::optional<QByteArray> readBeneath(const QString& folder, const QString& path, qint64 maxBytes)
{
    auto parts = plainParts(path);
    if (!parts)
        return std::nullopt;
    const QByteArray name = parts->takeLast();
    const int dir = openFolderBeneath(folder, *parts);
    if (dir < 0)
        return std::nullopt;
    const int fd = ::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    ::close(dir);
    struct stat st
    {
    };
    if (fd < 0)
        return std::nullopt;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return readOpen(fd, st, maxBytes);
}

QStringList foldersBeneath(const QString& folder, const QString& path, int maxCount)
{
    QStringList out;
    const auto parts = path.isEmpty() ? std::optional(QList<QByteArray>()) : plainParts(path);
    const int fd = parts ? openFolderBeneath(folder, *parts) : -1;
    if (fd < 0)
        return out;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return out;
    }
    while (out.size() < maxCount) {
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st
        {
        };
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            out.append(QFile::decodeName(name));
    }
    ::closedir(dir);
    return out;
}

bool isRegular(const QString& path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<QByteArray> read(const QString& path, qint64 maxBytes)
{
    struct stat st
    {
    };
    const int fd = openRegular(path, &st);
    if (fd < 0)
        return std::nullopt;
    return readOpen(fd, st, maxBytes);
}

std::unique_ptr<QFile> open(const QString& path, qint64 maxBytes)
{
    struct stat st
    {
    };
    const int fd = openRegular(path, &st);
    if (fd < 0)
        return nullptr;
    auto file = std::make_unique<QFile>();
    if (st.st_size > maxBytes || !file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

QByteArray tail(const QString& path, qint64 maxBytes)
{
    const Reader file(path);
    // Bounded by the size seen now, so a file that grows while we read cannot make us read more.
    const qint64 start = file.size() > maxBytes ? file.size() - maxBytes : 0;
    QByteArray bytes;
    if (!file.isOpen() || !file.readFrom(start, &bytes))
        return {};
    return bytes;
}

Reader::Reader(const QString& path)
{
    struct stat st
    {
    };
    m_fd = openRegular(path, &st);
    if (m_fd < 0)
        return;
    m_identity = {quint64(st.st_dev), quint64(st.st_ino)};
    m_size = st.st_size;
}

Reader::~Reader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Reader::readFrom(qint64 offset, QByteArray* out) const
{
    return readRange(offset, qMax<qint64>(0, m_size - offset), out);
}

bool Reader::readRange(qint64 offset, qint64 count, QByteArray* out) const
{
    out->clear();
    if (m_fd < 0 || offset < 0 || count < 0)
        return false;
    return offset >= m_size || preadRange(m_fd, off_t(offset), qMin(count, m_size - offset), out);
}

} // namespace RegularFile
