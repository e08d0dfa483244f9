/*
 * Follows a launch request from its parts to the program that is finally started: first the shell
 * text and terminal arguments as plain values, then real launches against fake programs that
 * record their arguments, environment and folder. A terminal launch wraps its text for the user's
 * login shell, while Orca gets the folder and command as options or starts the agent itself.
 * Launches return before the started programs have finished, so the tests wait for a record before
 * they read it. The environment is read by ProgramEnvironment::current(), so variables such as
 * SHELL and TERMINAL have to be set before that call.
 */
#include "terminals/AgentLauncher.h"

#include "platform/AppIdentity.h"
#include "platform/ProgramEnvironment.h"
#include "sessions/ClaudeProfiles.h"
#include "terminals/EnvironmentCheck.h"
#include "terminals/ProcessRunner.h"

#include "FakeTerminal.h"
#include "FakeTools.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeWorkspace.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace AgentLauncher;
using namespace LaunchHosts;
using RecentProjects::Project;
using TestSupport::FakeTools;
using Rule = TestSupport::FakeRule;

namespace {

// Ends the script of a terminal window so that the window stays usable once the agent exits. The
// shell falls back to /bin/sh when SHELL is unset or empty, and exec lets it take the place of the
// wrapper.
const QString keep = QStringLiteral("exec \"${SHELL:-/bin/sh}\" -l");

// The user's environment for a launch, with a project folder whose name needs quoting.
class LaunchTest : public ::testing::Test
{
protected:
    // The path is made canonical because it is compared with what pwd prints, and a temporary
    // folder may be reached through a link. The apostrophe, blank and double quotes in the name
    // make a missing quote in a cd command or an argument show up as a failure.
    LaunchTest()
    {
        folder = QDir(dir.path()).canonicalPath() + QStringLiteral("/it's a \"project\"");
        QDir().mkpath(folder);
    }

    // Callers pass "--" for gnome-terminal, whose command follows that argument; for the other
    // terminals here it follows "-e".
    QString addTerminal(const QString& name, const QString& runAfter = QStringLiteral("-e"))
    {
        return terminal.add(name, runAfter);
    }
    // An agent that records its arguments, CLAUDE_CONFIG_DIR and working folder.
    void addAgent(const QString& name)
    {
        // The variables are recorded in the order given here. Tests compare the whole list or take
        // its first entry as CLAUDE_CONFIG_DIR, so a new variable belongs at the end.
        tools.add(name,
            {{{}, "", 0,
                QStringLiteral("pwd > ")
                    + tools.quoted(tools.dir() + QLatin1Char('/') + name + QStringLiteral(".cwd"))}},
            "", 0, {QStringLiteral("CLAUDE_CONFIG_DIR"), QStringLiteral("GH_TOKEN")});
    }
    // Returns false if no call turns up in time. Tests that go on to take the first call assert
    // this before, since first() on an empty list is not allowed.
    bool waitForCall(const QString& name) const
    {
        return TestSupport::waitUntil([&] { return !tools.calls(name).isEmpty(); });
    }
    QString cwd(const QString& name) const { return terminal.cwd(name); }

    // Must stay above terminal, which is built from it: members are made in the order of
    // declaration and destroyed in reverse.
    FakeTools tools;
    TestSupport::FakeTerminal terminal {tools};
    TestSupport::FakeWorkspace workspace;
    // Removed with its contents when the test ends, and with it the project folder.
    QTemporaryDir dir;
    QString folder;
};

} // namespace

