/*
 * Watches folders through inotify and hands their changes to a callback in batches. A Worker lives
 * on a thread of its own: watch() queues a new folder list to it, readEvents() turns kernel events
 * into pending changes through note(), and flush() delivers them after the latency. Folders the
 * system refuses to watch are retried by poll(), which reports them as overflowed each time, since
 * changes there go unseen. The callback runs on the worker's thread.
 */
#include "platform/FileWatcher.h"

#include "platform/Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// IN_ONLYDIR makes a watch on anything but a folder fail with ENOTDIR, which add() passes over
// quietly.
constexpr uint32_t kFileWatcherMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

// The private methods run on m_thread; the public ones are called from other threads and get there
// by queued calls, or read the lists kept under the mutex. sync() and the destructor block until
// m_thread answers, so calling them from the callback would deadlock.
class FileWatcher::Worker final : public QObject
{
public:
    Worker(QString what, int latencyMs, int pollMs, Callback callback)
        : m_what(std::move(what))
        , m_latencyMs(latencyMs)
        , m_pollMs(pollMs)
        , m_callback(std::move(callback))
    {
        m_thread.setObjectName(QStringLiteral("file-watcher"));
        moveToThread(&m_thread);
        m_thread.start();
        // The timers and the notifier must be created on the thread that serves them. Blocking
        // here means the object is fully set up before its constructor returns.
        QMetaObject::invokeMethod(
            this, [this] { setUp(); }, Qt::BlockingQueuedConnection);
    }

