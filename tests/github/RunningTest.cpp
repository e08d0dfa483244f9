// The one rule of running work, and how its callers' scopes differ.
#include "github/Running.h"
#include "github/GitHubTabLists.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// Passed to the scopes as the current time, so the age limit is tested against a fixed moment and
// not the real clock.
const QDateTime kRunningNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
constexpr qint64 kRunningDayMs = 86'400'000;

// Status and conclusion are set together from one flag: a finished run succeeded, an unfinished
// one has no conclusion. The defaults put runs on one commit and branch, so a case names just what
// matters to it.
GitHubRun runningRun(const char* repo, const char* actor, bool done, QDateTime created = kRunningNow,
    const char* sha = "abc", const char* branch = "main", const char* workflow = "CI")
{
    GitHubRun r;
    r.repo = QString::fromLatin1(repo);
    r.actor = QString::fromLatin1(actor);
    r.status = done ? GitHubRun::Status::completed : GitHubRun::Status::inProgress;
    r.conclusion = done ? std::optional(GitHubRun::Conclusion::success) : std::nullopt;
    r.created = created;
    r.headSHA = QString::fromLatin1(sha);
    r.branch = QString::fromLatin1(branch);
    r.workflow = QString::fromLatin1(workflow);
    return r;
}

// The id tells records apart. Two records with different ids can still stand for the same
// repository and branch, which the test of running branches uses.
PullRequest runningPR(const char* repo, const char* author, std::optional<PullRequest::Checks> checks,
    const char* branch = "feature", const char* id = "PR1")
{
    PullRequest pr;
    pr.id = QString::fromLatin1(id);
    pr.repo = QString::fromLatin1(repo);
    pr.author = QString::fromLatin1(author);
    pr.checks = std::move(checks);
    pr.branch = QString::fromLatin1(branch);
    pr.updated = kRunningNow;
    return pr;
}

} // namespace

TEST(Running, RunsInEachCallersScope)
{
    const QSet<QString> ann {QStringLiteral("ann")};
    const QSet<QString> none;
    const QSet<QString> muted {QStringLiteral("acme/quiet")};
    // A scope without filters: no logins, no muted repositories and no age limit, so a run counts
    // whenever it isn't completed.
    const Running::Scope everyone {};
    // Leaves out muted repositories and runs that have been going for too long. The limit is
    // inclusive: a run exactly 86,400,000 ms old still counts and one a millisecond older doesn't.
    // A run without a date has no age to exceed it. The scope holds a pointer to the set, which
    // must outlive it.
    const Running::Scope pace {nullptr, &muted, kRunningDayMs, kRunningNow};
    const Running::Scope annsRuns {&ann, nullptr, 0, {}};
    // An empty set of logins is not the same as a null pointer. Null means no filter on people,
    // while an empty set matches no run's actor, so nothing counts.
    const Running::Scope nobodysRuns {&none, nullptr, 0, {}};
    struct Case
    {
        const char* name;
        GitHubRun run;
        Running::Scope scope;
        bool running;
    } cases[] = {
        {"a run not completed runs", runningRun("acme/app", "bob", false), everyone, true},
        {"a completed one does not", runningRun("acme/app", "bob", true), everyone, false},
        {"a muted one counts for everyone", runningRun("acme/quiet", "bob", false), everyone, true},
        {"but not for the pace", runningRun("acme/quiet", "bob", false), pace, false},
        {"a day old still runs for the pace",
            runningRun("acme/app", "bob", false, kRunningNow.addMSecs(-kRunningDayMs)), pace, true},
        {"a moment more is stuck", runningRun("acme/app", "bob", false, kRunningNow.addMSecs(-kRunningDayMs - 1)), pace,
            false},
        {"stuck counts where no cut-off is asked",
            runningRun("acme/app", "bob", false, kRunningNow.addMSecs(-kRunningDayMs * 30)), everyone, true},
        {"a run without a date is not stuck", runningRun("acme/app", "bob", false, QDateTime()), pace, true},
        {"the user's own run", runningRun("acme/app", "ann", false), annsRuns, true},
        {"someone else's is not the user's", runningRun("acme/app", "bob", false), annsRuns, false},
        {"no login known: no run is the user's", runningRun("acme/app", "ann", false), nobodysRuns, false},
        {"a muted run of the user's counts for their pushes", runningRun("acme/quiet", "ann", false), annsRuns, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Running::isRunning(c.run, c.scope), c.running) << c.name;
        // The completed run placed first doesn't count in these scopes, so the answer depends on
        // the row's own run. It also shows that the search goes past the first element.
        EXPECT_EQ(Running::any(QList<GitHubRun> {runningRun("acme/app", "bob", true), c.run}, c.scope), c.running)
            << c.name;
    }
}

