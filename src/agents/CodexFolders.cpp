// The working folders of recent Codex threads, for the launcher's project list.
#include "agents/Agents.h"

#include "agents/CodexDatabase.h"

#include <QTimeZone>

QList<std::pair<QString, QDateTime>> Agents::recentCodexFolders(const QDateTime& now, int statementDeadlineMs)
{
    const auto db = CodexDatabase::open(statementDeadlineMs);
    if (!db)
        return {};
    QList<std::pair<QString, QDateTime>> out;
    const qint64 cutoff = now.toSecsSinceEpoch() - 5184000;
    const bool ok
        = db->query("SELECT cwd, MAX(updated_at) FROM threads WHERE archived = 0 AND updated_at >= ? GROUP BY cwd",
            cutoff, [&](sqlite3_stmt* row) {
                const QString folder = CodexDatabase::text(row, 0);
                if (folder.isEmpty())
                    return;
                out.append({folder, QDateTime::fromSecsSinceEpoch(CodexDatabase::integer(row, 1), QTimeZone::utc())});
            });
    if (!ok)
        out.clear(); // a database error part way: nothing rather than part
    return out;
}
