#include "desk/Screenshots.h"

#include "desk/Logging.h"
#include "platform/BoundedImage.h"
#include "platform/Clock.h"
#include "platform/FileMove.h"
#include "platform/FileWatcher.h"
#include "platform/RegularFile.h"
#include "settings/Settings.h"
#include "terminals/PaneTyping.h"
#include "terminals/TerminalPanes.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>
#include <QPointer>
#include <QStandardPaths>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kOfferSeconds = 120;
constexpr int kNewSeconds = 30;
constexpr qint64 kKeepSeconds = 86400;
constexpr int kRescanDelaysMs[] = {0, 250, 750};
// Rescans due this close together are one.
constexpr qint64 kRescanMergeMs = 50;
// A new file that is not an image yet is looked at again this often while it is new.
constexpr int kRetryMs = 1000;
// The files written lately that a rescan may look at.
constexpr qsizetype kRecentFiles = 64;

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
    struct statx st
    {
    };
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_CTIME, &st)
        != 0)
        return std::nullopt;
    // Linux gives a birth time where the file system keeps one; else the inode's change time.
    const struct statx_timestamp& t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime;
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The nearest folder at or above `path` that exists.
QString screenshotsExistingAncestor(const QString& path)
{
    QString at = QDir::cleanPath(path);
    while (!QFileInfo(at).isDir()) {
        const QString up = QFileInfo(at).path();
        if (up == at)
            return {};
        at = up;
    }
    return at;
}

} // namespace

Screenshots::Screenshots(Settings& settings, Services services, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_services(std::move(services))
{
    Q_ASSERT_X(m_services.clock, "Screenshots", "the clock is handed in");
    if (!m_services.after)
        m_services.after = [](int ms, std::function<void()> fn) { return Dispatch::mainAfter(ms, std::move(fn)); };
    if (!m_services.process) {
        m_services.process = [](const Agents::Session& session) -> std::optional<qint32> {
            if (session.tool == Agents::Tool::codex)
                return TerminalPanes::codexCLI(session.cwd);
            return session.pid;
        };
    }
    if (!m_services.deliver)
        m_services.deliver = [](const QStringList& paths, const QString& prompt, qint32 pid) {
            return PaneTyping::deliver(paths, prompt, pid);
        };
    if (m_services.ownFolder.isEmpty())
        m_services.ownFolder = defaultOwnFolder();
    m_uptime.start();
    m_scanTimer.setSingleShot(true);
    connect(&m_scanTimer, &QTimer::timeout, this, [this] {
        const qint64 now = m_uptime.elapsed();
        m_scanDue.removeIf([now](qint64 due) { return due <= now; });
        armScanTimer();
        requestScan();
    });
    // The time is read here: the clock is lent and may be gone when the job runs.
    Dispatch::async(Dispatch::utility(), [folder = m_services.ownFolder, at = now()] { cleanUp(folder, at); });
}

Screenshots::~Screenshots()
{
    if (m_expiry)
        m_expiry->cancel();
}

QDateTime Screenshots::now() const
{
    return m_services.clock->now();
}

void Screenshots::setTargetID(const std::optional<QString>& id)
{
    if (m_targetID == id)
        return;
    m_targetID = id;
    Q_EMIT changed();
}

QString Screenshots::defaultOwnFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/quorbel/Screenshots");
}

QString Screenshots::screenshotFolder() const
{
    const QString chosen = m_settings.screenshotsFolder();
    if (!chosen.isEmpty() && QDir::isAbsolutePath(chosen))
        return QDir::cleanPath(chosen);
    // GNOME and KDE save into Screenshots under the pictures folder.
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty())
        pictures = QDir::homePath() + QStringLiteral("/Pictures");
    return QDir::cleanPath(pictures + QStringLiteral("/Screenshots"));
}

void Screenshots::start()
{
    if (m_running)
        return;
    m_running = true;
    followFolder();
}

void Screenshots::stop()
{
    m_folderWatch.reset();
    m_watching.clear();
    m_watchList.clear();
    m_recent.clear();
    m_listFolder = false;
    m_scanDue.clear();
    m_scanTimer.stop();
    m_running = false;
}

QStringList Screenshots::watchedFolders() const
{
    return m_folderWatch ? m_folderWatch->watchedFolders() : QStringList();
}

