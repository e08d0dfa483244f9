/*
 * Pins down which agents and terminal hosts can be launched: their ids, titles, raw values and
 * shell commands, and which of them a machine offers. The agent list is worked out from a list of
 * found tools together with profile folders written under the process's home, so that test has to
 * clear the home again. The host tests set the answers through a FakeWorkspace and a FakeTools,
 * except the last, which asks the system's own workspace.
 */
#include "terminals/AgentLauncher.h"

#include "platform/ProgramEnvironment.h"
#include "platform/linux/SystemWorkspace.h"

#include "FakeTools.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeWorkspace.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace AgentLauncher;
using namespace LaunchHosts;

TEST(AgentCatalogue, IdsAndTitles)
{
    // A profile name that is present but empty still counts as one: the folder /h/.claude- gives
    // the title "Claude · " with nothing after the dot, while no name at all gives plain "Claude".
    // The id carries the folder, not the name.
    struct Case
    {
        Agent agent;
        const char* id;
        const char* title;
    } cases[] = {
        {Agent::claude(std::nullopt, QStringLiteral("/h/.claude")), "claude:/h/.claude", "Claude"},
        {Agent::claude(QStringLiteral("work"), QStringLiteral("/h/.claude-work")), "claude:/h/.claude-work",
            "Claude · work"},
        {Agent::claude(QString(), QStringLiteral("/h/.claude-")), "claude:/h/.claude-", "Claude · "},
        {Agent::codex(), "codex", "Codex"},
        {Agent::other(OtherAgent::gemini), "gemini", "Gemini CLI"},
        {Agent::other(OtherAgent::opencode), "opencode", "OpenCode"},
        {Agent::other(OtherAgent::cursorAgent), "cursor-agent", "Cursor Agent"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.agent.id(), QString::fromUtf8(c.id));
        EXPECT_EQ(c.agent.title(), QString::fromUtf8(c.title));
    }
    // Same folder and so the same id, yet unequal: equality also looks at whether a profile name
    // is given.
    EXPECT_NE(Agent::claude(std::nullopt, QStringLiteral("/a")), Agent::claude(QString(), QStringLiteral("/a")));
    EXPECT_EQ(Agent::other(OtherAgent::gemini), Agent::other(OtherAgent::gemini));
}

TEST(AgentCatalogue, RawValues)
{
    EXPECT_EQ(otherAgentFromRaw(QStringLiteral("cursor-agent")), std::optional(OtherAgent::cursorAgent));
    EXPECT_EQ(otherAgentFromRaw(QStringLiteral("Gemini")), std::nullopt);
    EXPECT_EQ(otherAgentFromRaw(QStringLiteral("aider")), std::nullopt);
    for (Host h : allHosts())
        EXPECT_EQ(hostFromRaw(rawValue(h)), std::optional(h));
    // Titles are not raw values: "iTerm" is what title() gives for Host::iterm, and reading it
    // back as a host has to fail.
    for (const char* bad : {"Terminal", "", "iTerm", "kitty"})
        EXPECT_EQ(hostFromRaw(QString::fromUtf8(bad)), std::nullopt) << bad;
    EXPECT_EQ(title(Host::iterm), QStringLiteral("iTerm"));
    EXPECT_EQ(appID(Host::ghostty), QStringLiteral("com.mitchellh.ghostty"));
}

