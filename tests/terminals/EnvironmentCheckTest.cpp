#include "terminals/EnvironmentCheck.h"
#include "terminals/LaunchHosts.h"
#include "terminals/ToolLookup.h"

#include "FakeLoginShell.h"
#include "FakeTools.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeWorkspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using TestSupport::FakeTools;

using TestSupport::FakeLoginShell;

namespace {

// Where gh lies when no PATH names it: scripts/install-deps installs Debian's.
QString usualGh()
{
    for (const QString& path : ToolLookup::usualPlaces(QStringLiteral("gh")))
        if (QFileInfo(path).isExecutable())
            return path;
    ADD_FAILURE() << "no gh at its usual places: scripts/install-deps installs the gh package";
    return {};
}

// The process's environment with a PATH of the test's own: what the machine
// has installed stays out of sight.
ProgramEnvironment withPath(const QString& path)
{
    ProgramEnvironment program = ProgramEnvironment::current();
    program.variables.insert(QStringLiteral("PATH"), path);
    return program;
}

} // namespace

TEST(EnvironmentCheck, ThePathIsFoundWhateverTheProfilePrints)
{
    const struct
    {
        const char* name;
        QByteArray output;
        std::optional<QString> path;
    } cases[] = {
        {"alone", "\nQUORBEL_LOGIN_PATH=/usr/bin:/bin\n", QStringLiteral("/usr/bin:/bin")},
        {"after a banner", "Welcome!\nPATH=/not/this\n\nQUORBEL_LOGIN_PATH=/a b/\u00e9:/bin\n",
            QStringLiteral("/a b/\u00e9:/bin")},
        {"the profile printing the mark first", "\nQUORBEL_LOGIN_PATH=/fake\n\nQUORBEL_LOGIN_PATH=/real\n",
            QStringLiteral("/real")},
        {"the mark inside another line", "echo QUORBEL_LOGIN_PATH=/fake\n", std::nullopt},
        {"an empty PATH", "\nQUORBEL_LOGIN_PATH=\n", QString()},
        {"cut short", "\nQUORBEL_LOGIN_PATH=/usr/b", std::nullopt},
        {"nothing", "", std::nullopt},
        {"binary noise", QByteArray("\0\xff\n\nQUORBEL_LOGIN_PATH=/bin\n\0", 29), QStringLiteral("/bin")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EnvironmentCheck::parsePath(c.output), c.path) << c.name;
}

TEST(EnvironmentCheck, ResolveRunsTheLoginShell)
{
    FakeLoginShell login;
    const QString claude = login.addCommand(QStringLiteral("claude"));
    const QString gh = login.addCommand(QStringLiteral("gh"));
    const QStringList asked {QStringLiteral("claude"), QStringLiteral("aider"), QStringLiteral("gh"),
        QStringLiteral("brew"), QStringLiteral("codex")};
    const QTemporaryDir nothing;
    const ProgramEnvironment process = withPath(nothing.path());
    const auto found = EnvironmentCheck::resolve(process, asked);
    EXPECT_EQ(found, (QMap<QString, QString> {{QStringLiteral("claude"), claude}, {QStringLiteral("gh"), gh}}));
    ASSERT_EQ(login.runs().size(), 1);
    EXPECT_EQ(login.runs().first(),
        EnvironmentCheck::posixInLoginShell(process.shell, EnvironmentCheck::pathScript()).mid(1));
    // A folder on the PATH that holds a file of the name that is no program, or a folder of it, is passed over.
    TestSupport::writeFile(login.tools.dir() + QStringLiteral("/first/gh"), "not a program");
    QDir().mkpath(login.tools.dir() + QStringLiteral("/first/claude"));
    EXPECT_EQ(
        EnvironmentCheck::lookUp({QStringLiteral("claude"), QStringLiteral("gh")},
            login.tools.dir() + QStringLiteral("/first:relative/bin::") + login.tools.dir() + QStringLiteral("/bin"),
            process),
        (QMap<QString, QString> {{QStringLiteral("claude"), claude}, {QStringLiteral("gh"), gh}}));
}

TEST(EnvironmentCheck, ResolveAlsoSearchesQuorbelsOwnPath)
{
    // The login profile resets PATH; what Quorbel itself was given still counts,
    // after what the login shell finds.
    FakeLoginShell login;
    const QString loginClaude = login.addCommand(QStringLiteral("claude"));
    FakeTools own;
    const QString ownClaude = own.add(QStringLiteral("claude"), {});
    const QString ownCodex = own.add(QStringLiteral("codex"), {});
    const auto found = EnvironmentCheck::resolve(ProgramEnvironment::current(),
        {QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("quorbel-nowhere")});
    EXPECT_EQ(
        found, (QMap<QString, QString> {{QStringLiteral("claude"), loginClaude}, {QStringLiteral("codex"), ownCodex}}));
    EXPECT_NE(ownClaude, loginClaude);
}

// The check runs the login shell and searches the PATH of the environment
// the program was started with, as handed in, whatever the process's own
// now says.
TEST(EnvironmentCheck, TheLoginShellAndOwnPathAreTheOnesHandedIn)
{
    FakeLoginShell login;
    const QString gh = login.addCommand(QStringLiteral("gh"));
    const QTemporaryDir nothing;
    ProgramEnvironment given = withPath(nothing.path());
    FakeTools own;
    const QString codex = own.add(QStringLiteral("codex"), {});
    const QByteArray processShell = qgetenv("SHELL");
    qputenv("SHELL", "/nonexistent/shell");
    const QStringList asked {QStringLiteral("gh"), QStringLiteral("codex")};

    EXPECT_EQ(EnvironmentCheck::resolve(given, asked), (QMap<QString, QString> {{QStringLiteral("gh"), gh}}))
        << "the fake tools went onto the process's PATH, not the one handed in";
    EXPECT_EQ(login.runs().size(), 1);
    given.variables.insert(QStringLiteral("PATH"), own.dir());
    EXPECT_EQ(EnvironmentCheck::resolve(given, asked),
        (QMap<QString, QString> {{QStringLiteral("gh"), gh}, {QStringLiteral("codex"), codex}}));
    given.shell = QStringLiteral("/nonexistent/shell");
    // gh then at its usual place.
    EXPECT_EQ(EnvironmentCheck::resolve(given, asked),
        (QMap<QString, QString> {{QStringLiteral("codex"), codex}, {QStringLiteral("gh"), usualGh()}}));
    EXPECT_EQ(login.runs().size(), 2);
    qputenv("SHELL", processShell);
}

TEST(EnvironmentCheck, LoginShellFallsBackToThePasswordDatabase)
{
    const QByteArray processShell = qgetenv("SHELL");
    const bool hadShell = qEnvironmentVariableIsSet("SHELL");
    qputenv("SHELL", "");
    EXPECT_FALSE(ProgramEnvironment::current().shell.isEmpty());
    EXPECT_TRUE(ProgramEnvironment::current().shell.startsWith(u'/'));
    qputenv("SHELL", "/bin/custom");
    EXPECT_EQ(ProgramEnvironment::current().shell, QStringLiteral("/bin/custom"));
    // The next test finds the process as it was.
    if (hadShell)
        qputenv("SHELL", processShell);
    else
        qunsetenv("SHELL");
}

TEST(EnvironmentCheck, Detect)
{
    TestSupport::FakeWorkspace workspace;
    workspace.installed = {QStringLiteral("com.mitchellh.ghostty"), QStringLiteral("com.apple.Terminal")};
    FakeLoginShell login;
    const QString gemini = login.addCommand(QStringLiteral("gemini"));
    const QString gh = login.addCommand(QStringLiteral("gh"));
    login.addCommand(QStringLiteral("brew"));
    login.addCommand(QStringLiteral("apt-get"));
    login.addCommand(QStringLiteral("sudo"));
    // A home of its own: what it puts there is no other test's.
    QTemporaryDir ownHome;
    const QString home = ownHome.path();
    // claude only in ~/.local/bin; codex nowhere.
    TestSupport::writeFile(home + QStringLiteral("/.local/bin/claude"), "#!/bin/sh\n", true);
    TestSupport::writeFile(home + QStringLiteral("/.claude/settings.json"), "{}");
    TestSupport::writeFile(home + QStringLiteral("/.claude-work/projects/x"), "");
    TestSupport::writeFile(
        home + QStringLiteral("/.config/gh/hosts.yml"), "github.com:\n    users:\n        octo:\n        cat:\n");

    // The program's own PATH holds nothing: the machine's programs are out of sight.
    QTemporaryDir nothing;
    ProgramEnvironment process = ProgramEnvironment::current();
    process.home = home;
    process.configHome = home + QStringLiteral("/.config");
    process.variables.remove(QStringLiteral("GH_CONFIG_DIR"));
    process.variables.insert(QStringLiteral("PATH"), nothing.path());
    const DevEnvironment env = EnvironmentCheck::detect(workspace, process);
    ASSERT_EQ(env.agents.size(), 6);
    EXPECT_EQ(env.agents[0],
        (DevEnvironment::Tool {QStringLiteral("claude"), QStringLiteral("Claude Code"),
            home + QStringLiteral("/.local/bin/claude"), true}));
    EXPECT_EQ(env.agents[1], (DevEnvironment::Tool {QStringLiteral("codex"), QStringLiteral("Codex"), {}, true}));
    EXPECT_EQ(
        env.agents[2], (DevEnvironment::Tool {QStringLiteral("gemini"), QStringLiteral("Gemini CLI"), gemini, false}));
    EXPECT_EQ(env.agents[5].id, QStringLiteral("aider"));
    EXPECT_EQ(env.agents[5].path, std::nullopt) << "an alias is not a path";
    EXPECT_EQ(env.claudeProfiles, (QStringList {QStringLiteral("default"), QStringLiteral("work")}));
    EXPECT_EQ(env.gh, (DevEnvironment::Tool {QStringLiteral("gh"), QStringLiteral("GitHub CLI"), gh, true}));
    EXPECT_EQ(env.ghLogins, (QStringList {QStringLiteral("octo"), QStringLiteral("cat")}));
    EXPECT_TRUE(env.hasHomebrew);
    EXPECT_TRUE(env.hasApt);
    EXPECT_TRUE(env.hasSudo);
    EXPECT_EQ(env.isRoot, ::geteuid() == 0) << "apt then runs without sudo";
    EXPECT_EQ(env.terminals, (QStringList {QStringLiteral("Terminal"), QStringLiteral("Ghostty")}));

    // The Codex application stands in for a missing codex command.
    workspace.installed.insert(QStringLiteral("com.openai.codex"));
    EXPECT_EQ(EnvironmentCheck::detect(workspace, process).agents[1].path,
        std::optional<QString>(QStringLiteral("Codex app")));
    const QString codex = login.addCommand(QStringLiteral("codex"));
    EXPECT_EQ(EnvironmentCheck::detect(workspace, ProgramEnvironment::current()).agents[1].path,
        std::optional<QString>(codex));
}

// What the machine has installed is out of sight: the program's own PATH is a
// folder of the test's, empty.
TEST(EnvironmentCheck, ShellThatFailsLeavesFallbacksOnly)
{
    TestSupport::FakeWorkspace workspace;
    QTemporaryDir nothing;
    ProgramEnvironment process = ProgramEnvironment::current();
    process.home = nothing.path();
    process.configHome = nothing.path();
    process.variables.remove(QStringLiteral("GH_CONFIG_DIR"));
    process.shell = QStringLiteral("/nonexistent/shell");
    process.variables.insert(QStringLiteral("PATH"), nothing.path());
    const DevEnvironment env = EnvironmentCheck::detect(workspace, process);
    for (const auto& tool : env.agents)
        EXPECT_EQ(tool.path, std::nullopt) << tool.id.toStdString();
    // gh at its usual place.
    ASSERT_TRUE(env.gh);
    EXPECT_EQ(env.gh->path, usualGh());
    EXPECT_TRUE(env.ghLogins.isEmpty());
    EXPECT_FALSE(env.hasHomebrew);
    EXPECT_TRUE(env.terminals.isEmpty());
}

TEST(EnvironmentCheck, RefreshPublishesOnlyChanges)
{
    TestSupport::FakeWorkspace workspace;
    FakeLoginShell login;
    EnvironmentCheck check(workspace, ProgramEnvironment::current());
    QList<bool> checking;
    QObject::connect(&check, &EnvironmentCheck::checkingChanged, [&] { checking.append(check.isChecking()); });
    int found = 0;
    QObject::connect(&check, &EnvironmentCheck::environmentChanged, [&] { ++found; });
    check.refresh();
    EXPECT_TRUE(check.isChecking());
    check.refresh(); // runs once after this one
    check.refresh();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return login.runs().size() == 2 && !check.isChecking(); }));
    EXPECT_EQ(checking, (QList<bool> {true, false, true, false}));
    EXPECT_EQ(found, 1);
    const DevEnvironment first = check.environment();
    ASSERT_TRUE(first.gh);

    check.refresh();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !check.isChecking(); }));
    EXPECT_EQ(check.environment(), first);
    EXPECT_EQ(login.runs().size(), 3);
    EXPECT_EQ(found, 1);

    const QString gh = login.addCommand(QStringLiteral("gh"));
    check.refresh();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !check.isChecking(); }));
    EXPECT_EQ(check.environment().gh->path, std::optional<QString>(gh));
    EXPECT_EQ(found, 2);
}