// Runs at start and whenever the folder, a folder above it or the pictures
// setting changes: follows the folder that screenshots go to now.
void Screenshots::followFolder()
{
    if (!m_running)
        return;
    const QString folder = screenshotFolder();
    const std::optional<QUrl> url = QUrl::fromLocalFile(folder);
    const bool moved = m_watchedFolder != url;
    m_watchedFolder = url;
    watch(folder, !moved);
    if (moved)
        Q_EMIT changed();
}

void Screenshots::watch(const QString& folder, bool sameFolder)
{
    const bool exists = QFileInfo(folder).isDir();
    // Above the folder, so that the folder made (or made again) later is noticed.
    const QString above = screenshotsExistingAncestor(exists ? QFileInfo(folder).path() : folder);
    // Where the desktop names the pictures folder ($XDG_CONFIG_HOME/user-dirs.dirs).
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    QStringList list;
    if (exists)
        list << folder;
    if (!above.isEmpty() && !list.contains(above))
        list << above;
    if (!config.isEmpty() && !list.contains(config))
        list << config;
    const QString watching = exists ? folder : QString();
    // A folder removed and made again in between has lost its watch.
    const QStringList held = m_folderWatch ? m_folderWatch->watchedFolders() : QStringList();
    QStringList wanted;
    for (const QString& path : std::as_const(list))
        if (QFileInfo(path).isDir())
            wanted << QDir::cleanPath(path);
    wanted.sort();
    if (m_folderWatch && list == m_watchList && watching == m_watching && held == wanted)
        return;
    // The folder came while it was followed: a tool's first screenshots may be in it already.
    const bool appeared = exists && sameFolder && m_folderWatch && !held.contains(folder);
    if (!exists && (!sameFolder || !m_watching.isEmpty() || !m_folderWatch))
        qCCritical(lcScreenshot).noquote() << "screenshot: can't watch" << folder;
    m_watchList = list;
    m_watching = watching;
    const QPointer<Screenshots> self(this);
    const QString userDirs = config + QStringLiteral("/user-dirs.dirs");
    m_folderWatch = std::make_unique<FileWatcher>(0, [self, folder, userDirs](const QList<FileWatcher::Change>& batch) {
        QStringList written;
        bool follow = false;
        bool missed = false;
        for (const FileWatcher::Change& change : batch) {
            const bool isFolder = change.kinds.testFlag(FileWatcher::Kind::folder);
            if (change.kinds.testFlag(FileWatcher::Kind::overflowed))
                missed = true;
            else if (isFolder && (change.path == folder || folder.startsWith(change.path + QLatin1Char('/'))))
                follow = true;
            else if (change.path == userDirs)
                follow = true;
            else if (!isFolder
                && (change.kinds
                    & (FileWatcher::Kind::created | FileWatcher::Kind::closedAfterWrite | FileWatcher::Kind::movedIn))
                && QFileInfo(change.path).path() == folder && isImageName(QFileInfo(change.path).fileName()))
                written << change.path;
        }
        if (written.isEmpty() && !follow && !missed)
            return;
        // A burst of thousands: only the latest few can be looked at anyway.
        if (written.size() > kRecentFiles)
            written = written.mid(written.size() - kRecentFiles);
        Dispatch::mainAsync([self, written, follow, missed] {
            if (!self || !self->m_running)
                return;
            if (follow)
                self->followFolder();
            if (missed)
                self->m_listFolder = true;
            self->noteWritten(written);
            if (missed || !written.isEmpty())
                self->rescanSoon();
        });
    });
    m_folderWatch->watch(list, false);
    m_folderWatch->sync();
    // What changed before the watch was in place has no event: look once more.
    if (QFileInfo(folder).isDir() != exists
        || screenshotsExistingAncestor(exists ? QFileInfo(folder).path() : folder) != above) {
        watch(folder, true);
        return;
    }
    if (appeared) {
        m_listFolder = true;
        rescanSoon();
    }
}

void Screenshots::noteWritten(const QStringList& paths)
{
    for (const QString& path : paths) {
        m_recent.removeOne(path);
        m_recent.append(path);
    }
    if (m_recent.size() > kRecentFiles)
        m_recent.remove(0, m_recent.size() - kRecentFiles);
}

void Screenshots::rescanSoon()
{
    for (int delay : kRescanDelaysMs)
        scanAfter(delay);
}

void Screenshots::scanAfter(int ms)
{
    const qint64 at = m_uptime.elapsed() + ms;
    for (qint64 due : std::as_const(m_scanDue))
        if (qAbs(due - at) < kRescanMergeMs)
            return;
    m_scanDue.append(at);
    std::sort(m_scanDue.begin(), m_scanDue.end());
    armScanTimer();
}

