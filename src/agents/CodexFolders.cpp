// The working folders of recent Codex threads, for the launcher's project list.
#include "agents/Agents.h"

#include "platform/Clock.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

namespace {

// "state_<N>.sqlite" in ~/.codex with the largest N.
std::optional<QString> codexStateDatabase()
{
    const QDir codex(QDir::homePath() + QStringLiteral("/.codex"));
    std::optional<QString> best;
    qint64 bestNumber = 0;
    for (const QString& name : codex.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!name.startsWith(QLatin1String("state_")) || !name.endsWith(QLatin1String(".sqlite")))
            continue;
        bool ok = false;
        const qint64 n = name.mid(6, name.size() - 13).toLongLong(&ok);
        if (ok && (!best || n > bestNumber)) {
            best = codex.filePath(name);
            bestNumber = n;
        }
    }
    return best;
}

} // namespace

QList<std::pair<QString, QDateTime>> Agents::recentCodexFolders()
{
    const auto path = codexStateDatabase();
    if (!path)
        return {};
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(*path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {};
    }
    sqlite3_busy_timeout(db, 200);
    QList<std::pair<QString, QDateTime>> out;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db,
            "SELECT cwd, MAX(updated_at) FROM threads WHERE archived = 0 AND updated_at >= ? GROUP BY cwd", -1,
            &statement, nullptr)
        == SQLITE_OK) {
        const qint64 cutoff = Clock::system().now().toSecsSinceEpoch() - 5184000;
        sqlite3_bind_int64(statement, 1, cutoff);
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            if (!text || !*text)
                continue;
            out.append(
                {QString::fromUtf8(text), QDateTime::fromSecsSinceEpoch(sqlite3_column_int64(statement, 1), Qt::UTC)});
        }
        if (rc != SQLITE_DONE)
            out.clear(); // a database error part way: nothing rather than part
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}
