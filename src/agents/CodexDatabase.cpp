/*
 * Finds the highest-numbered state database in the Codex folder, opens it read-only and runs
 * single statements on it under a time limit. open() gets its path from location() and returns an
 * object that owns the connection until its destructor closes it. query() steps through one
 * statement and passes each row to a callback, which reads the columns with the static readers
 * while that row is current. The connection is opened without SQLite's own mutex, so one object
 * must not be used by two threads at once.
 */
#include "agents/CodexDatabase.h"

#include "agents/TranscriptLocator.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <chrono>

namespace {

// A non-zero result makes SQLite interrupt the running statement, so the step in query() fails and
// query() returns false.
int pastDeadline(void* deadline)
{
    return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(deadline) ? 1 : 0;
}

} // namespace

std::optional<QString> CodexDatabase::location(const QString& home)
{
    const QString folder = TranscriptLocator::codexHome(home);
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    std::optional<QString> best;
    qint64 bestNumber = -1;
    for (const QString& name : names) {
        // 13 is the 6 characters of "state_" plus the 7 of ".sqlite", so "state_5.sqlite" (14)
        // leaves "5" and a name without a number is passed over.
        if (!name.startsWith(QLatin1String("state_")) || !name.endsWith(QLatin1String(".sqlite")) || name.size() <= 13)
            continue;
        const QString middle = name.mid(6, name.size() - 13);
        bool ok = false;
        const qint64 n = middle.toLongLong(&ok, 10);
        // toLongLong() accepts a leading plus sign, so that form has to be refused separately.
        if (!ok || n < 0 || middle.startsWith(QLatin1Char('+')))
            continue;
        // Compared as numbers: 10 beats 9, which text order would get wrong.
        if (n > bestNumber) {
            bestNumber = n;
            best = folder + QLatin1Char('/') + name;
        }
    }
    return best;
}

std::unique_ptr<CodexDatabase> CodexDatabase::open(const QString& home, int deadlineMs)
{
    const auto path = location(home);
    // SQLite's own open() would wait for a FIFO's writer.
    if (!path || !RegularFile::isRegular(*path))
        return nullptr;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(
        QFile::encodeName(*path).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must still be closed;
        // closing null does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    return std::unique_ptr<CodexDatabase>(new CodexDatabase(db, deadlineMs));
}

CodexDatabase::~CodexDatabase()
{
    sqlite3_close(m_db);
}

bool CodexDatabase::query(const char* sql, qint64 parameter, const std::function<void(sqlite3_stmt*)>& row)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_deadlineMs);
    // Checked every few thousand virtual-machine steps: cheap, and a runaway query ends soon after the deadline.
    sqlite3_progress_handler(m_db, 4000, &pastDeadline, &deadline);
    sqlite3_stmt* statement = nullptr;
    bool ok = sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_int64(statement, 1, parameter);
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            row(statement);
        // Rows already passed to the callback stay delivered when a later step fails, so callers
        // must drop what they gathered on false.
        ok = rc == SQLITE_DONE;
    }
    sqlite3_finalize(statement);
    // The handler holds the address of the local deadline, so it must be gone before this method
    // returns.
    sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
    return ok;
}

QString CodexDatabase::text(sqlite3_stmt* statement, int column)
{
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!bytes)
        return {};
    return QString::fromUtf8(bytes, sqlite3_column_bytes(statement, column));
}

qint64 CodexDatabase::integer(sqlite3_stmt* statement, int column)
{
    return sqlite3_column_int64(statement, column);
}

bool CodexDatabase::isNull(sqlite3_stmt* statement, int column)
{
    return sqlite3_column_type(statement, column) == SQLITE_NULL;
}