TEST(Running, PullRequestsInEachCallersScope)
{
    const QSet<QString> ann {QStringLiteral("ann")};
    const QSet<QString> none;
    const QSet<QString> muted {QStringLiteral("acme/quiet")};
    const Running::Scope everyone {};
    const Running::Scope pace {nullptr, &muted, kRunningDayMs, kRunningNow};
    const Running::Scope anns {&ann, nullptr, 0, {}};
    // With no login known, pull requests behave the opposite way from runs: an empty set lets them
    // all through. The last row of the table fixes this difference, so the two overloads can't
    // share one test for the author.
    const Running::Scope nobodys {&none, nullptr, 0, {}};
    // Parses GitHub's word, so the lower-case "pending" in the table becomes Checks::other and
    // doesn't count as running.
    const auto checks = [](const char* c) { return std::optional(PullRequest::checksFrom(QString::fromLatin1(c))); };
    struct Case
    {
        const char* name;
        PullRequest pr;
        Running::Scope scope;
        bool running;
    } cases[] = {
        {"pending checks run", runningPR("acme/app", "bob", checks("PENDING")), everyone, true},
        {"expected checks run", runningPR("acme/app", "bob", checks("EXPECTED")), everyone, true},
        {"passed checks do not", runningPR("acme/app", "bob", checks("SUCCESS")), everyone, false},
        {"failed checks do not", runningPR("acme/app", "bob", checks("FAILURE")), everyone, false},
        {"no checks do not", runningPR("acme/app", "bob", std::nullopt), everyone, false},
        {"GitHub's spelling only", runningPR("acme/app", "bob", checks("pending")), everyone, false},
        {"muted counts for the dot", runningPR("acme/quiet", "bob", checks("PENDING")), everyone, true},
        {"not for the pace", runningPR("acme/quiet", "bob", checks("PENDING")), pace, false},
        {"the user's own", runningPR("acme/app", "ann", checks("PENDING")), anns, true},
        {"someone else's", runningPR("acme/app", "bob", checks("PENDING")), anns, false},
        {"no login known: every pull request is the user's", runningPR("acme/app", "bob", checks("PENDING")), nobodys,
            true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Running::isRunning(c.pr, c.scope), c.running) << c.name;
}

// Combines the user's running pushes and pull requests into one list of branches. A pull request
// takes the place of a push on the same branch, so one piece of work isn't counted twice.
TEST(Running, TheUsersRunningBranches)
{
    const QSet<QString> ann {QStringLiteral("ann")};
    const QSet<QString> muted {QStringLiteral("acme/quiet")};
    const auto pending = std::optional(PullRequest::Checks::pending);
    struct Case
    {
        const char* name;
        QList<GitHubRun> myRuns; // the user's runs outside muted repositories
        QList<PullRequest> prs;
        // Counts distinct branches, while the list may repeat one: records A and B of the same
        // branch give a count of 1 but two items. That is why both are checked.
        int count;
        QStringList branches;
    } cases[] = {
        {"nothing runs", {runningRun("acme/app", "ann", true)}, {runningPR("acme/app", "ann", std::nullopt)}, 0, {}},
        {"a push and a pull request on other branches",
            {runningRun("acme/app", "ann", false, kRunningNow, "a1", "main")},
            {runningPR("acme/app", "ann", pending, "feature")}, 2, {QStringLiteral("feature"), QStringLiteral("main")}},
        {"a pull request covers its branch's push",
            {runningRun("acme/app", "ann", false, kRunningNow, "a1", "feature")},
            {runningPR("acme/app", "ann", pending, "feature")}, 1, {QStringLiteral("feature")}},
        {"two accounts' records of one branch count once", {},
            {runningPR("acme/app", "ann", pending, "feature", "A"),
                runningPR("acme/app", "ann", pending, "feature", "B")},
            1, {QStringLiteral("feature"), QStringLiteral("feature")}},
        {"a push runs while one of its runs does",
            {runningRun("acme/app", "ann", true, kRunningNow, "a1", "main", "Lint"),
                runningRun("acme/app", "ann", false, kRunningNow, "a1", "main", "Test")},
            {}, 1, {QStringLiteral("main")}},
        {"someone else's and muted pull requests leave", {},
            {runningPR("acme/app", "bob", pending, "x", "A"), runningPR("acme/quiet", "ann", pending, "y", "B")}, 0,
            {}},
    };
    for (const Case& c : cases) {
        // Runs are grouped into pushes first, so a finished "Lint" and a running "Test" on commit
        // a1 make one running push. Pull requests are passed unfiltered, and the call itself
        // leaves out other authors and muted repositories.
        const Running::Branches mine = Running::mine(GitHubTabLists::group(c.myRuns), c.prs, ann, muted);
        EXPECT_EQ(mine.count, c.count) << c.name;
        QStringList branches;
        for (const Running::Branch& b : mine.items)
            branches.append(b.branch);
        // The table lists branches alphabetically, so sorting keeps the comparison independent of
        // the order in which items are returned.
        branches.sort();
        EXPECT_EQ(branches, c.branches) << c.name;
    }
}
