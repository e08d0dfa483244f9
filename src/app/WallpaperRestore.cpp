/*
 * Puts the user's own desktop pictures back where renders from one folder are showing, and deletes
 * the old renders after a grace period. The constructor reads the folder's index.json, which maps
 * a render's file name to the original's path and placement. start() then queues the work and
 * repeats the restoring when screens change or the machine resumes. Desktop and clean-up work goes
 * through m_queue; m_index is filled in the constructor and only read afterwards.
 */
#include "app/WallpaperRestore.h"

#include "app/Logging.h"
#include "platform/Clock.h"
#include "platform/PowerEvents.h"
#include "platform/RegularFile.h"
#include "platform/Screens.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>

namespace {

// An index bigger than this is not one.
constexpr qint64 kMaxWallpaperIndexBytes = 4 * 1024 * 1024;
const QString kWallpaperRenderSuffix = QStringLiteral(".heic");

std::optional<WallpaperRestore::Placement::Mode> wallpaperMode(const QJsonValue& value)
{
    using Mode = WallpaperRestore::Placement::Mode;
    // A value that isn't text gives an empty string here and so ends in nullopt, as does a mode in
    // other letter case.
    const QString text = value.toString();
    if (text == QLatin1String("fill"))
        return Mode::fill;
    if (text == QLatin1String("fit"))
        return Mode::fit;
    if (text == QLatin1String("stretch"))
        return Mode::stretch;
    if (text == QLatin1String("center"))
        return Mode::center;
    return std::nullopt;
}

} // namespace

WallpaperRestore::WallpaperRestore(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_directory(QDir::cleanPath(m_services.directory))
{
    // Another program's file, read on the main thread: a regular file of a bounded size only.
    const QString path = m_directory + QStringLiteral("/index.json");
    // A missing index is an ordinary case: m_index stays empty without a log line, and start()
    // then only tidies the folder.
    if (!QFileInfo::exists(path))
        return;
    const auto bytes = RegularFile::read(path, kMaxWallpaperIndexBytes);
    if (!bytes) {
        qCInfo(lcApp) << "wallpaper index too large or not a file; ignored:" << path;
        return;
    }
    if (const auto index = parseIndex(*bytes))
        m_index = *index;
    else
        qCInfo(lcApp) << "wallpaper index unreadable; ignored:" << path;
}

WallpaperRestore::~WallpaperRestore() = default;

QString WallpaperRestore::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Sarnwick/Wallpapers");
}

std::optional<WallpaperRestore::Index> WallpaperRestore::parseIndex(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    Index index;
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        // toObject() gives an empty object for any other type, so the lookups below do no harm
        // before the type is tested.
        const QJsonObject entry = it.value().toObject();
        const QJsonValue path = entry.value(QStringLiteral("path"));
        const QJsonObject placement = entry.value(QStringLiteral("placement")).toObject();
        const auto mode = wallpaperMode(placement.value(QStringLiteral("mode")));
        const QJsonValue fill = placement.value(QStringLiteral("fillRGBA"));
        // One entry of the wrong shape voids the whole index, unlike a colour with too few
        // components, which costs only its own entry.
        if (!it.value().isObject() || !path.isString() || !mode || !fill.isArray())
            return std::nullopt;
        QList<double> rgba;
        for (const QJsonValue& component : fill.toArray()) {
            if (!component.isDouble())
                return std::nullopt;
            rgba << component.toDouble();
        }
        if (rgba.size() < 4)
            continue; // outside the format: this entry alone is left out
        // Components past the fourth are dropped.
        index.insert(it.key(), {path.toString(), {*mode, rgba.mid(0, 4)}});
    }
    return index;
}

DesktopPicture::Options WallpaperRestore::Placement::desktopOptions() const
{
    using Scaling = DesktopPicture::Scaling;
    QColor fill;
    // parseIndex() lets through only entries with four components; a Placement filled in another
    // way may have fewer and gets opaque black.
    if (fillRGBA.size() >= 4) {
        // The numbers come from a file and may lie outside 0 to 1: 1.2 becomes 1.0 and -0.1
        // becomes 0.0.
        const auto c = [this](int i) { return float(qBound(0.0, fillRGBA.at(i), 1.0)); };
        fill = QColor::fromRgbF(c(0), c(1), c(2), c(3));
    } else {
        fill = Qt::black;
    }
    // Fill and fit share one scaling and differ in the flag after it. A colour goes along only
    // with fit and center, where the picture can leave part of the screen bare.
    switch (mode) {
    case Mode::fill:
        return {Scaling::proportionallyUpOrDown, true, std::nullopt};
    case Mode::fit:
        return {Scaling::proportionallyUpOrDown, false, fill};
    case Mode::stretch:
        return {Scaling::axesIndependently, true, std::nullopt};
    case Mode::center:
        return {Scaling::none, true, fill};
    }
    return {};
}