// The environment text comes first and unquoted, because it is shell text whose $(...) has to run.
// The prompt and a found path are put in single quotes, where an apostrophe becomes '\'' (it's
// turns into 'it'\''s'). Claude, Codex and cursor-agent differ from Gemini, which takes its prompt
// after -i, and an empty prompt drops the separator or option as well.
TEST(Launch, AgentCommands)
{
    const Agent claude = Agent::claude(std::nullopt, QStringLiteral("/Users/me/.claude"));
    // Where the installed-tools check found each program.
    const auto at = [](Agent agent, const char* executable) {
        // The agent is a copy, so the claude used by the other rows keeps its bare program name,
        // which the shell looks up on PATH.
        agent.executable = QString::fromUtf8(executable);
        return agent;
    };
    struct Case
    {
        Agent agent;
        const char* prompt;
        const char* environment;
        const char* command;
    } cases[] = {
        {claude, "fix it", "", "claude -- 'fix it'"},
        {claude, "", "", "claude"},
        {Agent::claude(QStringLiteral("o'k"), QStringLiteral("/h/.claude-o'k")), "it's", "",
            "CLAUDE_CONFIG_DIR='/h/.claude-o'\\''k' claude -- 'it'\\''s'"},
        {Agent::codex(), "", "GH_TOKEN=\"$(gh auth token)\"", "GH_TOKEN=\"$(gh auth token)\" codex"},
        {Agent::codex(), "a 'b'", "", "codex -- 'a '\\''b'\\'''"},
        {Agent::other(OtherAgent::gemini), "go", "X=1", "X=1 gemini -i 'go'"},
        {at(claude, "/home/me/.local/bin/claude"), "fix it", "", "'/home/me/.local/bin/claude' -- 'fix it'"},
        {at(Agent::codex(), "/opt/it's/codex"), "", "X=1", "X=1 '/opt/it'\\''s/codex'"},
        {at(Agent::other(OtherAgent::gemini), "/opt/bin/gemini"), "go", "", "'/opt/bin/gemini' -i 'go'"},
        {at(Agent::other(OtherAgent::cursorAgent), "/opt/bin/cursor-agent"), "", "", "'/opt/bin/cursor-agent'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(agentCommand(c.agent, QString::fromUtf8(c.prompt), QString::fromUtf8(c.environment)),
            QString::fromUtf8(c.command));
}

// Claude Code gets CLAUDE_CONFIG_DIR for a labelled profile only: given
// ~/.claude, it would read ~/.claude/.claude.json rather than the user's own
// ~/.claude.json and start as on a new machine.
TEST(Launch, OnlyALabelledProfileNamesItsFolderToClaudeCode)
{
    // The rows turn on the folder's name: .claude has no label, whatever the path above it holds,
    // while a bare ".claude-" already counts as labelled. In the last row $(id) ends up inside
    // single quotes, so the shell takes it as part of the name and doesn't run it.
    struct Case
    {
        const char* configDir;
        std::optional<const char*> variable;
        const char* command;
    } cases[] = {
        {"/home/me/.claude", std::nullopt, "X=1 claude -- 'go'"},
        {"/home/it's me/.claude", std::nullopt, "X=1 claude -- 'go'"},
        {"/home/me/.claude-work", "/home/me/.claude-work",
            "X=1 CLAUDE_CONFIG_DIR='/home/me/.claude-work' claude -- 'go'"},
        {"/home/me/.claude-", "/home/me/.claude-", "X=1 CLAUDE_CONFIG_DIR='/home/me/.claude-' claude -- 'go'"},
        {"/home/my home/.claude-my \"work\"", "/home/my home/.claude-my \"work\"",
            "X=1 CLAUDE_CONFIG_DIR='/home/my home/.claude-my \"work\"' claude -- 'go'"},
        {"/home/me/.claude-o'k $(id)", "/home/me/.claude-o'k $(id)",
            "X=1 CLAUDE_CONFIG_DIR='/home/me/.claude-o'\\''k $(id)' claude -- 'go'"},
    };
    for (const Case& c : cases) {
        const QString configDir = QString::fromUtf8(c.configDir);
        const std::optional<QString> variable
            = c.variable ? std::optional<QString>(QString::fromUtf8(*c.variable)) : std::nullopt;
        // Checks the decision by itself, so a failure here tells a wrong choice of variable from
        // wrong quoting in the command below.
        EXPECT_EQ(ClaudeHooks::configDirVariable(configDir), variable) << c.configDir;
        // The label comes from the same folder as the variable, as the two have to agree on what a
        // labelled profile is.
        const Agent agent = Agent::claude(ClaudeHooks::profileLabel(configDir), configDir);
        EXPECT_EQ(agentCommand(agent, QStringLiteral("go"), QStringLiteral("X=1")), QString::fromUtf8(c.command))
            << c.configDir;
    }
}

// Terminals differ in how they take the folder (joined with "=", as a separate argument, or not at
// all, as xterm) and in what comes before the command. Tilix wants the command as one string, so
// its arguments are quoted once more: echo 'hi' becomes 'echo '\''hi'\'''. The last row's path
// does not exist and gets the plain "-e" form.
TEST(Launch, TerminalArgumentForms)
{
    // Holds quotes of its own, so that a form which joins the arguments must quote them again,
    // while the other forms pass the three on untouched.
    const QStringList cmd {QStringLiteral("/bin/sh"), QStringLiteral("-lc"), QStringLiteral("echo 'hi'")};
    const QString f = QStringLiteral("/w/p");
    struct Case
    {
        const char* program;
        QStringList args;
    } cases[] = {
        {"/usr/bin/gnome-terminal",
            QStringList {QStringLiteral("--working-directory=/w/p"), QStringLiteral("--")} + cmd},
        {"/usr/bin/wezterm",
            QStringList {QStringLiteral("start"), QStringLiteral("--cwd"), QStringLiteral("/w/p"), QStringLiteral("--")}
                + cmd},
        {"/usr/bin/kitty", QStringList {QStringLiteral("--directory"), QStringLiteral("/w/p")} + cmd},
        {"/usr/bin/foot", QStringList {QStringLiteral("--working-directory=/w/p")} + cmd},
        {"/usr/bin/ghostty", QStringList {QStringLiteral("--working-directory=/w/p"), QStringLiteral("-e")} + cmd},
        {"/usr/bin/xfce4-terminal",
            QStringList {QStringLiteral("--working-directory=/w/p"), QStringLiteral("-x")} + cmd},
        {"/usr/bin/konsole",
            QStringList {QStringLiteral("--workdir"), QStringLiteral("/w/p"), QStringLiteral("-e")} + cmd},
        {"/usr/bin/alacritty",
            QStringList {QStringLiteral("--working-directory"), QStringLiteral("/w/p"), QStringLiteral("-e")} + cmd},
        {"/usr/bin/tilix",
            QStringList {QStringLiteral("--working-directory=/w/p"), QStringLiteral("-e"),
                QStringLiteral("'/bin/sh' '-lc' 'echo '\\''hi'\\'''")}},
        {"/usr/bin/xterm", QStringList {QStringLiteral("-e")} + cmd},
        {"/nonexistent/x-terminal-emulator", QStringList {QStringLiteral("-e")} + cmd},
    };
    for (const Case& c : cases)
        EXPECT_EQ(terminalArguments(QString::fromUtf8(c.program), f, cmd), c.args) << c.program;
}

TEST_F(LaunchTest, TerminalRunsTheAgentWithItsPromptIntact)
{
    addTerminal(QStringLiteral("x-terminal-emulator"));
    addAgent(QStringLiteral("claude"));
    // Contains what a shell would act on if the quoting broke: both kinds of quotes, two command
    // substitutions, a backslash, something like an option, and a line break that would otherwise
    // end the command.
    const QString prompt = QStringLiteral("it's \"quoted\" $(touch /nonexistent) `x` \\ -rf\nsecond line");
    const QString configDir = QDir::homePath() + QStringLiteral("/.claude-o'k");
    // The last three values are the prompt, the new worktree's name, unused for a checkout, and
    // the environment text.
    Request request {Agent::claude(QStringLiteral("o'k"), configDir),
        Project {QStringLiteral("p"), folder, std::nullopt, QDateTime::currentDateTimeUtc()}, Host::terminal,
        Placement::checkout, prompt, QString(), QStringLiteral("GH_TOKEN=\"$(printf tok)\"")};
    // An empty outcome means the launch succeeded; a failure carries a LaunchError with the
    // message to show.
    EXPECT_EQ(launch(workspace, ProgramEnvironment::current(), request), std::nullopt);
    ASSERT_TRUE(waitForCall(QStringLiteral("x-terminal-emulator")));
    // "&&" keeps the agent from starting in some other folder when cd fails. The text in keep is
    // joined with ";" instead, so the window still ends in a shell after a failed cd or a failed
    // agent.
    const QString line = QStringLiteral("cd ") + shellQuoted(folder) + QStringLiteral(" && GH_TOKEN=\"$(printf tok)\" ")
        + QStringLiteral("CLAUDE_CONFIG_DIR=") + shellQuoted(configDir) + QStringLiteral(" claude -- ")
        + shellQuoted(prompt);
    EXPECT_EQ(tools.calls(QStringLiteral("x-terminal-emulator")).first(),
        QStringList {QStringLiteral("-e")}
            + EnvironmentCheck::posixInLoginShell(
                ProgramEnvironment::current().shell, line + QStringLiteral("; ") + keep));
    // This terminal gets no folder argument, so the folder has to come from the working directory
    // its process is started with.
    EXPECT_EQ(cwd(QStringLiteral("x-terminal-emulator")), folder);

    // The shell text really starts the agent with the prompt as one argument.
    ASSERT_TRUE(waitForCall(QStringLiteral("claude")));
    EXPECT_EQ(tools.calls(QStringLiteral("claude")).first(), (QStringList {QStringLiteral("--"), prompt}));
    // GH_TOKEN=tok shows that the substitution was run by the shell, and the folder with an
    // apostrophe in its label arrives without its quotes.
    EXPECT_EQ(tools.environments(QStringLiteral("claude")).first(),
        (QStringList {QStringLiteral("CLAUDE_CONFIG_DIR=") + configDir, QStringLiteral("GH_TOKEN=tok")}));
    EXPECT_EQ(cwd(QStringLiteral("claude")), folder);
}

TEST_F(LaunchTest, TheAgentStartsFromWhereTheCheckFoundItThoughTheLoginShellLacksIt)
{
    addTerminal(QStringLiteral("x-terminal-emulator"));
    // Claude Code on Quorbel's own PATH only (~/.local/bin, say): the login
    // profile sets a PATH of its own, as Debian's /etc/profile does.
    FakeTools local;
    // Lives in a tools folder of its own, so that it can be on this process's PATH and yet missing
    // from the login shell's.
    local.add(QStringLiteral("claude"),
        {{{}, "", 0, QStringLiteral("pwd > ") + FakeTools::quoted(local.path(QStringLiteral("claude.cwd")))}});
    // From here the login shell finds no claude by its bare name. The agent can start only if the
    // command carries the full path that the check found.
    terminal.setLoginPath(QStringLiteral("/usr/bin:/bin"));
    const QString profile = QDir::homePath() + QStringLiteral("/.claude");
    // Gives the home folder a default profile before the agents are looked up there.
    QDir().mkpath(profile + QStringLiteral("/projects"));

    const DevEnvironment found = EnvironmentCheck::detect(workspace, ProgramEnvironment::current());
    // value(0) gives an empty entry when nothing was detected, so a miss fails the comparison
    // instead of reading past the list.
    ASSERT_EQ(found.agents.value(0).path, std::optional<QString>(local.path(QStringLiteral("claude"))));
    // Hands the detected paths on to the agents offered. Without this step the request would hold
    // the bare program name.
    const QList<Agent> offered = agents(QDir::homePath(), found.agents);
    ASSERT_FALSE(offered.isEmpty());
    Request request;
    // Host and placement are left as Request sets them.
    request.agent = offered.first();
    request.project = Project {QStringLiteral("p"), folder, std::nullopt, QDateTime::currentDateTimeUtc()};
    request.prompt = QStringLiteral("fix it");
    EXPECT_EQ(launch(workspace, ProgramEnvironment::current(), request), std::nullopt);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !local.calls(QStringLiteral("claude")).isEmpty(); }));
    EXPECT_EQ(
        local.calls(QStringLiteral("claude")).first(), (QStringList {QStringLiteral("--"), QStringLiteral("fix it")}));
    // The home folder outlives this test's own temporary folder, so the profile is taken away to
    // keep later tests from finding it.
    QDir(profile).removeRecursively();
}

