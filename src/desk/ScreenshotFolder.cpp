#include "desk/ScreenshotFolder.h"

#include "desk/Logging.h"
#include "platform/BoundedImage.h"
#include "platform/Dispatch.h"
#include "platform/FileSystem.h"
#include "platform/FileWatcher.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

// A file is new for this long after it was made.
constexpr int kNewSeconds = 30;
constexpr int kRescanDelaysMs[] = {0, 250, 750};
// Rescans due this close together are one.
constexpr qint64 kRescanMergeMs = 50;
// A new file that is not an image yet is looked at again this often while it is new.
constexpr int kRetryMs = 1000;
// The files written lately that a rescan may look at.
constexpr qsizetype kRecentFiles = 64;
// Where the folders cannot be watched, they are looked at this often instead.
constexpr int kUnwatchedPollMs = 2000;

// Thumbnails are at most 170 x 140 points: twice that covers dense screens.
BoundedImage::Limits screenshotsThumbnailLimits()
{
    BoundedImage::Limits limits;
    limits.box = QSize(340, 280);
    return limits;
}

// When the file was made, in nanoseconds since the epoch.
std::optional<qint64> screenshotsCreatedNs(const QString& path)
{
    return FileSystem::createdNs(path);
}

} // namespace

ScreenshotFolder::ScreenshotFolder(
    std::function<QDateTime()> now, QString configFolder, std::function<void()> onMoved, Found onFound, QObject* parent)
    : QObject(parent)
    , m_now(std::move(now))
    , m_configFolder(std::move(configFolder))
    , m_onMoved(std::move(onMoved))
    , m_onFound(std::move(onFound))
{
    Q_ASSERT_X(m_now && m_onMoved && m_onFound, "ScreenshotFolder", "the offer follows the folder and its images");
    m_uptime.start();
    m_scanTimer.setSingleShot(true);
    connect(&m_scanTimer, &QTimer::timeout, this, [this] {
        const qint64 now = m_uptime.elapsed();
        m_scanDue.removeIf([now](const DueScan& due) { return due.at <= now; });
        armScanTimer();
        requestScan();
    });
}

ScreenshotFolder::~ScreenshotFolder()
{
    // Its callback posts to this object: it goes first.
    m_folderWatch.reset();
}

void ScreenshotFolder::stop()
{
    m_folderWatch.reset();
    m_active = false;
    m_watching.clear();
    m_watchList.clear();
    m_recent.clear();
    m_listFolder = false;
    m_scanDue.clear();
    m_scanTimer.stop();
}

QStringList ScreenshotFolder::watchedFolders() const
{
    return m_folderWatch ? m_folderWatch->watchedFolders() : QStringList();
}

