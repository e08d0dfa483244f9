/*
 * Checks two halves of following an agent to its terminal: SessionFocus, which brings up the
 * window, pane or folder an agent works in, and PaneFocus, which tells whether the user already
 * looks at it. Most cases start a real process with a chosen environment, or a pane in a tmux
 * server of the test's own, and let fake command line tools answer for the terminals. What
 * focusing did is read from the workspace's list of actions, which may fill up after the call has
 * returned, so those cases wait for it. Pane states are returned directly.
 */
#include "terminals/OrcaTerminal.h"

#include "agents/Agents.h"
#include "terminals/PaneFocus.h"
#include "terminals/SessionFocus.h"
#include "terminals/TerminalPanes.h"

#include "AgentProcess.h"
#include "FakeTools.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "TmuxServer.h"
#include "fakes/FakeWorkspace.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using TestSupport::AgentProcess;
using TestSupport::FakeTools;
using TestSupport::FakeWorkspace;
using Env = QMap<QString, QString>;
using State = PaneFocus::State;

namespace {

// Without a pid there is no process whose environment or ancestors could be read, so the session's
// folder and id are what focusing has to go by.
AgentSession session(AgentSession::Tool tool, std::optional<qint32> pid, const QString& cwd, const QString& id = {},
    std::optional<QString> title = std::nullopt)
{
    AgentSession s;
    s.tool = tool;
    s.pid = pid;
    s.cwd = cwd;
    s.sessionID = id;
    s.title = std::move(title);
    return s;
}

// The order of the members matters. They are built from top to bottom, so the fake tools are in
// place when focus and panes take their copy of the environment, and destroyed from bottom to top,
// so both are gone before the workspace they were handed.
class Focus : public ::testing::Test
{
protected:
    // The count is the total since the test began, not the number of new actions, because the list
    // is not cleared: a second step waits for 2, a third for 3. When the time runs out, the list
    // is returned as it stands and the caller's comparison fails.
    QStringList waitForActions(int count = 1)
    {
        TestSupport::waitUntil([&] { return workspace.actions().size() >= count; });
        return workspace.actions();
    }
    // A tool that succeeds (or fails) and records its calls.
    void tool(const QString& name, int status = 0, const QByteArray& output = "{\"ok\":true}")
    {
        tools.add(name, {}, output, status);
    }

    FakeWorkspace workspace;
    FakeTools tools;
    QTemporaryDir dir;
    // No list kept: every case asks Orca afresh. The tools are on the PATH.
    SessionFocus focus {workspace, ProgramEnvironment::current(), nullptr};
    PaneFocus panes {workspace, ProgramEnvironment::current(), nullptr};
};

} // namespace

TEST_F(Focus, ClaudeSessionWithoutProcessShowsItsFolder)
{
    focus.focus(session(AgentSession::Tool::claude, std::nullopt, QStringLiteral("/work/app")));
    EXPECT_EQ(waitForActions(), QStringList {QStringLiteral("reveal /work/app")});
}

TEST_F(Focus, CodexSessionWithoutProcessOpensItsThread)
{
    // The canonical path keeps the comparisons exact where the temporary folder is reached through
    // a symbolic link.
    const QString cwd = QDir(dir.path()).canonicalPath();
    workspace.linkSchemes = {QStringLiteral("codex")};
    focus.focus(session(AgentSession::Tool::codex, std::nullopt, cwd, QStringLiteral("019a-thread_1")));
    EXPECT_EQ(waitForActions(), QStringList {QStringLiteral("link codex://threads/019a-thread_1")});

    // An id that would change the link's meaning is not put into it.
    focus.focus(session(AgentSession::Tool::codex, std::nullopt, cwd, QStringLiteral("../x?y")));
    // The codex scheme can still be opened at this point, so the id alone causes the fallback: its
    // slashes and question mark would turn into path and query of the link.
    EXPECT_EQ(waitForActions(2).last(), QStringLiteral("reveal ") + cwd);

    // No application opens such links: the folder instead.
    workspace.linkSchemes.clear();
    // The reverse of the step before: this id would fit into a link, but no application takes the
    // scheme.
    focus.focus(session(AgentSession::Tool::codex, std::nullopt, cwd, QStringLiteral("019a")));
    EXPECT_EQ(waitForActions(3).last(), QStringLiteral("reveal ") + cwd);
}

