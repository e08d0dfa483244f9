#pragma once

#include "github/GitHubRun.h"
#include "github/PullRequest.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

// What counts as GitHub work still running, in one place: a run not completed,
// a pull request whose checks are pending or expected. The poll's pace, the
// notch's running count and label and the tabs' dots differ only in the scope
// they ask about.
class Running final
{
public:
    struct Scope
    {
        // Only the user's work (see isMine); else everyone's.
        const QSet<QString>* mine = nullptr;
        // Work in these repositories does not count; else muted work counts too.
        const QSet<QString>* muted = nullptr;
        // A run created more than this long before `now` is stuck, not running; 0: never.
        qint64 stuckAfterMs = 0;
        QDateTime now;
    };

    static bool isRunning(const GitHubRun& run, const Scope& scope);
    static bool isRunning(const PullRequest& pr, const Scope& scope);
    static bool any(const QList<GitHubRun>& runs, const Scope& scope);
    static bool any(const QList<PullRequest>& prs, const Scope& scope);

    // A run is the user's when one of their logins started it. A pull request is
    // theirs when one of their logins wrote it, and every one is while no login
    // is known (the list then holds only what the user's own query returned).
    static bool isMine(const GitHubRun& run, const QSet<QString>& logins);
    static bool isMine(const PullRequest& pr, const QSet<QString>& logins);

    // One branch with work running, and when that work began (or changed).
    struct Branch
    {
        QString repo;
        QString branch;
        QDateTime date;
    };
    struct Branches
    {
        int count = 0; // branches with running work; a pull request covers its branch's pushes
        QList<Branch> items; // each running pull request and each uncovered push
    };
    // The user's running work outside muted repositories, by branch. `myPushes`:
    // the user's runs there grouped by commit (a push runs while one of its runs does).
    static Branches mine(const QList<GitHubPush>& myPushes, const QList<PullRequest>& prs, const QSet<QString>& logins,
        const QSet<QString>& muted);
};
