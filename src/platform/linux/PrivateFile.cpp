/*
 * Replaces files so that a reader meets either the old contents or the whole new ones, and holds a
 * folder that other users cannot write to. Both ways of replacing, by path and inside a Folder, go
 * through replaceAt, which works relative to a directory descriptor. Folder::open checks the
 * folder through the descriptor it then keeps, so later writes reach the folder that was checked
 * even if its path comes to name another. Errors travel as errno numbers and become text at the
 * public functions.
 */
#include "platform/PrivateFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace PrivateFile {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A write may take fewer bytes than offered, so the loop goes on from where the last one stopped;
// an interrupted write is tried again.
bool writeAll(int fd, QByteArrayView bytes)
{
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// Writes a file made new beside `target` (relative to `dir`), then renames it
// over `target`; 0, or the system's error number with nothing left behind.
int replaceAt(int dir, const QByteArray& target, QByteArrayView bytes, mode_t mode, bool sync)
{
    // The temporary file has to share the target's folder, since a rename cannot cross file
    // systems. "a/b" gives the prefix "a/.b.tmp-"; without a slash the index is -1, and "b" gives
    // ".b.tmp-".
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray prefix = target.left(slash + 1) + '.' + target.mid(slash + 1) + ".tmp-";
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QByteArray temp = prefix + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        const int fd = ::openat(dir, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            // Only a name already taken is worth another random one.
            if (errno == EEXIST)
                continue;
            return errno;
        }
        // Whatever the umask left out, the mode is exactly the one asked for.
        bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && (!sync || ::fsync(fd) == 0);
        // Saved before close, which may set errno itself.
        int error = ok ? 0 : errno;
        if (::close(fd) != 0 && ok) {
            ok = false;
            error = errno;
        }
        if (ok && ::renameat(dir, temp.constData(), dir, target.constData()) == 0)
            return 0;
        // A failed write or close keeps its own error; otherwise errno is still that of the
        // rename, read before unlinkat can change it.
        error = error ? error : errno;
        ::unlinkat(dir, temp.constData(), 0);
        return error;
    }
    return EEXIST;
}

// A folder of this user into which nobody else can have put anything.
bool isPrivate(int dir)
{
    struct stat st
    {
    };
    // 022 are the write bits of group and others: 0755 passes, 0775 does not.
    return ::fstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

} // namespace

Expected<void> replace(const QString& path, QByteArrayView bytes, uint mode)
{
    // The sync puts the bytes on disk before the rename, so a crash cannot leave the new name on a
    // file still unwritten.
    const int failure = replaceAt(AT_FDCWD, QFile::encodeName(path), bytes, mode_t(mode), true);
    if (failure != 0)
        return Failure {systemError(failure)};
    return {};
}

Folder::Folder(int fd, QString path)
    : m_fd(fd)
    , m_path(std::move(path))
{
}

// The source is left with -1, so only one of the two closes the descriptor.
Folder::Folder(Folder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
{
}

Folder::~Folder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Expected<Folder> Folder::open(const QString& parent, const QString& name)
{
    const int parentFd = ::open(QFile::encodeName(parent).constData(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (parentFd < 0)
        return Failure {parent + QStringLiteral(": ") + systemError(errno)};
    const QString preferred = parent + QLatin1Char('/') + name;
    const QByteArray encoded = QFile::encodeName(name);
    ::mkdirat(parentFd, encoded.constData(), 0700);
    // The result of mkdirat doesn't matter: a folder from an earlier run is welcome, and whatever
    // stands there is judged once open. O_NOFOLLOW turns down a symbolic link.
    const int fd = ::openat(parentFd, encoded.constData(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC);
    ::close(parentFd);
    if (fd >= 0 && isPrivate(fd) && ::fchmod(fd, 0700) == 0)
        return Folder(fd, preferred);
    if (fd >= 0)
        ::close(fd);

    // mkdtemp fills in the X's in place and makes the folder with mode 0700.
    QByteArray path = QFile::encodeName(preferred + QStringLiteral("-XXXXXX"));
    if (!::mkdtemp(path.data()))
        return Failure {preferred + QStringLiteral(" isn't a folder of this user, and no other could be made: ")
            + systemError(errno)};
    // Owned from here on, so the failure return below closes the descriptor too.
    Folder fresh(::open(path.constData(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC), QFile::decodeName(path));
    if (fresh.m_fd < 0 || !isPrivate(fresh.m_fd))
        return Failure {fresh.m_path + QStringLiteral(": ") + systemError(errno)};
    return fresh;
}

Expected<void> Folder::replace(const QString& name, QByteArrayView bytes, uint mode) const
{
    const int failure = replaceAt(m_fd, QFile::encodeName(name), bytes, mode_t(mode), false);
    if (failure == 0)
        return {};
    return Failure {m_path + QLatin1Char('/') + name + QStringLiteral(": ") + systemError(failure)};
}

} // namespace PrivateFile