namespace {

// Later parts win where two name the same variable, as QMap::insert replaces the value of a key
// that exists.
Env merged(std::initializer_list<Env> parts)
{
    Env out;
    for (const Env& p : parts)
        out.insert(p);
    return out;
}

} // namespace

// Walks down the ways of reaching an agent by making one more of them fail or vanish in each of
// the first rows: Orca, WezTerm, kitty, the editor, then the application itself. The last rows
// drop the pane variables, so that the application is named by the environment alone or not at
// all.
TEST_F(Focus, FallbackOrderThroughEachHost)
{
    const QString folder = QDir(dir.path()).canonicalPath();
    // The .git folder makes this the repository's root. The editor row passes /src and expects the
    // root to be opened, which shows the search upwards.
    QDir().mkpath(folder + QStringLiteral("/.git"));
    QDir().mkpath(folder + QStringLiteral("/src"));
    workspace.installed = {QStringLiteral("com.microsoft.VSCode")};
    // Invented process ids: the fake workspace only looks them up and records them. Switching a
    // pane inside a terminal is not enough, the application has to come forward too, and its pid
    // is found here by application id.
    const QHash<qint32, QString> running {{9001, QStringLiteral("com.stablyai.orca")},
        {9002, QStringLiteral("com.github.wez.wezterm")}, {9003, QStringLiteral("net.kovidgoyal.kitty")},
        {9004, QStringLiteral("com.example.Other")}, {9005, QStringLiteral("dev.warp.Warp-Stable")}};
    // The agent's environment names the folder of the orca command. The handle h1 is what the
    // switch is asked for further down, not the pane t:l.
    const Env orca {{QStringLiteral("ORCA_AGENT_PANE"), QStringLiteral("t:l")},
        {QStringLiteral("ORCA_TERMINAL_HANDLE"), QStringLiteral("h1")},
        {QStringLiteral("ORCA_CLI_BIN_DIR"), tools.dir()}};
    const Env wez {{QStringLiteral("WEZTERM_PANE"), QStringLiteral("4")}};
    const Env kit {{QStringLiteral("KITTY_WINDOW_ID"), QStringLiteral("2")},
        {QStringLiteral("KITTY_LISTEN_ON"), QStringLiteral("unix:/k")}};
    const Env all
        = merged({orca, wez, kit, {{QStringLiteral("__CFBundleIdentifier"), QStringLiteral("com.microsoft.VSCode")}}});
    struct Case
    {
        const char* name;
        Env env;
        // With 2, orca and wezterm exit with 1 and kitten succeeds, so kitty's window is
        // activated. With 3, none of them can show the pane.
        int failing; // how many of orca, wezterm, kitten fail, in that order
        bool agentIsApp;
        std::optional<QString> folder;
        QString action;
    } cases[] = {
        {"orca first", all, 0, false, folder, QStringLiteral("activate 9001 com.stablyai.orca")},
        {"then wezterm", all, 1, false, folder, QStringLiteral("activate 9002 com.github.wez.wezterm")},
        {"then kitty", all, 2, false, folder, QStringLiteral("activate 9003 net.kovidgoyal.kitty")},
        {"then the editor, at the repository", all, 3, false, folder + QStringLiteral("/src"),
            QStringLiteral("open ") + folder + QStringLiteral(" com.microsoft.VSCode")},
        {"no folder: the hosting application", all, 3, true, std::nullopt, QStringLiteral("activate %1 org.x.xterm")},
        {"the application the environment names",
            {{QStringLiteral("__CFBundleIdentifier"), QStringLiteral("com.example.Other")},
                {QStringLiteral("TERM_PROGRAM"), QStringLiteral("WarpTerminal")}},
            3, false, folder, QStringLiteral("activate 9004 com.example.Other")},
        {"the application of TERM_PROGRAM", {{QStringLiteral("TERM_PROGRAM"), QStringLiteral("WarpTerminal")}}, 3,
            false, folder, QStringLiteral("activate 9005 dev.warp.Warp-Stable")},
        {"nothing else: the folder", {}, 3, false, folder, QStringLiteral("reveal ") + folder},
    };
    for (const Case& c : cases) {
        tool(QStringLiteral("orca"), c.failing > 0 ? 1 : 0, c.failing > 0 ? "{\"ok\":false}" : "{\"ok\":true}");
        tool(QStringLiteral("wezterm"), c.failing > 1 ? 1 : 0, "");
        tool(QStringLiteral("kitten"), c.failing > 2 ? 1 : 0, "");
        AgentProcess agent(c.env, folder);
        // Set afresh in each round, since a row with agentIsApp adds the pid of an agent that is
        // gone by the next one.
        workspace.apps = running;
        if (c.agentIsApp)
            workspace.apps.insert(agent.pid(), QStringLiteral("org.x.xterm"));
        const int before = int(workspace.actions().size());
        // The agent's working directory is the folder in every row, but the row without a folder
        // still has none: the one handed in counts.
        focus.focusProcess(agent.pid(), c.folder);
        const QStringList actions = waitForActions(before + 1);
        // An ASSERT, because last() must not be called on an empty list if nothing was recorded.
        // The exact count also catches a second way being taken after the first succeeded.
        ASSERT_EQ(actions.size(), before + 1) << c.name;
        // The agent's pid is known only once it runs, so its row holds %1 until here.
        EXPECT_EQ(actions.last(), c.action.contains(QLatin1String("%1")) ? c.action.arg(agent.pid()) : c.action)
            << c.name;
        // Events still pending run now, before the next round takes its count of earlier actions.
        TestSupport::drainEvents();
    }
    // The tools ran in several rounds, so the lists are searched for the one call that matters:
    // each terminal is asked for exactly the pane its variables name.
    EXPECT_TRUE(tools.calls(QStringLiteral("orca"))
                    .contains(QStringList {QStringLiteral("terminal"), QStringLiteral("switch"),
                        QStringLiteral("--terminal"), QStringLiteral("h1"), QStringLiteral("--json")}));
    EXPECT_TRUE(tools.calls(QStringLiteral("wezterm"))
                    .contains(QStringList {QStringLiteral("cli"), QStringLiteral("activate-pane"),
                        QStringLiteral("--pane-id"), QStringLiteral("4")}));
    EXPECT_TRUE(tools.calls(QStringLiteral("kitten"))
                    .contains(QStringList {QStringLiteral("@"), QStringLiteral("--to"), QStringLiteral("unix:/k"),
                        QStringLiteral("focus-window"), QStringLiteral("--match"), QStringLiteral("id:2")}));
}