// The agents the installed-tools check offers, each started in a real terminal:
// the default profile's Claude Code sees the user's own CLAUDE_CONFIG_DIR (or
// none), a labelled profile's its folder.
TEST_F(LaunchTest, EachProfileStartsClaudeCodeAsTheUsersTerminalWould)
{
    addTerminal(QStringLiteral("x-terminal-emulator"));
    addAgent(QStringLiteral("claude"));
    const QString home = QDir::homePath();
    // One default and one labelled profile. The blank in the second name needs quoting in the
    // command and must come back whole in the recorded variable.
    const QStringList profiles {home + QStringLiteral("/.claude"), home + QStringLiteral("/.claude-my work")};
    for (const QString& profile : profiles)
        QDir().mkpath(profile + QStringLiteral("/projects"));
    // Detection runs once, before the loop changes CLAUDE_CONFIG_DIR, so the rows differ just in
    // what the launch itself sees.
    const QList<Agent> offered
        = agents(home, EnvironmentCheck::detect(workspace, ProgramEnvironment::current()).agents);
    // Each profile has its own Claude agent, so the kind alone would not tell them apart. The
    // result is empty when the profile was not offered.
    const auto agentFor = [&](const QString& profile) {
        for (const Agent& a : offered)
            if (a.kind == Agent::Kind::claude && a.configDir == profile)
                return std::optional<Agent>(a);
        return std::optional<Agent>();
    };
    struct Case
    {
        QString profile;
        std::optional<QByteArray> usersOwn; // CLAUDE_CONFIG_DIR in the user's environment
        // What the fake records: "<unset>" stands for a variable that is missing. A labelled
        // profile's folder wins over the user's own value, while the default profile lets that
        // value through.
        QString seen;
    } cases[] = {
        {profiles[0], std::nullopt, QStringLiteral("CLAUDE_CONFIG_DIR=<unset>")},
        {profiles[0], QByteArray("/srv/claude config"), QStringLiteral("CLAUDE_CONFIG_DIR=/srv/claude config")},
        {profiles[1], std::nullopt, QStringLiteral("CLAUDE_CONFIG_DIR=") + profiles[1]},
        {profiles[1], QByteArray("/srv/claude config"), QStringLiteral("CLAUDE_CONFIG_DIR=") + profiles[1]},
    };
    // The record of calls grows over the whole test, so launch number n is waited for by the count
    // and read at index n - 1.
    int n = 0;
    for (const Case& c : cases) {
        const auto agent = agentFor(c.profile);
        ASSERT_TRUE(agent) << c.profile.toStdString();
        // Has to come before ProgramEnvironment::current() in the launch below, which takes up the
        // variables of this process.
        if (c.usersOwn)
            qputenv("CLAUDE_CONFIG_DIR", *c.usersOwn);
        const Request request {*agent,
            Project {QStringLiteral("p"), folder, std::nullopt, QDateTime::currentDateTimeUtc()}, Host::terminal,
            Placement::checkout, QStringLiteral("go"), QString(), QString()};
        EXPECT_EQ(launch(workspace, ProgramEnvironment::current(), request), std::nullopt);
        ++n;
        ASSERT_TRUE(TestSupport::waitUntil([&] { return tools.calls(QStringLiteral("claude")).size() == n; }))
            << c.profile.toStdString();
        // Cleared once the call is recorded, so that the next row starts without it. A later row
        // with no value of its own depends on this.
        qunsetenv("CLAUDE_CONFIG_DIR");
        EXPECT_EQ(tools.environments(QStringLiteral("claude")).value(n - 1).value(0), c.seen)
            << c.profile.toStdString();
    }
    for (const QString& profile : profiles)
        QDir(profile).removeRecursively();
}

