#include "platform/RegularFile.h"

#include <QFile>

#include <cerrno>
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

} // namespace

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
    out->clear();
    if (m_fd < 0 || offset < 0)
        return false;
    return offset >= m_size || preadRange(m_fd, off_t(offset), m_size - offset, out);
}

} // namespace RegularFile
