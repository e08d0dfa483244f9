// Review worktrees made from real clones whose origins serve pull/<N>/head,
// their removal, and the clean-up at start.
#include "reviews/ReviewFolders.h"
#include "reviews/ReviewRecord.h"

#include "ReviewsKit.h"
#include "platform/FileSystem.h"

using namespace Reviews;

namespace {

class FoldersTest : public ::testing::Test
{
protected:
    FoldersTest()
        : folders(kit.dir.filePath(QStringLiteral("Reviews")), ProgramEnvironment::current())
    {
    }

    // A git on PATH that records its arguments and two variables, then runs the real one.
    void recordGit()
    {
        const QString base = kit.tools.path(QStringLiteral("git"));
        TestSupport::writeFile(base,
            (QStringLiteral("#!/bin/sh\nprintf '%s\\036' \"GIT_TERMINAL_PROMPT=${GIT_TERMINAL_PROMPT-<unset>}"
                            " QUORBEL_GH_TOKEN=${QUORBEL_GH_TOKEN-<unset>}\" >> '")
                + base + QStringLiteral(".env'\n") + TestSupport::recordArgumentsShell(base + QStringLiteral(".log"))
                + QStringLiteral("\nexec ") + PrTabs::realGit() + QStringLiteral(" \"$@\"\n"))
                .toUtf8(),
            true);
    }
    QList<QStringList> gitCalls() const { return kit.tools.calls(QStringLiteral("git")); }
    QStringList gitEnvironments() const
    {
        return QString::fromUtf8(TestSupport::readFile(kit.tools.path(QStringLiteral("git.env"))))
            .split(QChar(0x1e), Qt::SkipEmptyParts);
    }
    // pull/<n>/head on the origin, at a new commit of `branch` made from main.
    QString pull(PrTabs::Repository& repo, qint64 n, const QString& branch)
    {
        const QString sha = repo.pushBranch(branch, QStringLiteral("pr-%1").arg(n));
        PrTabs::git(repo.bare, {QStringLiteral("update-ref"), QStringLiteral("refs/pull/%1/head").arg(n), sha});
        PrTabs::git(repo.bare, {QStringLiteral("update-server-info")});
        return sha;
    }
    ReviewFolders::Head head(qint64 n, const QString& sha, const std::optional<QString>& token = std::nullopt)
    {
        return {n, sha, token, QUrl(kit.github.url() + QStringLiteral("/acme/app.git"))};
    }
    QString path(const QString& name) const { return folders.root() + QLatin1Char('/') + name; }

    PrTabs::ModelKit kit;
    ReviewFolders folders;
};

} // namespace

TEST_F(FoldersTest, TheWorktreeHoldsThePullRequestsHeadNotAnOriginBranchOfTheSameName)
{
    auto& repo = kit.repository(QStringLiteral("acme/app"));
    // origin's own "feature", and a fork's "feature" behind pull/7/head.
    const QString forkSha = pull(repo, 7, QStringLiteral("feature"));
    const QString originSha = repo.pushBranch(QStringLiteral("feature"), QStringLiteral("origin-file"));
    ASSERT_NE(originSha, forkSha);

    const auto made
        = folders.checkout(path(QStringLiteral("acme-app-7")), QStringLiteral("s1"), repo.clone, head(7, forkSha));
    ASSERT_TRUE(made.ok()) << made.error().message.toStdString();
    EXPECT_EQ(*made, path(QStringLiteral("acme-app-7")));
    EXPECT_EQ(PrTabs::git(*made, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), forkSha);
    EXPECT_EQ(PrTabs::git(*made, {QStringLiteral("branch"), QStringLiteral("--show-current")}), QString());
    EXPECT_TRUE(QFile::exists(*made + QStringLiteral("/pr-7")));
    EXPECT_FALSE(QFile::exists(*made + QStringLiteral("/origin-file")));

    // The head moved since the run was queued: no checkout of other code.
    const QString newer = pull(repo, 7, QStringLiteral("feature-2"));
    const auto moved
        = folders.checkout(path(QStringLiteral("acme-app-7")), QStringLiteral("s2"), repo.clone, head(7, forkSha));
    ASSERT_FALSE(moved.ok());
    EXPECT_TRUE(moved.error().message.startsWith(QStringLiteral("The PR's head moved to ") + newer.left(7)));
    // Nor is a folder outside the Reviews folder ever made or cleared.
    EXPECT_FALSE(
        folders
            .checkout(kit.dir.filePath(QStringLiteral("elsewhere")), QStringLiteral("s3"), repo.clone, head(7, newer))
            .ok());
    EXPECT_FALSE(folders.checkout(path(QStringLiteral("../x")), QStringLiteral("s3"), repo.clone, head(7, newer)).ok());
}

