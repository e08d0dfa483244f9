#include "terminals/EnvironmentCheck.h"
#include "terminals/LaunchHosts.h"

#include "FakeTools.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeWorkspace.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using TestSupport::FakeTools;

namespace {

// A login shell that prints what profiles print, defines an alias, and runs the
// script with only the test's tools on PATH.
struct FakeLoginShell
{
    FakeLoginShell()
        : tools(false)
    {
        shell = tools.dir() + QStringLiteral("/login-shell");
        TestSupport::writeFile(shell,
            QStringLiteral("#!/bin/sh\n"
                           "{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; } >> %1/shell.log\n"
                           "echo 'Welcome=/to/this/machine'\n"
                           "echo 'brew=relative/path'\n"
                           "alias aider='echo hi'\n"
                           "PATH=%1/bin:/usr/bin:/bin\n"
                           "eval \"$2\"\n")
                .arg(tools.dir())
                .toUtf8(),
            true);
        qputenv("SHELL", shell.toLocal8Bit());
    }
    ~FakeLoginShell() { qunsetenv("SHELL"); }
    QString addCommand(const QString& name)
    {
        const QString path = tools.dir() + QStringLiteral("/bin/") + name;
        TestSupport::writeFile(path, "#!/bin/sh\n", true);
        return path;
    }
    QList<QStringList> runs() const
    {
        QList<QStringList> out;
        for (const QString& line : QString::fromUtf8(TestSupport::readFile(tools.dir() + QStringLiteral("/shell.log")))
                                       .split(u'\n', Qt::SkipEmptyParts)) {
            QStringList args = line.split(QChar(0x1f));
            args.removeLast();
            out.append(args);
        }
        return out;
    }
    FakeTools tools;
    QString shell;
};

} // namespace

TEST(EnvironmentCheck, ResolveScriptText)
{
    EXPECT_EQ(EnvironmentCheck::resolveScript({QStringLiteral("claude"), QStringLiteral("gh")}),
        QStringLiteral("printf '%s=%s\\n' claude \"$(command -v claude 2>/dev/null)\"; "
                       "printf '%s=%s\\n' gh \"$(command -v gh 2>/dev/null)\""));
}

TEST(EnvironmentCheck, ParseResolvedKeepsOnlyAskedAbsolutePaths)
{
    const QStringList asked {QStringLiteral("claude"), QStringLiteral("gh"), QStringLiteral("aider")};
    const auto found = EnvironmentCheck::parseResolved(
        QStringLiteral("Welcome=/banner\nclaude=/old/claude\n\ngh=\naider=alias aider='x'\nno equals sign\n"
                       "claude=/new/claude\n"),
        asked);
    EXPECT_EQ(found, (QMap<QString, QString> {{QStringLiteral("claude"), QStringLiteral("/new/claude")}}));
}

TEST(EnvironmentCheck, ResolveRunsTheLoginShell)
{
    FakeLoginShell login;
    const QString claude = login.addCommand(QStringLiteral("claude"));
    const QString gh = login.addCommand(QStringLiteral("gh"));
    const QStringList asked {QStringLiteral("claude"), QStringLiteral("aider"), QStringLiteral("gh"),
        QStringLiteral("brew"), QStringLiteral("codex")};
    const auto found = EnvironmentCheck::resolve(asked);
    EXPECT_EQ(found, (QMap<QString, QString> {{QStringLiteral("claude"), claude}, {QStringLiteral("gh"), gh}}));
    ASSERT_EQ(login.runs().size(), 1);
    EXPECT_EQ(login.runs().first(), EnvironmentCheck::posixInLoginShell(EnvironmentCheck::resolveScript(asked)).mid(1));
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
    const auto found = EnvironmentCheck::resolve(
        {QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("quorbel-nowhere")});
    EXPECT_EQ(
        found, (QMap<QString, QString> {{QStringLiteral("claude"), loginClaude}, {QStringLiteral("codex"), ownCodex}}));
    EXPECT_NE(ownClaude, loginClaude);
}

