// Push detection from reflogs: the last-line reader and real pushes to a local
// bare repository, watched through inotify.
#include "github/GitPushWatcher.h"

#include "GitFixture.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FailingInotify.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using TestSupport::git;
using TestSupport::waitUntil;

// Checks how a push is told from other reflog entries, first on plain text and then with git
// pushing from real clones. The tests with a watcher share one shape: make a clone, give the
// watcher a callback that appends to a list, call watch and sync, push, and wait for the list to
// grow before reading it. The list and the context object are declared ahead of the watcher, so
// they outlive it. What a report must carry is the SHA that git itself names as HEAD after the
// commit.
TEST(GitPushWatcher, ThePushedCommitOfAReflog)
{
    const QString a = QStringLiteral("1111111111111111111111111111111111111111");
    const QString b = QStringLiteral("2222222222222222222222222222222222222222");
    // Git writes forty zeros as the new id when a ref is deleted, so such an entry has no commit
    // to report even though its message is a push's.
    const QString zeros(40, u'0');
    // Starts with the space after the second id and ends with the tab that sets off the message;
    // the "no tab" case leaves this part out for that reason.
    const QString who = QStringLiteral(" Ann Example <ann@example.com> 1700000000 +0000\t");
    // A first line of 3000 characters without any reflog fields: it must not keep the good entry
    // after it from being read.
    const QString longHead = QString(3000, u'x') + QLatin1Char('\n');
    const struct
    {
        const char* name;
        QString reflog;
        // The last entry alone decides. In "a push, then a fetch" the first entry is a push to b,
        // but the last one is a pull, so nothing is expected.
        std::optional<QString> commit;
    } cases[] = {
        {"a push", a + u' ' + b + who + QStringLiteral("update by push\n"), b},
        {"no final line feed", a + u' ' + b + who + QStringLiteral("update by push"), b},
        {"a fetch", a + u' ' + b + who + QStringLiteral("fetch: fast-forward\n"), std::nullopt},
        {"a push, then a fetch",
            a + u' ' + b + who + QStringLiteral("update by push\n") + b + u' ' + a + who
                + QStringLiteral("pull: fast-forward\n"),
            std::nullopt},
        {"a deleted branch", b + u' ' + zeros + who + QStringLiteral("update by push\n"), std::nullopt},
        {"a cut first line", longHead + a + u' ' + b + who + QStringLiteral("update by push\n"), b},
        {"no tab", a + u' ' + b + QStringLiteral(" update by push\n"), std::nullopt},
        {"too few fields", a + QStringLiteral("\tupdate by push\n"), std::nullopt},
        {"empty", QString(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GitPushWatcher::pushedCommit(c.reflog), c.commit) << c.name;
}

// Reports are counted up one push at a time and checked by index, so a report too many or under
// the wrong name shows at the step that caused it.
TEST(GitPushWatcher, RealPushesOfNewAndNestedBranches)
{
    QTemporaryDir dir;
    const auto clone = TestSupport::makeGitHubClone(
        dir.path(), QStringLiteral("app"), QStringLiteral("https://github.com/acme/app.git"));
    const auto other = TestSupport::makeGitHubClone(
        dir.path(), QStringLiteral("lib"), QStringLiteral("https://github.com/acme/lib.git"));
    QList<std::pair<QString, QString>> reports;
    QObject context;
    GitPushWatcher watcher(&context, [&](const QString& repo, const QString& commit) {
        reports.append({repo, commit});
    });
    // Maps each git directory to the repository name that the callback is given for pushes found
    // there.
    const QHash<QString, QString> dirs {
        {clone.gitDir, QStringLiteral("acme/app")}, {other.gitDir, QStringLiteral("acme/lib")}};
    watcher.watch(dirs);
    watcher.watch(dirs); // the same map again changes nothing
    watcher.sync();

    const auto push = [&](const QString& folder, const QString& branch) {
        // With -B the branch is created or, if it exists, reset to the current HEAD, so the same
        // branch can be pushed more than once.
        git(folder, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-B"), branch});
        // An empty commit still has a new SHA, so each push moves the remote branch and git has an
        // update to log.
        git(folder,
            {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
                branch});
        const QString sha = *git(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
        git(folder, {QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), branch});
        return sha;
    };

    // The first push makes logs/refs/remotes/origin/ after the watch began.
    const QString first = push(clone.folder, QStringLiteral("main"));
    // An ASSERT, because the next line would index past the end of the list if no report had come.
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 1; }));
    EXPECT_EQ(reports[0], (std::pair<QString, QString> {QStringLiteral("acme/app"), first}));

    // A branch name with "/" lives in a folder created now.
    const QString nested = push(clone.folder, QStringLiteral("feature/login"));
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 2; }));
    EXPECT_EQ(reports[1], (std::pair<QString, QString> {QStringLiteral("acme/app"), nested}));

    // A push from a worktree is the clone's.
    const QString worktree = dir.filePath(QStringLiteral("app-wt"));
    git(clone.folder,
        {QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"), worktree, QStringLiteral("-b"),
            QStringLiteral("wt")});
    // Worktrees share the remote-tracking refs and their reflogs with the main clone, so this push
    // is logged under the clone's git directory and reported as acme/app.
    const QString fromWorktree = push(worktree, QStringLiteral("wt"));
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 3; }));
    EXPECT_EQ(reports[2], (std::pair<QString, QString> {QStringLiteral("acme/app"), fromWorktree}));

    // The other repository reports under its own name.
    const QString libCommit = push(other.folder, QStringLiteral("main"));
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 4; }));
    EXPECT_EQ(reports[3], (std::pair<QString, QString> {QStringLiteral("acme/lib"), libCommit}));

    // Deleting the remote branch records no push: the next report is the next push.
    git(clone.folder,
        {QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("--delete"),
            QStringLiteral("feature/login")});
    // The clone is still on feature/login, which was branched from main, so resetting main to it
    // gives a fast-forward that the remote accepts. Had the deletion been reported, it would sit
    // at index 4 in place of this commit.
    const QString after = push(clone.folder, QStringLiteral("main"));
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 5; }));
    EXPECT_EQ(reports[4], (std::pair<QString, QString> {QStringLiteral("acme/app"), after}));
}

