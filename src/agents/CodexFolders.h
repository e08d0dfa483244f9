#pragma once

#include "agents/CodexDatabase.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <utility>

// The working folders of recent Codex threads, for the launcher's project list.
namespace CodexFolders {

// Working folders of Codex threads of the last 60 days, each with its latest
// update, in the database's row order; empty without a database. Any thread.
QList<std::pair<QString, QDateTime>> recent(
    const QString& home, const QDateTime& now, int statementDeadlineMs = CodexDatabase::statementDeadlineMs);

} // namespace CodexFolders
