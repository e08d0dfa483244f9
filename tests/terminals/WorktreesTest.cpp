/*
 * Checks the making of worktrees, by git itself and through Orca. Most git tests build a throwaway
 * repository, call gitWorktree and ask the real git what came of it. Where a hang, the environment
 * or an exact command line matters, fake programs stand in and their recorded calls are compared.
 * A worktree goes into a folder beside the repository, so the tests compare full paths as text.
 * Some tests change the process's environment and clear those variables again before they end,
 * because later tests may run in the same process.
 */
#include "terminals/Worktrees.h"

#include "platform/ProgramEnvironment.h"
#include "terminals/ProcessRunner.h"

#include "FakeTools.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Worktrees;
using AgentLauncher::check;

namespace {

// Runs the real git by its full path, so a fake git on the PATH is never picked up here. The
// identity comes from the environment, which lets commits work on a machine with no git
// configuration. The trimmed output can be compared directly with a hash or a branch name.
QString git(const QString& dir, const QStringList& args)
{
    const auto out
        = ProcessRunner::run(QStringLiteral("/usr/bin/git"), QStringList {QStringLiteral("-C"), dir} + args, 20, true,
            {{QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("t")},
                {QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("t@example.com")},
                {QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("t")},
                {QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("t@example.com")}});
    // EXPECT rather than ASSERT, since an ASSERT can't be used in a function that returns a value.
    // After a failure the caller goes on with whatever git printed.
    EXPECT_EQ(out.status, 0) << args.join(u' ').toStdString() << ": " << out.text.toStdString();
    return out.text.trimmed();
}

// A repository at <tmp>/work/app with two commits and a branch "old".
struct Repo
{
    Repo()
    {
        // The temporary folder may lie behind a symbolic link. git reports resolved paths, so the
        // expected ones must be resolved too or the comparisons as text would fail.
        top = QDir(dir.path()).canonicalPath() + QStringLiteral("/work/app");
        QDir().mkpath(top + QStringLiteral("/src/deep"));
        // Naming the branch keeps the repository independent of the user's init.defaultBranch.
        git(top, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
        TestSupport::writeFile(top + QStringLiteral("/a.txt"), "one\n");
        git(top, {QStringLiteral("add"), QStringLiteral(".")});
        git(top, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("one")});
        // Taken before the second commit, while HEAD is still the first.
        first = git(top, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
        TestSupport::writeFile(top + QStringLiteral("/a.txt"), "two\n");
        git(top, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-am"), QStringLiteral("two")});
        // "old" stays at the first commit while main is at the second, so the two can be told
        // apart by their hashes.
        git(top, {QStringLiteral("branch"), QStringLiteral("old"), first});
    }
    // For <tmp>/work/app this is <tmp>/work/app-worktrees, a sibling of the repository. It still
    // lies inside the temporary folder, so it is removed along with the repository.
    QString container() const { return QFileInfo(top).path() + QStringLiteral("/app-worktrees"); }
    // Owns everything on disk: the repository and its worktrees last only as long as this object.
    QTemporaryDir dir;
    QString top;
    QString first;
};

} // namespace

TEST(Worktrees, IsGitRepo)
{
    Repo repo;
    EXPECT_TRUE(isGitRepo(ProgramEnvironment::current(), repo.top));
    EXPECT_TRUE(isGitRepo(ProgramEnvironment::current(), repo.top + QStringLiteral("/src/deep")));
    // The parent, <tmp>/work, holds a repository but isn't in one. This needs a temporary folder
    // that isn't itself inside some git repository.
    EXPECT_FALSE(isGitRepo(ProgramEnvironment::current(), QFileInfo(repo.top).path()));
    // A folder that doesn't exist is a plain no, not an error.
    EXPECT_FALSE(isGitRepo(ProgramEnvironment::current(), repo.top + QStringLiteral("/missing")));
}

TEST(Worktrees, Slug)
{
    struct Case
    {
        const char* text;
        // The expected names show the rules together: lower case, hyphens between words,
        // punctuation dropped, at most six words. Letters and digits outside ASCII stay, and so do
        // combining accents, which are neither composed nor stripped.
        const char* slug;
    } cases[] = {
        {"Fix the flaky login test, please!", "fix-the-flaky-login-test-please"},
        {"Straße über alles", "straße-über-alles"},
        {"one two three four five six seven", "one-two-three-four-five-six"},
        {"ÉCOLE  Ünïcode  ١٢٣", "école-ünïcode-١٢٣"},
        {"e\u0301te\u0301", "e\u0301te\u0301"},
    };
    // The invalid time does no harm, because a text with words in it never needs the time.
    for (const Case& c : cases)
        EXPECT_EQ(slug(QString::fromUtf8(c.text), QDateTime()), QString::fromUtf8(c.slug)) << c.text;
    EXPECT_EQ(slug(QString(50, u'a'), QDateTime()), QString(40, u'a'));
    // Forty user-perceived characters, not forty code units.
    const QString accented = QString::fromUtf8("e\u0301").repeated(45);
    // Each repeat is two code units, e and its accent. The 45 repeats are cut to 40 characters,
    // which is 80 code units; counting units would have left only 20.
    EXPECT_EQ(slug(accented, QDateTime()), QString::fromUtf8("e\u0301").repeated(40));
    // The hyphen counts towards the limit: 26 letters, 1 hyphen and 13 more letters make 40. The
    // cut may fall inside a word.
    EXPECT_EQ(slug(QStringLiteral("abcdefghijklmnopqrstuvwxyz abcdefghijklmnopqrstuvwxyz"), QDateTime()),
        QStringLiteral("abcdefghijklmnopqrstuvwxyz-abcdefghijklm"));
    // Text without words names the worktree after the time handed in.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'800'012'345, Qt::UTC);
    // The time is 1800012345 seconds, and the name carries the end of that number, 12345. Handing
    // the time in keeps the result fixed.
    for (const char* empty : {"", "?!... ---", "  "})
        EXPECT_EQ(slug(QString::fromUtf8(empty), at), QStringLiteral("agent-12345")) << empty;
}

TEST(Worktrees, NewBranchBesideTheRepository)
{
    Repo repo;
    // After the branch name come the base, whether a worktree already there may be reused, and
    // whether the branch already exists. The call starts two folders down, yet the worktree must
    // land beside the top of the repository, not beside src/deep.
    const auto made = gitWorktree(ProgramEnvironment::current(), repo.top + QStringLiteral("/src/deep"),
        QStringLiteral("fix-login"), std::nullopt, false, false);
    ASSERT_TRUE(made) << made.error().message.toStdString();
    EXPECT_EQ(*made, repo.container() + QStringLiteral("/fix-login"));
    EXPECT_EQ(git(*made, {QStringLiteral("branch"), QStringLiteral("--show-current")}), QStringLiteral("fix-login"));
    // Without a base the new branch starts at the commit the repository has checked out.
    EXPECT_EQ(git(*made, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}),
        git(repo.top, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}));
}

