/*
 * Reads facts about files through direct system calls and packs them into Status, with times as
 * nanoseconds since the epoch in one qint64. It also sets the mode of open files, syncs them, and
 * deletes chosen files from a folder. Failures come back as an empty optional, an empty string or
 * false; removeFiles() reports nothing.
 */
#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace FileSystem {

namespace {

Status statusFrom(const struct stat& st)
{
    Status out;
    out.kind = S_ISREG(st.st_mode) ? Kind::regular
        : S_ISDIR(st.st_mode)      ? Kind::folder
        : S_ISLNK(st.st_mode)      ? Kind::link
                                   : Kind::other;
    out.device = quint64(st.st_dev);
    out.inode = quint64(st.st_ino);
    out.size = qint64(st.st_size);
    // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
    // 2000000005.
    out.modifiedNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    out.mode = uint(st.st_mode & 07777);
    out.owner = uint(st.st_uid);
    return out;
}

} // namespace

std::optional<Status> status(const QString& path, int* error)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    return statusFrom(st);
}

// Describes a symbolic link itself, where status() follows it to its target and so never yields
// Kind::link.
std::optional<Status> entryStatus(const QString& path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return statusFrom(st);
}

QString existingFolderAtOrAbove(const QString& path)
{
    if (!QDir::isAbsolutePath(path))
        return {};
    QString at = QDir::cleanPath(path);
    // With only /a present, /a/b/c leads to /a/b and then to /a, which is returned. The root is
    // its own parent, which ends the walk.
    while (!QFileInfo(at).isDir()) {
        const QString up = QFileInfo(at).path();
        if (up == at)
            return {};
        at = up;
    }
    return at;
}

bool isWritable(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

qint64 stampNowNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::optional<qint64> createdNs(const QString& path)
{
    struct statx st
    {
    };
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_CTIME, &st)
        != 0)
        return std::nullopt;
    // Not every file system records a birth time; where the mask lacks it, the last status change
    // stands in.
    const struct statx_timestamp& t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime;
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool setMode(const QFileDevice& file, uint mode, int* error)
{
    if (::fchmod(file.handle(), mode_t(mode)) == 0)
        return true;
    if (error)
        *error = errno;
    return false;
}

bool syncToDisk(const QFileDevice& file)
{
    return ::fsync(file.handle()) == 0;
}

void removeFiles(const QString& folder, const std::function<bool(const QString& name, const Status&)>& remove)
{
    // The open descriptor ties the checks and deletions below to this one folder, even if its path
    // comes to name another meanwhile.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QByteArray entry = QFile::encodeName(name);
        struct stat st
        {
        };
        // The listing also holds links and special files; the caller is asked about regular files
        // only.
        if (::fstatat(dir, entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (remove(name, statusFrom(st)))
            ::unlinkat(dir, entry.constData(), 0);
    }
    ::close(dir);
}

} // namespace FileSystem