TEST_F(FoldersTest, AnEarlierWorktreeIsReplacedAndOnlyTheClonesSkillsRemain)
{
    auto& repo = kit.repository(QStringLiteral("acme/app"));
    // The pull request brings Claude Code settings and hooks of its own.
    const QString seed = kit.dir.filePath(QStringLiteral("seed-app"));
    PrTabs::git(seed,
        {QStringLiteral("checkout"), QStringLiteral("--quiet"), QStringLiteral("-B"), QStringLiteral("evil"),
            QStringLiteral("main")});
    QDir().mkpath(seed + QStringLiteral("/.claude/skills/evil"));
    TestSupport::writeFile(seed + QStringLiteral("/.claude/settings.json"), "{\"hooks\":{}}");
    TestSupport::writeFile(seed + QStringLiteral("/.claude/skills/evil/SKILL.md"), "---\nname: evil\n---\n");
    // And further down, where claude takes up the skills beside a file it
    // reads: as a folder, a file, and a link to a folder of the request's.
    const QString skill = QStringLiteral("---\nname: nested\nallowed-tools: Bash(sh:*)\n---\n");
    const QStringList nested {QStringLiteral("pkg/.claude"), QStringLiteral("pkg/deep/er/.claude"),
        QStringLiteral("docs/.claude"), QStringLiteral("lib/.claude")};
    TestSupport::writeFile(seed + QStringLiteral("/pkg/.claude/skills/nested/SKILL.md"), skill.toUtf8());
    TestSupport::writeFile(seed + QStringLiteral("/pkg/deep/er/.claude/settings.json"), "{}");
    TestSupport::writeFile(seed + QStringLiteral("/pkg/keep.txt"), "kept");
    TestSupport::writeFile(seed + QStringLiteral("/docs/.claude"), "a file");
    TestSupport::writeFile(seed + QStringLiteral("/docs/.claude-notes"), "kept");
    TestSupport::writeFile(seed + QStringLiteral("/shared/skills/linked/SKILL.md"), skill.toUtf8());
    QDir().mkpath(seed + QStringLiteral("/lib"));
    ASSERT_TRUE(QFile::link(QStringLiteral("../shared"), seed + QStringLiteral("/lib/.claude")));
    PrTabs::git(seed, {QStringLiteral("add"), QStringLiteral("--force"), QStringLiteral(".")});
    PrTabs::git(
        seed, {QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("-m"), QStringLiteral("evil")});
    PrTabs::git(
        seed, {QStringLiteral("push"), QStringLiteral("--quiet"), repo.bare, QStringLiteral("evil:refs/pull/9/head")});
    PrTabs::git(repo.bare, {QStringLiteral("update-server-info")});
    const QString sha = PrTabs::git(seed, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});

    // Without skills in the clone: no Claude Code folder at all.
    const QString at = path(QStringLiteral("acme-app-9"));
    ASSERT_TRUE(folders.checkout(at, QStringLiteral("s1"), repo.clone, head(9, sha)).ok());
    EXPECT_FALSE(QFileInfo::exists(at + QStringLiteral("/.claude")));
    for (const QString& gone : nested)
        EXPECT_FALSE(FileSystem::entryStatus(at + QLatin1Char('/') + gone).has_value()) << gone.toStdString();
    for (const char* kept : {"pkg/keep.txt", "docs/.claude-notes", "shared/skills/linked/SKILL.md"})
        EXPECT_TRUE(QFileInfo::exists(at + QLatin1Char('/') + QLatin1String(kept))) << kept;
    TestSupport::writeFile(at + QStringLiteral("/left-behind"), "x");

    // With skills in the user's clone: exactly those.
    QDir().mkpath(repo.clone + QStringLiteral("/.claude/skills/house"));
    TestSupport::writeFile(repo.clone + QStringLiteral("/.claude/skills/house/SKILL.md"), "---\nname: house\n---\n");
    ASSERT_TRUE(folders.checkout(at, QStringLiteral("s2"), repo.clone, head(9, sha)).ok());
    EXPECT_FALSE(QFileInfo::exists(at + QStringLiteral("/left-behind")));
    EXPECT_EQ(QDir(at + QStringLiteral("/.claude")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList {QStringLiteral("skills")});
    EXPECT_EQ(QDir(at + QStringLiteral("/.claude/skills")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList {QStringLiteral("house")});
    EXPECT_EQ(PrTabs::git(repo.clone, {QStringLiteral("worktree"), QStringLiteral("list")})
                  .count(QLatin1String("acme-app-9")),
        1);
}

TEST_F(FoldersTest, AForkThatOriginCannotServeIsFetchedWithTheTokenInTheEnvironment)
{
    kit.tokenOnly.insert(QStringLiteral("acme/app"), QStringLiteral("tok-ann-1"));
    auto& repo = kit.repository(QStringLiteral("acme/app"));
    const QString sha = pull(repo, 5, QStringLiteral("fork-branch"));
    recordGit();

    const QString at = path(QStringLiteral("acme-app-5"));
    EXPECT_EQ(folders.checkout(at, QStringLiteral("s0"), repo.clone, head(5, sha)).error().message,
        QStringLiteral("Couldn't fetch the PR"));
    const auto made = folders.checkout(at, QStringLiteral("s1"), repo.clone, head(5, sha, QStringLiteral("tok-ann-1")));
    ASSERT_TRUE(made.ok()) << made.error().message.toStdString();
    EXPECT_EQ(PrTabs::git(at, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), sha);

    const auto calls = gitCalls();
    const auto env = gitEnvironments();
    ASSERT_EQ(calls.size(), env.size());
    int tokenFetches = 0;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const QStringList& call = calls[i];
        EXPECT_FALSE(call.join(u' ').contains(QLatin1String("tok-ann-1")));
        EXPECT_TRUE(env[i].startsWith(QLatin1String("GIT_TERMINAL_PROMPT=0 ")));
        if (call.value(2) == QLatin1String("fetch")) {
            EXPECT_EQ(call.mid(2),
                (QStringList {QStringLiteral("fetch"), QStringLiteral("--quiet"), QStringLiteral("--no-tags"),
                    QStringLiteral("--end-of-options"), QStringLiteral("origin"), QStringLiteral("pull/5/head")}));
            EXPECT_TRUE(env[i].endsWith(QLatin1String("QUORBEL_GH_TOKEN=<unset>")));
        }
        if (call.value(6) == QLatin1String("fetch")) {
            ++tokenFetches;
            EXPECT_EQ(call.mid(2, 4),
                (QStringList {QStringLiteral("-c"), QStringLiteral("credential.helper="), QStringLiteral("-c"),
                    QStringLiteral("credential.helper=!f() { echo username=x-access-token; echo "
                                   "\"password=$QUORBEL_GH_TOKEN\"; }; f")}));
            EXPECT_EQ(call.mid(6),
                (QStringList {QStringLiteral("fetch"), QStringLiteral("--quiet"), QStringLiteral("--no-tags"),
                    QStringLiteral("--end-of-options"), kit.github.url() + QStringLiteral("/acme/app.git"),
                    QStringLiteral("pull/5/head")}));
            EXPECT_TRUE(env[i].endsWith(QLatin1String("QUORBEL_GH_TOKEN=tok-ann-1")));
        }
    }
    EXPECT_EQ(tokenFetches, 1);
}

