#include "desk/Screenshots.h"

#include "desk/ScreenshotDelivery.h"
#include "platform/Clock.h"
#include "platform/FileMove.h"
#include "platform/FileWatcher.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "terminals/SessionFocus.h"
#include "terminals/TerminalPanes.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLocale>
#include <QMimeData>
#include <QPointer>
#include <QStandardPaths>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kScreenshotPreviewKey = QStringLiteral("notchScreenshotPreview");
const QString kScreenshotFolderKey = QStringLiteral("screenshots.folder");

constexpr int kOfferSeconds = 120;
constexpr int kNewSeconds = 30;
constexpr qint64 kKeepSeconds = 86400;
constexpr int kFolderCheckMs = 5000;
constexpr int kRescanDelaysMs[] = {0, 250, 750};
// Thumbnails never need more; a 4K screenshot would otherwise hold 33 MB.
constexpr int kImageSide = 1600;

QImage screenshotsLoadImage(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kImageSide || size.height() > kImageSide))
        reader.setScaledSize(size.scaled(kImageSide, kImageSide, Qt::KeepAspectRatio));
    return reader.read();
}

QDateTime screenshotsCreated(const QFileInfo& info)
{
    // Linux gives a birth time where the file system keeps one; else the inode's change time.
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.metadataChangeTime();
}

} // namespace

Screenshots::Screenshots(UserDefaults& defaults, QObject* parent)
    : Screenshots(defaults, Services {}, parent)
{
}

Screenshots::Screenshots(UserDefaults& defaults, Services services, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_services(std::move(services))
{
    if (!m_services.clock)
        m_services.clock = &Clock::system();
    if (!m_services.after)
        m_services.after = [](int ms, std::function<void()> fn) { return Dispatch::mainAfter(ms, std::move(fn)); };
    if (!m_services.focus)
        m_services.focus = [](const Agents::Session& session) { SessionFocus::focus(session); };
    if (!m_services.process) {
        m_services.process = [](const Agents::Session& session) -> std::optional<qint32> {
            if (session.tool == Agents::Tool::codex)
                return TerminalPanes::codexCLI(session.cwd);
            return session.pid;
        };
    }
    if (!m_services.deliver)
        m_services.deliver = [](const QStringList& paths, const QString& prompt, qint32 pid) {
            return ScreenshotDelivery::deliver(paths, prompt, pid);
        };
    if (m_services.ownFolder.isEmpty())
        m_services.ownFolder = defaultOwnFolder();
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
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/quorbel/Screenshots");
}

QString Screenshots::screenshotFolder() const
{
    const QString chosen = m_defaults.string(kScreenshotFolderKey);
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
    const QString folder = screenshotFolder();
    const std::optional<QUrl> url = QUrl::fromLocalFile(folder);
    const bool moved = m_watchedFolder != url;
    m_watchedFolder = url;
    watch(folder);
    if (!m_folderCheck) {
        m_folderCheck = std::make_unique<QTimer>();
        m_folderCheck->setInterval(kFolderCheckMs);
        connect(m_folderCheck.get(), &QTimer::timeout, this, &Screenshots::followFolder);
        m_folderCheck->start();
    }
    if (moved)
        Q_EMIT changed();
}

void Screenshots::stop()
{
    m_folderCheck.reset();
    m_folderWatch.reset();
    m_running = false;
}

void Screenshots::watch(const QString& folder)
{
    m_folderWatch.reset();
    m_watching.clear();
    if (!QFileInfo(folder).isDir()) {
        qCCritical(lcScreenshot).noquote() << "screenshot: can't watch" << folder;
        return;
    }
    const QPointer<Screenshots> self(this);
    // Only files that are complete count: closed after writing, or moved in.
    m_folderWatch = std::make_unique<FileWatcher>(0, [self, folder](const QList<FileWatcher::Change>& batch) {
        QStringList done;
        for (const FileWatcher::Change& change : batch) {
            if (change.kinds.testFlag(FileWatcher::Kind::folder))
                continue;
            if (!(change.kinds & (FileWatcher::Kind::closedAfterWrite | FileWatcher::Kind::movedIn)))
                continue;
            const QFileInfo info(change.path);
            if (info.path() == folder && isImageName(info.fileName()))
                done << change.path;
        }
        if (done.isEmpty())
            return;
        Dispatch::mainAsync([self, done] {
            if (!self || !self->m_folderWatch)
                return;
            for (const QString& path : done)
                self->m_complete.insert(path);
            self->rescanSoon();
        });
    });
    m_folderWatch->watch({folder}, false);
    m_folderWatch->sync();
    m_watching = folder;
}

void Screenshots::rescanSoon()
{
    if (!m_folderWatch)
        return;
    const QPointer<Screenshots> self(this);
    const QString folder = m_watching;
    for (int delay : kRescanDelaysMs) {
        QTimer::singleShot(delay, this, [self, folder] {
            if (!self)
                return;
            const QSet<QString> complete = self->m_complete;
            Dispatch::async(Dispatch::userInitiated(), [self, folder, complete, at = self->now()] {
                QList<std::pair<QString, QImage>> candidates;
                for (const QString& path : newScreenshots(folder, complete, at))
                    candidates.append({path, screenshotsLoadImage(path)});
                Dispatch::mainAsync([self, candidates] {
                    if (!self)
                        return;
                    if (!candidates.isEmpty())
                        self->found(candidates);
                    ++self->m_scans;
                });
            });
        });
    }
}

void Screenshots::followFolder()
{
    if (!m_running)
        return;
    const QString folder = screenshotFolder();
    if (m_watchedFolder == QUrl::fromLocalFile(folder)) {
        // A folder that was missing at start is watched once it appears.
        if (!m_folderWatch && QFileInfo(folder).isDir())
            watch(folder);
        return;
    }
    stop();
    start();
}

void Screenshots::setFolder(const std::optional<QUrl>& folder)
{
    if (folder && folder->isLocalFile() && QDir::isAbsolutePath(folder->toLocalFile()))
        m_defaults.set(kScreenshotFolderKey, QDir::cleanPath(folder->toLocalFile()));
    else
        m_defaults.remove(kScreenshotFolderKey);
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

bool Screenshots::isNew(const QString& path, const QDateTime& now)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    const QDateTime created = screenshotsCreated(info);
    if (!created.isValid())
        return false;
    return created.msecsTo(now) < qint64(kNewSeconds) * 1000;
}

QStringList Screenshots::newScreenshots(const QString& folder, const QSet<QString>& complete, const QDateTime& now)
{
    QStringList out;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        if (!isImageName(name) || !complete.contains(path))
            continue;
        if (isNew(path, now))
            out << path;
    }
    out.sort();
    return out;
}