TEST_F(LaunchTest, AFishUserGetsTheAgentInTheFolderWithThePromptIntact)
{
    const QString fish = QStandardPaths::findExecutable(QStringLiteral("fish"));
    // Fails instead of skipping, so a machine without fish can't pass by leaving the case out.
    ASSERT_FALSE(fish.isEmpty()) << "fish is needed (scripts/install-deps installs it)";
    // The agent is found only on the PATH that fish's own login configuration sets.
    FakeTools loginOnly(false);
    loginOnly.add(QStringLiteral("claude"),
        {{{}, "", 0, QStringLiteral("pwd > ") + FakeTools::quoted(loginOnly.dir() + QStringLiteral("/claude.cwd"))}},
        "", 0, {QStringLiteral("CLAUDE_CONFIG_DIR")});
    // fish reads this file when it starts. The agent is therefore found only if the user's own
    // shell really runs first and hands its PATH on to the shell that runs the text.
    TestSupport::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/fish/config.fish"),
        QStringLiteral("set -gx PATH %1 $PATH\n").arg(FakeTools::quoted(loginOnly.dir())).toUtf8());
    // Set before the launch calls ProgramEnvironment::current(), so that fish is the shell that
    // wraps the script.
    qputenv("SHELL", fish.toLocal8Bit());
    addTerminal(QStringLiteral("x-terminal-emulator"));

    const QString prompt
        = QStringLiteral("fix it's \"quoted\" $HOME `id` \\ back\\slash; (paren) {brace}\nsecond line");
    const QString configDir = QDir::homePath() + QStringLiteral("/.claude");
    const Request request {Agent::claude(std::nullopt, configDir),
        Project {QStringLiteral("p"), folder, std::nullopt, QDateTime::currentDateTimeUtc()}, Host::terminal,
        Placement::checkout, prompt, QString(), QString()};
    EXPECT_EQ(launch(workspace, ProgramEnvironment::current(), request), std::nullopt);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !loginOnly.calls(QStringLiteral("claude")).isEmpty(); }));
    EXPECT_EQ(loginOnly.calls(QStringLiteral("claude")).first(), (QStringList {QStringLiteral("--"), prompt}));
    EXPECT_EQ(loginOnly.environments(QStringLiteral("claude")).first(),
        QStringList {QStringLiteral("CLAUDE_CONFIG_DIR=<unset>")});
    // The fake writes its folder just after it logs its call.
    QString cwd;
    // The result of the wait is not checked, because the comparison after it fails on an empty
    // folder anyway. trimmed() removes the line break that pwd adds.
    TestSupport::waitUntil([&] {
        cwd = QString::fromUtf8(TestSupport::readFile(loginOnly.dir() + QStringLiteral("/claude.cwd"))).trimmed();
        return !cwd.isEmpty();
    });
    EXPECT_EQ(cwd, folder);
}