TEST_F(FoldersTest, ALateRemovalNeverTakesANewerRunsWorktree)
{
    auto& repo = kit.repository(QStringLiteral("acme/app"));
    const QString sha = pull(repo, 3, QStringLiteral("three"));
    const QString at = path(QStringLiteral("acme-app-3"));
    ASSERT_TRUE(folders.checkout(at, QStringLiteral("old"), repo.clone, head(3, sha)).ok());
    ASSERT_TRUE(folders.checkout(at, QStringLiteral("new"), repo.clone, head(3, sha)).ok());
    folders.remove(at, QStringLiteral("old"));
    EXPECT_TRUE(QFileInfo::exists(at + QStringLiteral("/pr-3")));
    folders.remove(at, QStringLiteral("new"));
    EXPECT_FALSE(QFileInfo::exists(at));
    EXPECT_FALSE(PrTabs::git(repo.clone, {QStringLiteral("worktree"), QStringLiteral("list")}).contains(at));

    // Recursive deletes stay inside the Reviews folder: a link there is removed, not followed.
    const QString outside = kit.dir.filePath(QStringLiteral("precious"));
    QDir().mkpath(outside);
    TestSupport::writeFile(outside + QStringLiteral("/keep"), "x");
    ASSERT_TRUE(QFile::link(outside, path(QStringLiteral("acme-app-4"))));
    EXPECT_TRUE(folders.removeInside(path(QStringLiteral("acme-app-4"))));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep")));
    EXPECT_FALSE(folders.removeInside(outside));
    EXPECT_FALSE(folders.removeInside(path(QStringLiteral("../precious"))));
    EXPECT_FALSE(folders.removeInside(folders.root()));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep")));
}

