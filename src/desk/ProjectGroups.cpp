#include "desk/ProjectGroups.h"

#include "platform/RegularFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace ProjectGroups {

QList<Group> group(const QList<AgentSession>& sessions, const std::function<QString(const QString&)>& root)
{
    QList<Group> out;
    QHash<QString, qsizetype> index;
    for (const AgentSession& session : sessions) {
        const QString key = session.cwd.isEmpty() ? QString() : root(session.cwd);
        auto it = index.constFind(key);
        if (it == index.cend()) {
            const QString name = key.isEmpty() ? QStringLiteral("No folder") : QFileInfo(key).fileName();
            out.append(Group {key, name, {}});
            it = index.insert(key, out.size() - 1);
        }
        out[*it].sessions.append(session);
    }
    return out;
}

QString findRoot(const QString& path)
{
    // A relative folder says nothing of where it lies: the program's own working
    // folder is not the session's.
    if (!QDir::isAbsolutePath(path))
        return path;
    QString folder = QDir::cleanPath(path);
    while (folder != QLatin1String("/") && !folder.isEmpty()) {
        const QFileInfo git(folder + QStringLiteral("/.git"));
        if (git.isDir())
            return folder;
        if (git.exists()) {
            // A .git file is a few lines: a FIFO or a device there, or a large
            // file, is not read (this runs on the main thread).
            const auto bytes = RegularFile::read(git.filePath(), 64 * 1024);
            if (!bytes)
                return folder;
            const QString text = QString::fromUtf8(*bytes);
            for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                if (!line.startsWith(QLatin1String("gitdir:")))
                    continue;
                const QString value = line.mid(7).trimmed();
                const qsizetype at = value.indexOf(QLatin1String("/.git/worktrees/"));
                return at >= 0 ? value.left(at) : folder;
            }
            return folder;
        }
        folder = QFileInfo(folder).path();
    }
    return path;
}

} // namespace ProjectGroups