TEST(AgentCatalogue, CommandsOfFurtherAgents)
{
    // Only the empty prompt drops the option; two blanks are passed on as they are. An apostrophe
    // closes the quoted text, adds an escaped quote and opens it again, so it's done becomes
    // 'it'\''s done'. Line breaks, $(x) and double quotes stay literal inside single quotes, and
    // -- keeps -x from being read as an option.
    struct Case
    {
        OtherAgent agent;
        const char* prompt;
        const char* command;
    } cases[] = {
        {OtherAgent::cursorAgent, "", "cursor-agent"},
        {OtherAgent::cursorAgent, "fix it", "cursor-agent -- 'fix it'"},
        {OtherAgent::cursorAgent, "-x", "cursor-agent -- '-x'"},
        {OtherAgent::gemini, "it's done", "gemini -i 'it'\\''s done'"},
        {OtherAgent::opencode, "  ", "opencode --prompt '  '"},
        {OtherAgent::opencode, "a\nb $(x) \"q\"", "opencode --prompt 'a\nb $(x) \"q\"'"},
        {OtherAgent::gemini, "", "gemini"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(command(c.agent, QString::fromUtf8(c.prompt)), QString::fromUtf8(c.command)) << c.prompt;
}

TEST(AgentCatalogue, AgentsThatCanBeStarted)
{
    const QString home = QDir::homePath();
    const QList<DevEnvironment::Tool> tools {
        {QStringLiteral("gemini"), QStringLiteral("Gemini CLI"), QStringLiteral("/bin/gemini"), false},
        {QStringLiteral("opencode"), QStringLiteral("OpenCode"), std::nullopt, false},
        {QStringLiteral("aider"), QStringLiteral("Aider"), QStringLiteral("/bin/aider"), false},
    };
    // Each agent runs the program the check found.
    const auto found = [](Agent agent, const char* executable) {
        agent.executable = QString::fromUtf8(executable);
        return agent;
    };
    const Agent gemini = found(Agent::other(OtherAgent::gemini), "/bin/gemini");
    // opencode has no path and aider, though found, is no OtherAgent, so gemini alone is left.
    EXPECT_EQ(agents(home, tools), QList<Agent> {gemini}) << "no profiles, no ~/.codex";

    // Claude found in ~/.local/bin but never run: the default profile, not yet made.
    const QList<DevEnvironment::Tool> withAgents = tools
        + QList<DevEnvironment::Tool> {{QStringLiteral("claude"), QStringLiteral("Claude Code"),
                                           home + QStringLiteral("/.local/bin/claude"), true},
            {QStringLiteral("codex"), QStringLiteral("Codex"), QStringLiteral("Codex app"), true}};
    const QByteArray claude = (home + QStringLiteral("/.local/bin/claude")).toUtf8();
    EXPECT_EQ(agents(home, withAgents),
        (QList<Agent> {found(Agent::claude(std::nullopt, home + QStringLiteral("/.claude")), claude.constData()),
            Agent::codex(), gemini}));

    // Profile folders and ~/.codex offer nothing without the programs; with
    // them, one Claude per profile. Codex only as the application, which is no
    // program to run: by name.
    TestSupport::writeFile(home + QStringLiteral("/.claude-work/settings.json"), "{}");
    TestSupport::writeFile(home + QStringLiteral("/.codex"), "");
    EXPECT_EQ(agents(home, tools), QList<Agent> {gemini});
    // The default profile stands in only while no profile folder exists: with ~/.claude-work
    // alone, the list holds work and no default.
    EXPECT_EQ(agents(home, withAgents),
        (QList<Agent> {
            found(Agent::claude(QStringLiteral("work"), home + QStringLiteral("/.claude-work")), claude.constData()),
            Agent::codex(), gemini}));
    TestSupport::writeFile(home + QStringLiteral("/.claude/projects/p"), "");
    EXPECT_EQ(agents(home, tools), QList<Agent> {gemini});
    EXPECT_EQ(agents(home, withAgents),
        (QList<Agent> {found(Agent::claude(std::nullopt, home + QStringLiteral("/.claude")), claude.constData()),
            found(Agent::claude(QStringLiteral("work"), home + QStringLiteral("/.claude-work")), claude.constData()),
            Agent::codex(), gemini}));
    EXPECT_EQ(agents(home, withAgents).first().id(), QStringLiteral("claude:") + home + QStringLiteral("/.claude"));
    // The checks above are EXPECTs, so a failed one does not skip this removal and leave profiles
    // in the home for later tests.
    QDir(home + QStringLiteral("/.claude")).removeRecursively();
    QDir(home + QStringLiteral("/.claude-work")).removeRecursively();
    QFile::remove(home + QStringLiteral("/.codex"));
}

TEST(AgentCatalogue, InstalledHosts)
{
    TestSupport::FakeWorkspace workspace;
    TestSupport::FakeTools tools;
    EXPECT_TRUE(installedHosts(workspace, ProgramEnvironment::current()).isEmpty());
    workspace.installed = {QStringLiteral("com.apple.Terminal")};
    EXPECT_EQ(installedHosts(workspace, ProgramEnvironment::current()), QList<Host> {Host::terminal});
    // Orca is listed though workspace.installed does not name it: its command is enough. The order
    // expected is fixed, not that of being added: Orca joins after Terminal here and still comes
    // first.
    tools.addOrca({});
    workspace.installed.insert(QStringLiteral("com.mitchellh.ghostty"));
    EXPECT_EQ(installedHosts(workspace, ProgramEnvironment::current()),
        (QList<Host> {Host::orca, Host::terminal, Host::ghostty}));
}

TEST(AgentCatalogue, ItermIsNeverInstalledHere)
{
    // The fake would say yes to whatever a test puts into it, so this asks the workspace the
    // program itself gets.
    EXPECT_FALSE(
        isInstalled(*createSystemWorkspace(ProgramEnvironment::current()), ProgramEnvironment::current(), Host::iterm));
}