// A refresh asked for while a check runs (after "Connect", or a removal) is
// not lost: that check may have looked before the change.
TEST(EnvironmentCheck, ARefreshAskedForDuringACheckSeesWhatChangedMeanwhile)
{
    TestSupport::FakeWorkspace workspace;
    FakeLoginShell login;
    const QString dir = login.tools.dir();
    QDir().mkpath(dir + QStringLiteral("/later"));
    TestSupport::writeFile(dir + QStringLiteral("/extra"), "/nowhere");
    // The profile takes its PATH, says so, then waits at a gate.
    login.profile(QStringLiteral("PATH=$(cat '%1/extra'):$PATH\n"
                                 ": >> '%1/started'\n"
                                 "while [ ! -e '%1/gate' ]; do sleep 0.02; done\n")
                      .arg(dir));
    EnvironmentCheck check(workspace, ProgramEnvironment::current());
    check.refresh();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(dir + QStringLiteral("/started")); }));
    const QString codex = dir + QStringLiteral("/later/codex");
    TestSupport::writeFile(codex, "#!/bin/sh\n", true);
    TestSupport::writeFile(dir + QStringLiteral("/extra"), (dir + QStringLiteral("/later")).toUtf8());
    check.refresh();
    TestSupport::writeFile(dir + QStringLiteral("/gate"), "");
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return !check.isChecking() && check.environment().agents.value(1).path == std::optional(codex); }));
    EXPECT_EQ(login.runs().size(), 2);
}