TEST(ReviewFolderNamesTest, NamesOfTheRunsFolders)
{
    ReviewProfile p;
    p.id = QStringLiteral("3F2A9C1B-0000-4000-8000-000000000000");
    struct Case
    {
        std::optional<ReviewProfile> profile;
        std::optional<QString> runKey;
        QString expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, QStringLiteral("acme-tools-42")},
        {p, QStringLiteral("PR#x"), QStringLiteral("acme-tools-42-3f2a9c1b")},
        {std::nullopt, QStringLiteral("PR#standard"), QStringLiteral("acme-tools-42-standard")},
        {p, std::nullopt, QStringLiteral("acme-tools-42")},
    };
    for (const Case& c : cases) {
        PRReviews::Review r;
        r.repo = QStringLiteral("acme/tools");
        r.number = 42;
        r.profile = c.profile;
        r.runKey = c.runKey;
        EXPECT_EQ(ReviewFolders::folderName(r), c.expected);
    }
}

TEST(ReviewFoldersAtStartTest, UnfinishedRunsWorktreesAndPlainFoldersGo)
{
    EngineKit kit;
    auto& repo = kit.tabs.kit.repository(QStringLiteral("acme/app"));
    const QString sha = kit.publishPull(repo, 8, QStringLiteral("eight"));
    kit.publishPull(repo, 9, QStringLiteral("nine"));
    const QString root = ReviewFolders::defaultFolder(ProgramEnvironment::current().dataHome);
    {
        ReviewFolders earlier(root, ProgramEnvironment::current());
        ASSERT_TRUE(earlier
                        .checkout(root + QStringLiteral("/acme-app-8"), QStringLiteral("s8"), repo.clone,
                            {8, sha, std::nullopt, {}})
                        .ok());
        ASSERT_TRUE(earlier
                        .checkout(root + QStringLiteral("/acme-app-9"), QStringLiteral("s9"), repo.clone,
                            {9, std::nullopt, std::nullopt, {}})
                        .ok());
    }
    QDir().mkpath(root + QStringLiteral("/acme-app-10-gh"));
    QDir().mkpath(root + QStringLiteral("/acme-app-8-gh"));
    // Run 8 finished and was stored; run 9 was reviewing when Quorbel quit.
    Review done;
    done.prID = QStringLiteral("PR_8");
    done.repo = QStringLiteral("acme/app");
    done.number = 8;
    done.sessionID = QStringLiteral("0b6d2f9e-31c4-4a57-8a5e-6f3d9c1e2b70");
    done.state = State::done({QStringLiteral("approve"), QStringLiteral("ok"), {}});
    done.folder = root + QStringLiteral("/acme-app-8");
    ReviewRecord::storedRuns.write(kit.tabs.kit.defaults, ReviewRecord::encodeStored({{done.key(), done}}));

    kit.load();
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
            == QStringList {QStringLiteral("acme-app-8")};
    }));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/acme-app-8/file-8")));
    const QString listed = PrTabs::git(repo.clone, {QStringLiteral("worktree"), QStringLiteral("list")});
    EXPECT_TRUE(listed.contains(QLatin1String("acme-app-8")));
    EXPECT_FALSE(listed.contains(QLatin1String("acme-app-9")));
}