TEST(Worktrees, BaseGivenAndExistingBranch)
{
    Repo repo;
    // The slash in the branch name becomes a folder level, so the container gets feature/at-first
    // inside it. The base is the first commit, which main has already left behind.
    const auto based = gitWorktree(
        ProgramEnvironment::current(), repo.top, QStringLiteral("feature/at-first"), repo.first, false, false);
    ASSERT_TRUE(based) << based.error().message.toStdString();
    EXPECT_EQ(*based, repo.container() + QStringLiteral("/feature/at-first"));
    EXPECT_EQ(git(*based, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), repo.first);

    // The last argument says the branch exists, so it is checked out instead of created. Without
    // it git refuses the same name, as the next test shows.
    const auto existing
        = gitWorktree(ProgramEnvironment::current(), repo.top, QStringLiteral("old"), std::nullopt, false, true);
    ASSERT_TRUE(existing) << existing.error().message.toStdString();
    // --show-current prints nothing for a detached HEAD, so this also proves that the worktree is
    // on the branch and not just at its commit.
    EXPECT_EQ(git(*existing, {QStringLiteral("branch"), QStringLiteral("--show-current")}), QStringLiteral("old"));
}

TEST(Worktrees, ReuseAndTakenFolders)
{
    Repo repo;
    const auto made
        = gitWorktree(ProgramEnvironment::current(), repo.top, QStringLiteral("w"), std::nullopt, false, false);
    ASSERT_TRUE(made);
    // With reuse allowed, a second request gives back the same path as the first.
    EXPECT_EQ(gitWorktree(ProgramEnvironment::current(), repo.top, QStringLiteral("w"), std::nullopt, true, false),
        Expected<QString>(*made));
    EXPECT_EQ(gitWorktree(ProgramEnvironment::current(), repo.top, QStringLiteral("w"), std::nullopt, false, false)
                  .error()
                  .message,
        *made + QStringLiteral(" already exists. Pick another branch name."));

    // A folder that is in the way but is no worktree of the repository. Allowing reuse must not
    // hand it out, so the message is the same as without reuse.
    QDir().mkpath(repo.container() + QStringLiteral("/plain"));
    EXPECT_EQ(gitWorktree(ProgramEnvironment::current(), repo.top, QStringLiteral("plain"), std::nullopt, true, false)
                  .error()
                  .message,
        repo.container() + QStringLiteral("/plain already exists. Pick another branch name."));

    // The branch exists: git refuses, and its message comes through trimmed.
    const auto taken
        = gitWorktree(ProgramEnvironment::current(), repo.top, QStringLiteral("old"), std::nullopt, false, false);
    // No folder named "old" is in the way here, so the refusal comes from git and not from the
    // check for a taken folder.
    ASSERT_FALSE(taken);
    EXPECT_TRUE(taken.error().message.startsWith(QLatin1String("git worktree add failed: ")))
        << taken.error().message.toStdString();
    EXPECT_TRUE(taken.error().message.contains(QLatin1String("old")));
    EXPECT_FALSE(taken.error().message.endsWith(u'\n'));
    // The worktree "w" made above lives in the container, so a failed attempt must not clear it
    // away.
    EXPECT_TRUE(QFileInfo(repo.container()).isDir()) << "the container stays";
}

