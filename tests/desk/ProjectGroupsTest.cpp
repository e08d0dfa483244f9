// Sessions grouped by repository, on real git repositories and worktrees.
#include "desk/ProjectGroups.h"
#include "desk_views/ScreenshotPickerView.h"
#include "terminals/ProcessRunner.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

// Checks how session folders are traced to a repository root and gathered into groups, using real
// folders and git commands. The helper git prepares repositories and reports success, and session
// makes the entries that ProjectGroups::group collects by the root findRoot returns. The first
// test goes from single roots to whole groups and the picker's detail line; the second puts things
// other than a small regular file at .git and expects the folder holding them to remain the root.
bool git(const QString& folder, const QStringList& args)
{
    // The names and addresses are passed in the environment so that a commit works on a machine
    // where git has no identity set up.
    return ProcessRunner::run(QStandardPaths::findExecutable(QStringLiteral("git")),
               QStringList {QStringLiteral("-C"), folder} + args, 20, true,
               {{QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("t")},
                   {QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("t@t")},
                   {QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("t")},
                   {QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("t@t")}})
               .status
        == 0;
}

AgentSession session(const QString& id, const QString& cwd, std::optional<QString> profile = std::nullopt)
{
    AgentSession s;
    s.id = id;
    s.name = id;
    s.cwd = cwd;
    s.profile = profile;
    return s;
}

} // namespace

TEST(ProjectGroups, WorktreesShareTheirRepositorysGroup)
{
    QTemporaryDir dir;
    const QString repo = dir.filePath(QStringLiteral("app"));
    QDir().mkpath(repo + QStringLiteral("/src"));
    ASSERT_TRUE(git(repo, {QStringLiteral("init"), QStringLiteral("-q")}));
    // The worktree's new branch needs a commit to start from; --allow-empty makes one without any
    // file.
    ASSERT_TRUE(git(repo,
        {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
            QStringLiteral("x")}));
    // The worktree lies beside the repository, not inside it, so going up through its parents
    // never meets app. Only its .git file leads there.
    const QString tree = dir.filePath(QStringLiteral("app-worktrees/feature"));
    ASSERT_TRUE(git(repo,
        {QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"), QStringLiteral("-b"),
            QStringLiteral("feature"), tree}));
    const QString loose = dir.filePath(QStringLiteral("loose"));
    QDir().mkpath(loose);
    // A submodule's .git file points into the parent's modules folder: it stays its own root.
    const QString sub = dir.filePath(QStringLiteral("parent/lib"));
    // No repository is made for parent: the text of the .git file alone has to settle the answer.
    QDir().mkpath(sub);
    TestSupport::writeFile(sub + QStringLiteral("/.git"), "gitdir: ../.git/modules/lib\n");

    EXPECT_EQ(ProjectGroups::findRoot(repo + QStringLiteral("/src")), repo);
    EXPECT_EQ(ProjectGroups::findRoot(tree), repo);
    EXPECT_EQ(ProjectGroups::findRoot(sub), sub);
    // A relative folder is its own: not looked for from where the program runs.
    const QString before = QDir::currentPath();
    // From inside the repository, src/deeper would lead to app if it were resolved against the
    // current folder.
    ASSERT_TRUE(QDir::setCurrent(repo));
    EXPECT_EQ(ProjectGroups::findRoot(QStringLiteral("src/deeper")), QStringLiteral("src/deeper"));
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    ASSERT_TRUE(QDir::setCurrent(before));

    const QList<AgentSession> sessions {session(QStringLiteral("a"), repo, QStringLiteral("work")),
        session(QStringLiteral("b"), loose), session(QStringLiteral("c"), tree),
        session(QStringLiteral("d"), QString())};
    // Four sessions make three groups: a and c share the root app, b keeps loose, and d, which has
    // no folder, gets the empty key.
    const auto groups = ProjectGroups::group(sessions, &ProjectGroups::findRoot);
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].key, repo);
    EXPECT_EQ(groups[0].name, QStringLiteral("app"));
    EXPECT_EQ(groups[0].sessions.size(), 2);
    EXPECT_EQ(groups[1].key, loose);
    EXPECT_EQ(groups[2].key, QString());
    EXPECT_EQ(groups[2].name, QStringLiteral("No folder"));

    // The row's detail line leaves out the folder that names its group.
    EXPECT_EQ(ScreenshotPicker::detailLine(sessions[0], QStringLiteral("app")), QStringLiteral("work"));
    EXPECT_EQ(ScreenshotPicker::detailLine(sessions[2], QStringLiteral("app")), QStringLiteral("feature"));
    // Without a group name the folder is kept and joined to the profile.
    EXPECT_EQ(ScreenshotPicker::detailLine(sessions[0], std::nullopt), QStringLiteral("app \u00b7 work"));
}

// A session's folder is another program's: what lies there as ".git" is read
// only when it is a small regular file, and never blocks the picker.
TEST(ProjectGroups, AGitEntryThatIsNoFileIsNotRead)
{
    QTemporaryDir dir;
    const struct
    {
        const char* name;
        std::function<bool(const QString& git)> make;
    } cases[] = {
        {"fifo", [](const QString& git) { return ::mkfifo(QFile::encodeName(git).constData(), 0600) == 0; }},
        {"link-to-fifo",
            [&](const QString& git) {
                const QString fifo = dir.filePath(QStringLiteral("fifo-target"));
                return ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0 && QFile::link(fifo, git);
            }},
        {"link-to-zero", [](const QString& git) { return QFile::link(QStringLiteral("/dev/zero"), git); }},
        {"large",
            [](const QString& git) {
                // The first line looks like a real worktree link. Were it followed, the root would
                // come out under /r instead of this folder.
                return TestSupport::writeFile(git, "gitdir: /r/.git/worktrees/x\n" + QByteArray(128 * 1024, '\n'));
            }},
    };
    // A plain blocking open of a FIFO without a writer would wait forever, and /dev/zero has no
    // end, so a wrong read may show up as a hang rather than a failed check.
    for (const auto& c : cases) {
        const QString folder = dir.filePath(QString::fromLatin1(c.name));
        // The search starts one level down, so it has to climb to the folder that holds the odd
        // entry.
        QDir().mkpath(folder + QStringLiteral("/sub"));
        ASSERT_TRUE(c.make(folder + QStringLiteral("/.git"))) << c.name;
        EXPECT_EQ(ProjectGroups::findRoot(folder + QStringLiteral("/sub")), folder) << c.name;
    }
}
