#pragma once

#include <QString>
#include <QStringList>

// Where a new Claude Code or Codex session first shows: the folders the registry
// watches while it lists no session.
namespace SessionFolders {

// The folders that exist of: the home folder (a new profile, Codex's folder),
// every Claude Code profile, its live-session folder, and Codex's folder. Any thread.
QStringList existing();

// Whether a change at `path` may bring a session: of the home folder's entries
// only Claude Code's profiles and Codex's folder do; anything deeper does.
bool bringsSessions(const QString& path, const QString& home);

} // namespace SessionFolders
