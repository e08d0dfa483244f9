/*
 * Checks how the orca command line tool is found, run and parsed, and how the terminal operations
 * built on it pick the right pane for an agent. Most tests put a fake orca in place that answers
 * by its arguments and records each call, so they can assert on the results and on the exact
 * command lines. The agent tests start a process with chosen variables and pass its pid: the pane
 * variable is looked up in the tool's terminal list to get a handle, and that handle goes into the
 * next command. The parsing and decision functions are also tested directly on JSON, without any
 * process.
 */
#include "terminals/OrcaCLI.h"

#include "platform/Clock.h"
#include "platform/ProgramEnvironment.h"
#include "platform/Workspace.h"
#include "platform/linux/SystemWorkspace.h"
#include "terminals/EnvironmentCheck.h"
#include "terminals/LaunchHosts.h"
#include "terminals/OrcaTerminal.h"
#include "terminals/RecentProjects.h"
#include "terminals/TerminalApp.h"

#include "AgentProcess.h"
#include "FakeTools.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using TestSupport::AgentProcess;
using TestSupport::FakeTools;
using Rule = FakeTools::Rule;

namespace {

// The desktop's own workspace, as the application makes it, on the process's
// environment as it is now unless the test gives another.
std::unique_ptr<Workspace> systemWorkspace(const ProgramEnvironment& program = ProgramEnvironment::current())
{
    return createSystemWorkspace(program);
}

// Unparseable text gives a null document and so an empty object, without an error; a typo in a
// test's JSON therefore shows up as a missing key.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

QJsonArray array(const char* json)
{
    return QJsonDocument::fromJson(json).array();
}

// The first row shares leaf l2 with the second but sits in another tab, so a lookup by leaf alone
// would return "wrong" instead of h9 for t1:l2. The third row has no handle, which lets a pane be
// listed and still give none.
const QByteArray terminalList = R"({"ok":true,"result":{"terminals":[
    {"tabId":"t0","leafId":"l2","handle":"wrong","worktreeId":"w0"},
    {"tabId":"t1","leafId":"l2","handle":"h9","worktreeId":"w1"},
    {"tabId":"t1","leafId":"l3","worktreeId":"w1"}]}})";

class OrcaTerminalTest : public ::testing::Test
{
protected:
    OrcaTerminalTest()
        : tools(false)
    {
        // Three commands get their own answer, close with a failing exit status of 1. Anything
        // else, such as switch and send, falls through to the plain {"ok":true} at the end. The
        // tail mixes text, a number and blank rows to exercise the clean-up of a screen.
        tools.addOrca(
            {{{QStringLiteral("terminal"), QStringLiteral("list")}, terminalList},
                {{QStringLiteral("terminal"), QStringLiteral("read")},
                    R"({"ok":true,"result":{"terminal":{"tail":["$ ls","a  b",7,"","  "],"status":"running"}}})"},
                {{QStringLiteral("terminal"), QStringLiteral("close")}, R"({"ok":false,"error":"gone"})", 1}},
            R"({"ok":true})");
    }

    // The handle variable is always set to a value that is not in the terminal list, so a test can
    // tell a handle found through the pane (h9) from one taken from the variable.
    QMap<QString, QString> env(const QString& pane) const
    {
        return {{QStringLiteral("ORCA_CLI_BIN_DIR"), tools.dir()}, {QStringLiteral("ORCA_AGENT_PANE"), pane},
            {QStringLiteral("ORCA_TERMINAL_HANDLE"), QStringLiteral("fallback-handle")}};
    }
    int listCalls() const
    {
        // The subcommand is the second argument; value(1) gives an empty string for a shorter
        // call, so such a call counts as zero instead of reading out of range.
        int n = 0;
        for (const QStringList& c : tools.calls(QStringLiteral("orca")))
            n += c.value(1) == QLatin1String("list");
        return n;
    }

    // The list is built from the clock, and members are constructed in declaration order, so the
    // clock has to stay above it.
    FakeClock clock;
    OrcaTerminal::TerminalList list {clock, ProgramEnvironment::current()};
    FakeTools tools;
};

} // namespace