void Screenshots::armScanTimer()
{
    if (m_scanDue.isEmpty()) {
        m_scanTimer.stop();
        return;
    }
    m_scanTimer.start(int(qMax<qint64>(0, m_scanDue.first() - m_uptime.elapsed())));
}

void Screenshots::requestScan()
{
    if (!m_running || m_watching.isEmpty())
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
    const QPointer<Screenshots> self(this);
    // The time is read here: the clock is lent and may be gone when the job runs.
    Dispatch::async(Dispatch::userInitiated(), [self, folder = m_watching, recent, list, seen = m_seen, at = now()] {
        const Scan result = scan(folder, recent, list, seen, at);
        Dispatch::mainAsync([self, result] {
            if (!self)
                return;
            self->m_scanning = false;
            ++self->m_scans;
            if (self->m_running)
                self->found(result);
            if (self->m_scanAgain)
                self->requestScan();
        });
    });
}

void Screenshots::setFolder(const std::optional<QUrl>& folder)
{
    if (folder && folder->isLocalFile() && QDir::isAbsolutePath(folder->toLocalFile()))
        m_settings.setScreenshotsFolder(QDir::cleanPath(folder->toLocalFile()));
    else
        m_settings.setScreenshotsFolder(QString());
    followFolder();
}

bool Screenshots::isImageName(const QString& name)
{
    if (name.startsWith(QLatin1Char('.')))
        return false;
    const QString suffix = QFileInfo(name).suffix().toLower();
    return suffix == QLatin1String("png") || suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")
        || suffix == QLatin1String("webp");
}