void ScreenshotFolder::watch(const QString& folder, bool sameFolder)
{
    const bool exists = QFileInfo(folder).isDir();
    // Above the folder, so that the folder made (or made again) later is noticed.
    const QString above = FileSystem::existingFolderAtOrAbove(exists ? QFileInfo(folder).path() : folder);
    // Where the desktop names the pictures folder ($XDG_CONFIG_HOME/user-dirs.dirs).
    const QString& config = m_configFolder;
    QStringList list;
    if (exists)
        list << folder;
    if (!above.isEmpty() && !list.contains(above))
        list << above;
    if (!config.isEmpty() && !list.contains(config))
        list << config;
    const QString watching = exists ? folder : QString();
    // A folder removed and made again in between has lost its watch; one the
    // system would not let us watch is polled by the watcher as it is.
    QStringList held
        = m_folderWatch ? m_folderWatch->watchedFolders() + m_folderWatch->unwatchedFolders() : QStringList();
    held.sort();
    QStringList wanted;
    for (const QString& path : std::as_const(list))
        if (QFileInfo(path).isDir())
            wanted << QDir::cleanPath(path);
    wanted.sort();
    if (m_folderWatch && list == m_watchList && watching == m_watching && held == wanted)
        return;
    // The folder came while it was followed: a tool's first screenshots may be in it already.
    const bool appeared = exists && sameFolder && m_folderWatch && !held.contains(folder);
    // A folder not made yet is no fault while a folder above it is followed:
    // outside the big desktops nothing makes ~/Pictures/Screenshots before a tool does.
    if (!exists && above.isEmpty())
        qCCritical(lcScreenshot).noquote() << "screenshot: can't watch" << folder;
    m_active = true;
    m_watchList = list;
    m_watching = watching;
    const QString userDirs = config + QStringLiteral("/user-dirs.dirs");
    m_folderWatch = std::make_unique<FileWatcher>(QStringLiteral("the screenshot folder"), 0, kUnwatchedPollMs,
        [this, folder, userDirs](const QList<FileWatcher::Change>& batch) {
            QStringList written;
            bool moved = false;
            bool missed = false;
            for (const FileWatcher::Change& change : batch) {
                const bool isFolder = change.kinds.testFlag(FileWatcher::Kind::folder);
                if (change.kinds.testFlag(FileWatcher::Kind::overflowed)) {
                    missed = true;
                    // Above the folder or where the desktop names it: it may have come, gone or moved.
                    moved = moved || change.path != folder;
                } else if (isFolder && (change.path == folder || folder.startsWith(change.path + QLatin1Char('/'))))
                    moved = true;
                else if (change.path == userDirs)
                    moved = true;
                else if (!isFolder
                    && (change.kinds
                        & (FileWatcher::Kind::created | FileWatcher::Kind::closedAfterWrite
                            | FileWatcher::Kind::movedIn))
                    && QFileInfo(change.path).path() == folder && isImageName(QFileInfo(change.path).fileName()))
                    written << change.path;
            }
            if (written.isEmpty() && !moved && !missed)
                return;
            // A burst of thousands: only the latest few can be looked at anyway.
            if (written.size() > kRecentFiles)
                written = written.mid(written.size() - kRecentFiles);
            // The watcher is ours and sends nothing once it is gone, so this is alive here.
            QMetaObject::invokeMethod(
                this, [this, written, moved, missed] { changed(written, moved, missed); }, Qt::QueuedConnection);
        });
    m_folderWatch->watch(list, false);
    m_folderWatch->sync();
    // What changed before the watch was in place has no event: look once more.
    if (QFileInfo(folder).isDir() != exists
        || FileSystem::existingFolderAtOrAbove(exists ? QFileInfo(folder).path() : folder) != above) {
        watch(folder, true);
        return;
    }
    if (appeared) {
        m_listFolder = true;
        rescanSoon();
    }
}

void ScreenshotFolder::changed(const QStringList& written, bool moved, bool missed)
{
    if (!m_active)
        return;
    if (moved)
        m_onMoved();
    if (missed)
        m_listFolder = true;
    noteWritten(written);
    if (missed || !written.isEmpty())
        rescanSoon();
}

void ScreenshotFolder::noteWritten(const QStringList& paths)
{
    for (const QString& path : paths) {
        m_recent.removeOne(path);
        m_recent.append(path);
    }
    if (m_recent.size() > kRecentFiles)
        m_recent.remove(0, m_recent.size() - kRecentFiles);
}

void ScreenshotFolder::rescanSoon()
{
    for (int delay : kRescanDelaysMs)
        scanAfter(delay);
}

bool ScreenshotFolder::scansSettled() const
{
    if (m_scanning)
        return false;
    return std::all_of(m_scanDue.begin(), m_scanDue.end(), [](const DueScan& due) { return due.retry; });
}

void ScreenshotFolder::scanAfter(int ms, bool retry)
{
    const qint64 at = m_uptime.elapsed() + ms;
    for (DueScan& due : m_scanDue)
        if (qAbs(due.at - at) < kRescanMergeMs) {
            // A change merged into a retry makes it a rescan the change asked for.
            due.retry = due.retry && retry;
            return;
        }
    m_scanDue.append({at, retry});
    std::sort(m_scanDue.begin(), m_scanDue.end(), [](const DueScan& a, const DueScan& b) { return a.at < b.at; });
    armScanTimer();
}

void ScreenshotFolder::armScanTimer()
{
    if (m_scanDue.isEmpty()) {
        m_scanTimer.stop();
        return;
    }
    m_scanTimer.start(int(qMax<qint64>(0, m_scanDue.first().at - m_uptime.elapsed())));
}