TEST(LoginShell, PosixTextMeansTheSameInEveryShell)
{
    // Each shell that is installed runs the wrapper as a login shell; /bin/sh
    // then runs the text, which prints its arguments one per line.
    const QString text = QStringLiteral("printf '%s\\n' \"$HOME\" 'it'\\''s' \"a\\\\b\" \"$(echo x)\" '$y'");
    // A script without single quotes or backslashes, to show that simple text comes through the
    // same wrapper as well.
    const QString plain = QStringLiteral("echo one; echo \"two\"");
    const QString expected = QDir::homePath() + QStringLiteral("\nit's\na\\b\nx\n$y\n");
    // Counts the shells actually found. The check at the end asks for two, so that skipping
    // missing shells can't leave the test passing on next to nothing.
    int tried = 0;
    for (const char* name : {"sh", "dash", "bash", "zsh", "fish"}) {
        const QString shell = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (shell.isEmpty())
            continue;
        ++tried;
        // ProgramEnvironment::current() is called inside the inner loop, after this, and so picks
        // up the shell of this round.
        qputenv("SHELL", shell.toLocal8Bit());
        for (const auto& [script, output] :
            {std::pair {text, expected}, std::pair {plain, QStringLiteral("one\ntwo\n")}}) {
            const QStringList argv = EnvironmentCheck::posixInLoginShell(ProgramEnvironment::current().shell, script);
            // The rest of the list is run with this program, so a wrong shell stops the test here
            // rather than producing output from another one.
            ASSERT_EQ(argv.first(), shell);
            const ProcessRunner::Output out = ProcessRunner::run(argv.first(), argv.mid(1), 20.0, false);
            EXPECT_EQ(out.status, 0) << name;
            EXPECT_EQ(out.text, output) << name;
        }
    }
    qunsetenv("SHELL");
    EXPECT_GE(tried, 2);
}

TEST_F(LaunchTest, ChosenTerminalGetsItsOwnArgumentForm)
{
    const QString gnome = addTerminal(QStringLiteral("gnome-terminal"), QStringLiteral("--"));
    // A bare name, which is looked up on PATH and still decides the form of the arguments:
    // "--working-directory=" and "--".
    qputenv("TERMINAL", "gnome-terminal");
    // An empty command asks for a plain shell.
    EXPECT_EQ(run(workspace, ProgramEnvironment::current(), QString(), folder, Host::terminal, QStringLiteral("Shell")),
        std::nullopt);
    qunsetenv("TERMINAL");
    ASSERT_TRUE(waitForCall(QStringLiteral("gnome-terminal")));
    // With no agent to start, cd is followed by ";" and not "&&": the shell opens even when the
    // folder can't be entered.
    EXPECT_EQ(tools.calls(QStringLiteral("gnome-terminal")).first(),
        (QStringList {QStringLiteral("--working-directory=") + folder, QStringLiteral("--")}
            + EnvironmentCheck::posixInLoginShell(ProgramEnvironment::current().shell,
                QStringLiteral("cd ") + shellQuoted(folder) + QStringLiteral("; ") + keep)));
}

// The window runs the login shell of the environment the program was
// started with, as handed in, not whatever $SHELL the process has now.
TEST_F(LaunchTest, TheWindowRunsTheLoginShellHandedIn)
{
    addTerminal(QStringLiteral("gnome-terminal"), QStringLiteral("--"));
    qputenv("TERMINAL", "gnome-terminal");
    // A path that differs from the one handed in, so that reading $SHELL again at launch would
    // show in the recorded arguments.
    qputenv("SHELL", "/bin/process-own-shell");
    ProgramEnvironment program = ProgramEnvironment::current();
    // Changed after current() has taken the process's own value, which leaves the two in
    // disagreement.
    program.shell = QStringLiteral("/usr/bin/given-fish");
    EXPECT_EQ(run(workspace, program, QString(), folder, Host::terminal, QStringLiteral("Shell")), std::nullopt);
    qunsetenv("TERMINAL");
    qunsetenv("SHELL");
    ASSERT_TRUE(waitForCall(QStringLiteral("gnome-terminal")));
    const QStringList call = tools.calls(QStringLiteral("gnome-terminal")).first();
    // The first two arguments are the folder and "--"; the wrapped command starts at the third.
    EXPECT_EQ(call.mid(2),
        EnvironmentCheck::posixInLoginShell(
            program.shell, QStringLiteral("cd ") + shellQuoted(folder) + QStringLiteral("; ") + keep));
    EXPECT_EQ(call.value(2), QStringLiteral("/usr/bin/given-fish"));
}

TEST_F(LaunchTest, NoTerminalEmulator)
{
    // Leaves just the fakes' folder on PATH for as long as this object lives. No terminal was
    // added there, so one installed on the machine can't be picked.
    TestSupport::PathPrepend only(tools.dir(), true);
    EXPECT_EQ(run(workspace, ProgramEnvironment::current(), QStringLiteral("codex"), folder, Host::terminal,
                  QStringLiteral("Codex")),
        Outcome(
            LaunchError {QStringLiteral("Couldn't open Terminal: no terminal emulator was found (set $TERMINAL).")}));
}

