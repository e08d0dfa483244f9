/*
 * Builds the list of recently used project folders from the Claude history files, the Codex
 * folders the caller passes in, and Orca's repository list. projects() feeds them in that order
 * into a Table keyed by standardized path, so a folder named by several sources becomes one
 * project. The order matters: history settles a folder's name and time, and Orca then adds its
 * repository id, supplying name and time only for folders not yet known. project() makes the entry
 * for one given folder and takes the Orca id from that same list.
 */
#include "terminals/RecentProjects.h"

#include "platform/ProgramEnvironment.h"
#include "platform/RegularFile.h"
#include "platform/WholeNumber.h"
#include "sessions/ClaudeProfiles.h"
#include "terminals/OrcaCLI.h"
#include "terminals/ProtectedFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace RecentProjects {
namespace {

// 256 KiB from the end of each history file, which bounds the reading and parsing however long the
// file has grown.
constexpr qint64 historyTail = 262144;

QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

// Milliseconds since 1970 as other programs write them; none for anything else,
// also for a number no 64-bit count of milliseconds holds.
std::optional<QDateTime> millisecondsDate(const QJsonValue& value)
{
    const auto ms = value.isDouble() ? wholeNumber(value.toDouble()) : std::nullopt;
    if (!ms)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

// "/a/b//" gives "b", and "/" stays "/", as the loop leaves at least one character.
QString lastComponent(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 || path == QLatin1String("/") ? path : path.mid(slash + 1);
}

// The same folder can appear in the history of several configuration directories; the latest time
// wins. The hash gives the folders in no fixed order, which does no harm because the table sorts
// them at the end.
QList<std::pair<QString, QDateTime>> claudeHistoryFolders(const QString& home)
{
    QHash<QString, QDateTime> latest;
    for (const QString& dir : ClaudeHooks::configDirs(home)) {
        const QByteArray tail = RegularFile::tail(dir + QStringLiteral("/history.jsonl"), historyTail);
        for (const auto& [project, time] : parseHistory(tail)) {
            const auto it = latest.constFind(project);
            if (it == latest.cend() || *it < time)
                latest.insert(project, time);
        }
    }
    QList<std::pair<QString, QDateTime>> out;
    for (auto it = latest.cbegin(); it != latest.cend(); ++it)
        out.append({it.key(), it.value()});
    return out;
}

class Table
{
public:
    explicit Table(const QString& home)
        : m_home(home)
    {
    }
    // Keeps the folder when usable: the later time wins; name and Orca id of a
    // kept project stay. Returns the kept project, or none.
    Project* merge(const QString& folder, const QDateTime& time, const std::optional<QString>& name = std::nullopt)
    {
        const QString key = standardizedPath(folder, m_home);
        if (!isUsableFolder(key, m_home))
            return nullptr;
        auto it = m_projects.find(key);
        // The name is used only when the folder is first inserted, so a later merge with another
        // name leaves it alone.
        if (it == m_projects.end())
            it = m_projects.insert(key, Project {name.value_or(lastComponent(key)), key, std::nullopt, time});
        if (time >= it->lastUsed)
            it->lastUsed = time;
        // Points into the hash, so it is good only until the next insertion; use it at once and do
        // not keep it.
        return &*it;
    }
    const Project* find(const QString& key) const
    {
        const auto it = m_projects.constFind(key);
        return it == m_projects.cend() ? nullptr : &*it;
    }
    QList<Project> newest(int limit) const
    {
        QList<Project> all = m_projects.values();
        // Projects with equal times stay in the order the hash gave them, which is not fixed.
        std::stable_sort(
            all.begin(), all.end(), [](const Project& a, const Project& b) { return a.lastUsed > b.lastUsed; });
        return all.mid(0, qMax(0, limit));
    }

private:
    const QString m_home;
    QHash<QString, Project> m_projects;
};

} // namespace

// One entry per project, in order of first appearance, with its latest time: A at 5, B at 3, A at
// 9 gives A at 9, then B at 3.
QList<std::pair<QString, QDateTime>> parseHistory(const QByteArray& bytes)
{
    QHash<QString, QDateTime> latest;
    QStringList order;
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!doc.isObject())
            continue; // also the cut first line of a tail
        const QJsonValue project = doc.object().value(QLatin1String("project"));
        if (!project.isString())
            continue;
        const QJsonValue stamp = doc.object().value(QLatin1String("timestamp"));
        // A line without a usable time still counts as a use of the folder, dated 1970, so that a
        // dated line replaces it.
        const QDateTime time = millisecondsDate(stamp).value_or(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
        const QString key = project.toString();
        const auto it = latest.constFind(key);
        if (it == latest.cend())
            order.append(key);
        if (it == latest.cend() || *it < time)
            latest.insert(key, time);
    }
    QList<std::pair<QString, QDateTime>> out;
    for (const QString& key : order)
        out.append({key, latest.value(key)});
    return out;
}