TEST(Worktrees, NotARepository)
{
    QTemporaryDir dir;
    const QString plain = dir.path() + QStringLiteral("/plain folder");
    QDir().mkpath(plain);
    // The message gives just the last part of the path, and the space in it comes through
    // unchanged.
    EXPECT_EQ(gitWorktree(ProgramEnvironment::current(), plain, QStringLiteral("x"), std::nullopt, false, false)
                  .error()
                  .message,
        QStringLiteral("plain folder isn't a git repository."));
}

TEST(Worktrees, NamesThatMustBeRefused)
{
    Repo repo;
    // Three kinds of trouble: names that would leave the container, such as "../escape"; names git
    // could take for an option, such as "-rf"; and names that break git's rules for branches, such
    // as "x.lock" or "a..b". The names that look like an option or a path come back with the same
    // message as the rest.
    for (const char* name : {"", "..", "../escape", "a/../../b", "/abs", "-rf", "--force", "a b", "x~1", "y^", "c:d",
             "q?", "s*", "[x", "back\\slash", "a..b", ".hidden", "a/.b", "x.lock", "trail/", "dot.", "a//b", "@",
             "a@{b", "tab\tname", "new\nline"}) {
        const QString n = QString::fromUtf8(name);
        const auto r = gitWorktree(ProgramEnvironment::current(), repo.top, n, std::nullopt, false, false);
        // Stops here on a wrongly accepted name, since reading error() below needs a result that
        // failed.
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().message,
            QLatin1Char('"') + n + QStringLiteral("\" can't be a branch name. Pick another branch name."))
            << name;
    }
    // The name is checked before any folder is created. Otherwise a refused name would still leave
    // an empty container beside the repository.
    EXPECT_FALSE(QFileInfo::exists(repo.container())) << "nothing made for a refused name";
    // No value means that nothing is wrong with the name. Capitals, dots inside a name and letters
    // outside ASCII are all allowed.
    for (const char* fine : {"fix-login", "feature/x", "UPPER_case.1", "straße"})
        EXPECT_EQ(invalidWorktreeName(QString::fromUtf8(fine)), std::nullopt) << fine;

    // git could read a base that starts with a dash as an option. An empty base is refused as
    // well: leaving the base out is written std::nullopt, never "".
    for (const char* base : {"--force", "-b", ""}) {
        const auto r = gitWorktree(
            ProgramEnvironment::current(), repo.top, QStringLiteral("ok"), QString::fromUtf8(base), false, false);
        ASSERT_FALSE(r) << base;
        EXPECT_EQ(r.error().message,
            QLatin1Char('"') + QString::fromUtf8(base) + QStringLiteral("\" isn't a branch or commit."));
    }
}