    ~Worker() override
    {
        // Back to the destroying thread, so the object is deleted where it lives.
        QThread* here = QThread::currentThread();
        // The timers and the notifier must also be deleted on their own thread, while its event
        // loop still runs. Changes still pending are dropped, and no callback runs once the
        // destructor is done.
        QMetaObject::invokeMethod(
            this,
            [this, here] {
                tearDown();
                moveToThread(here);
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    void watch(QStringList folders, bool recursive)
    {
        QMetaObject::invokeMethod(
            this, [this, folders = std::move(folders), recursive] { replace(folders, recursive); },
            Qt::QueuedConnection);
    }

    // Queues an empty call behind the earlier ones: when it returns, a watch() made before it on
    // the same thread has taken effect. It does not wait for pending changes to be delivered.
    void sync()
    {
        QMetaObject::invokeMethod(
            this, [] {}, Qt::BlockingQueuedConnection);
    }

    QStringList folders() const
    {
        // Until the worker has handled a watch(), this is still the previous list.
        QMutexLocker lock(&m_foldersLock);
        return m_folderList;
    }

    QStringList unwatched() const
    {
        QMutexLocker lock(&m_foldersLock);
        return m_unwatchedList;
    }

private:
    void setUp()
    {
        m_flush = new QTimer(this);
        m_flush->setSingleShot(true);
        connect(m_flush, &QTimer::timeout, this, [this] { flush(); });
        m_poll = new QTimer(this);
        m_poll->setInterval(m_pollMs);
        connect(m_poll, &QTimer::timeout, this, [this] { poll(); });
        openInstance();
    }

    bool openInstance()
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0) {
            m_instanceError = errno;
            return false;
        }
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
        return true;
    }

    void tearDown()
    {
        delete m_notifier;
        m_notifier = nullptr;
        delete m_flush;
        m_flush = nullptr;
        delete m_poll;
        m_poll = nullptr;
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        m_pending.clear();
    }

    void replace(const QStringList& folders, bool recursive)
    {
        // Removing a watch makes the kernel queue an IN_IGNORED event. With m_paths cleared below,
        // readEvents() no longer knows the descriptor and skips that event, along with older ones
        // still unread.
        if (m_fd >= 0)
            for (auto it = m_paths.cbegin(); it != m_paths.cend(); ++it)
                inotify_rm_watch(m_fd, it.key());
        m_paths.clear();
        m_unwatched.clear();
        m_wanted.clear();
        // readEvents() joins folder and name with a slash, so a trailing one has to go: "/data/"
        // becomes "/data", and a file in it "/data/x".
        for (const QString& folder : folders)
            m_wanted << QDir::cleanPath(folder);
        m_recursive = recursive;
        attach(m_wanted);
        followUnwatched();
        publishFolders();
    }

    // Watches `folders`, or notes those it cannot watch.
    void attach(const QStringList& folders)
    {
        // Tries again on each call, as an earlier failure may have passed. Without an instance
        // just the given folders are noted, not what lies below them.
        if (m_fd < 0 && !openInstance()) {
            for (const QString& folder : folders)
                if (QFileInfo(folder).isDir())
                    unwatchable(folder, m_instanceError);
            return;
        }
        for (const QString& folder : folders)
            add(folder, false);
    }

    void unwatchable(const QString& folder, int error)
    {
        if (m_unwatched.contains(folder))
            return;
        // Just the first folder's error is kept, to match the one folder named in the log.
        if (m_unwatched.isEmpty())
            m_unwatchedError = error;
        m_unwatched << folder;
    }

    // Each folder that cannot be watched is looked at again on the poll.
    void poll()
    {
        // Emptied first, so that attach() and add() can list afresh the folders that still fail.
        const QStringList before = std::exchange(m_unwatched, {});
        if (m_fd < 0) {
            // Nothing was watched without an instance: all of it anew.
            attach(m_wanted);
        } else {
            for (const QString& folder : before)
                if (QFileInfo(folder).isDir())
                    add(folder, false);
        }
        // What is still unwatched, and what changed unseen in a folder watched now.
        for (const QString& folder : before)
            note(folder, Kind::overflowed | Kind::folder);
        // A folder in both lists still gives one change, as note() merges by path.
        for (const QString& folder : std::as_const(m_unwatched))
            note(folder, Kind::overflowed | Kind::folder);
        m_flush->stop();
        flush();
        followUnwatched();
        publishFolders();
    }

    // Polls while a folder cannot be watched; said once each time that begins and ends.
    void followUnwatched()
    {
        if (m_unwatched.isEmpty()) {
            m_poll->stop();
            // Said when a watch is in place again, not when nothing is asked for.
            if (m_said && !m_wanted.isEmpty()) {
                Log::system(QStringLiteral("Quorbel: watching %1 for changes again").arg(m_what));
                m_said = false;
            }
            return;
        }
        // readEvents() can also lead here; restarting a running timer would push the next poll
        // back each time.
        if (!m_poll->isActive())
            m_poll->start();
        if (m_said)
            return;
        m_said = true;
        // Three folders give the first one's name and " and 2 more"; an interval of 30000 reads
        // "30 s", one of 1500 reads "1500 ms".
        const QString more
            = m_unwatched.size() > 1 ? QStringLiteral(" and %1 more").arg(m_unwatched.size() - 1) : QString();
        const QString every = m_pollMs % 1000 == 0 ? QStringLiteral("%1 s").arg(m_pollMs / 1000)
                                                   : QStringLiteral("%1 ms").arg(m_pollMs);
        Log::system(
            QStringLiteral("Quorbel can't watch %1 (%2%3) for changes (%4); looking at them every %5 instead")
                .arg(m_what, m_unwatched.first(), more, QString::fromLocal8Bit(strerror(m_unwatchedError)), every));
    }

    // Watches a folder (and, recursively, what is below it). With `report`, the
    // files found are reported as created: they appeared before the watch did.
    void add(const QString& folder, bool report)
    {
        const int wd = inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), kFileWatcherMask);
        if (wd < 0) {
            // A folder that is not there (any more) is no fault; one the system refused is.
            const int error = errno;
            if (error != ENOENT && error != ENOTDIR && QFileInfo(folder).isDir())
                unwatchable(folder, error);
            return;
        }
        // For a folder already watched the kernel returns the same descriptor, so one renamed
        // within a recursively watched tree just gets its new path here.
        m_paths.insert(wd, folder);
        if (!m_recursive && !report)
            return;
        const QDir dir(folder);
        // Listed after the watch is set, so nothing falls in between: a file created meanwhile is
        // at worst seen twice, and note() merges that. Symbolic links are left out, so a link to a
        // parent folder cannot make the recursion endless.
        for (const QFileInfo& info :
            dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks)) {
            if (info.isDir() && m_recursive) {
                if (report)
                    note(info.filePath(), Kind::created | Kind::folder);
                add(info.filePath(), report);
            } else if (report && !info.isDir()) {
                note(info.filePath(), Kind::created);
            }
        }
    }

    void readEvents()
    {
        // Aligned for the cast below. One read can return several events, each followed by e->len
        // bytes of name, hence the step by header plus name.
        alignas(inotify_event) char buffer[16384];
        bool foldersChanged = false;
        for (;;) {
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            // The descriptor is non-blocking: with the queue empty, read() fails instead of
            // waiting, and the loop ends.
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                // Checked before the lookup, because an overflow event belongs to no watch. The
                // lost events may concern any folder, so each watched one is reported. The log
                // line comes once in the worker's life, as the flag is never reset.
                if (e->mask & IN_Q_OVERFLOW) {
                    if (!m_overflowSaid)
                        Log::system(
                            QStringLiteral("Quorbel: the system dropped file events of %1; looking at them again")
                                .arg(m_what));
                    m_overflowSaid = true;
                    for (const QString& folder : std::as_const(m_paths))
                        note(folder, Kind::overflowed | Kind::folder);
                    continue;
                }
                const auto it = m_paths.constFind(e->wd);
                if (it == m_paths.cend())
                    continue;
                const QString base = *it;
                // The kernel has ended this watch, for instance because the folder was deleted, so
                // its descriptor must not be used any more.
                if (e->mask & IN_IGNORED) {
                    m_paths.remove(e->wd);
                    foldersChanged = true;
                    continue;
                }
                if (e->len == 0) {
                    // The watched folder itself went away (IN_IGNORED follows): said as its own change.
                    if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                        note(base, Kind::folder | ((e->mask & IN_DELETE_SELF) ? Kind::removed : Kind::movedOut));
                    continue;
                }
                const QString path = base + QLatin1Char('/') + QFile::decodeName(e->name);
                Kinds kinds;
                if (e->mask & IN_CREATE)
                    kinds |= Kind::created;
                if (e->mask & IN_MODIFY)
                    kinds |= Kind::modified;
                if (e->mask & IN_CLOSE_WRITE)
                    kinds |= Kind::closedAfterWrite;
                if (e->mask & IN_MOVED_TO)
                    kinds |= Kind::movedIn;
                if (e->mask & IN_MOVED_FROM)
                    kinds |= Kind::movedOut;
                if (e->mask & IN_DELETE)
                    kinds |= Kind::removed;
                if (e->mask & IN_ISDIR)
                    kinds |= Kind::folder;
                note(path, kinds);
                // inotify does not watch below a folder by itself, so each new subfolder needs a
                // watch of its own.
                if (m_recursive && (e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO))) {
                    add(path, true);
                    foldersChanged = true;
                }
            }
        }
        if (foldersChanged) {
            followUnwatched();
            publishFolders();
        }
    }

    // Changes to one path merge within a batch: a file created, written and closed gives one entry
    // carrying all those kinds. The timer starts with the first change and is not restarted, so
    // with a latency of 200 ms, changes at 0, 80 and 150 ms go out together at 200 ms, and
    // constant activity cannot put delivery off.
    void note(const QString& path, Kinds kinds)
    {
        const auto it = m_index.constFind(path);
        if (it == m_index.cend()) {
            m_index.insert(path, m_pending.size());
            m_pending.append({path, kinds});
        } else {
            m_pending[*it].kinds |= kinds;
        }
        if (m_flush && !m_flush->isActive())
            m_flush->start(m_latencyMs);
    }

    void flush()
    {
        // Emptied together with m_index, whose values are positions in m_pending and would
        // otherwise point into a batch already gone.
        const QList<Change> batch = std::exchange(m_pending, {});
        m_index.clear();
        if (!batch.isEmpty() && m_callback)
            m_callback(batch);
    }

    void publishFolders()
    {
        // Sorted because the hash keeps no order; done before locking, so readers on other threads
        // wait only for the assignments.
        QStringList list = m_paths.values();
        list.sort();
        QMutexLocker lock(&m_foldersLock);
        m_folderList = list;
        m_unwatchedList = m_unwatched;
    }

    QThread m_thread;
    QString m_what;
    int m_latencyMs;
    int m_pollMs;
    Callback m_callback;
    int m_fd = -1;
    // The errno of the last failed inotify_init1(), given as the reason for each folder while
    // there is no instance.
    int m_instanceError = 0;
    bool m_recursive = true;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_flush = nullptr;
    QTimer* m_poll = nullptr;
    QStringList m_wanted;
    QHash<int, QString> m_paths;
    // Folders the system would not let us watch, and the first one's reason.
    QStringList m_unwatched;
    int m_unwatchedError = 0;
    // Whether the log last said that polling began; cleared when it says that watching works
    // again.
    bool m_said = false;
    bool m_overflowSaid = false;
    QList<Change> m_pending;
    QHash<QString, qsizetype> m_index;
    mutable QMutex m_foldersLock;
    QStringList m_folderList;
    QStringList m_unwatchedList;
};

FileWatcher::FileWatcher(QString what, int latencyMs, int pollMs, Callback callback)
    : m_worker(std::make_unique<Worker>(std::move(what), latencyMs, pollMs, std::move(callback)))
{
}

// Destroying the Worker ends its thread, so this blocks until a callback in progress has returned.
FileWatcher::~FileWatcher() = default;

void FileWatcher::watch(const QStringList& folders, bool recursive)
{
    m_worker->watch(folders, recursive);
}

void FileWatcher::sync()
{
    m_worker->sync();
}

QStringList FileWatcher::watchedFolders() const
{
    return m_worker->folders();
}

QStringList FileWatcher::unwatchedFolders() const
{
    return m_worker->unwatched();
}
