#pragma once

#include "platform/FileWatcher.h"
#include "sessions/AgentSession.h"

#include <QList>
#include <QString>
#include <QStringList>

// Where Claude Code and Codex sessions show and change: the folders and
// processes the registry watches so that it scans on their changes.
namespace SessionFolders {

// The folders that exist of: the home folder (a new profile, Codex's folder),
// every Claude Code profile, its live-session folder, and Codex's folder. Any thread.
QStringList existing(const QString& home);

// Whether a change at `path` may bring a session: of the home folder's entries
// only Claude Code's profiles and Codex's folder do; anything deeper does.
bool bringsSessions(const QString& path, const QString& home);

// Whether a change may bring a session or change a listed one: one at such a
// path that wrote something. Opening a file for writing and closing it again
// changes nothing, and a database's shared-memory file changes whenever
// anyone reads it: SQLite does both when the registry reads Codex's database.
bool tellsOfSessions(const FileWatcher::Change& change, const QString& home);

// What tells of every change to listed sessions: the folders their
// transcripts lie in and the processes they run in. Not `complete` when some
// change would go unseen: a Claude Code session without a process or whose
// transcript is not found, or a Codex thread (its state turns as it ages).
struct Watch
{
    QStringList folders;
    QList<qint32> processes;
    bool complete = true;
};
// Any thread; the transcripts as the last scan found them.
Watch listed(const QList<AgentSession>& sessions);

} // namespace SessionFolders