TEST(Worktrees, GitThatHangsTimesOut)
{
    Repo repo;
    TestSupport::FakeTools tools;
    // rev-parse answers; worktree add hangs past the time-out (20 s in the
    // application, half a second here).
    tools.add(QStringLiteral("git"),
        {{{QStringLiteral("-C"), repo.top, QStringLiteral("rev-parse")}, repo.top.toUtf8() + '\n'},
            {{QStringLiteral("-C"), repo.top, QStringLiteral("worktree")}, "", 0, QStringLiteral("exec sleep 60")}});
    QElapsedTimer took;
    took.start();
    const auto r
        = gitWorktree(ProgramEnvironment::current(), repo.top, QStringLiteral("slow"), std::nullopt, false, false, 0.5);
    // Generous for a slow machine, yet far below the 60 seconds of the sleep, so passing means
    // that git was given up on and not waited for.
    EXPECT_LT(took.elapsed(), 10000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, QStringLiteral("git worktree add failed: timed out"));
    // The "--" ends the options before the path, and no base follows since none was given. Being
    // the last call recorded, it also shows that no further git command is run after the time-out.
    EXPECT_EQ(tools.calls(QStringLiteral("git")).last(),
        (QStringList {QStringLiteral("-C"), repo.top, QStringLiteral("worktree"), QStringLiteral("add"),
            QStringLiteral("-b"), QStringLiteral("slow"), QStringLiteral("--"),
            repo.container() + QStringLiteral("/slow")}));
}

TEST(Worktrees, BackgroundGitNeverAsks)
{
    Repo repo;
    TestSupport::FakeTools tools;
    // The fake notes these variables in this order, and the lists compared below keep to it.
    const QStringList recorded {QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("GIT_SSH_COMMAND")};
    // The worktree call has no rule of its own, so it gets the default, no output and status 0.
    // gitWorktree then reports success although no folder was made: it goes by the exit status of
    // git.
    tools.add(QStringLiteral("git"),
        {{{QStringLiteral("-C"), repo.top, QStringLiteral("rev-parse")}, repo.top.toUtf8() + '\n'}}, {}, 0, recorded);
    // A value from the shell that started the tests would count as the user's choice, so both must
    // be gone before the environment is read.
    qunsetenv("GIT_SSH");
    qunsetenv("GIT_SSH_COMMAND");
    ASSERT_TRUE(
        gitWorktree(ProgramEnvironment::current(), repo.top, QStringLiteral("quiet"), std::nullopt, false, false));
    // An ssh command of the user's own stays theirs.
    qputenv("GIT_SSH_COMMAND", "ssh -i /keys/work");
    ASSERT_TRUE(
        gitWorktree(ProgramEnvironment::current(), repo.top, QStringLiteral("quiet-2"), std::nullopt, false, false));
    qunsetenv("GIT_SSH_COMMAND");
    const auto env = tools.environments(QStringLiteral("git"));
    // Each of the two requests runs git twice, once for rev-parse and once for worktree add. The
    // loops below index by that: 0 and 1 are the first request, 2 and 3 the second.
    ASSERT_EQ(env.size(), 4);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(env[i],
            (QStringList {
                QStringLiteral("GIT_TERMINAL_PROMPT=0"), QStringLiteral("GIT_SSH_COMMAND=ssh -o BatchMode=yes")}));
    // The prompt is still turned off; only the ssh command is left as the user set it.
    for (int i = 2; i < 4; ++i)
        EXPECT_EQ(env[i],
            (QStringList {
                QStringLiteral("GIT_TERMINAL_PROMPT=0"), QStringLiteral("GIT_SSH_COMMAND=ssh -i /keys/work")}));
}

