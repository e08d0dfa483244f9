#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// Codex's state database ("~/.codex/state_<N>.sqlite", the largest N), opened
// read-only with a busy time-out so Codex can keep writing it. Each use opens its
// own connection; never written. Only a regular file is opened, and a statement
// that runs past its deadline (say, over an endless recursive view) is stopped.
class CodexDatabase final
{
public:
    // The database file to use; none when the Codex folder holds none.
    static std::optional<QString> location(const QString& home);

    // How long one statement may run, waiting for Codex's lock included.
    static constexpr int statementDeadlineMs = 3000;

    // Opens the newest database, whose statements stop after `deadlineMs`; none
    // when there is none or it cannot be opened.
    static std::unique_ptr<CodexDatabase> open(const QString& home, int deadlineMs = statementDeadlineMs);

    ~CodexDatabase();
    CodexDatabase(const CodexDatabase&) = delete;
    CodexDatabase& operator=(const CodexDatabase&) = delete;

    // Runs one statement with a 64-bit integer bound to parameter 1 and calls `row`
    // for each result row; false when the statement cannot be prepared, fails part
    // way, or runs past the deadline.
    bool query(const char* sql, qint64 parameter, const std::function<void(sqlite3_stmt*)>& row);

    // Column readers: NULL reads as empty text and as 0.
    static QString text(sqlite3_stmt* statement, int column);
    static qint64 integer(sqlite3_stmt* statement, int column);
    static bool isNull(sqlite3_stmt* statement, int column);

    static constexpr int busyTimeoutMs = 200;

private:
    CodexDatabase(sqlite3* db, int deadlineMs)
        : m_db(db)
        , m_deadlineMs(deadlineMs)
    {
    }
    sqlite3* m_db;
    int m_deadlineMs;
};