// The agent's ancestors end at the tmux server, which is no terminal. The way to the window leads
// from the agent's pane to the client that shows its session, and from that client's ancestors to
// the application.
TEST_F(Focus, AgentInTmuxFocusesTheClientsTerminal)
{
    TestSupport::TmuxServer inner;
    TestSupport::TmuxServer outer;
    ASSERT_TRUE(inner.available()) << "tmux is needed (scripts/install-deps installs it)";
    ASSERT_EQ(inner
                  .run({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"),
                      QStringLiteral("agents"), QStringLiteral("cat")})
                  .status,
        0);
    // cat plays the agent: it waits for input and so stays alive as long as its pane does.
    const qint32 agent = inner.panePid(QStringLiteral("cat"));
    ASSERT_GT(agent, 0);
    // The user's terminal: here the outer server, taken for a terminal application.
    ASSERT_EQ(outer
                  .run({QStringLiteral("new-session"), QStringLiteral("-d"),
                      QStringLiteral("env -u TMUX -u TMUX_PANE %1 -S %2 -f /dev/null attach -t agents")
                          .arg(inner.executable(), inner.socket())})
                  .status,
        0);
    // new-session -d returns as soon as the pane is started, before the tmux inside it has
    // attached. Focusing earlier would find no client to follow.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !inner.value({QStringLiteral("list-clients")}).isEmpty(); }));
    // Programs in a tmux pane are children of the server, so the outer server is an ancestor of
    // the inner client. Giving its pid an application id makes it the terminal.
    const qint32 outerServer
        = outer.value({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("#{pid}")}).toInt();
    workspace.apps = {{outerServer, QStringLiteral("org.x.xterm")}};
    inner.run({QStringLiteral("new-window"), QStringLiteral("-t"), QStringLiteral("agents"),
        QStringLiteral("cat")}); // the client now shows another window

    focus.focusProcess(agent, QStringLiteral("/work/app"));
    EXPECT_EQ(waitForActions(), QStringList {QStringLiteral("activate %1 org.x.xterm").arg(outerServer)});
    // Both windows run cat, so only the pid tells them apart. Bringing the terminal forward would
    // not help while it shows the other window.
    EXPECT_EQ(inner.panePid(QStringLiteral("cat"), QStringLiteral("agents")), agent)
        << "the agent's window is selected again";
}

