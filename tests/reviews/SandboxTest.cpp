// The review sandbox with real bubblewrap: what a child inside can read, write
// and run.
#include "reviews/ReviewFolders.h"

#include "platform/ChildProcess.h"
#include "reviews/ReviewSandbox.h"

#include "ReviewsKit.h"

using namespace Reviews;

namespace {

class SandboxTest : public ::testing::Test
{
protected:
    SandboxTest()
        : home(TestSupport::homeDir())
        , configDir(home + QStringLiteral("/.claude"))
        , folders(ReviewFolders::defaultFolder())
    {
        repo = &kit.repository(QStringLiteral("acme/app"));
        sha = repo->pushBranch(QStringLiteral("pr"), QStringLiteral("changed"));
        PrTabs::git(repo->bare, {QStringLiteral("update-ref"), QStringLiteral("refs/pull/1/head"), sha});
        PrTabs::git(repo->bare, {QStringLiteral("update-server-info")});
        const auto made = folders.checkout(folders.root() + QStringLiteral("/acme-app-1"), QStringLiteral("s"),
            repo->clone, {1, sha, std::nullopt, {}});
        EXPECT_TRUE(made.ok()) << made.error().message.toStdString();
        worktree = made.ok() ? *made : QString();
        QDir().mkpath(configDir);
        // Stands in for claude: runs its one argument as shell text.
        probe = kit.tools.path(QStringLiteral("claude"));
        TestSupport::writeFile(probe, "#!/bin/sh\nexec /bin/sh -c \"$1\"\n", true);
    }

    struct Outcome
    {
        int code = -1;
        QString output;
    };
    Outcome inside(const QString& text)
    {
        ReviewSandbox::Setup s;
        s.bubblewrap = QStringLiteral("/usr/bin/bwrap");
        s.claude = probe;
        s.folder = worktree;
        s.gitDir = ReviewFolders::commonGitDir(worktree);
        s.configDir = configDir;
        s.home = home;
        s.runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
        s.defaultAccount = true;
        ChildProcess::Spec spec;
        spec.program = s.bubblewrap;
        spec.arguments = ReviewSandbox::arguments(s, {text});
        spec.mergeErrors = true;
        spec.timeoutMs = 20000;
        spec.workingDirectory = worktree;
        spec.environment.insert(QStringLiteral("SSH_AUTH_SOCK"), QStringLiteral("/run/agent.sock"));
        const auto r = ChildProcess::run(spec);
        return {r.end == ChildProcess::Result::End::exited ? r.code : -1, QString::fromUtf8(r.output)};
    }

    PrTabs::ModelKit kit;
    const QString home;
    const QString configDir;
    ReviewFolders folders;
    PrTabs::Repository* repo = nullptr;
    QString sha;
    QString worktree;
    QString probe;
};

} // namespace

TEST_F(SandboxTest, OnlyTheClaudeFolderAndTmpAreWritable)
{
    ASSERT_FALSE(worktree.isEmpty());
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    const QString tmp = QStringLiteral("/tmp/quorbel-sandbox-probe-%1").arg(QCoreApplication::applicationPid());
    struct Case
    {
        QString path;
        bool writable;
    };
    const Case cases[] = {
        {configDir + QStringLiteral("/written"), true},
        {tmp, true},
        {home + QStringLiteral("/written"), false},
        {worktree + QStringLiteral("/written"), false},
        {repo->clone + QStringLiteral("/.git/written"), false},
        {data + QStringLiteral("/written"), false},
        {configDir + QStringLiteral("/skills/written"), false},
        {QStringLiteral("/etc/quorbel-written"), false},
    };
    QDir().mkpath(configDir + QStringLiteral("/skills"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const Outcome o = inside(QStringLiteral("mkdir -p \"$(dirname '%1')\" 2>/dev/null; echo x > '%1'").arg(c.path));
        EXPECT_EQ(o.code == 0, c.writable) << o.output.toStdString();
    }
    // What reached the real disk: the Claude Code folder only; the private /tmp went with the sandbox.
    EXPECT_TRUE(QFileInfo::exists(configDir + QStringLiteral("/written")));
    EXPECT_FALSE(QFileInfo::exists(tmp));
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/written")));
    EXPECT_FALSE(QFileInfo::exists(worktree + QStringLiteral("/written")));
}

TEST_F(SandboxTest, SecretsOfTheHomeAndTheRuntimeFolderAreOutOfReach)
{
    QDir().mkpath(home + QStringLiteral("/.ssh"));
    TestSupport::writeFile(home + QStringLiteral("/.ssh/id_test"), "PRIVATE KEY\n");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    TestSupport::writeFile(runtime + QStringLiteral("/hook-token"), "TOKEN\n");
    const Outcome o = inside(QStringLiteral("cat ~/.ssh/id_test '%1/hook-token'; echo \"agent=${SSH_AUTH_SOCK-none}\"; "
                                            "echo \"global=$GIT_CONFIG_GLOBAL\"")
                                 .arg(runtime));
    EXPECT_FALSE(o.output.contains(QLatin1String("PRIVATE KEY"))) << o.output.toStdString();
    EXPECT_FALSE(o.output.contains(QLatin1String("TOKEN")));
    EXPECT_TRUE(o.output.contains(QLatin1String("agent=none")));
    EXPECT_TRUE(o.output.contains(QLatin1String("global=/dev/null")));
}

TEST_F(SandboxTest, TheWorktreeReadsAndGitLogRunsButGitWritesNowhere)
{
    const Outcome log = inside(QStringLiteral("cat changed && git log --format=%H -1"));
    EXPECT_EQ(log.code, 0) << log.output.toStdString();
    EXPECT_TRUE(log.output.contains(sha)) << log.output.toStdString();

    const QString target = home + QStringLiteral("/stolen.diff");
    const Outcome diff = inside(QStringLiteral("git diff --output='%1' HEAD~1").arg(target));
    EXPECT_NE(diff.code, 0) << diff.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(SandboxTest, ADiffDriverOfTheUsersGitConfigurationIsNotRun)
{
    // The driver would leave its mark where the sandbox may write.
    const QString mark = configDir + QStringLiteral("/driver-ran");
    TestSupport::writeFile(home + QStringLiteral("/.gitconfig"),
        QStringLiteral("[diff \"mark\"]\n\tcommand = touch '%1' #\n").arg(mark).toUtf8());
    TestSupport::writeFile(repo->clone + QStringLiteral("/.git/info/attributes"), "* diff=mark\n");
    // Outside the sandbox it does run: the test can tell.
    QProcess outside;
    outside.setWorkingDirectory(worktree);
    outside.start(PrTabs::realGit(), {QStringLiteral("diff"), QStringLiteral("HEAD~1")});
    ASSERT_TRUE(outside.waitForFinished(20000));
    ASSERT_TRUE(QFileInfo::exists(mark));
    QFile::remove(mark);

    const Outcome diff = inside(QStringLiteral("git diff HEAD~1; git show HEAD >/dev/null; echo done"));
    EXPECT_TRUE(diff.output.contains(QLatin1String("done"))) << diff.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(mark));
}
