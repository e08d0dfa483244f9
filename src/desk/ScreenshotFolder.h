#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class FileWatcher;

// The folder screenshots are saved into, watched: new image files are looked
// at a few times after each event (a tool may write in several steps) and
// reported once each, whole and decoded at the size they are shown. Main
// thread only; the scans run on a pool.
class ScreenshotFolder final : public QObject
{
    Q_OBJECT
public:
    // What one rescan found.
    struct Scan
    {
        // Whole images, decoded at the size they are shown, oldest first.
        QList<std::pair<QString, QImage>> found;
        // Files passed over for newer ones, or too large to take: never offered.
        QStringList dropped;
        // Files that are gone, no longer new, or no regular files: not looked at again.
        QStringList forgotten;
        // A new file is not an image yet (empty, partly written): look again soon.
        bool waiting = false;
    };

    using Found = std::function<void(const QList<std::pair<QString, QImage>>& images)>;

    // `now` is read on the main thread when a scan starts; `configFolder` is the
    // desktop's settings folder, where the pictures folder is named. `onMoved`:
    // the folder changed, a folder above it or the desktop's pictures setting
    // did, so the folder to follow may be another. `onFound`: new images, each
    // reported once, oldest first.
    ScreenshotFolder(std::function<QDateTime()> now, QString configFolder, std::function<void()> onMoved, Found onFound,
        QObject* parent = nullptr);
    ~ScreenshotFolder() override;

    // Follows `folder` (again): `sameFolder` when it is the one followed before.
    void watch(const QString& folder, bool sameFolder);
    void stop();
    bool isWatching() const { return m_active; }
    // The folders watched now: the screenshot folder when it exists, the nearest
    // folder above it that exists (a screenshot folder made later is noticed
    // there), and the settings folder that names the pictures folder.
    QStringList watchedFolders() const;
    // Folder rescans finished so far. Each event asks for three, spread out;
    // those asked for while one runs become one rescan after it.
    int scansFinished() const { return m_scans; }
    // No rescan running and none asked for but the slow retries of new files
    // that are not images yet (those go on for as long as the files are new).
    bool scansSettled() const;

    // The most files one rescan looks at, the latest written first; the ones
    // passed over for them are dropped, so a burst of files costs what a few do.
    static constexpr int newestCandidates = 8;

    static bool isImageName(const QString& name);
    // Looks at the files written last (`recent`, the latest first) and, with
    // `listFolder`, at every image file of the folder, newest first; `seen`
    // are passed over. Blocking: the pool's.
    static Scan scan(const QString& folder, const QStringList& recent, bool listFolder, const QSet<QString>& seen,
        const QDateTime& now);

private:
    void changed(const QStringList& written, bool moved, bool missed);
    void rescanSoon();
    void noteWritten(const QStringList& paths);
    void scanAfter(int ms, bool retry = false);
    void armScanTimer();
    void requestScan();
    void apply(const Scan& scan);

    std::function<QDateTime()> m_now;
    QString m_configFolder;
    std::function<void()> m_onMoved;
    Found m_onFound;
    bool m_active = false;
    std::unique_ptr<FileWatcher> m_folderWatch;
    // The screenshot folder being watched (empty while it does not exist), and
    // every folder the watcher holds.
    QString m_watching;
    QStringList m_watchList;
    QSet<QString> m_seen;
    // Image files of the folder that were written, closed or moved in lately,
    // the latest last; the folder is listed only when events may have been missed.
    QStringList m_recent;
    bool m_listFolder = false;
    // Rescans: when they are due (on m_uptime), at most one running, one more asked for.
    QElapsedTimer m_uptime;
    struct DueScan
    {
        qint64 at = 0;
        // Only retries new files not whole yet.
        bool retry = false;
    };
    QList<DueScan> m_scanDue; // soonest first
    QTimer m_scanTimer;
    bool m_scanning = false;
    bool m_scanAgain = false;
    int m_scans = 0;
};