TEST_F(Focus, TerminalAndITermTabsAreNeverScriptedHere)
{
    TestSupport::TmuxServer server;
    ASSERT_TRUE(server.available()) << "tmux is needed (scripts/install-deps installs it)";
    // Whatever program calls itself osascript on PATH is never run.
    tools.add(QStringLiteral("osascript"), {}, "ok\n");
    // Serves twice: it names the sessions s0 and s1, and after being raised it is the total of
    // actions to wait for, 1 and then 2.
    int shown = 0;
    for (const char* program : {"Apple_Terminal", "iTerm.app"}) {
        SCOPED_TRACE(program);
        const QString name = QStringLiteral("s%1").arg(shown);
        ASSERT_EQ(server
                      .run({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"), name,
                          QStringLiteral("env TERM_PROGRAM=%1 cat").arg(QLatin1String(program))})
                      .status,
            0);
        const qint32 agent = server.panePid(QStringLiteral("cat"), name);
        ASSERT_GT(agent, 0);
        // The tab cannot be chosen: the next way, here the folder, is taken.
        focus.focusProcess(agent, QStringLiteral("/work/app"));
        EXPECT_EQ(waitForActions(++shown).last(), QStringLiteral("reveal /work/app"));
    }
    EXPECT_TRUE(tools.calls(QStringLiteral("osascript")).isEmpty());
}

// Where the user looks.

