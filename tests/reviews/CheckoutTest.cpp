// "Check out locally" on real git repositories served by the fake GitHub: the
// pull request's own head in a worktree beside the clone (a branch of origin, a
// fork's head only, a fork branch named like one of the user's), the second
// checkout of the same pull request, a private origin reached with the token,
// every fetch failing, hostile branch names, and the shell opened in a fake terminal.
#include "reviews/PRCheckout.h"

#include "PrTabsKit.h"
#include "QtPrinters.h"
#include "platform/ProgramEnvironment.h"

#include <QDir>

#include <gtest/gtest.h>

using PrTabs::git;
using PrTabs::ModelKit;
using Host = LaunchHosts::Host;

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with its own kit, fake
// terminal and workspace. The usual path is to prepare a repository through the kit, describe the
// pull request with pr(), run PRCheckout::worktree, then ask real git in the returned folder what
// was checked out.
class CheckoutTest : public ::testing::Test
{
protected:
    CheckoutTest()
    {
        // Git takes its ssh program from these two variables, so values inherited from the
        // developer's shell could change how the tests' git commands run.
        qunsetenv("GIT_SSH");
        qunsetenv("GIT_SSH_COMMAND");
        // The last test counts launches under exactly this name; keep the two in step.
        terminal.add(QStringLiteral("x-terminal-emulator"));
    }

    // Sets only the fields listed here and leaves the others at their defaults. The repo is fixed
    // to acme/app, so each test must create its repository under that name. With the default
    // number the id becomes "PR_7".
    PullRequest pr(const QString& branch, const QString& head, qint64 number = 7)
    {
        PullRequest p;
        p.id = QStringLiteral("PR_%1").arg(number);
        p.repo = QStringLiteral("acme/app");
        p.number = number;
        p.branch = branch;
        p.headSHA = head;
        return p;
    }
    // Address of the repository on the fake server, passed as the last argument of worktree(). In
    // the private-origin test it takes the place of "origin" in the third fetch.
    QUrl cloneURL(const QString& repo) const { return GitHubConfig::cloneURL(QUrl(kit.github.url()), repo); }
    // A worktree has a HEAD of its own, so the answer depends on the folder given and not on what
    // the clone has checked out.
    QString head(const QString& folder) { return git(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}); }
    // Git prints nothing here for a detached HEAD, so comparing with a name also proves that the
    // worktree is on a branch.
    QString branchOf(const QString& folder)
    {
        return git(folder, {QStringLiteral("branch"), QStringLiteral("--show-current")});
    }
    QList<QStringList> gitCalls() const { return kit.tools.calls(QStringLiteral("git")); }

    // Must stay declared before terminal, which is constructed from kit.tools; members are
    // initialised in declaration order and destroyed in reverse.
    ModelKit kit;
    TestSupport::FakeTerminal terminal {kit.tools};
    TestSupport::FakeWorkspace workspace;
};

} // namespace

