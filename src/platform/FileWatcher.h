#pragma once

#include <QFlags>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// File-system events on folders (inotify), on a thread of the watcher's own.
// Changes are gathered for `latencyMs` and handed over as one batch, each path
// once with every kind of change seen for it. Watching is recursive when asked:
// sub-folders are watched too, also those created later, and the files already
// in a folder that appears are reported as created. A watched folder that is
// removed or moved away is reported itself. When the system drops events, each
// watched folder is reported once as overflowed.
//
// Where it cannot watch (no inotify instance left, a folder whose watch the
// system refused: the user's limits are reached), it says so once on standard
// error and reports each such folder as overflowed every `pollMs` instead,
// trying again each time, until the watch is in place; then once more, for
// what changed in between.
class FileWatcher final
{
public:
    enum class Kind {
        created = 0x1,
        modified = 0x2,
        closedAfterWrite = 0x4, // a file opened for writing was closed
        movedIn = 0x8,
        removed = 0x10,
        movedOut = 0x20,
        folder = 0x40, // the path is a folder
        overflowed = 0x80, // events were lost (the system's queue was full): look at the folder again
    };
    Q_DECLARE_FLAGS(Kinds, Kind)

    struct Change
    {
        QString path;
        Kinds kinds;
        bool operator==(const Change&) const = default;
    };

    // Called on the watcher's thread with each batch, in the order paths first changed.
    using Callback = std::function<void(const QList<Change>& batch)>;

    // `what`: the folders as a message names them ("the session folders").
    FileWatcher(QString what, int latencyMs, int pollMs, Callback callback);
    ~FileWatcher(); // stops the thread; no callback runs after it returns

    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Replaces what is watched; an empty list watches nothing. Folders that do not
    // exist are skipped. Returns at once; the watch is in place when the watcher's
    // thread has handled the call (see sync()).
    void watch(const QStringList& folders, bool recursive = true);

    // Waits until the calls made so far have been handled (tests).
    void sync();

    // The folders watched now, sub-folders included (tests).
    QStringList watchedFolders() const;
    // The folders asked for (or found below them) that cannot be watched, and
    // are looked at every `pollMs` instead.
    QStringList unwatchedFolders() const;

private:
    class Worker;
    std::unique_ptr<Worker> m_worker;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(FileWatcher::Kinds)