TEST(PaneFocus, Words)
{
    // Whatever is neither letter nor digit here, the dashes, the hyphen and the × alike, separates
    // words, and a run of it becomes a single space.
    EXPECT_EQ(
        PaneFocus::words(QStringLiteral("zsh — refactor-parser — 80×24")), QStringLiteral("zsh refactor parser 80 24"));
    EXPECT_EQ(PaneFocus::words(QStringLiteral("  ")), QString());
    // The session's words have to occur in the window's, not the other way round, so "Fix login"
    // is not matched by "fix". Case is ignored. Three characters are too few even when equal, as
    // "abc" shows; four are enough, and may lie inside a longer word, as "abcd" does in "xabcdx".
    struct Case
    {
        const char* session;
        const char* window;
        bool match;
    } cases[] = {
        {"Refactor parser", "zsh — refactor-parser — 80×24", true},
        {"abc", "abc", false},
        {"a b", "a b c", false},
        {"abcd", "xabcdx", true},
        {"Fix login", "fix  LOGIN", true},
        {"Fix login", "fix", false},
        {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PaneFocus::titlesMatch(QString::fromUtf8(c.session), QString::fromUtf8(c.window)), c.match)
            << c.session << " / " << c.window;
}

TEST_F(Focus, PaneStateWithoutProcessIsUnknown)
{
    // The tool would succeed if it were run. That it has no calls at the end shows that the answer
    // is given without asking a terminal.
    tool(QStringLiteral("wezterm"));
    EXPECT_EQ(panes.state(session(AgentSession::Tool::claude, std::nullopt, QStringLiteral("/w")), std::nullopt, {}),
        State::unknown);
    EXPECT_EQ(panes.state(session(AgentSession::Tool::codex, std::nullopt, QDir(dir.path()).canonicalPath()),
                  QStringLiteral("com.github.wez.wezterm"), {}),
        State::unknown);
    EXPECT_TRUE(tools.calls(QStringLiteral("wezterm")).isEmpty());
}

// Two things must hold for inFront: the terminal's own tool reports the agent's pane as the
// focused one, and that terminal is the application in front. The workspace has no window title
// here, so titles cannot decide a row.
TEST_F(Focus, PaneStateOfHosts)
{
    const QString wezId = QStringLiteral("com.github.wez.wezterm");
    const QString kittyId = QStringLiteral("net.kovidgoyal.kitty");
    tools.add(QStringLiteral("wezterm"), {}, R"([{"idle_time":{"secs":0,"nanos":5},"focused_pane_id":4}])");
    // Focus is marked on three levels, the system window, its tab and the window within the tab.
    // All three are set on the way to id 2, the value of KITTY_WINDOW_ID in the first kitty row.
    tools.add(QStringLiteral("kitten"), {},
        R"([{"is_focused":true,"tabs":[{"is_focused":true,"windows":[{"is_focused":true,"id":2}]}]}])");
    // Orca takes two questions. The pane t:l is matched with tab t and leaf l in the terminal
    // list, which gives the worktree w, and the second answer says that w is the active one.
    tools.addOrca({{{QStringLiteral("terminal"), QStringLiteral("list")},
                       R"({"ok":true,"result":{"terminals":[{"tabId":"t","leafId":"l","worktreeId":"w"}]}})"},
        {{QStringLiteral("worktree"), QStringLiteral("ps")},
            R"({"ok":true,"result":{"worktrees":[{"worktreeId":"w","isActive":true}]}})"}});
    const Env orca {
        {QStringLiteral("ORCA_AGENT_PANE"), QStringLiteral("t:l")}, {QStringLiteral("ORCA_CLI_BIN_DIR"), tools.dir()}};
    struct Case
    {
        const char* name;
        Env env;
        // With no application known to be in front, a pane focused in its terminal still counts as
        // elsewhere, not as unknown.
        std::optional<QString> front;
        State state;
    } cases[] = {
        {"wezterm pane focused, wezterm in front", {{QStringLiteral("WEZTERM_PANE"), QStringLiteral("4")}}, wezId,
            State::inFront},
        {"another wezterm pane", {{QStringLiteral("WEZTERM_PANE"), QStringLiteral("5")}}, wezId, State::elsewhere},
        {"wezterm behind", {{QStringLiteral("WEZTERM_PANE"), QStringLiteral("4")}}, kittyId, State::elsewhere},
        {"front unknown", {{QStringLiteral("WEZTERM_PANE"), QStringLiteral("4")}}, std::nullopt, State::elsewhere},
        {"kitty window focused",
            {{QStringLiteral("KITTY_WINDOW_ID"), QStringLiteral("2")},
                {QStringLiteral("KITTY_LISTEN_ON"), QStringLiteral("u")}},
            kittyId, State::inFront},
        {"another kitty window",
            {{QStringLiteral("KITTY_WINDOW_ID"), QStringLiteral("3")},
                {QStringLiteral("KITTY_LISTEN_ON"), QStringLiteral("u")}},
            kittyId, State::elsewhere},
        {"orca in front", orca, QStringLiteral("com.stablyai.orca"), State::inFront},
        {"orca behind", orca, wezId, State::elsewhere},
    };
    for (const Case& c : cases) {
        AgentProcess agent(c.env);
        EXPECT_EQ(panes.state(agent.pid(), c.front, QStringLiteral("Some title"), {}), c.state) << c.name;
    }
}

// Titles are the last resort, for an agent whose environment names no pane. The session's own
// title is tried first and gives inFront, then those of the other sessions, which give elsewhere.
// If none matches, the window may show anything, so the state stays unknown.
TEST_F(Focus, PaneStateByWindowTitles)
{
    AgentProcess agent({{QStringLiteral("TMUX_PANE"), QStringLiteral("%1")}}); // without TMUX: not tmux
    const auto sess
        = session(AgentSession::Tool::claude, agent.pid(), QStringLiteral("/w"), {}, QStringLiteral("Refactor parser"));
    EXPECT_EQ(panes.state(sess, std::nullopt, {QStringLiteral("Fix login")}), State::unknown) << "no window title";
    workspace.title = QStringLiteral("zsh — refactor-parser — 80×24");
    EXPECT_EQ(panes.state(sess, std::nullopt, {QStringLiteral("Fix login")}), State::inFront);
    workspace.title = QStringLiteral("vim: fix login");
    // The window's words are "vim fix login": they hold the other session's title and not this
    // one's.
    EXPECT_EQ(panes.state(sess, std::nullopt, {QStringLiteral("Fix login")}), State::elsewhere);
    // Another session of the same title cannot make it elsewhere.
    workspace.title = QStringLiteral("refactor parser (2)");
    EXPECT_EQ(panes.state(sess, std::nullopt, {QStringLiteral("Refactor parser")}), State::inFront);
    workspace.title = QStringLiteral("browser");
    EXPECT_EQ(panes.state(sess, std::nullopt, {QStringLiteral("Refactor parser")}), State::unknown);
}

TEST_F(Focus, EditorTerminalsOpenTheProjectThroughTheEditor)
{
    const QString folder = QDir(dir.path()).canonicalPath();
    QDir().mkpath(folder + QStringLiteral("/.git"));
    QDir().mkpath(folder + QStringLiteral("/src"));
    const QString vscode = QStringLiteral("com.microsoft.VSCode");
    const QString cursor = QStringLiteral("com.todesktop.230313mzl4w4u92");
    const QString zed = QStringLiteral("dev.zed.Zed");
    workspace.installed = {vscode, cursor, zed};
    // The test process starts the agents, so it is their parent. An application id given to its
    // pid puts that application among an agent's ancestors.
    const qint32 self = qint32(::getpid());
    struct Case
    {
        const char* name;
        Env env;
        std::optional<QString> ancestor; // what the agent's parent (this test) is
        QString opened;
    } cases[] = {
        {"VS Code's terminal", {{QStringLiteral("TERM_PROGRAM"), QStringLiteral("vscode")}}, std::nullopt, vscode},
        {"Cursor's terminal says vscode too: the process tree tells",
            {{QStringLiteral("TERM_PROGRAM"), QStringLiteral("vscode")}}, cursor, cursor},
        {"Zed's terminal", {{QStringLiteral("TERM_PROGRAM"), QStringLiteral("zed")}}, std::nullopt, zed},
        {"an editor among the ancestors, whatever TERM_PROGRAM says", {}, zed, zed},
    };
    for (const Case& c : cases) {
        // Otherwise the editor of the row before would remain an ancestor and win over
        // TERM_PROGRAM.
        workspace.apps.clear();
        if (c.ancestor)
            workspace.apps.insert(self, *c.ancestor);
        AgentProcess agent(c.env, folder + QStringLiteral("/src"));
        const int before = int(workspace.actions().size());
        focus.focusProcess(agent.pid(), folder + QStringLiteral("/src"));
        // value() gives an empty string where nothing was recorded, so a row that times out fails
        // its comparison and the next rows still run.
        EXPECT_EQ(
            waitForActions(before + 1).value(before), QStringLiteral("open ") + folder + QLatin1Char(' ') + c.opened)
            << c.name;
    }
}

TEST_F(Focus, AnyProgramThatOwnsAWindowHostsTheAgent)
{
    // No table knows this terminal; it owns a window, so it is brought up.
    const qint32 self = qint32(::getpid());
    workspace.owners = {self};
    AgentProcess agent({});
    focus.focusProcess(agent.pid(), std::nullopt);
    // The application id is empty for a mere window owner, hence the blank at the end of the
    // action.
    EXPECT_EQ(waitForActions(), QStringList {QStringLiteral("activate %1 ").arg(self)});
    EXPECT_EQ(focus.hostingApp(agent.pid()), std::optional<SessionFocus::RunningApp>({self, QString()}));
    // A program the table knows comes first, even above a window owner further up.
    workspace.apps.insert(agent.pid(), QStringLiteral("org.x.xterm"));
    EXPECT_EQ(focus.hostingApp(agent.pid()),
        std::optional<SessionFocus::RunningApp>({agent.pid(), QStringLiteral("org.x.xterm")}));
    // With no window owners and no known applications left, the whole chain of ancestors is
    // climbed without a result.
    workspace.owners.clear();
    workspace.apps.clear();
    EXPECT_EQ(focus.hostingApp(agent.pid()), std::nullopt);
}

TEST_F(Focus, KittyWithoutKittenUsesKittyItself)
{
    // The listen address becomes the argument of --to and the window id that of --match, which is
    // how the call reaches the right kitty and the right window in it.
    const Env env {{QStringLiteral("KITTY_WINDOW_ID"), QStringLiteral("2")},
        {QStringLiteral("KITTY_LISTEN_ON"), QStringLiteral("unix:/k")}};
    // Only the test's tools on the program's PATH: the machine's own are out of sight.
    ProgramEnvironment program = ProgramEnvironment::current();
    program.variables.insert(QStringLiteral("PATH"), tools.dir());
    EXPECT_FALSE(TerminalPanes::kitty(program, env)) << "no kitty at all";
    tool(QStringLiteral("kitty"), 0, "");
    EXPECT_TRUE(TerminalPanes::kitty(program, env));
    EXPECT_EQ(tools.calls(QStringLiteral("kitty")).first(),
        (QStringList {QStringLiteral("@"), QStringLiteral("--to"), QStringLiteral("unix:/k"),
            QStringLiteral("focus-window"), QStringLiteral("--match"), QStringLiteral("id:2")}));
    // Where kitten exists it is the one used.
    tool(QStringLiteral("kitten"), 0, "");
    EXPECT_TRUE(TerminalPanes::kitty(program, env));
    // kitten ran once and kitty's count stayed at 1 from the call before: after a success the
    // second program is not tried as well.
    EXPECT_EQ(tools.calls(QStringLiteral("kitten")).size(), 1);
    EXPECT_EQ(tools.calls(QStringLiteral("kitty")).size(), 1);
}

TEST_F(Focus, PaneStateInTmux)
{
    TestSupport::TmuxServer inner;
    TestSupport::TmuxServer outer;
    ASSERT_TRUE(inner.available()) << "tmux is needed (scripts/install-deps installs it)";
    // This title would match the session's throughout. Each answer below other than inFront
    // therefore shows that titles were not used for an agent in tmux.
    workspace.title = QStringLiteral("refactor parser");
    tools.add(QStringLiteral("wezterm"), {}, R"([{"focused_pane_id":7}])");
    ASSERT_EQ(inner
                  .run({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"),
                      QStringLiteral("agents"), QStringLiteral("cat")})
                  .status,
        0);
    const qint32 agent = inner.panePid(QStringLiteral("cat"));
    ASSERT_GT(agent, 0);
    const auto sess
        = session(AgentSession::Tool::claude, agent, QStringLiteral("/w"), {}, QStringLiteral("Refactor parser"));
    // wezterm is in front, but no client is attached to the session, so its pane cannot be on any
    // screen.
    EXPECT_EQ(panes.state(sess, QStringLiteral("com.github.wez.wezterm"), {}), State::elsewhere)
        << "no client shows the pane";

    // A client in a WezTerm pane (its environment says so) shows the agent's pane.
    ASSERT_EQ(outer
                  .run({QStringLiteral("new-session"), QStringLiteral("-d"),
                      QStringLiteral("env -u TMUX -u TMUX_PANE WEZTERM_PANE=7 %1 -S %2 -f /dev/null attach -t agents")
                          .arg(inner.executable(), inner.socket())})
                  .status,
        0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !inner.value({QStringLiteral("list-clients")}).isEmpty(); }));
    // The client's environment decides here, not the agent's: its WEZTERM_PANE of 7 equals the
    // focused pane that the fake wezterm reports.
    EXPECT_EQ(panes.state(sess, QStringLiteral("com.github.wez.wezterm"), {}), State::inFront);
    EXPECT_EQ(panes.state(sess, QStringLiteral("org.x.xterm"), {}), State::elsewhere);

    // Another window shown: elsewhere, whatever the titles say.
    inner.run({QStringLiteral("new-window"), QStringLiteral("-t"), QStringLiteral("agents"), QStringLiteral("cat")});
    EXPECT_EQ(panes.state(sess, QStringLiteral("com.github.wez.wezterm"), {}), State::elsewhere);
    // Shows the agent's window again, the session's first and so number 0 by tmux's default, so
    // that only the failing tool changes the next answer.
    inner.run({QStringLiteral("select-window"), QStringLiteral("-t"), QStringLiteral("agents:0")});
    // A terminal none of the hosts handles: titles are not used after tmux.
    tools.add(QStringLiteral("wezterm"), {}, "", 1);
    EXPECT_EQ(panes.state(sess, QStringLiteral("com.github.wez.wezterm"), {}), State::unknown);
}