QString standardizedPath(const QString& path, const QString& home)
{
    QString p = path;
    // Only the user's own "~" is expanded; "~name/x" stays as it is.
    if (p == QLatin1String("~") || p.startsWith(QLatin1String("~/")))
        p = home + p.mid(1);
    if (p.isEmpty())
        return p;
    p = QDir::cleanPath(p);
    // "/private" has eight characters, so "/private/etc" becomes "/etc". It is cut only when the
    // shorter path exists; otherwise the result would name nothing.
    if (p.startsWith(QLatin1String("/private/")) && QFileInfo::exists(p.mid(8)))
        p = p.mid(8);
    return p;
}

bool isUsableFolder(const QString& path, const QString& home)
{
    // A guarded folder is accepted without a look at the disk, since looking could raise the
    // prompt.
    if (!ProtectedFolders::contains(path)) {
        const QFileInfo info(path);
        if (!info.exists() || !info.isDir())
            return false;
    }
    for (const char* root : {"/tmp", "/private/tmp", "/private/var/folders", "/var/folders"}) {
        const QLatin1String r(root);
        // The added slash keeps the test to whole components: "/tmp/x" is refused, "/tmpfiles" is
        // not.
        if (path == r || path.startsWith(r + QLatin1Char('/')))
            return false;
    }
    // Compared as text, so `home` must be in the form standardizedPath() gives, without a trailing
    // slash.
    return path != home;
}

QList<Project> projects(
    int limit, const QList<std::pair<QString, QDateTime>>& codexFolders, const ProgramEnvironment& program)
{
    Table table(program.home);
    for (const auto& [folder, time] : claudeHistoryFolders(program.home))
        table.merge(folder, time);
    for (const auto& [folder, time] : codexFolders)
        table.merge(folder, time);

    const auto orca = OrcaCLI::run(program, {QStringLiteral("repo"), QStringLiteral("list"), QStringLiteral("--json")});
    // Without an answer from Orca the list is made from the history alone.
    if (orca) {
        for (const QJsonValue& v : orca->result.value(QLatin1String("repos")).toArray()) {
            if (!v.isObject())
                continue;
            const QJsonObject repo = v.toObject();
            const QJsonValue id = repo.value(QLatin1String("id"));
            const QJsonValue path = repo.value(QLatin1String("path"));
            if (!id.isString() || !path.isString())
                continue;
            const QJsonValue addedAt = repo.value(QLatin1String("addedAt"));
            const QDateTime added = millisecondsDate(addedAt).value_or(distantPast());
            const QString key = standardizedPath(path.toString(), program.home);
            const Project* known = table.find(key);
            const QJsonValue display = repo.value(QLatin1String("displayName"));
            const QString name = display.isString() ? display.toString() : lastComponent(key);
            // A known project is merged with its own time, so that being added to Orca does not
            // count as use: a folder last used on Monday and added on Tuesday stays at Monday. A
            // null result means the folder is not usable, and its id is dropped.
            if (Project* kept = table.merge(path.toString(), known ? known->lastUsed : added, name))
                kept->orcaRepoID = id.toString();
        }
    }
    return table.newest(limit);
}

Project project(const QUrl& folder, const QDateTime& now, const ProgramEnvironment& program)
{
    // Brought to the same form as the table's keys; the comparison of paths below relies on that.
    const QString path = standardizedPath(folder.toLocalFile(), program.home);
    Project p {lastComponent(folder.path()), path, std::nullopt, now};
    // Only Orca's entries carry a repository id.
    for (const Project& known : projects(200, {}, program)) {
        if (known.path == path) {
            p.orcaRepoID = known.orcaRepoID;
            break;
        }
    }
    return p;
}

} // namespace RecentProjects