// A boolean "ok" decides the outcome even against the exit status: false with status 0 fails, true
// with status 1 succeeds. Without a boolean there, the status decides, so {"ok":"yes"} with status
// 2 is a failure. Output that is empty or not a JSON object counts as an empty success on status 0
// and as no answer at all otherwise.
TEST(OrcaCLI, ParsesAnswers)
{
    struct Case
    {
        const char* output;
        int status;
        // Null means the output could not be taken as an answer, which differs from an answer
        // whose ok is false.
        std::optional<OrcaCLI::Result> result;
    } cases[] = {
        {R"({"ok":false,"error":{"message":"boom"}})", 0, OrcaCLI::Result {false, {}, QStringLiteral("boom")}},
        {R"({"error":"plain"})", 1, OrcaCLI::Result {false, {}, QStringLiteral("plain")}},
        {R"({"ok":true,"result":{"a":1},"error":{"code":3}})", 1, OrcaCLI::Result {true, object(R"({"a":1})"), {}}},
        {R"({"result":[1]})", 0, OrcaCLI::Result {true, {}, {}}},
        {R"({"ok":"yes"})", 2, OrcaCLI::Result {false, {}, {}}},
        {"", 0, OrcaCLI::Result {true, {}, {}}},
        {"", 1, std::nullopt},
        {"[1,2]", 0, OrcaCLI::Result {true, {}, {}}},
        {"[1,2]", 3, std::nullopt},
        {"not json {", 2, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OrcaCLI::parse(c.output, c.status), c.result) << c.output << " / " << c.status;
}

// Being called orca and lying on PATH is not enough to be accepted. The first half asks every
// place that might use or offer the tool while a stranger holds the name; the second half swaps in
// a link to a file inside an install tree and expects the same places to accept it.
TEST(OrcaCLI, TheScreenReaderNamedOrcaOnPathIsNeverRunNorOffered)
{
    FakeTools tools;
    // Debian's /usr/bin/orca is the GNOME screen reader; this one records that it ran.
    tools.add(QStringLiteral("orca"), {}, R"({"ok":true,"result":{"repos":[]}})");
    EXPECT_EQ(OrcaCLI::path(ProgramEnvironment::current()), std::nullopt);
    EXPECT_FALSE(OrcaCLI::isOrcaTool(tools.path(QStringLiteral("orca"))));
    EXPECT_EQ(OrcaCLI::run(ProgramEnvironment::current(),
                  {QStringLiteral("repo"), QStringLiteral("list"), QStringLiteral("--json")}),
        std::nullopt);
    EXPECT_FALSE(LaunchHosts::installedHosts(*systemWorkspace(), ProgramEnvironment::current())
                     .contains(LaunchHosts::Host::orca));
    // The returned projects are ignored; the call matters because it would leave a record in the
    // fake if it ran it.
    RecentProjects::projects(
        15, {}, ProgramEnvironment::current()); // asks Orca for its repositories when Orca is there
    EXPECT_FALSE(EnvironmentCheck::detect(*systemWorkspace(), ProgramEnvironment::current())
                     .terminals.contains(QStringLiteral("Orca")));
    for (const TerminalApp& app : TerminalApp::installed(*systemWorkspace(), ProgramEnvironment::current()))
        EXPECT_NE(app.id, QStringLiteral("com.stablyai.orca"));
    EXPECT_FALSE(systemWorkspace()->isInstalled(QStringLiteral("com.stablyai.orca")));
    // Has to follow all the lookups above, since it proves that none of them started the program
    // even to find out what it is.
    EXPECT_TRUE(tools.calls(QStringLiteral("orca")).isEmpty());

    // Orca's own tool, linked onto PATH from its install, is the one used.
    QTemporaryDir install;
    const QString real = install.filePath(QStringLiteral("Orca/resources/bin/orca"));
    TestSupport::writeFile(real, "#!/bin/sh\necho '{\"ok\":true}'\n", true);
    // Creating a link fails when the name is taken, so the stranger has to go first.
    QFile::remove(tools.path(QStringLiteral("orca")));
    ASSERT_TRUE(QFile::link(real, tools.path(QStringLiteral("orca"))));
    // The path reported is the link on PATH, not the file it leads to.
    EXPECT_EQ(OrcaCLI::path(ProgramEnvironment::current()), std::optional<QString>(tools.path(QStringLiteral("orca"))));
    EXPECT_TRUE(LaunchHosts::installedHosts(*systemWorkspace(), ProgramEnvironment::current())
                    .contains(LaunchHosts::Host::orca));
    EXPECT_TRUE(systemWorkspace()->isInstalled(QStringLiteral("com.stablyai.orca")));
}

// The tool is looked for where the environment the program was started with
// says, as handed in: its ORCA_CLI_BIN_DIR, the home's install, its PATH. The
// process's own, pointing at another install here, is never asked.
TEST(OrcaCLI, TheToolIsFoundThroughTheEnvironmentHandedIn)
{
    QTemporaryDir dir;
    // Writes a small script at resources/bin/orca below the given folder and returns its full
    // path, so each call makes a separate install to tell apart in the results.
    const auto install = [&](const QString& at) {
        const QString tool = dir.filePath(at + QStringLiteral("/resources/bin/orca"));
        TestSupport::writeFile(tool, "#!/bin/sh\necho '{\"ok\":true}'\n", true);
        return tool;
    };
    const QString given = install(QStringLiteral("given"));
    const QString processOwn = install(QStringLiteral("process"));
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString homeTool = home + QStringLiteral("/Applications/Orca.app/Contents/Resources/bin/orca");
    TestSupport::writeFile(homeTool, "#!/bin/sh\n", true);
    const QString onPath = dir.filePath(QStringLiteral("bin"));
    QDir().mkpath(onPath);
    // The PATH folders hold links into an install rather than scripts of their own, because a
    // plain script named orca on PATH is not accepted as the tool.
    ASSERT_TRUE(QFile::link(given, onPath + QStringLiteral("/orca")));
    const QString processPath = dir.filePath(QStringLiteral("process-bin"));
    QDir().mkpath(processPath);
    ASSERT_TRUE(QFile::link(processOwn, processPath + QStringLiteral("/orca")));
    // Both the variable and the PATH of the test process now lead to the "process" install. A
    // lookup that read the process instead of its argument would return that one and fail the
    // cases, including the two that expect nothing.
    qputenv("ORCA_CLI_BIN_DIR", QFileInfo(processOwn).path().toLocal8Bit());
    TestSupport::PathPrepend processTools(processPath);

    struct Case
    {
        const char* name;
        QMap<QString, QString> variables;
        QString home;
        std::optional<QString> tool;
    };
    // In the fourth case both places hold a usable tool, and the bin folder variable has to win
    // over PATH. The last two separate a PATH that is absent from one that is present but empty;
    // neither may turn up a tool.
    const QList<Case> cases {
        {"its bin folder", {{QStringLiteral("ORCA_CLI_BIN_DIR"), QFileInfo(given).path()}}, QString(), given},
        {"the home's install", {}, home, homeTool},
        {"a link on its PATH", {{QStringLiteral("PATH"), onPath}}, QString(), onPath + QStringLiteral("/orca")},
        {"the bin folder before the PATH",
            {{QStringLiteral("ORCA_CLI_BIN_DIR"), QFileInfo(given).path()}, {QStringLiteral("PATH"), processPath}},
            QString(), given},
        {"nothing given", {}, QString(), std::nullopt},
        {"an empty PATH", {{QStringLiteral("PATH"), QString()}}, QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        // Starts without anything from the process, so each case sees just its own home and
        // variables.
        ProgramEnvironment program;
        program.home = c.home;
        for (auto it = c.variables.cbegin(); it != c.variables.cend(); ++it)
            program.variables.insert(it.key(), it.value());
        EXPECT_EQ(OrcaCLI::path(program), c.tool) << c.name;
        // The host list has to agree with the path lookup: Orca is offered exactly when a tool was
        // found.
        EXPECT_EQ(LaunchHosts::installedHosts(*systemWorkspace(program), program).contains(LaunchHosts::Host::orca),
            c.tool.has_value())
            << c.name;
    }
    // The variable belongs to the whole test process and would steer later tests. The assertions
    // that can leave this test early all come before it is set, so this line is reached whenever
    // it was.
    qunsetenv("ORCA_CLI_BIN_DIR");
}

TEST(OrcaCLI, RunsTheToolOrcaNames)
{
    // Runs before the fake tools exist, and so expects a machine on which no orca can be found.
    EXPECT_EQ(
        OrcaCLI::run(ProgramEnvironment::current(), {QStringLiteral("repo"), QStringLiteral("list")}), std::nullopt)
        << "no orca installed";
    FakeTools tools;
    tools.addOrca({}, R"({"ok":true,"result":{"repos":[]}})");
    ASSERT_EQ(OrcaCLI::path(ProgramEnvironment::current()), std::optional<QString>(tools.path(QStringLiteral("orca"))));
    const auto r = OrcaCLI::run(
        ProgramEnvironment::current(), {QStringLiteral("repo"), QStringLiteral("list"), QStringLiteral("--json")});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok);
    EXPECT_TRUE(r->result.value(QLatin1String("repos")).isArray());
    const QList<QStringList> expected {{QStringLiteral("repo"), QStringLiteral("list"), QStringLiteral("--json")}};
    // One recorded call shows that looking up the path did not run the tool, and that the
    // arguments arrive unchanged and in order.
    EXPECT_EQ(tools.calls(QStringLiteral("orca")), expected);
    // This overload takes the tool's path directly; a program that cannot be started gives null
    // rather than a failed result.
    EXPECT_EQ(OrcaCLI::run({}, QStringLiteral("/nonexistent/orca")), std::nullopt);
}

// Leading colons are skipped, then the text is cut at the next colon and the rest is kept whole:
// "::t1:l2:x" gives t1 and "l2:x". Both halves must be non-empty, so "t1:" fails, and ":l2" fails
// because no colon is left after the skip.
TEST(OrcaTerminal, SplitPane)
{
    using P = std::optional<std::pair<QString, QString>>;
    EXPECT_EQ(OrcaTerminal::splitPane(QStringLiteral("t1:l2")), P({QStringLiteral("t1"), QStringLiteral("l2")}));
    EXPECT_EQ(OrcaTerminal::splitPane(QStringLiteral("::t1:l2:x")), P({QStringLiteral("t1"), QStringLiteral("l2:x")}));
    EXPECT_EQ(OrcaTerminal::splitPane(QStringLiteral("t1::l2")), P({QStringLiteral("t1"), QStringLiteral(":l2")}));
    for (const char* bad : {"t1:", ":l2", "t1", "", ":::"})
        EXPECT_EQ(OrcaTerminal::splitPane(QString::fromUtf8(bad)), std::nullopt) << bad;
}

TEST_F(OrcaTerminalTest, HandleFromThePaneAndActions)
{
    AgentProcess agent(env(QStringLiteral("t1:l2")));
    const QString cli = tools.path(QStringLiteral("orca"));
    EXPECT_EQ(
        OrcaTerminal::handle(agent.pid(), &list), std::optional<OrcaTerminal::Handle>({QStringLiteral("h9"), cli}));

    EXPECT_TRUE(OrcaTerminal::focus(agent.pid(), &list));
    // The text starts with a dash and contains both kinds of quotes. It has to travel as a single
    // --text= argument, so that it is not read as an option, and arrive with its quotes untouched.
    EXPECT_TRUE(OrcaTerminal::send(QStringLiteral("-rf 'x' \"y\""), agent.pid(), &list));
    EXPECT_TRUE(OrcaTerminal::type(QStringLiteral("no enter"), agent.pid(), &list));
    // The fixture answers close with ok false and status 1, and that has to reach the caller as
    // false.
    EXPECT_FALSE(OrcaTerminal::close(agent.pid(), &list));
    const auto calls = tools.calls(QStringLiteral("orca"));
    // Five operations each need the handle, yet the list is fetched once because the fake clock
    // stands still. The assertion also guards the first() below, which must not be called on an
    // empty list.
    ASSERT_EQ(calls.size(), 5) << "one cached terminal list, then the four actions";
    EXPECT_EQ(
        calls.first(), (QStringList {QStringLiteral("terminal"), QStringLiteral("list"), QStringLiteral("--json")}));
    const QList<QStringList> actions = calls.mid(1);
    EXPECT_EQ(actions,
        (QList<QStringList> {
            {QStringLiteral("terminal"), QStringLiteral("switch"), QStringLiteral("--terminal"), QStringLiteral("h9"),
                QStringLiteral("--json")},
            {QStringLiteral("terminal"), QStringLiteral("send"), QStringLiteral("--terminal"), QStringLiteral("h9"),
                QStringLiteral("--text=-rf 'x' \"y\""), QStringLiteral("--enter"), QStringLiteral("--json")},
            {QStringLiteral("terminal"), QStringLiteral("send"), QStringLiteral("--terminal"), QStringLiteral("h9"),
                QStringLiteral("--text=no enter"), QStringLiteral("--json")},
            {QStringLiteral("terminal"), QStringLiteral("close"), QStringLiteral("--terminal"), QStringLiteral("h9"),
                QStringLiteral("--json")},
        }));
}

TEST_F(OrcaTerminalTest, TerminalListIsCachedForFiveSeconds)
{
    AgentProcess agent(env(QStringLiteral("t1:l2")));
    ASSERT_TRUE(OrcaTerminal::handle(agent.pid(), &list));
    ASSERT_TRUE(OrcaTerminal::handle(agent.pid(), &list));
    EXPECT_EQ(listCalls(), 1);
    // At 4.9 seconds the list is still reused; the further 0.1 brings its age to exactly five
    // seconds, which already counts as expired and causes the second fetch.
    clock.advance(4.9);
    ASSERT_TRUE(OrcaTerminal::handle(agent.pid(), &list));
    EXPECT_EQ(listCalls(), 1);
    clock.advance(0.1);
    ASSERT_TRUE(OrcaTerminal::handle(agent.pid(), &list));
    EXPECT_EQ(listCalls(), 2);
}

// Without a list to keep it in, nothing is kept: every call lists.
TEST_F(OrcaTerminalTest, WithoutAClockTheTerminalListIsReadEachTime)
{
    AgentProcess agent(env(QStringLiteral("t1:l2")));
    for (int call = 1; call <= 3; ++call) {
        ASSERT_TRUE(OrcaTerminal::handle(agent.pid(), nullptr));
        EXPECT_EQ(listCalls(), call);
    }
}

TEST_F(OrcaTerminalTest, PaneThatMatchesNothingFallsBackToTheHandleVariable)
{
    const QString cli = tools.path(QStringLiteral("orca"));
    // Three ways to miss: "t1:" cannot be split, t9:l9 is not in the list, and t1:l3 is listed but
    // has no handle.
    for (const char* pane : {"t1:", "t9:l9", "t1:l3"}) {
        AgentProcess agent(env(QString::fromUtf8(pane)));
        EXPECT_EQ(OrcaTerminal::handle(agent.pid(), &list),
            std::optional<OrcaTerminal::Handle>({QStringLiteral("fallback-handle"), cli}))
            << pane;
    }
}

TEST_F(OrcaTerminalTest, WithoutAToolNothingWorks)
{
    // The pane and the handle are both given, but not the folder of the tool, so even the fallback
    // handle yields nothing.
    AgentProcess agent({{QStringLiteral("ORCA_AGENT_PANE"), QStringLiteral("t1:l2")},
        {QStringLiteral("ORCA_TERMINAL_HANDLE"), QStringLiteral("h")}});
    EXPECT_EQ(OrcaTerminal::handle(agent.pid(), &list), std::nullopt);
    EXPECT_FALSE(OrcaTerminal::focus(agent.pid(), &list));
    EXPECT_EQ(OrcaTerminal::screen(agent.pid(), 40, &list), std::nullopt);
    EXPECT_EQ(OrcaTerminal::focusState(agent.pid(), &list), std::nullopt);
    EXPECT_TRUE(tools.calls(QStringLiteral("orca")).isEmpty());
}

TEST_F(OrcaTerminalTest, ScreenOfAnAgent)
{
    AgentProcess agent(env(QStringLiteral("t1:l2")));
    const auto s = OrcaTerminal::screen(agent.pid(), 40, &list);
    ASSERT_TRUE(s);
    // The number and the blank rows at the end of the tail are gone, while the double space inside
    // "a  b" survives.
    EXPECT_EQ(s->lines, (QStringList {QStringLiteral("$ ls"), QStringLiteral("a  b")}));
    EXPECT_TRUE(s->isLive);
    // Looks at the last call because the terminal list is fetched before the read.
    EXPECT_EQ(tools.calls(QStringLiteral("orca")).last(),
        (QStringList {QStringLiteral("terminal"), QStringLiteral("read"), QStringLiteral("--terminal"),
            QStringLiteral("h9"), QStringLiteral("--screen"), QStringLiteral("--json")}));
}

TEST(OrcaTerminal, ParseScreen)
{
    // The blank rows at the end are dropped before the limit applies: eight rows shrink to five,
    // and the last two of those are d and e. Limiting first would keep just the two blank ones.
    const auto s = OrcaTerminal::parseScreen(
        object(R"({"terminal":{"tail":["a","b","c","d","e","","   ","\t"],"status":"running"}})"), 2);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->lines, (QStringList {QStringLiteral("d"), QStringLiteral("e")}));
    EXPECT_TRUE(s->isLive);

    // A screen counts as live unless a field says otherwise; a status or source that is missing or
    // not a string does not make it dead.
    struct Live
    {
        const char* json;
        bool live;
    } cases[] = {
        {R"({"terminal":{"status":"exited","source":"pty"}})", false},
        {R"({"terminal":{"source":"screen-unavailable"}})", false},
        {R"({"terminal":{}})", true},
        {R"({"terminal":{"status":1,"source":2}})", true},
    };
    for (const Live& c : cases)
        EXPECT_EQ(OrcaTerminal::parseScreen(object(c.json), 40)->isLive, c.live) << c.json;
    // Without an object under "terminal" there is no screen at all, as opposed to an empty one.
    EXPECT_EQ(OrcaTerminal::parseScreen(object(R"({"terminal":[1]})"), 40), std::nullopt);
    EXPECT_EQ(OrcaTerminal::parseScreen(object(R"({})"), 40), std::nullopt);
    // A line ending in a line break is not blank.
    EXPECT_EQ(OrcaTerminal::parseScreen(object(R"({"terminal":{"tail":["a","\n"]}})"), 40)->lines.size(), 2);
}