TEST_F(LaunchTest, Ghostty)
{
    // Only the test's own programs: a Ghostty this machine has stays out of sight.
    ProgramEnvironment program = ProgramEnvironment::current();
    // Alters the PATH in the copy handed to run(), not that of the process. It shows that the
    // program is looked for in the environment given.
    program.variables.insert(QStringLiteral("PATH"), tools.dir());
    // Run before the fake is added. The same environment succeeds afterwards, so a failed search
    // must not be remembered.
    EXPECT_EQ(run(workspace, program, QStringLiteral("codex"), folder, Host::ghostty, QStringLiteral("Codex")),
        Outcome(LaunchError {QStringLiteral("Couldn't open Ghostty: it isn't installed.")}));
    addTerminal(QStringLiteral("ghostty"));
    addAgent(QStringLiteral("codex"));
    EXPECT_EQ(run(workspace, program, QStringLiteral("codex 'go'"), folder, Host::ghostty, QStringLiteral("Codex")),
        std::nullopt);
    EXPECT_EQ(run(workspace, program, QString(), folder, Host::ghostty, QStringLiteral("Shell")), std::nullopt);
    // The two windows are separate processes that may record in either order. Both are waited for,
    // and the checks below look for each call without regard to its place.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return tools.calls(QStringLiteral("ghostty")).size() == 2; }));
    const auto calls = tools.calls(QStringLiteral("ghostty"));
    // Ghostty is told the folder by its own option, so unlike the script for Host::terminal this
    // one has no cd in front.
    const QStringList withCommand = QStringList {QStringLiteral("--working-directory=") + folder, QStringLiteral("-e")}
        + EnvironmentCheck::posixInLoginShell(program.shell, QStringLiteral("codex 'go'; ") + keep);
    const QStringList shellOnly = QStringList {QStringLiteral("--working-directory=") + folder, QStringLiteral("-e")}
        + EnvironmentCheck::posixInLoginShell(program.shell, keep);
    EXPECT_TRUE(calls.contains(withCommand));
    EXPECT_TRUE(calls.contains(shellOnly));
    ASSERT_TRUE(waitForCall(QStringLiteral("codex")));
    // The quotes in codex 'go' are gone by now, which shows that a shell read the text.
    EXPECT_EQ(tools.calls(QStringLiteral("codex")).first(), QStringList {QStringLiteral("go")});
}

TEST_F(LaunchTest, ITermCannotBeOpenedHere)
{
    // Whatever program calls itself osascript on PATH is never run.
    tools.add(QStringLiteral("osascript"), {});
    // The host can be asked for, but the answer is an error with the reason in it, and no program
    // is started.
    EXPECT_EQ(run(workspace, ProgramEnvironment::current(), QStringLiteral("codex"), folder, Host::iterm,
                  QStringLiteral("Codex")),
        Outcome(LaunchError {QStringLiteral("Couldn't open iTerm: Apple Events are not available on this system")}));
    EXPECT_TRUE(tools.calls(QStringLiteral("osascript")).isEmpty());
}

TEST_F(LaunchTest, OrcaTerminal)
{
    // The same request is sent three times while the fake behind it changes: no orca at all, one
    // that reports an error, and one that succeeds.
    const Request request {Agent::claude(std::nullopt, QStringLiteral("/h/.claude")),
        Project {QStringLiteral("p"), folder, std::nullopt, QDateTime::currentDateTimeUtc()}, Host::orca,
        Placement::checkout, QStringLiteral("go"), QString(), QStringLiteral("A=1")};
    // With no program to run there is no reply to quote, so the message is put together from the
    // agent's name.
    EXPECT_EQ(launch(workspace, ProgramEnvironment::current(), request),
        Outcome(LaunchError {QStringLiteral("Couldn't run Orca to start Claude.")}));

    // The message inside the reply's error object is shown to the user word for word, in place of
    // the general text.
    tools.addOrca({}, R"({"ok":false,"error":{"message":"Orca is not running"}})", 1);
    EXPECT_EQ(launch(workspace, ProgramEnvironment::current(), request),
        Outcome(LaunchError {QStringLiteral("Orca is not running")}));

    tools.addOrca({}, R"({"ok":true})");
    // Two running programs, so that the test can tell whether Orca's is picked by its identifier
    // and not by its place in the list.
    workspace.apps = {{4242, QStringLiteral("com.stablyai.orca")}, {77, QStringLiteral("org.x.xterm")}};
    EXPECT_EQ(launch(workspace, ProgramEnvironment::current(), request), std::nullopt);
    // Orca is given the folder through its path: selector and the bare command, so there is no cd,
    // no login-shell wrapper and no shell kept open afterwards. The environment text still goes in
    // front of the command.
    EXPECT_EQ(tools.calls(QStringLiteral("orca")).last(),
        (QStringList {QStringLiteral("terminal"), QStringLiteral("create"), QStringLiteral("--worktree"),
            QStringLiteral("path:") + folder, QStringLiteral("--title=Claude"), QStringLiteral("--focus"),
            QStringLiteral("--json"), QStringLiteral("--command=A=1 claude -- 'go'")}));
    // The window is brought forward after the terminal is created, perhaps a little later, hence
    // the wait.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !workspace.actions().isEmpty(); }));
    EXPECT_EQ(workspace.actions(), QStringList {QStringLiteral("activate 4242 com.stablyai.orca")});

    // An empty command leaves out --command altogether, and the title is the one passed in.
    EXPECT_EQ(run(workspace, ProgramEnvironment::current(), QString(), folder, Host::orca, QStringLiteral("Shell")),
        std::nullopt);
    EXPECT_EQ(tools.calls(QStringLiteral("orca")).last(),
        (QStringList {QStringLiteral("terminal"), QStringLiteral("create"), QStringLiteral("--worktree"),
            QStringLiteral("path:") + folder, QStringLiteral("--title=Shell"), QStringLiteral("--focus"),
            QStringLiteral("--json")}));
}