void ScreenshotFolder::requestScan()
{
    if (!m_active || m_watching.isEmpty())
        return;
    // One rescan at a time: what arrives meanwhile is found by the next one.
    if (m_scanning) {
        m_scanAgain = true;
        return;
    }
    m_scanning = true;
    m_scanAgain = false;
    QStringList recent(m_recent.crbegin(), m_recent.crend());
    const bool list = std::exchange(m_listFolder, false);
    // The time is read here: the clock is lent and may be gone when the job runs.
    const QFuture<Scan> scanned
        = Dispatch::run(Dispatch::userInitiated(), [folder = m_watching, recent, list, seen = m_seen, at = m_now()] {
              return scan(folder, recent, list, seen, at);
          });
    Dispatch::then(scanned, this, [this](const Scan& result) {
        m_scanning = false;
        ++m_scans;
        if (m_active)
            apply(result);
        if (m_scanAgain)
            requestScan();
    });
}

bool ScreenshotFolder::isImageName(const QString& name)
{
    if (name.startsWith(QLatin1Char('.')))
        return false;
    const QString suffix = QFileInfo(name).suffix().toLower();
    return suffix == QLatin1String("png") || suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")
        || suffix == QLatin1String("webp");
}

ScreenshotFolder::Scan ScreenshotFolder::scan(
    const QString& folder, const QStringList& recent, bool listFolder, const QSet<QString>& seen, const QDateTime& now)
{
    Scan out;
    const qint64 newSince = (now.toMSecsSinceEpoch() - qint64(kNewSeconds) * 1000) * 1'000'000;
    QStringList candidates;
    QSet<QString> taken;
    for (const QString& path : recent) {
        if (!seen.contains(path) && !taken.contains(path)) {
            candidates << path;
            taken.insert(path);
        }
    }
    if (listFolder) {
        // Events were missed or came before the watch: the folder's new files,
        // newest first (made in the same tick, by name).
        static const QStringList patterns {
            QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.webp")};
        QList<std::pair<qint64, QString>> listed;
        for (const QString& name : QDir(folder).entryList(patterns, QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort)) {
            const QString path = folder + QLatin1Char('/') + name;
            if (!isImageName(name) || seen.contains(path) || taken.contains(path))
                continue;
            const auto created = screenshotsCreatedNs(path);
            if (created && *created > newSince)
                listed.append({*created, path});
        }
        std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a > b; });
        for (const auto& item : std::as_const(listed))
            candidates << item.second;
    }
    QStringList considered;
    for (const QString& path : std::as_const(candidates)) {
        if (considered.size() == newestCandidates) {
            out.dropped << path;
            continue;
        }
        const auto created = screenshotsCreatedNs(path);
        if (!created || *created <= newSince)
            out.forgotten << path;
        else
            considered << path;
    }
    const BoundedImage::Limits limits = screenshotsThumbnailLimits();
    // Oldest first: the offer keeps the order in which they came.
    for (auto it = considered.crbegin(); it != considered.crend(); ++it) {
        const QString& path = *it;
        // Opened without blocking and only when it is a regular file within the cap.
        const std::unique_ptr<QFile> file = RegularFile::open(path, limits.maxBytes);
        if (!file) {
            if (RegularFile::isRegular(path))
                out.dropped << path; // too large to be one
            else
                out.forgotten << path; // a FIFO, a device, a folder
            continue;
        }
        // Created empty, or still being written: it may become an image.
        if (!BoundedImage::isWhole(*file)) {
            out.waiting = true;
            continue;
        }
        const QImage image = BoundedImage::fromDevice(*file, limits);
        if (image.isNull()) {
            out.waiting = true;
            continue;
        }
        out.found.append({path, image});
    }
    return out;
}

void ScreenshotFolder::apply(const Scan& scan)
{
    for (const QString& path : scan.dropped)
        m_seen.insert(path);
    for (const QString& path : scan.dropped + scan.forgotten)
        m_recent.removeOne(path);
    // Looked at again while it is new; once it is old it is no longer a candidate.
    if (scan.waiting)
        scanAfter(kRetryMs, true);
    QList<std::pair<QString, QImage>> fresh;
    for (const auto& [path, image] : scan.found) {
        m_recent.removeOne(path);
        if (m_seen.contains(path))
            continue;
        m_seen.insert(path);
        fresh.append({path, image});
    }
    if (!fresh.isEmpty())
        m_onFound(fresh);
}