TEST(EnvironmentCheck, LoginShellFallsBackToThePasswordDatabase)
{
    qputenv("SHELL", "");
    EXPECT_FALSE(EnvironmentCheck::loginShell().isEmpty());
    EXPECT_TRUE(EnvironmentCheck::loginShell().startsWith(u'/'));
    qputenv("SHELL", "/bin/custom");
    EXPECT_EQ(EnvironmentCheck::loginShell(), QStringLiteral("/bin/custom"));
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
    const QString home = QDir::homePath();
    // claude only in ~/.local/bin; codex nowhere.
    TestSupport::writeFile(home + QStringLiteral("/.local/bin/claude"), "#!/bin/sh\n", true);
    TestSupport::writeFile(home + QStringLiteral("/.claude/settings.json"), "{}");
    TestSupport::writeFile(home + QStringLiteral("/.claude-work/projects/x"), "");
    TestSupport::writeFile(
        home + QStringLiteral("/.config/gh/hosts.yml"), "github.com:\n    users:\n        octo:\n        cat:\n");

    const DevEnvironment env = EnvironmentCheck::detect(workspace);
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
    EXPECT_EQ(EnvironmentCheck::detect(workspace).agents[1].path, std::optional<QString>(QStringLiteral("Codex app")));
    const QString codex = login.addCommand(QStringLiteral("codex"));
    EXPECT_EQ(EnvironmentCheck::detect(workspace).agents[1].path, std::optional<QString>(codex));
}

TEST(EnvironmentCheck, ShellThatFailsLeavesFallbacksOnly)
{
    TestSupport::FakeWorkspace workspace;
    qputenv("SHELL", "/nonexistent/shell");
    const DevEnvironment env = EnvironmentCheck::detect(workspace);
    qunsetenv("SHELL");
    for (const auto& tool : env.agents)
        EXPECT_EQ(tool.path, std::nullopt) << tool.id.toStdString();
    ASSERT_TRUE(env.gh);
    EXPECT_EQ(env.gh->path, std::nullopt);
    EXPECT_TRUE(env.ghLogins.isEmpty());
    EXPECT_FALSE(env.hasHomebrew);
    EXPECT_TRUE(env.terminals.isEmpty());
}

TEST(EnvironmentCheck, RefreshPublishesOnlyChanges)
{
    TestSupport::FakeWorkspace workspace;
    FakeLoginShell login;
    EnvironmentCheck check(workspace);
    QList<bool> checking;
    QObject::connect(&check, &EnvironmentCheck::checkingChanged, [&] { checking.append(check.isChecking()); });
    int found = 0;
    QObject::connect(&check, &EnvironmentCheck::environmentChanged, [&] { ++found; });
    check.refresh();
    EXPECT_TRUE(check.isChecking());
    check.refresh(); // ignored while one runs
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !check.isChecking(); }, 15000));
    EXPECT_EQ(login.runs().size(), 1);
    EXPECT_EQ(checking, (QList<bool> {true, false}));
    const DevEnvironment first = check.environment();
    ASSERT_TRUE(first.gh);

    check.refresh();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !check.isChecking(); }, 15000));
    EXPECT_EQ(check.environment(), first);
    EXPECT_EQ(login.runs().size(), 2);
    EXPECT_EQ(found, 1);

    const QString gh = login.addCommand(QStringLiteral("gh"));
    check.refresh();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !check.isChecking(); }, 15000));
    EXPECT_EQ(check.environment().gh->path, std::optional<QString>(gh));
    EXPECT_EQ(found, 2);
}

TEST(EnvironmentCheck, WatchRefreshesUntilStopped)
{
    TestSupport::FakeWorkspace workspace;
    FakeLoginShell login;
    EnvironmentCheck check(workspace);
    check.watch(true);
    check.watch(true);
    EXPECT_TRUE(check.isWatching());
    EXPECT_TRUE(check.isChecking());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return login.runs().size() >= 2; }, 15000)) << "the 3 s timer fired";
    check.watch(false);
    EXPECT_FALSE(check.isWatching());
}