TEST_F(LaunchTest, OrcaStartsCodexItself)
{
    tools.addOrca({}, R"({"ok":true})");
    // Codex goes to Orca as an agent to launch, not as shell text. The prompt is therefore passed
    // as it is, without shell quotes, and the environment text has no place in the arguments.
    Request request {Agent::codex(),
        Project {QStringLiteral("p"), folder, std::nullopt, QDateTime::currentDateTimeUtc()}, Host::orca,
        Placement::checkout, QStringLiteral("it's -x"), QString(), QStringLiteral("SECRET=dropped")};
    EXPECT_EQ(launch(workspace, ProgramEnvironment::current(), request), std::nullopt);
    // Without a prompt the option is left out rather than sent empty.
    request.prompt.clear();
    EXPECT_EQ(launch(workspace, ProgramEnvironment::current(), request), std::nullopt);
    const QStringList base {QStringLiteral("agent"), QStringLiteral("launch"), QStringLiteral("--agent"),
        QStringLiteral("codex"), QStringLiteral("--worktree"), QStringLiteral("path:") + folder,
        QStringLiteral("--surface"), QStringLiteral("terminal"), QStringLiteral("--focus"), QStringLiteral("--json")};
    // Compares the whole record, which also shows that no further orca command was run for either
    // launch.
    EXPECT_EQ(tools.calls(QStringLiteral("orca")),
        (QList<QStringList> {base + QStringList {QStringLiteral("--prompt=it's -x")}, base}));

    // This reply fails without a message, so the text falls back to one that names the agent.
    tools.addOrca({}, R"({"ok":false})", 1);
    EXPECT_EQ(launch(workspace, ProgramEnvironment::current(), request),
        Outcome(LaunchError {QStringLiteral("Orca couldn't launch Codex.")}));
}

namespace {

// Makes a repository with a single empty commit at the given path and returns that path. The
// commit is there because a new worktree needs one to start from.
QString initRepo(const QString& top)
{
    QDir().mkpath(top);
    // Lets git commit on a machine where no name or email is configured.
    const ProcessRunner::Environment who {{QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("t")},
        {QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("t@e")},
        {QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("t")},
        {QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("t@e")}};
    ProcessRunner::run(
        QStringLiteral("/usr/bin/git"), {QStringLiteral("-C"), top, QStringLiteral("init"), QStringLiteral("-q")}, 20);
    ProcessRunner::run(QStringLiteral("/usr/bin/git"),
        {QStringLiteral("-C"), top, QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"),
            QStringLiteral("-m"), QStringLiteral("i")},
        20, false, who);
    return top;
}

} // namespace

TEST_F(LaunchTest, NewWorktreePlacements)
{
    const QString top = initRepo(QDir(dir.path()).canonicalPath() + QStringLiteral("/app"));
    addTerminal(QStringLiteral("x-terminal-emulator"));
    // The same reply answers both orca commands used below. Its path matters to the last launch
    // alone, where Orca makes the worktree.
    tools.addOrca({}, R"({"ok":true,"result":{"worktree":{"path":"/orca/wt/fix"}}})");
    Request request {Agent::codex(),
        Project {QStringLiteral("app"), top, std::nullopt, QDateTime::currentDateTimeUtc()}, Host::terminal,
        Placement::newWorktree, QString(), QStringLiteral("fix-it"), QString()};
    // Terminal: a git worktree beside the repository.
    EXPECT_EQ(launch(workspace, ProgramEnvironment::current(), request), std::nullopt);
    // The folder is named after the repository and sits next to it: app with the branch fix-it
    // gives app-worktrees/fix-it.
    const QString worktree = QDir(dir.path()).canonicalPath() + QStringLiteral("/app-worktrees/fix-it");
    EXPECT_TRUE(QFileInfo::exists(worktree + QStringLiteral("/.git")));
    ASSERT_TRUE(waitForCall(QStringLiteral("x-terminal-emulator")));
    // Takes the script back out of the login-shell wrapper, so the comparison doesn't depend on
    // the machine's shell.
    EXPECT_EQ(TestSupport::posixTextOf(tools.calls(QStringLiteral("x-terminal-emulator")).first().last()),
        QStringLiteral("cd ") + shellQuoted(worktree) + QStringLiteral(" && codex; ") + keep);

    // Orca without a repository id: also a git worktree, then an Orca terminal in it.
    request.host = Host::orca;
    request.agent = Agent::other(OtherAgent::gemini);
    // A fresh name is needed, since the first launch has already made a worktree called fix-it in
    // the same repository.
    request.worktreeName = QStringLiteral("second");
    EXPECT_EQ(launch(workspace, ProgramEnvironment::current(), request), std::nullopt);
    // Just the beginning is compared: the point here is which folder the terminal opens in.
    EXPECT_EQ(tools.calls(QStringLiteral("orca")).last().mid(0, 4),
        (QStringList {QStringLiteral("terminal"), QStringLiteral("create"), QStringLiteral("--worktree"),
            QStringLiteral("path:") + QDir(dir.path()).canonicalPath() + QStringLiteral("/app-worktrees/second")}));

    // Orca knows the repository: Orca makes the worktree.
    request.project.orcaRepoID = QStringLiteral("r9");
    request.worktreeName = QStringLiteral("fix");
    EXPECT_EQ(launch(workspace, ProgramEnvironment::current(), request), std::nullopt);
    const auto calls = tools.calls(QStringLiteral("orca"));
    // Two commands in a fixed order: the worktree is created next to last and the terminal last,
    // because the terminal's folder is the path that the first reply returned.
    EXPECT_EQ(calls[calls.size() - 2],
        (QStringList {QStringLiteral("worktree"), QStringLiteral("create"), QStringLiteral("--repo"),
            QStringLiteral("id:r9"), QStringLiteral("--name=fix"), QStringLiteral("--no-parent"),
            QStringLiteral("--json")}));
    EXPECT_EQ(calls.last().mid(0, 4),
        (QStringList {QStringLiteral("terminal"), QStringLiteral("create"), QStringLiteral("--worktree"),
            QStringLiteral("path:/orca/wt/fix")}));
}