TEST_F(Focus, PaneStateOfATerminalTab)
{
    TestSupport::TmuxServer server;
    ASSERT_TRUE(server.available()) << "tmux is needed (scripts/install-deps installs it)";
    // tmux only provides the terminal device. With its variables removed, the agent looks like one
    // started straight in a tab of Terminal.
    ASSERT_EQ(server
                  .run({QStringLiteral("new-session"), QStringLiteral("-d"),
                      QStringLiteral("env -u TMUX -u TMUX_PANE TERM_PROGRAM=Apple_Terminal cat")})
                  .status,
        0);
    const qint32 agent = server.panePid(QStringLiteral("cat"));
    ASSERT_GT(agent, 0);
    const QString tty
        = server.value({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("#{pane_tty}")});
    const QString terminal = QStringLiteral("com.apple.Terminal");
    workspace.title = QStringLiteral("fix login");
    // The application in front already settles this one, before any title is compared.
    EXPECT_EQ(panes.state(agent, QStringLiteral("org.x.xterm"), {}, {}), State::elsewhere) << "Terminal behind";
    // Its front tab cannot be read here, not even through a program named osascript:
    // the titles decide.
    tools.add(QStringLiteral("osascript"), {}, tty.toUtf8() + '\n');
    EXPECT_EQ(panes.state(agent, terminal, QStringLiteral("Fix login"), {}), State::inFront);
    EXPECT_EQ(panes.state(agent, terminal, {}, {QStringLiteral("Fix login")}), State::elsewhere);
    EXPECT_EQ(panes.state(agent, terminal, {}, {}), State::unknown);
    EXPECT_TRUE(tools.calls(QStringLiteral("osascript")).isEmpty());
}
