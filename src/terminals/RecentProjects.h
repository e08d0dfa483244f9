#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

struct ProgramEnvironment;

// The folders the user recently worked in with an agent, newest first, from
// Claude Code's prompt history, Codex's state database and Orca's repositories.
// Blocking (reads files, asks Orca): callers use background queues.
namespace RecentProjects {

struct Project
{
    QString name;
    QString path; // standardized absolute path: the identity
    std::optional<QString> orcaRepoID;
    QDateTime lastUsed;
    bool operator==(const Project&) const = default;
};

// The `limit` newest folders of Claude Code's history, the given Codex folders
// (folder, latest use) and Orca's repositories (through the tool the program's
// environment finds), merged by path. The program's home is never a project.
QList<Project> projects(
    int limit, const QList<std::pair<QString, QDateTime>>& codexFolders, const ProgramEnvironment& program);
// A folder as a project last used `now`.
Project project(const QUrl& folder, const QDateTime& now, const ProgramEnvironment& program);

// Pieces of the project list, exposed for tests.
// Claude Code history lines to (folder, latest time) pairs.
QList<std::pair<QString, QDateTime>> parseHistory(const QByteArray& bytes);
// The platform's standardization of a path string, "~" read as `home`.
QString standardizedPath(const QString& path, const QString& home);
bool isUsableFolder(const QString& path, const QString& home);

} // namespace RecentProjects
