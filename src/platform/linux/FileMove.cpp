/*
 * Moves a file to a name that must not exist yet. moveNoReplace() tries one atomic rename first,
 * then a hard link where that rename is not supported, and copies the bytes when the paths lie on
 * different file systems or the link fails. On each route the kernel itself refuses an existing
 * target, so no separate check is needed that another process could outrun.
 */
#include "platform/FileMove.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString fileMoveErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Copies into a new file (O_EXCL) and removes the source after the copy is on disk.
FileMove::Outcome fileMoveCopyAcross(const QByteArray& from, const QByteArray& to)
{
    // O_NONBLOCK: a FIFO in the file's place must not hold the thread until a writer comes.
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0)
        return {FileMove::Result::failed, fileMoveErrorText(errno)};
    struct stat st
    {
    };
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = errno;
        ::close(in);
        return {FileMove::Result::failed, e ? fileMoveErrorText(e) : QStringLiteral("not a regular file")};
    }
    // Only the permission bits are carried over, less the umask; set-user-ID, set-group-ID and
    // sticky bits are dropped.
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        // Saved first, because close() may overwrite errno.
        const int e = errno;
        ::close(in);
        if (e == EEXIST)
            return {FileMove::Result::exists, {}};
        return {FileMove::Result::failed, fileMoveErrorText(e)};
    }
    char buffer[64 * 1024];
    bool ok = true;
    int e = 0;
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            e = errno;
            break;
        }
        if (n == 0)
            break;
        // write() may take less than it is given: of 65536 bytes read, if 40000 are written, the
        // next round sends the other 25536 from offset 40000.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                ok = false;
                e = errno;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    // The source is removed only after this and close() succeed, so a delayed write error still
    // finds it in place.
    if (ok && ::fsync(out) != 0) {
        ok = false;
        e = errno;
    }
    if (::close(out) != 0 && ok) {
        ok = false;
        e = errno;
    }
    ::close(in);
    if (!ok) {
        ::unlink(to.constData());
        return {FileMove::Result::failed, fileMoveErrorText(e)};
    }
    ::unlink(from.constData());
    return {FileMove::Result::moved, {}};
}

} // namespace

namespace FileMove {

Outcome moveNoReplace(const QString& from, const QString& to)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return {Result::moved, {}};
    const int e = errno;
    if (e == EEXIST)
        return {Result::exists, {}};
    if (e == EXDEV)
        return fileMoveCopyAcross(src, dst);
    if (e == EINVAL || e == ENOSYS) {
        // A file system without RENAME_NOREPLACE: a hard link never replaces either.
        if (::link(src.constData(), dst.constData()) == 0) {
            ::unlink(src.constData());
            return {Result::moved, {}};
        }
        if (errno == EEXIST)
            return {Result::exists, {}};
        // Reached, for example, where the file system has no hard links.
        return fileMoveCopyAcross(src, dst);
    }
    return {Result::failed, fileMoveErrorText(e)};
}

} // namespace FileMove