TEST_F(CheckoutTest, ABranchOfOriginIsCheckedOutAtThePullRequestsHead)
{
    auto& repo = kit.repository(QStringLiteral("acme/app"));
    const QString sha = repo.pushBranch(QStringLiteral("feature/login"));
    // Publishes the pull ref on the same commit as the branch, which is how a pull request from
    // within the repository looks on GitHub.
    git(repo.bare, {QStringLiteral("update-ref"), QStringLiteral("refs/pull/7/head"), sha});
    // Refreshes the ref listing that git clients read when a repository is served as plain files;
    // update-ref alone leaves that listing stale.
    git(repo.bare, {QStringLiteral("update-server-info")});
    PrTabs::recordGit(kit.tools);

    const auto folder = PRCheckout::worktree(ProgramEnvironment::current(), pr(QStringLiteral("feature/login"), sha),
        repo.clone, std::nullopt, cloneURL(repo.name));
    ASSERT_TRUE(folder.ok()) << folder.error().message.toStdString();
    // Worktrees live in a sibling of the clone, its path plus "-worktrees", and the slash in the
    // branch name becomes a nested folder.
    EXPECT_EQ(*folder, repo.clone + QStringLiteral("-worktrees/feature/login"));
    EXPECT_EQ(head(*folder), sha);
    EXPECT_EQ(branchOf(*folder), QStringLiteral("feature/login"));

    // GitHub's own ref of the pull request, and nothing positional read as an option.
    const auto calls = gitCalls();
    ASSERT_FALSE(calls.isEmpty());
    // The whole argument list is compared, so order counts. The leading + lets the temporary ref
    // be overwritten even when the new head doesn't descend from the old one, and
    // --no-write-fetch-head leaves the clone's FETCH_HEAD alone.
    EXPECT_EQ(calls[0],
        (QStringList {QStringLiteral("-C"), repo.clone, QStringLiteral("fetch"), QStringLiteral("--quiet"),
            QStringLiteral("--no-write-fetch-head"), QStringLiteral("--end-of-options"), QStringLiteral("origin"),
            QStringLiteral("+pull/7/head:refs/quorbel/checkout/7")}));
    // The ref it was fetched into is gone again; the clone keeps only the new branch.
    EXPECT_EQ(
        git(repo.clone,
            {QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname)"), QStringLiteral("refs/quorbel")}),
        QString());
    // The --verify condition leaves out the fixture's own "rev-parse HEAD", which passes no name
    // from a pull request.
    for (const QStringList& call : calls)
        if (call.contains(QLatin1String("rev-parse")) && call.contains(QLatin1String("--verify"))) {
            EXPECT_TRUE(call.contains(QLatin1String("--end-of-options"))) << call.join(u' ').toStdString();
        }
}

TEST_F(CheckoutTest, AForksHeadIsTakenFromThePullRefNotFromOriginsBranchOfTheSameName)
{
    auto& repo = kit.repository(QStringLiteral("acme/app"));
    const QString origins = repo.pushBranch(QStringLiteral("feature/login"), QStringLiteral("origin-side"));
    const QString forks = repo.pushPullHead(7, QStringLiteral("fork-login"));
    // Were both commits the same, the head comparison below would pass whichever side had been
    // fetched.
    ASSERT_NE(origins, forks);

    const auto folder = PRCheckout::worktree(ProgramEnvironment::current(), pr(QStringLiteral("feature/login"), forks),
        repo.clone, std::nullopt, cloneURL(repo.name));
    ASSERT_TRUE(folder.ok()) << folder.error().message.toStdString();
    EXPECT_EQ(head(*folder), forks);
    // Looks at the files as well as at HEAD: the fork's marker has to be there and the one pushed
    // to origin's branch must not.
    EXPECT_TRUE(QFileInfo::exists(*folder + QStringLiteral("/forked")));
    EXPECT_FALSE(QFileInfo::exists(*folder + QStringLiteral("/origin-side")));
}

TEST_F(CheckoutTest, AForkBranchNamedLikeTheUsersOwnGetsABranchOfItsOwn)
{
    auto& repo = kit.repository(QStringLiteral("acme/app"));
    // The fork's branch is "main", which the clone has (and has checked out).
    const QString forks = repo.pushPullHead(9, QStringLiteral("fork-main"));
    // Remembered before the checkout so that the end of the test can show the user's main was not
    // moved.
    const QString mine = git(repo.clone, {QStringLiteral("rev-parse"), QStringLiteral("main")});

    const auto folder = PRCheckout::worktree(ProgramEnvironment::current(), pr(QStringLiteral("main"), forks, 9),
        repo.clone, std::nullopt, cloneURL(repo.name));
    ASSERT_TRUE(folder.ok()) << folder.error().message.toStdString();
    // The replacement name is the number plus the first seven characters of the head: a head
    // starting with 1234567 gives "pr-9-1234567". Folder and branch both use it.
    const QString own = QStringLiteral("pr-9-") + forks.left(7);
    EXPECT_EQ(*folder, repo.clone + QStringLiteral("-worktrees/") + own);
    EXPECT_EQ(head(*folder), forks);
    EXPECT_EQ(branchOf(*folder), own);
    EXPECT_EQ(git(repo.clone, {QStringLiteral("rev-parse"), QStringLiteral("main")}), mine);

    // Again: the same worktree.
    const auto again = PRCheckout::worktree(ProgramEnvironment::current(), pr(QStringLiteral("main"), forks, 9),
        repo.clone, std::nullopt, cloneURL(repo.name));
    ASSERT_TRUE(again.ok()) << again.error().message.toStdString();
    // By now both main and the replacement branch exist, so the second call has to recognise its
    // earlier worktree instead of treating the name as taken.
    EXPECT_EQ(*again, *folder);
}

TEST_F(CheckoutTest, ASecondCheckoutOfThePullRequestReusesItsWorktree)
{
    auto& repo = kit.repository(QStringLiteral("acme/app"));
    const QString sha = repo.pushPullHead(7, QStringLiteral("feature/login"));
    const PullRequest p = pr(QStringLiteral("feature/login"), sha);

    const auto first
        = PRCheckout::worktree(ProgramEnvironment::current(), p, repo.clone, std::nullopt, cloneURL(repo.name));
    ASSERT_TRUE(first.ok()) << first.error().message.toStdString();
    // An untracked file stands in for the user's unsaved work. It survives only if the second
    // checkout neither recreates nor cleans the folder.
    TestSupport::writeFile(*first + QStringLiteral("/notes"), "work in progress\n");

    const auto second
        = PRCheckout::worktree(ProgramEnvironment::current(), p, repo.clone, std::nullopt, cloneURL(repo.name));
    ASSERT_TRUE(second.ok()) << second.error().message.toStdString();
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(TestSupport::readFile(*second + QStringLiteral("/notes")), QByteArray("work in progress\n"));

    // The worktree removed by hand, its branch kept: the branch is checked out again.
    git(repo.clone, {QStringLiteral("worktree"), QStringLiteral("remove"), QStringLiteral("--force"), *first});
    // Here the branch exists without a worktree, so this takes another path than the first call:
    // git refuses to create a branch that is already there. The removal above needed --force
    // because of the untracked notes file.
    const auto third
        = PRCheckout::worktree(ProgramEnvironment::current(), p, repo.clone, std::nullopt, cloneURL(repo.name));
    ASSERT_TRUE(third.ok()) << third.error().message.toStdString();
    EXPECT_EQ(*third, *first);
    EXPECT_EQ(head(*third), sha);
}

TEST_F(CheckoutTest, APrivateOriginIsReachedWithTheTokenThroughTheEnvironmentOnly)
{
    // From here on the repository wants this token, which is why the two fetches through "origin"
    // below fail and a third one follows.
    kit.tokenOnly.insert(QStringLiteral("acme/app"), QStringLiteral("tok-ann-1"));
    auto& repo = kit.repository(QStringLiteral("acme/app"));
    const QString sha = repo.pushPullHead(7, QStringLiteral("feature/login"));
    PrTabs::recordGit(kit.tools);

    const auto folder = PRCheckout::worktree(ProgramEnvironment::current(), pr(QStringLiteral("feature/login"), sha),
        repo.clone, QStringLiteral("tok-ann-1"), cloneURL(repo.name));
    ASSERT_TRUE(folder.ok()) << folder.error().message.toStdString();
    EXPECT_EQ(head(*folder), sha);

    QStringList fetches;
    // Every recorded command line is searched, not just the fetches, since other processes on the
    // machine can usually read a program's arguments.
    for (const QStringList& call : gitCalls()) {
        EXPECT_FALSE(call.join(u' ').contains(QLatin1String("tok-ann-1")));
        // Cuts off whatever stands before the subcommand, such as -C and the clone's path, so the
        // comparison below covers only the fetch itself.
        if (call.contains(QLatin1String("fetch")))
            fetches << call.mid(call.indexOf(QLatin1String("fetch"))).join(u' ');
    }
    const QString flags = QStringLiteral("fetch --quiet --no-write-fetch-head --end-of-options ");
    // The order is the rule: the pull ref through origin, then origin's branch of that name, and
    // only then the pull ref at the clone URL. All three write to the same temporary ref.
    EXPECT_EQ(fetches,
        (QStringList {flags + QStringLiteral("origin +pull/7/head:refs/quorbel/checkout/7"),
            flags + QStringLiteral("origin +refs/heads/feature/login:refs/quorbel/checkout/7"),
            flags + cloneURL(repo.name).toString() + QStringLiteral(" +pull/7/head:refs/quorbel/checkout/7")}));
    const auto env = kit.tools.environments(QStringLiteral("git"));
    int withToken = 0;
    for (const QStringList& e : env)
        withToken += e.contains(QStringLiteral("QUORBEL_GH_TOKEN=tok-ann-1"));
    // Each environment holding the token adds one. Three fetches ran, yet exactly one git process
    // may have received it, so the attempts through origin and the local git commands go without.
    EXPECT_EQ(withToken, 1);
}

TEST_F(CheckoutTest, EveryFetchFailingOrAStrangeHeadIsCouldntFetch)
{
    auto& repo = kit.repository(QStringLiteral("acme/app"));
    // Nothing of #7 on the origin, and no token.
    const auto none = PRCheckout::worktree(ProgramEnvironment::current(),
        pr(QStringLiteral("feature/gone"), QString(40, u'a')), repo.clone, std::nullopt, cloneURL(repo.name));
    // The head is forty times "a", well formed as a commit id but matching no commit here. The
    // error names the branch, not the commit or git's own output.
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message, QStringLiteral("Couldn't fetch feature/gone"));

    // With a token that the (public) GitHub has no pull ref for either.
    const auto token
        = PRCheckout::worktree(ProgramEnvironment::current(), pr(QStringLiteral("feature/gone"), QString(40, u'a')),
            repo.clone, QStringLiteral("tok-ann-1"), cloneURL(repo.name));
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().message, QStringLiteral("Couldn't fetch feature/gone"));

    // An origin without pull refs whose branch is not at the pull request's head.
    repo.pushBranch(QStringLiteral("feature/moved"));
    const auto moved = PRCheckout::worktree(ProgramEnvironment::current(),
        pr(QStringLiteral("feature/moved"), QString(40, u'b')), repo.clone, std::nullopt, cloneURL(repo.name));
    // The branch can be fetched this time, but its commit is not the forty "b"s the pull request
    // names. That counts as a failed fetch, so newer or unrelated code is never checked out in its
    // place.
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().message, QStringLiteral("Couldn't fetch feature/moved"));
    EXPECT_FALSE(QFileInfo::exists(repo.clone + QStringLiteral("-worktrees/feature/moved")));

    // The same origin branch at the head the pull request names is taken.
    const QString at = git(
        repo.clone, {QStringLiteral("ls-remote"), QStringLiteral("origin"), QStringLiteral("refs/heads/feature/moved")})
                           .section(u'\t', 0, 0);
    // There is still no pull ref for #7, so this can succeed only through origin's branch. The
    // expected commit is the text before the tab in the ls-remote line.
    const auto mirror = PRCheckout::worktree(ProgramEnvironment::current(), pr(QStringLiteral("feature/moved"), at),
        repo.clone, std::nullopt, cloneURL(repo.name));
    ASSERT_TRUE(mirror.ok()) << mirror.error().message.toStdString();
    EXPECT_EQ(head(*mirror), at);
}