void Screenshots::found(const QList<std::pair<QString, QImage>>& candidates)
{
    for (const auto& [path, image] : candidates) {
        if (m_seen.contains(path))
            continue;
        if (!isNew(path, now()))
            continue;
        m_seen.insert(path);
        m_complete.remove(path);
        offer(path, image);
    }
}

void Screenshots::offer(const QString& path, const QImage& given)
{
    if (m_shots.isEmpty() && !shouldOffer())
        return;
    const QImage& image = given;
    if (image.isNull())
        return;
    qCInfo(lcScreenshot).noquote() << "screenshot: offering" << QFileInfo(path).fileName();
    m_shots.append(Shot {QUuid::createUuid(), QUrl::fromLocalFile(path), image});
    if (m_expiry)
        m_expiry->cancel();
    const QPointer<Screenshots> self(this);
    m_expiry = m_services.after(kOfferSeconds * 1000, [self] {
        if (self)
            self->dismiss();
    });
    Q_EMIT changed();
    onOffer();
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
    Workspace::current().moveToTrash(paths);
}

void Screenshots::send(const Agents::Session& session, const QString& prompt)
{
    QStringList originals;
    for (const Shot& shot : std::as_const(m_shots))
        originals << shot.url.toLocalFile();
    dismiss();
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
            Dispatch::mainAsync([self, paths, trimmed, delivered] {
                if (!delivered)
                    copyToClipboard(paths, trimmed);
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
    Dispatch::async(Dispatch::userInitiated(),
        [self, originals, folder = m_services.ownFolder, at = now()] {
            QStringList paths;
            for (const QString& path : originals)
                paths << tidy(path, folder, [at] { return at; });
            Dispatch::mainAsync([self, paths] {
                copyToClipboard(paths, QString());
                if (self)
                    Q_EMIT self->handedOver(false);
            });
        });
}

QString Screenshots::fileName(const QDateTime& date, const QString& extension)
{
    return QStringLiteral("screenshot-") + QLocale::c().toString(date.toLocalTime(), QStringLiteral("yyyyMMdd-HHmmss-zzz"))
        + QLatin1Char('.') + extension;
}

QString Screenshots::tidy(const QString& path, const QString& folder, const std::function<QDateTime()>& now)
{
    if (!QDir().mkpath(folder)) {
        qCCritical(lcScreenshot).noquote() << "screenshot: couldn't move it:" << "cannot create" << folder;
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
        struct stat st {};
        if (::fstatat(dir, entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const qint64 age = now.toSecsSinceEpoch() - qint64(st.st_mtim.tv_sec);
        if (age > kKeepSeconds)
            ::unlinkat(dir, entry.constData(), 0);
    }
    ::close(dir);
}

void Screenshots::copyToClipboard(const QStringList& paths, const QString& prompt)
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
    if (paths.size() == 1) {
        const QImage image(paths.first());
        if (!image.isNull())
            mime->setImageData(image);
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setMimeData(mime);
    else
        delete mime;
}

void Screenshots::setReplacesMacOSPreview(bool on, UserDefaults& defaults)
{
    if (defaults.boolean(kScreenshotPreviewKey) == on)
        return;
    // No Linux desktop has a floating preview to switch off or give back, so
    // nothing is remembered under "macOSPreviewBefore"; the choice is stored.
    defaults.set(kScreenshotPreviewKey, on);
}