TEST_F(LaunchTest, FailedWorktreeOpensNoTerminal)
{
    addTerminal(QStringLiteral("x-terminal-emulator"));
    // The folder exists but was never made a repository, so creating the worktree has to fail.
    Request request {Agent::codex(),
        Project {QStringLiteral("p"), folder, std::nullopt, QDateTime::currentDateTimeUtc()}, Host::terminal,
        Placement::newWorktree, QString(), QStringLiteral("x"), QString()};
    // The message names the folder, not the project, whose name here is p.
    EXPECT_EQ(launch(workspace, ProgramEnvironment::current(), request),
        Outcome(LaunchError {QStringLiteral("it's a \"project\" isn't a git repository.")}));
    // The folder is still no repository, yet the complaint is about the name: it is checked first.
    // A name with ".." in it could otherwise lead outside the worktrees folder.
    request.worktreeName = QStringLiteral("../../etc");
    EXPECT_EQ(launch(workspace, ProgramEnvironment::current(), request),
        Outcome(LaunchError {QStringLiteral("\"../../etc\" can't be a branch name. Pick another branch name.")}));
    // Gives a terminal that was wrongly started from a queued event the chance to appear before
    // the record is checked.
    TestSupport::drainEvents();
    EXPECT_TRUE(tools.calls(QStringLiteral("x-terminal-emulator")).isEmpty());
}

TEST_F(LaunchTest, PromptsThatBeginWithADashReachTheAgentAsPrompts)
{
    // Agents that read their command line as the real ones do: an argument that
    // begins with "-" before "--" is an option, and an unknown one is an error.
    const QString understood = tools.dir() + QStringLiteral("/understood");
    // The result is written to a .part file and then renamed, so the waiting test can't read half
    // of it. For -- '- update README' the loop sets seen at the first argument and keeps the
    // second as the prompt; without the "--" it would write "unknown option" instead.
    const QString parser = QStringLiteral(R"(seen=0; prompt=
for a in "$@"; do
  if [ $seen = 0 ] && [ "$a" = -- ]; then seen=1; continue; fi
  if [ $seen = 0 ]; then case "$a" in -*) echo "unknown option $a" > %1.part; mv %1.part %1; exit 1;; esac; fi
  prompt="$a"
done
printf '%s' "$prompt" > %1.part; mv %1.part %1)")
                               .arg(tools.quoted(understood));
    addTerminal(QStringLiteral("x-terminal-emulator"));
    const QString prompt = QStringLiteral("- update README");
    const struct
    {
        const char* program;
        Agent agent;
    } cases[] = {
        {"claude", Agent::claude(std::nullopt, QDir::homePath() + QStringLiteral("/.claude"))},
        {"codex", Agent::codex()},
        {"cursor-agent", Agent::other(OtherAgent::cursorAgent)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // The file left by the previous agent would end the wait at once and pass for this agent's
        // answer.
        QFile::remove(understood);
        tools.add(QString::fromLatin1(c.program), {{{}, "", 0, parser}});
        const Request request {c.agent,
            Project {QStringLiteral("p"), folder, std::nullopt, QDateTime::currentDateTimeUtc()}, Host::terminal,
            Placement::checkout, prompt, QString(), QString()};
        EXPECT_EQ(launch(workspace, ProgramEnvironment::current(), request), std::nullopt);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return QFileInfo::exists(understood); }));
        // Holds the prompt if the agent took it as one, or the parser's complaint, which then
        // appears in the failure.
        EXPECT_EQ(QString::fromUtf8(TestSupport::readFile(understood)), prompt);
    }

    // Orca's parser wants a value that begins with "-" joined to its option.
    tools.addOrca({{{}, R"({"ok":true})", 0, QStringLiteral(R"(prev=
for a in "$@"; do
  case "$prev" in --prompt|--text|--command|--title|--name) case "$a" in -*) echo '{"ok":false,"error":"ambiguous"}'; exit 1;; esac;; esac
  prev="$a"
done)")}});
    Request request {Agent::codex(),
        Project {QStringLiteral("p"), folder, std::nullopt, QDateTime::currentDateTimeUtc()}, Host::orca,
        Placement::checkout, prompt, QString(), QString()};
    EXPECT_EQ(launch(workspace, ProgramEnvironment::current(), request), std::nullopt);
    EXPECT_TRUE(tools.calls(QStringLiteral("orca")).last().contains(QStringLiteral("--prompt=- update README")));
    // Claude takes the other way through Orca, as a command for a terminal. Here the dash is
    // covered twice: --command is joined to its value, and "--" stands before the quoted prompt.
    request.agent = Agent::claude(std::nullopt, QDir::homePath() + QStringLiteral("/.claude"));
    EXPECT_EQ(launch(workspace, ProgramEnvironment::current(), request), std::nullopt);
    EXPECT_TRUE(
        tools.calls(QStringLiteral("orca")).last().contains(QStringLiteral("--command=claude -- '- update README'")));
}
