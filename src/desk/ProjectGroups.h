#pragma once

#include "sessions/AgentSession.h"

#include <QList>
#include <QString>

#include <functional>

// Agent sessions grouped by the git repository they work in, so that sessions
// in several worktrees of one repository share a group.
namespace ProjectGroups {

struct Group
{
    QString key; // the project's root folder, or "" for sessions without a folder
    QString name;
    QList<AgentSession> sessions;
    bool operator==(const Group&) const = default;
};

// Groups in the order their first session appears.
QList<Group> group(const QList<AgentSession>& sessions, const std::function<QString(const QString&)>& root);
// The repository root of a folder: the main checkout for a linked worktree; the
// path itself when it lies in no repository.
QString findRoot(const QString& path);

} // namespace ProjectGroups
