#pragma once

#include <QString>

#include <functional>
#include <optional>

class QFileDevice;

// What stands at a path, and the few file-system steps Qt's file classes do not
// take (modes with set-id bits, a flush to disk, a removal that never follows a
// link). Callable from any thread.
namespace FileSystem {

enum class Kind { regular, folder, link, other };

struct Status
{
    Kind kind = Kind::other;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0; // since the epoch
    uint mode = 0; // permission bits, set-id and sticky bits included
    uint owner = 0;
};

// The file `path` leads to, links followed; none when nothing can be read
// there, with the system's error number in `error`.
std::optional<Status> status(const QString& path, int* error = nullptr);

// The entry at `path` itself: a link is reported as one, dangling or not.
std::optional<Status> entryStatus(const QString& path);

// The nearest folder at or above the absolute path `path` that exists; empty
// for a relative path, or when none does.
QString existingFolderAtOrAbove(const QString& path);

// Whether this process may write the file, as the system decides (root may be
// let through a file without write bits).
bool isWritable(const QString& path);

// When the file was made, in nanoseconds since the epoch: its birth time where
// the file system keeps one, else the time its inode last changed.
std::optional<qint64> createdNs(const QString& path);

// The time the system stamps files with now, in nanoseconds since the epoch:
// what a file's times are compared with to tell whether it changed lately
// (not a time any rule of the application goes by: that is the Clock's).
qint64 stampNowNs();

// Sets the whole mode of an open file, set-id and sticky bits included; false
// with the system's error number in `error`.
bool setMode(const QFileDevice& file, uint mode, int* error = nullptr);

// Waits until what was written to the open file is on disk.
bool syncToDisk(const QFileDevice& file);

// Removes the regular files directly in `folder` for which `remove` says so.
// A link in place of the folder is never entered, and links, folders and
// anything else inside it are never offered.
void removeFiles(const QString& folder, const std::function<bool(const QString& name, const Status&)>& remove);

} // namespace FileSystem
