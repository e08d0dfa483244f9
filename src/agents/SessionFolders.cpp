/*
 * Chooses which folders and processes to watch for agent sessions, and which of the reported
 * changes matter. `existing` gives the folders where sessions can appear, and `listed` the places
 * where known sessions change. A reported change goes through `tellsOfSessions`, which drops noise
 * by kind and file name and leaves the question of place to `bringsSessions`.
 */
#include "agents/SessionFolders.h"

#include "agents/TranscriptLocator.h"
#include "sessions/ClaudeProfiles.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kCodexFolder = QStringLiteral(".codex");
const QString kSharedMemorySuffix = QStringLiteral("-shm");

} // namespace

namespace SessionFolders {

QStringList existing(const QString& home)
{
    // Every folder of a profile's name, also one that is not a profile yet (it
    // becomes one when its first entry appears); only folders that exist, so
    // that one appearing changes the list, and so the watch.
    QStringList folders {home};
    const auto add = [&](const QString& folder) {
        if (QFileInfo(folder).isDir())
            folders << folder;
    };
    // Hidden entries must be asked for, since Qt leaves out dot folders otherwise.
    for (const QString& name : QDir(home).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!ClaudeHooks::isProfileName(name))
            continue;
        folders << home + u'/' + name;
        add(home + u'/' + name + QStringLiteral("/sessions"));
    }
    add(home + u'/' + kCodexFolder);
    return folders;
}

bool bringsSessions(const QString& path, const QString& home)
{
    const QFileInfo info(path);
    // The comparison is of text, so `home` must come without a trailing slash. A change to the
    // home folder itself has another parent and so counts.
    if (info.path() != home)
        return true;
    const QString name = info.fileName();
    return ClaudeHooks::isProfileName(name) || name == kCodexFolder;
}

bool tellsOfSessions(const FileWatcher::Change& change, const QString& home)
{
    using Kind = FileWatcher::Kind;
    // Only a close with no other kind is dropped; a close reported together with another kind goes
    // on to the tests below.
    if (change.kinds == FileWatcher::Kinds(Kind::closedAfterWrite))
        return false;
    if (change.path.endsWith(kSharedMemorySuffix) && !change.kinds.testFlag(Kind::folder))
        return false;
    return bringsSessions(change.path, home);
}

Watch listed(const QList<AgentSession>& sessions)
{
    Watch watch;
    for (const AgentSession& s : sessions) {
        // One such session makes the whole watch incomplete, but the loop goes on so that the
        // others are still watched.
        if (s.tool != AgentSession::Tool::claude || !s.pid) {
            watch.complete = false;
            continue;
        }
        const auto transcript = TranscriptLocator::cachedPath(s.sessionID);
        if (!transcript) {
            watch.complete = false;
            continue;
        }
        const QString folder = QFileInfo(*transcript).path();
        // Sessions of one project can share a folder, so each folder is listed once.
        if (!watch.folders.contains(folder))
            watch.folders << folder;
        if (!watch.processes.contains(*s.pid))
            watch.processes << *s.pid;
    }
    return watch;
}

} // namespace SessionFolders