void WallpaperRestore::start()
{
    // A second call would connect the signals again and restore twice for each event.
    if (m_started)
        return;
    m_started = true;
    // Without an index no render can be matched to an original, so none is deleted and no signal
    // is connected; the folder goes only if it is empty.
    if (m_index.isEmpty()) {
        m_queue.async([this] { removeFolderIfEmpty(); });
        return;
    }
    // Queued ahead of the first restore, because restoreNow() reads m_available. A missing desktop
    // service counts as unavailable.
    m_queue.async([this] {
        if (m_services.desktop && m_services.desktop->isAvailable())
            return;
        m_available = false;
        qCInfo(lcApp) << "desktop pictures cannot be restored on this desktop; only old renders are cleaned up";
    });
    if (m_services.screens)
        connect(m_services.screens, &Screens::screensChanged, this, &WallpaperRestore::restoreVisibleSpaces);
    if (m_services.power)
        connect(m_services.power, &PowerEvents::resumed, this, &WallpaperRestore::restoreVisibleSpaces);
    m_watching = true;
    // Restoring is queued before deleting, so that desktops are moved off the renders before the
    // files go.
    restoreVisibleSpaces();
    deleteRendersAfterGracePeriod();
}

std::optional<WallpaperRestore::Original> WallpaperRestore::original(const QUrl& picture) const
{
    if (!picture.isLocalFile())
        return std::nullopt;
    // Cleaned like m_directory, so the two compare as text: "/w/./a.heic" becomes "/w/a.heic",
    // whose folder is "/w". A file in a subfolder does not match.
    const QString path = QDir::cleanPath(picture.toLocalFile());
    const QFileInfo info(path);
    if (info.path() != m_directory)
        return std::nullopt;
    const auto it = m_index.constFind(info.fileName());
    if (it == m_index.constEnd())
        return std::nullopt;
    // The user's own picture must still be there; a relative path is no picture of theirs.
    if (!QDir::isAbsolutePath(it->path) || !QFileInfo::exists(it->path))
        return std::nullopt;
    return *it;
}

void WallpaperRestore::restoreVisibleSpaces()
{
    m_queue.async([this] { restoreNow(); });
}

void WallpaperRestore::deleteRendersAfterGracePeriod()
{
    // Nothing waits here: when the period isn't over yet, this run deletes nothing and a later
    // start tries again.
    m_queue.async([this] { deleteRendersNow(); });
}

void WallpaperRestore::waitForIdle()
{
    m_queue.drain();
}

void WallpaperRestore::restoreNow()
{
    if (!m_available || !m_services.desktop)
        return;
    for (const DesktopPicture::Picture& picture : m_services.desktop->pictures()) {
        // A picture already set back normally lies outside the folder, so repeated runs pass over
        // it.
        const auto own = original(picture.url);
        if (!own)
            continue;
        // Only ever set as the picture: the index's paths are never deleted or followed.
        if (m_services.desktop->setPicture(
                picture.slot, QUrl::fromLocalFile(own->path), own->placement.desktopOptions()))
            qCInfo(lcApp) << "desktop picture set back to" << own->path;
    }
}

void WallpaperRestore::deleteRendersNow()
{
    if (!m_services.defaults || !m_services.clock)
        return;
    const QDateTime now = m_services.clock->now();
    // The first run finds no stored time, takes `now` and stores it, so the difference is 0 and
    // nothing is deleted. Later runs write the same time back, so the period counts from that
    // first run.
    const QDateTime since = storedSince.read(*m_services.defaults).value_or(now);
    storedSince.write(*m_services.defaults, since);
    // A difference of exactly the period still waits, and so does a negative one after the clock
    // was set back.
    if (since.secsTo(now) <= kGracePeriodSeconds)
        return;
    // Render files directly in the folder; nothing below it, no folder, not the
    // index, and never a picture of the user's that the index names.
    QSet<QString> originals;
    // An original may itself lie in this folder. Cleaning its path gives it the same form as the
    // file paths it is compared with below.
    for (const Original& o : std::as_const(m_index))
        originals.insert(QDir::cleanPath(o.path));
    const QDir dir(m_directory);
    // System also lists links whose target is gone, so these are cleaned up as well.
    const QStringList names = dir.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!name.endsWith(kWallpaperRenderSuffix))
            continue;
        const QFileInfo info(dir.filePath(name));
        if ((info.isDir() && !info.isSymLink()) || originals.contains(info.filePath()))
            continue;
        // A link is removed itself, never what it points to.
        QFile::remove(info.filePath());
    }
}

void WallpaperRestore::removeFolderIfEmpty()
{
    const QDir dir(m_directory);
    // An unreadable folder would list as empty although it may hold files.
    if (!dir.exists() || !dir.isReadable())
        return;
    // Hidden and system entries count too, so a single dot file or dangling link keeps the folder.
    if (!dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        return;
    // Only the folder itself; "Sarnwick" stays. rmdir refuses a folder that filled up meanwhile.
    QDir().rmdir(m_directory);
}