// The pane leads to its worktree, which is compared with the active one. A different active
// worktree means elsewhere. The same one means in front only if all its terminals share a tab;
// otherwise the answer is unknown, as it is when the pane, its worktree or the active worktree
// cannot be determined.
TEST(OrcaTerminal, FocusStateDecision)
{
    using S = PaneFocus::State;
    // Tab t5 belongs to w2, so w1 still has a single tab, t1, despite the two tabs in the list.
    const QJsonArray oneTab = array(R"([{"tabId":"t1","leafId":"l2","worktreeId":"w1"},
                                       {"tabId":"t1","leafId":"l3","worktreeId":"w1"},
                                       {"tabId":"t5","leafId":"l1","worktreeId":"w2"}])");
    // Here w1 spans t1 and t2, and the data does not say which of them is showing.
    const QJsonArray twoTabs = array(R"([{"tabId":"t1","leafId":"l2","worktreeId":"w1"},
                                        {"tabId":"t2","leafId":"l3","worktreeId":"w1"}])");
    const QJsonArray w1Active = array(R"([{"worktreeId":"w2","isActive":false},{"worktreeId":"w1","isActive":true}])");
    const QJsonArray w2Active = array(R"([{"worktreeId":"w2","isActive":true}])");
    struct Case
    {
        const char* name;
        QString pane;
        QJsonArray terminals;
        QJsonArray worktrees;
        // Null stands for "cannot tell", which must not be confused with elsewhere. The string
        // "true" in a case below is not a boolean and so does not mark a worktree as active.
        std::optional<S> state;
    } cases[] = {
        {"in front", QStringLiteral("t1:l2"), oneTab, w1Active, S::inFront},
        {"other worktree active", QStringLiteral("t1:l2"), oneTab, w2Active, S::elsewhere},
        {"two tabs", QStringLiteral("t1:l2"), twoTabs, w1Active, std::nullopt},
        {"no active worktree", QStringLiteral("t1:l2"), oneTab, array(R"([{"worktreeId":"w1","isActive":"true"}])"),
            std::nullopt},
        {"active without id", QStringLiteral("t1:l2"), oneTab, array(R"([{"isActive":true}])"), std::nullopt},
        {"pane unknown", QStringLiteral("t9:l9"), oneTab, w1Active, std::nullopt},
        {"pane without worktree", QStringLiteral("t1:l2"), array(R"([{"tabId":"t1","leafId":"l2"}])"), w1Active,
            std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OrcaTerminal::focusState(c.pane, c.terminals, c.worktrees), c.state) << c.name;
}

TEST_F(OrcaTerminalTest, FocusStateOfAnAgent)
{
    // Set up again because the fixture has no answer with worktrees in it; the decision needs both
    // the terminal list and the output of worktree ps.
    tools.addOrca({{{QStringLiteral("terminal"), QStringLiteral("list")}, terminalList},
        {{QStringLiteral("worktree"), QStringLiteral("ps")},
            R"({"ok":true,"result":{"worktrees":[{"worktreeId":"w1","isActive":true}]}})"}});
    AgentProcess agent(env(QStringLiteral("t1:l2")));
    EXPECT_EQ(OrcaTerminal::focusState(agent.pid(), &list), std::optional<PaneFocus::State>(PaneFocus::State::inFront));
    // This agent can reach the tool but names no pane, so there is nothing to look up and the
    // state stays unknown.
    AgentProcess noPane({{QStringLiteral("ORCA_CLI_BIN_DIR"), tools.dir()}});
    EXPECT_EQ(OrcaTerminal::focusState(noPane.pid(), &list), std::nullopt);
}
