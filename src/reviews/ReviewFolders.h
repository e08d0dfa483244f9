#pragma once

#include "platform/ProgramEnvironment.h"
#include "reviews/ReviewRecord.h"
#include "terminals/LaunchOutcome.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// The review runs' folders under the Reviews folder: detached git worktrees of
// a pull request's head made from the user's clone, and plain folders. Making
// and removing a worktree are serialised per path, and each path belongs to
// the run (session id) that made it last: a late removal for an older run never
// takes a newer run's worktree. Nothing outside the Reviews folder is ever
// deleted recursively. Thread-safe; the git commands block their caller.
class ReviewFolders final
{
public:
    template <typename T> using Expected = AgentLauncher::Expected<T>;

    // What a checkout needs to know of the pull request.
    struct Head
    {
        qint64 number = 0;
        std::optional<QString> sha; // compared with what was fetched, when known
        std::optional<QString> token; // reaches a fork or a private origin
        QUrl cloneURL; // where the token fetch goes
    };

    // Git runs with what the program's environment says of ssh.
    ReviewFolders(QString root, ProgramEnvironment program);

    const QString& root() const { return m_root; }

    // $XDG_DATA_HOME/quorbel/Reviews.
    static QString defaultFolder(const QString& dataHome);
    // "owner-name-N", and the reviewer's for one of several runs of a request.
    static QString folderName(const ReviewRecord& review);
    // Where the run's worktree goes, and its plain folder beside it.
    QString worktreePath(const ReviewRecord& review) const;
    QString plainFolder(const ReviewRecord& review) const;
    // The run's own Claude Code folder: hidden, named after its session, so
    // that no run's worktree or plain folder takes its name.
    QString configFolder(const ReviewRecord& review) const;
    // What the run reads of GitHub, beside it.
    QString githubFolder(const ReviewRecord& review) const;
    // Where the account's claude refreshes the sign-in before the run, beside it.
    QString signInFolder(const ReviewRecord& review) const;

    // Makes the detached worktree at `path` (inside the root) for the run
    // `session` from the clone: pull/<N>/head fetched from origin, else with
    // the token; its Claude Code folder replaced by the clone's skills.
    Expected<QString> checkout(const QString& path, const QString& session, const QString& clone, const Head& head);
    // Marks `path` as the run's own (a plain folder in use): no clean-up takes it.
    void claim(const QString& path, const QString& session);
    // Removes the worktree at `path` unless a run other than `session` made it since.
    void remove(const QString& path, const QString& session);
    // Removes every entry of the root but those in `keep` and those a run of
    // this process owns: worktrees of unfinished runs and plain folders.
    void removeStale(const QSet<QString>& keep);

    // Deletes `path` and what it holds when it lies inside the root (a link
    // there is removed, not followed); false when it is elsewhere or stays.
    bool removeInside(const QString& path) const;
    // Replaces the worktree's ".claude" by the clone's ".claude/skills", and
    // removes every other ".claude" of the pull request's (withoutNestedClaude).
    void useTrustedClaudeConfig(const QString& worktree, const QString& clone) const;
    // Removes every ".claude" below the folder's own, at any depth and whether
    // folder, file or link (none is followed), and a link or file in place of
    // the folder's own: claude takes up the skills of one beside a file it
    // reads, and a skill's allowed tools and commands would be the pull
    // request's. False when one is left.
    static bool withoutNestedClaude(const QString& folder);
    // The git folder a worktree's ".git" file points into, and the common git
    // folder above it; none for anything else.
    static std::optional<QString> commonGitDir(const QString& worktree);

private:
    std::shared_ptr<QMutex> lockFor(const QString& key);
    void removeLocked(const QString& path);

    const QString m_root;
    const ProgramEnvironment m_program;
    QMutex m_lock; // guards the two maps
    QHash<QString, std::shared_ptr<QMutex>> m_pathLocks; // paths and clones
    QHash<QString, QString> m_owners; // path -> session id of the run that made it
};
