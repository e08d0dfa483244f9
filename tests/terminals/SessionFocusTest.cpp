/*
 * Checks how the application that hosts a session is found, first from environment variables alone
 * and then from live processes. The lookup by variables is a plain table; the process tests copy a
 * system binary under a terminal's program name, start it, and ask for the application by process
 * id or by TERM_PROGRAM value. These children start in their own time, so the tests wait for a
 * sign of life before they compare results.
 */
#include "terminals/SessionFocus.h"
#include "platform/linux/SystemWorkspace.h"

#include "AgentProcess.h"
#include "FakeTools.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

using Env = SessionFocus::Environment;

TEST(SessionFocus, TerminalAppIDFromEnvironment)
{
    // Rows pin down precedence: an ORCA variable beats TERM_PROGRAM, and counts even when its
    // value is empty. A known TERM_PROGRAM beats __CFBundleIdentifier, while tmux, which hides the
    // real terminal, falls through to it.
    struct Case
    {
        Env env;
        std::optional<QString> id;
    } cases[] = {
        {{{QStringLiteral("ORCA_AGENT_PANE"), QStringLiteral("t:l")},
             {QStringLiteral("TERM_PROGRAM"), QStringLiteral("iTerm.app")}},
            QStringLiteral("com.stablyai.orca")},
        {{{QStringLiteral("ORCA_TERMINAL_HANDLE"), QStringLiteral("")}}, QStringLiteral("com.stablyai.orca")},
        {{{QStringLiteral("TERM_PROGRAM"), QStringLiteral("WezTerm")},
             {QStringLiteral("__CFBundleIdentifier"), QStringLiteral("x.y")}},
            QStringLiteral("com.github.wez.wezterm")},
        {{{QStringLiteral("TERM_PROGRAM"), QStringLiteral("tmux")},
             {QStringLiteral("__CFBundleIdentifier"), QStringLiteral("dev.zed.Zed")}},
            QStringLiteral("dev.zed.Zed")},
        {{{QStringLiteral("TERM_PROGRAM"), QStringLiteral("apple_terminal")}}, std::nullopt},
        {{{QStringLiteral("TERM_PROGRAM"), QStringLiteral("vscode")}}, QStringLiteral("com.microsoft.VSCode")},
        {{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionFocus::terminalAppID(c.env), c.id) << c.env.keys().join(u',').toStdString();
}

TEST(SessionFocus, ReadsOwnProcess)
{
    qputenv("QUORBEL_SELF_PROBE", "here");
    const qint32 self = qint32(QCoreApplication::applicationPid());
    const auto args = SessionFocus::processArgs(self);
    ASSERT_TRUE(args);
    EXPECT_EQ(args->executable, QCoreApplication::applicationFilePath());
    EXPECT_TRUE(SessionFocus::parentPID(self).has_value());
    // The initial environment: set before exec, not by qputenv.
    EXPECT_FALSE(SessionFocus::environment(self).contains(QStringLiteral("QUORBEL_SELF_PROBE")));
    // PATH shows that the block was really read; without this, an empty result would also satisfy
    // the check above.
    EXPECT_TRUE(SessionFocus::environment(self).contains(QStringLiteral("PATH")));
}

namespace {

// A shell copied under a terminal's program name, with `depth` more shells
// nested below it; the deepest writes its process id.
struct FakeTerminalChain
{
    explicit FakeTerminalChain(int depth)
    {
        term = dir.filePath(QStringLiteral("xterm"));
        QFile::copy(QStringLiteral("/bin/sh"), term);
        QFile::setPermissions(term, QFile::ReadOwner | QFile::ExeOwner);
        const QString nest = dir.filePath(QStringLiteral("nest.sh"));
        pidFile = dir.filePath(QStringLiteral("pid"));
        // The closing `:` keeps the nested shell from being the last command, which a shell may
        // exec in place of itself; that would drop a level from the chain. The sleep keeps the
        // deepest shell, and so its ancestors, alive while the test looks.
        TestSupport::writeFile(nest,
            QStringLiteral("if [ \"$1\" -gt 0 ]; then /bin/sh %1 $(($1 - 1)); else echo $$ > %2; "
                           "sleep 60; fi; :\n")
                .arg(nest, pidFile)
                .toUtf8());
        process = std::make_unique<TestSupport::AgentProcess>(
            QMap<QString, QString> {}, QString(), term, QStringList {nest, QString::number(depth)});
    }
    // The redirection creates the file before the id is in it, so the wait is for content, not for
    // existence. If nothing arrives, the result is 0.
    qint32 deepest() const
    {
        TestSupport::waitUntil([&] { return !TestSupport::readFile(pidFile).trimmed().isEmpty(); });
        return TestSupport::readFile(pidFile).trimmed().toInt();
    }
    // Declared before `process`, so it is destroyed after it and the folder outlasts the process
    // object.
    QTemporaryDir dir;
    QString term;
    QString pidFile;
    std::unique_ptr<TestSupport::AgentProcess> process;
};

} // namespace

TEST(SessionFocus, HostingAppWalksUpToFifteenAncestors)
{
    const auto desktop = createSystemWorkspace(ProgramEnvironment::current());
    SessionFocus focus(*desktop, ProgramEnvironment::current(), nullptr);
    // With depth 15 the counter runs from 15 to 0, which puts the last shell fifteen parents below
    // xterm, the furthest distance still found.
    FakeTerminalChain near(15);
    const auto found = focus.hostingApp(near.deepest());
    EXPECT_EQ(found, std::optional<SessionFocus::RunningApp>({near.process->pid(), QStringLiteral("org.x.xterm")}));
    EXPECT_EQ(focus.hostingApp(near.process->pid()), found) << "an application is its own host";

    // One level more and the walk stops before it reaches xterm.
    FakeTerminalChain far(16);
    EXPECT_EQ(focus.hostingApp(far.deepest()), std::nullopt);
}

TEST(SessionFocus, RunningAppForTermProgram)
{
    QTemporaryDir dir;
    const QString wez = dir.filePath(QStringLiteral("wezterm-gui"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), wez));
    QFile::setPermissions(wez, QFile::ReadOwner | QFile::ExeOwner);
    TestSupport::AgentProcess running({}, {}, wez);
    const auto desktop = createSystemWorkspace(ProgramEnvironment::current());
    const SessionFocus focus(*desktop, ProgramEnvironment::current(), nullptr);
    // The child may not yet run under its new name when the constructor returns, so the lookup is
    // repeated until it succeeds.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return focus.app(QStringLiteral("WezTerm")).has_value(); }));
    EXPECT_EQ(focus.app(QStringLiteral("WezTerm"))->appID, QStringLiteral("com.github.wez.wezterm"));
    EXPECT_EQ(focus.app(QStringLiteral("WarpTerminal")), std::nullopt) << "no test runs one";
    EXPECT_EQ(focus.app(QStringLiteral("nonsense")), std::nullopt);
    EXPECT_EQ(focus.app(std::nullopt), std::nullopt);
}