// Whether the user chose an ssh command is read from the environment the
// program was started with, as handed in; the process's own, set otherwise
// here, is never asked.
TEST(Worktrees, TheSshChoiceIsTheProgramsNotTheProcesss)
{
    // Decoys: if either were consulted, the rows that expect the batch command would fail.
    qputenv("GIT_SSH_COMMAND", "ssh -i /process/own");
    qputenv("GIT_SSH", "/process/own/ssh");
    const QString batch = QStringLiteral("ssh -o BatchMode=yes");
    struct Case
    {
        const char* name;
        QMap<QString, QString> given;
        std::optional<QString> sshCommand; // what git is given on top; none: nothing
    };
    // A variable that is set but empty counts as not chosen, so those rows get the batch command,
    // just like the row with nothing at all.
    const QList<Case> cases {
        {"nothing chosen", {}, batch},
        {"an ssh command", {{QStringLiteral("GIT_SSH_COMMAND"), QStringLiteral("ssh -i /keys/work")}}, std::nullopt},
        {"an ssh program", {{QStringLiteral("GIT_SSH"), QStringLiteral("/usr/bin/plink")}}, std::nullopt},
        {"an empty ssh command", {{QStringLiteral("GIT_SSH_COMMAND"), QString()}}, batch},
        {"both empty", {{QStringLiteral("GIT_SSH_COMMAND"), QString()}, {QStringLiteral("GIT_SSH"), QString()}}, batch},
    };
    for (const Case& c : cases) {
        // Starts with no variables of its own instead of current(), so the decoys can't get in and
        // the row alone decides.
        ProgramEnvironment program;
        for (auto it = c.given.cbegin(); it != c.given.cend(); ++it)
            program.variables.insert(it.key(), it.value());
        // These two are expected in every row: the prompt setting, and the extra variable passed
        // through untouched.
        QMap<QString, QString> expected {{QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0")},
            {QStringLiteral("EXTRA"), QStringLiteral("x")}};
        // When the user did choose, the key must be absent altogether and not repeated with the
        // user's value; comparing whole maps checks that.
        if (c.sshCommand)
            expected.insert(QStringLiteral("GIT_SSH_COMMAND"), *c.sshCommand);
        EXPECT_EQ(gitEnvironment(program, {{QStringLiteral("EXTRA"), QStringLiteral("x")}}), expected) << c.name;
    }
    qunsetenv("GIT_SSH_COMMAND");
    qunsetenv("GIT_SSH");
}

TEST(Worktrees, CheckOrcaReplies)
{
    // A phrase that has to fit after both "Couldn't run Orca to" and "Orca couldn't", so it starts
    // with a bare verb and has no full stop.
    const QString action = QStringLiteral("create the worktree");
    EXPECT_EQ(check(std::nullopt, action),
        Outcome(LaunchError {QStringLiteral("Couldn't run Orca to create the worktree.")}));
    // No value is the good outcome: there is no error to report.
    EXPECT_EQ(check(OrcaCLI::Result {true, {}, {}}, action), std::nullopt);
    EXPECT_EQ(check(OrcaCLI::Result {false, {}, QStringLiteral("repo not found")}, action),
        Outcome(LaunchError {QStringLiteral("repo not found")}));
    // A failure without a message of its own falls back to a sentence built from the action; the
    // case before shows that Orca's message wins when there is one.
    EXPECT_EQ(check(OrcaCLI::Result {false, {}, {}}, action),
        Outcome(LaunchError {QStringLiteral("Orca couldn't create the worktree.")}));
}

TEST(Worktrees, OrcaWorktree)
{
    TestSupport::FakeTools tools;
    const QStringList create {QStringLiteral("worktree"), QStringLiteral("create")};
    struct Case
    {
        const char* name;
        QByteArray createReply;
        int createStatus;
        // What the list command answers, asked for when the create reply holds no path. Left
        // empty, the fake exits with 1, so the first two rows also show that a path in the create
        // reply needs no list.
        QByteArray listReply;
        // In "found by branch" the name asked for is "fix": "u/other" is passed over and "u/fix"
        // matches by the part after its slash. A match without a path is an error, not an empty
        // path.
        Expected<QString> result;
    } cases[] = {
        {"path inside worktree", R"({"ok":true,"result":{"worktree":{"path":"/w/a"}}})", 0, "", QStringLiteral("/w/a")},
        {"path directly", R"({"ok":true,"result":{"path":"/w/b"}})", 0, "", QStringLiteral("/w/b")},
        {"found by branch", R"({"ok":true,"result":{}})", 0,
            R"({"ok":true,"result":{"worktrees":[{"branch":"u/other","path":"/w/x"},{"branch":"u/fix","path":"/w/c"}]}})",
            QStringLiteral("/w/c")},
        {"found by display name", R"({"ok":true})", 0,
            R"({"ok":true,"result":{"worktrees":[{"displayName":"fix","path":"/w/d"}]}})", QStringLiteral("/w/d")},
        {"match without path", R"({"ok":true})", 0, R"({"ok":true,"result":{"worktrees":[{"displayName":"fix"}]}})",
            LaunchError {QStringLiteral("Orca created the worktree but didn't report where.")}},
        {"list fails", R"({"ok":true})", 0, "",
            LaunchError {QStringLiteral("Orca created the worktree but didn't report where.")}},
        {"orca's error", R"({"ok":false,"error":{"message":"No such repo"}})", 1, "",
            LaunchError {QStringLiteral("No such repo")}},
        {"no reply", "", 1, "", LaunchError {QStringLiteral("Couldn't run Orca to create the worktree.")}},
    };
    for (const Case& c : cases) {
        // In the "orca's error" row the status is 1 but the reply is readable, so its message is
        // used. With no output at all, the same status is reported as Orca not having run.
        tools.addOrca({{create, c.createReply, c.createStatus},
            {{QStringLiteral("worktree"), QStringLiteral("list")}, c.listReply, c.listReply.isEmpty() ? 1 : 0}});
        EXPECT_EQ(orcaWorktree(ProgramEnvironment::current(), QStringLiteral("id:r1"), QStringLiteral("fix"),
                      {QStringLiteral("--pr"), QStringLiteral("7")}),
            c.result)
            << c.name;
    }
    // The name is joined to its option as one argument, so a leading dash in it couldn't be read
    // as another option. The caller's extra arguments come last, in the order given.
    EXPECT_EQ(tools.calls(QStringLiteral("orca")).first(),
        (QStringList {QStringLiteral("worktree"), QStringLiteral("create"), QStringLiteral("--repo"),
            QStringLiteral("id:r1"), QStringLiteral("--name=fix"), QStringLiteral("--no-parent"),
            QStringLiteral("--json"), QStringLiteral("--pr"), QStringLiteral("7")}));
    EXPECT_TRUE(tools.calls(QStringLiteral("orca"))
                    .contains(QStringList {QStringLiteral("worktree"), QStringLiteral("list"), QStringLiteral("--repo"),
                        QStringLiteral("id:r1"), QStringLiteral("--json")}));
}
