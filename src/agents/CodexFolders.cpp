/*
 * Asks the Codex state database for the working folders of unarchived threads updated lately, one
 * row per folder with its newest update in UTC.
 */
#include "agents/CodexFolders.h"

#include <QTimeZone>

namespace CodexFolders {

QList<std::pair<QString, QDateTime>> recent(const QString& home, const QDateTime& now, int statementDeadlineMs)
{
    const auto db = CodexDatabase::open(home, statementDeadlineMs);
    if (!db)
        return {};
    QList<std::pair<QString, QDateTime>> out;
    // 5184000 seconds is 60 days of 86400 seconds, and updated_at is compared in whole seconds
    // since the epoch.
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

} // namespace CodexFolders