Screenshots::Scan Screenshots::scan(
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

void Screenshots::found(const Scan& scan)
{
    for (const QString& path : scan.dropped)
        m_seen.insert(path);
    for (const QString& path : scan.dropped + scan.forgotten)
        m_recent.removeOne(path);
    // Looked at again while it is new; once it is old it is no longer a candidate.
    if (scan.waiting)
        scanAfter(kRetryMs);
    QList<Shot> added;
    for (const auto& [path, image] : scan.found) {
        m_recent.removeOne(path);
        if (m_seen.contains(path))
            continue;
        m_seen.insert(path);
        // A refused path stays seen and is never offered later.
        if (m_shots.isEmpty() && added.isEmpty() && !shouldOffer())
            continue;
        qCInfo(lcScreenshot).noquote() << "screenshot: offering" << QFileInfo(path).fileName();
        added.append(Shot {QUuid::createUuid(), QUrl::fromLocalFile(path), image});
    }
    if (added.isEmpty())
        return;
    m_shots += added;
    if (m_shots.size() > maxShots)
        m_shots.remove(0, m_shots.size() - maxShots);
    if (m_expiry)
        m_expiry->cancel();
    const QPointer<Screenshots> self(this);
    m_expiry = m_services.after(kOfferSeconds * 1000, [self] {
        if (self)
            self->dismiss();
    });
    Q_EMIT changed();
    Q_EMIT offered();
}

void Screenshots::dismiss()
{
    if (m_expiry) {
        m_expiry->cancel();
        m_expiry.reset();
    }
    const bool had = !m_shots.isEmpty() || m_targetID;
    m_shots.clear();
    m_targetID.reset();
    if (had)
        Q_EMIT changed();
}

void Screenshots::remove(const Shot& shot)
{
    const qsizetype removed = m_shots.removeAll(shot);
    if (m_shots.isEmpty())
        m_targetID.reset();
    if (removed)
        Q_EMIT changed();
}

void Screenshots::deleteFiles()
{
    QStringList paths;
    for (const Shot& shot : std::as_const(m_shots))
        paths << shot.url.toLocalFile();
    dismiss();
    if (m_services.trash)
        m_services.trash(paths);
}

void Screenshots::send(const Agents::Session& session, const QString& prompt)
{
    QStringList originals;
    for (const Shot& shot : std::as_const(m_shots))
        originals << shot.url.toLocalFile();
    dismiss();
    if (m_services.focus)
        m_services.focus(session);
    const QString trimmed = prompt.trimmed();
    const QPointer<Screenshots> self(this);
    Dispatch::async(Dispatch::userInitiated(),
        [self, originals, trimmed, session, folder = m_services.ownFolder, at = now(), process = m_services.process,
            deliver = m_services.deliver] {
            QStringList paths;
            for (const QString& path : originals)
                paths << tidy(path, folder, [at] { return at; });
            const std::optional<qint32> pid = process(session);
            const bool delivered = pid && deliver(paths, trimmed, *pid);
            qCInfo(lcScreenshot).noquote() << "screenshot:" << paths.size() << (delivered ? "delivered" : "copied");
            const QImage image = delivered ? QImage() : clipboardImage(paths);
            Dispatch::mainAsync([self, paths, trimmed, delivered, image] {
                if (!delivered)
                    copyToClipboard(paths, trimmed, image);
                if (self)
                    Q_EMIT self->handedOver(delivered);
            });
        });
}

void Screenshots::copy()
{
    QStringList originals;
    for (const Shot& shot : std::as_const(m_shots))
        originals << shot.url.toLocalFile();
    dismiss();
    const QPointer<Screenshots> self(this);
    Dispatch::async(Dispatch::userInitiated(), [self, originals, folder = m_services.ownFolder, at = now()] {
        QStringList paths;
        for (const QString& path : originals)
            paths << tidy(path, folder, [at] { return at; });
        const QImage image = clipboardImage(paths);
        Dispatch::mainAsync([self, paths, image] {
            copyToClipboard(paths, QString(), image);
            if (self)
                Q_EMIT self->handedOver(false);
        });
    });
}

QString Screenshots::fileName(const QDateTime& date, const QString& extension)
{
    return QStringLiteral("screenshot-")
        + QLocale::c().toString(date.toLocalTime(), QStringLiteral("yyyyMMdd-HHmmss-zzz")) + QLatin1Char('.')
        + extension;
}

QString Screenshots::tidy(const QString& path, const QString& folder, const std::function<QDateTime()>& now)
{
    if (!QDir().mkpath(folder)) {
        qCCritical(lcScreenshot).noquote() << "screenshot: couldn't move it:"
                                           << "cannot create" << folder;
        return path;
    }
    // The saved file's own kind stays in its name: an agent reads the type from it.
    QString extension = QFileInfo(path).suffix().toLower();
    if (!isImageName(QStringLiteral("x.") + extension))
        extension = QStringLiteral("png");
    QDateTime t = now();
    for (int attempt = 0; attempt < 10000; ++attempt, t = t.addMSecs(1)) {
        const QString destination = folder + QLatin1Char('/') + fileName(t, extension);
        if (QFileInfo::exists(destination))
            continue;
        const FileMove::Outcome moved = FileMove::moveNoReplace(path, destination);
        if (moved.result == FileMove::Result::exists)
            continue;
        if (moved.result == FileMove::Result::failed) {
            qCCritical(lcScreenshot).noquote() << "screenshot: couldn't move it:" << moved.error;
            return path;
        }
        QFile file(destination);
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
        cleanUp(folder, QDateTime::currentDateTimeUtc());
        return destination;
    }
    qCCritical(lcScreenshot).noquote() << "screenshot: couldn't move it: no free name";
    return path;
}

void Screenshots::cleanUp(const QString& folder, const QDateTime& now)
{
    const QByteArray encoded = QFile::encodeName(folder);
    // O_NOFOLLOW: a link in place of the folder is never cleaned through.
    const int dir = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString suffix = QFileInfo(name).suffix();
        if (!isImageName(QStringLiteral("x.") + suffix) || suffix != suffix.toLower())
            continue;
        const QByteArray entry = QFile::encodeName(name);
        struct stat st
        {
        };
        if (::fstatat(dir, entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const qint64 age = now.toSecsSinceEpoch() - qint64(st.st_mtim.tv_sec);
        if (age > kKeepSeconds)
            ::unlinkat(dir, entry.constData(), 0);
    }
    ::close(dir);
}

QImage Screenshots::clipboardImage(const QStringList& paths)
{
    if (paths.size() != 1)
        return {};
    // Full size, as far as Qt's own allocation limit lets a picture be.
    BoundedImage::Limits limits;
    limits.maxPixels = 7680LL * 4320LL;
    return BoundedImage::fromFile(paths.first(), limits);
}

void Screenshots::copyToClipboard(const QStringList& paths, const QString& prompt, const QImage& image)
{
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    mime->setUrls(urls);
    QStringList words = paths;
    if (!prompt.isEmpty())
        words << prompt;
    mime->setText(words.join(QLatin1Char(' ')));
    if (paths.size() == 1 && !image.isNull())
        mime->setImageData(image);
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setMimeData(mime);
    else
        delete mime;
}
