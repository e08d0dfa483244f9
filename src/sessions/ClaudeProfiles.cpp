#include "sessions/ClaudeProfiles.h"

#include "platform/FileSystem.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace ClaudeHooks {
namespace {

QString profileSortKey(const QString& path)
{
    return path.normalized(QString::NormalizationForm_C);
}

// What says a folder's entries changed: the folder it names (links followed)
// and its modification time. A missing folder has none.
struct Stamp
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 modifiedNs = -1;
    bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const QString& path)
{
    const auto status = FileSystem::status(path);
    if (!status)
        return {};
    return {status->device, status->inode, status->modifiedNs};
}

// The last listing, valid while the home folder and every profile-named entry
// in it keep their stamps: adding or removing a profile changes the home
// folder's, a new marker inside a candidate changes the candidate's.
struct Listing
{
    bool valid = false;
    QString homePath;
    Stamp home;
    QList<QPair<QString, Stamp>> candidates;
    QList<QString> profiles;
};

std::mutex listingMutex;
Listing lastListing;
std::atomic<int> listings {0};

bool stillCurrent(const Listing& l, const QString& home)
{
    if (!l.valid || l.homePath != home || stampOf(home) != l.home)
        return false;
    return std::all_of(
        l.candidates.begin(), l.candidates.end(), [](const auto& c) { return stampOf(c.first) == c.second; });
}

// A change in the same clock tick as a recent stamp would leave it equal, so
// stamps younger than this are not trusted for the next call.
constexpr qint64 kSettledNs = 2'000'000'000;

QList<QString> listProfiles(const QString& home, Listing& into)
{
    listings.fetch_add(1, std::memory_order_relaxed);
    into = {};
    into.homePath = home;
    into.home = stampOf(home);
    // An empty path would be the working folder.
    QDir dir(home);
    if (home.isEmpty() || !dir.exists())
        return {};
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    struct Candidate
    {
        QList<uint> key;
        QString path;
    };
    QList<Candidate> found;
    for (const QString& name : names) {
        if (!ClaudeHooks::isProfileName(name))
            continue;
        const QString path = home + QLatin1Char('/') + name;
        into.candidates.append({path, stampOf(path)});
        const QFileInfo info(path); // follows symbolic links
        if (!info.exists() || !info.isDir())
            continue;
        static const char* const markers[] = {"projects", "sessions", "settings.json"};
        const bool marked = std::any_of(std::begin(markers), std::end(markers),
            [&](const char* m) { return QFileInfo::exists(path + QLatin1Char('/') + QLatin1String(m)); });
        if (marked)
            found.append({profileSortKey(path).toUcs4(), path});
    }
    // Code-point order, not UTF-16 unit order.
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
    QList<QString> out;
    out.reserve(found.size());
    for (const auto& c : found)
        out.append(c.path);
    into.profiles = out;

    const qint64 now = FileSystem::stampNowNs();
    qint64 newest = into.home.modifiedNs;
    for (const auto& c : into.candidates)
        newest = std::max(newest, c.second.modifiedNs);
    into.valid = into.home.modifiedNs >= 0 && now - newest >= kSettledNs;
    return out;
}

} // namespace

QList<QString> configDirs(const QString& home)
{
    std::lock_guard lock(listingMutex);
    if (stillCurrent(lastListing, home))
        return lastListing.profiles;
    return listProfiles(home, lastListing);
}

int homeListings()
{
    return listings.load(std::memory_order_relaxed);
}

bool isProfileName(const QString& name)
{
    return name == QLatin1String(".claude") || name.startsWith(QLatin1String(".claude-"));
}

std::optional<QString> profileLabel(const QString& configDir)
{
    const QString name = QFileInfo(configDir).fileName();
    if (name.startsWith(QLatin1String(".claude-")))
        return name.mid(8);
    return std::nullopt;
}

std::optional<QString> configDirVariable(const QString& configDir)
{
    if (profileLabel(configDir))
        return configDir;
    return std::nullopt;
}

} // namespace ClaudeHooks