// With no inotify instance to be had, the reflogs are read on a poll: a push
// made after the watch began is reported once; one made before it is not.
TEST(GitPushWatcher, WithoutFileEventsAPushIsFoundByReadingTheReflogsAgain)
{
    QTemporaryDir dir;
    const auto clone = TestSupport::makeGitHubClone(
        dir.path(), QStringLiteral("app"), QStringLiteral("https://github.com/acme/app.git"));
    const auto push = [&](const QString& branch) {
        git(clone.folder, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-B"), branch});
        git(clone.folder,
            {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
                branch});
        const QString sha = *git(clone.folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
        git(clone.folder, {QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), branch});
        return sha;
    };
    // Leaves a push entry in the reflogs before the watcher exists, which must not be taken for a
    // new one.
    push(QStringLiteral("earlier"));

    TestSupport::SystemLogCapture log;
    // Has to be in force before the watcher is made, and is destroyed after it, so the watcher
    // meets the failure from the start.
    FailingInotify::Scope failing(FailingInotify::Fail::instances);
    QList<std::pair<QString, QString>> reports;
    QObject context;
    GitPushWatcher watcher(&context, [&](const QString& repo, const QString& commit) {
        reports.append({repo, commit});
    });
    watcher.watch({{clone.gitDir, QStringLiteral("acme/app")}});
    watcher.sync();
    // The fallback is logged once, not once per folder or reading, and the line names the logs
    // folder concerned.
    ASSERT_EQ(log.lines().size(), 1) << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(log.lines().first().contains(clone.gitDir + QStringLiteral("/logs")));

    const QString pushed = push(QStringLiteral("main"));
    // The wait has its own limit of 30000, as a push is noticed only when the reflogs are next
    // read.
    ASSERT_TRUE(waitUntil([&] { return !reports.isEmpty(); }, 30000));
    // Comparing the whole list also proves that the push to "earlier" was left out.
    EXPECT_EQ(reports, (QList<std::pair<QString, QString>> {{QStringLiteral("acme/app"), pushed}}));
}

TEST(GitPushWatcher, AFifoWhereAReflogShouldBeHoldsNothingUp)
{
    // A FIFO among the reflogs, or a link to one elsewhere: no writer ever comes.
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "a link to a FIFO" : "a FIFO");
        QTemporaryDir dir;
        const auto clone = TestSupport::makeGitHubClone(
            dir.path(), QStringLiteral("app"), QStringLiteral("https://github.com/acme/app.git"));
        QList<QString> reports;
        QObject context;
        GitPushWatcher watcher(&context, [&](const QString&, const QString& commit) { reports.append(commit); });
        watcher.watch({{clone.gitDir, QStringLiteral("acme/app")}});
        watcher.sync();
        // There is no checkout here: the clone must already be on main, or the push would not
        // carry the new commit.
        const auto push = [&] {
            git(clone.folder,
                {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
                    QStringLiteral("x")});
            git(clone.folder,
                {QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});
            return *git(clone.folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
        };
        push(); // makes the remote-tracking reflogs' folder
        // The first report is awaited before the FIFO appears, so the second one can only come
        // from a watcher that got past it.
        ASSERT_TRUE(waitUntil([&] { return reports.size() == 1; }));

        // No branch of this name is pushed, so git itself does not write to the path while the
        // FIFO is there.
        const QString reflog = clone.gitDir + QStringLiteral("/logs/refs/remotes/origin/hostile");
        // In the linked case the FIFO lies outside the git directory and only a symbolic link
        // stands among the reflogs; otherwise the FIFO takes the reflog's own path.
        const QString fifo = linked ? dir.filePath(QStringLiteral("elsewhere")) : reflog;
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (linked) {
            ASSERT_TRUE(QFile::link(fifo, reflog));
        }
        // Should a reader wait on it all the same, a writer lets it go: the test
        // then fails rather than hangs.
        const auto release = qScopeGuard([&] {
            // With O_NONBLOCK, opening a FIFO for writing fails at once if nobody is reading, so a
            // negative descriptor is the good case. If a reader is stuck, the open succeeds and
            // the close gives it end of file. The guard is declared after the watcher and so runs
            // before the watcher's destructor.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });

        // This push is logged in the same folder as the FIFO, so it must be found with the FIFO
        // next to it.
        const QString next = push();
        ASSERT_TRUE(waitUntil([&] { return reports.size() == 2; }));
        EXPECT_EQ(reports[1], next);
    }
}