// While the first-run window is open the tools are looked up every 3 s along
// the PATH the login shell gave when it opened: no shell on the timer.
TEST(EnvironmentCheck, WatchLooksAlongTheLoginPathWithoutStartingTheShellAgain)
{
    TestSupport::FakeWorkspace workspace;
    FakeLoginShell login;
    const QTemporaryDir nothing;
    EnvironmentCheck check(workspace, withPath(nothing.path()));
    check.watch(true);
    check.watch(true);
    EXPECT_TRUE(check.isWatching());
    EXPECT_TRUE(check.isChecking());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !check.isChecking(); }));
    EXPECT_EQ(check.environment().agents[2].path, std::nullopt);
    const QString gemini = login.addCommand(QStringLiteral("gemini"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return check.environment().agents[2].path == gemini; }))
        << "the 3 s timer found it";
    EXPECT_EQ(login.runs().size(), 1);
    check.watch(false);
    EXPECT_FALSE(check.isWatching());
    // An explicit check asks the shell again.
    check.refresh();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !check.isChecking(); }));
    EXPECT_EQ(login.runs().size(), 2);
}

// A login profile that starts daemons (ssh-agent, a background job): none
// outlives the check, however often it runs.
TEST(EnvironmentCheck, NothingTheLoginProfileStartsOutlivesTheCheck)
{
    FakeLoginShell login;
    login.startDaemons();
    const QString gh = login.addCommand(QStringLiteral("gh"));
    EXPECT_EQ(
        EnvironmentCheck::resolve(ProgramEnvironment::current(), {QStringLiteral("gh")}).value(QStringLiteral("gh")),
        gh);
    EXPECT_EQ(login.daemons(), 0);

    TestSupport::FakeWorkspace workspace;
    EnvironmentCheck check(workspace, ProgramEnvironment::current());
    for (int i = 0; i < 3; ++i) {
        check.refresh();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !check.isChecking(); }));
        EXPECT_EQ(check.environment().gh->path, std::optional(gh));
        EXPECT_EQ(login.daemons(), 0);
    }
    EXPECT_EQ(login.runs().size(), 4);
}