TEST_F(CheckoutTest, HostileBranchNamesNeverReachGitAsNamesOrFolders)
{
    auto& repo = kit.repository(QStringLiteral("acme/app"));
    const QString sha = repo.pushPullHead(7, QStringLiteral("anything"));
    PrTabs::recordGit(kit.tools);
    // Each name breaks something different: a leading dash reads as an option, ".." climbs out of
    // the folder, and git's ref rules forbid spaces, a ".lock" ending and a path component
    // starting with a dot.
    for (const char* branch : {"--upload-pack=touch /tmp/x", "../../escape", "-b", "a b", "x.lock", ".hidden/x"}) {
        const QString name = QString::fromUtf8(branch);
        // An unusable name falls back to the number alone, without the commit suffix that a merely
        // taken name such as "main" gets.
        EXPECT_EQ(PRCheckout::worktreeName(pr(name, sha)), QStringLiteral("pr-7")) << branch;
        const auto folder = PRCheckout::worktree(
            ProgramEnvironment::current(), pr(name, sha), repo.clone, std::nullopt, cloneURL(repo.name));
        // The head is real and only the name is bad, so the checkout must still succeed. From the
        // second name on it finds the pr-7 worktree already in place.
        ASSERT_TRUE(folder.ok()) << branch << ": " << folder.error().message.toStdString();
        EXPECT_EQ(*folder, repo.clone + QStringLiteral("-worktrees/pr-7"));
        EXPECT_EQ(head(*folder), sha);
    }
    // Joining with | keeps the argument borders visible: "a b" matches only inside a single
    // argument, not as two neighbours. "-b" is not searched for because it is also an ordinary git
    // option.
    for (const QStringList& call : gitCalls())
        for (const char* branch : {"--upload-pack", "escape", "a b"})
            EXPECT_FALSE(call.join(u'|').contains(QLatin1String(branch))) << call.join(u' ').toStdString();
    // Six names, one pull request, one folder: nothing else may have been created beside pr-7.
    EXPECT_EQ(QDir(repo.clone + QStringLiteral("-worktrees")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList {QStringLiteral("pr-7")});
}

TEST_F(CheckoutTest, TheShellOpensInTheTerminalOrOnceInTheFallback)
{
    const QString folder = TestSupport::homeDir() + QStringLiteral("/work-tree");
    QDir().mkpath(folder);

    // The default terminal, with a plain shell in the folder.
    const auto calls = [&] { return kit.tools.calls(QStringLiteral("x-terminal-emulator")); };
    // runWithFallback returns an error or nothing, so nullopt means that a terminal was started.
    EXPECT_EQ(LaunchHosts::runWithFallback(workspace, ProgramEnvironment::current(), QString(), folder,
                  LaunchHosts::Terminal {Host::terminal, {}}, LaunchHosts::Terminal {Host::terminal, {}},
                  QStringLiteral("Shell")),
        std::nullopt);
    // The terminal is a separate process and its call may be recorded only after runWithFallback
    // has returned, hence the wait before anything is read.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return calls().size() == 1; }));
    EXPECT_EQ(terminal.cwd(QStringLiteral("x-terminal-emulator")), folder);
    // The last argument is the shell's command line. It has to change into the quoted folder
    // itself, in addition to the working directory checked above.
    EXPECT_TRUE(TestSupport::posixTextOf(calls().first().last())
                    .startsWith(QStringLiteral("cd ") + LaunchHosts::shellQuoted(folder) + u';'))
        << calls().first().last().toStdString();

    // A chosen terminal that is not there: the fallback opens it.
    EXPECT_EQ(LaunchHosts::runWithFallback(workspace, ProgramEnvironment::current(), QString(), folder,
                  LaunchHosts::Terminal {Host::ghostty, {}}, LaunchHosts::Terminal {Host::terminal, {}},
                  QStringLiteral("Shell")),
        std::nullopt);
    // One launch from before plus one now: the fallback must open a single terminal.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return calls().size() == 2; }));

    // Neither: the second error is the outcome.
    const auto failed = LaunchHosts::runWithFallback(workspace, ProgramEnvironment::current(), QString(), folder,
        LaunchHosts::Terminal {Host::ghostty, {}}, LaunchHosts::Terminal {Host::ghostty, {}}, QStringLiteral("Shell"));
    ASSERT_TRUE(failed.has_value());
    EXPECT_FALSE(failed->message.isEmpty());
    // The count stays at two, so when both choices fail no other terminal is tried, not even the
    // default one that is available.
    EXPECT_EQ(kit.tools.calls(QStringLiteral("x-terminal-emulator")).size(), 2);
}
