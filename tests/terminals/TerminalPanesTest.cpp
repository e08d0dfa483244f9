/*
 * Checks the code that finds a session's terminal pane, brings it forward and types into it for
 * tmux, WezTerm and kitty, and that opens a project in an editor. Parsers are tried on fixed text
 * and JSON first. The WezTerm and kitty functions then run against fake command-line tools, whose
 * recorded calls are compared argument by argument. The tmux functions run against a real server,
 * with clients and processes that start in their own time, so results that depend on them are
 * polled for.
 */
#include "terminals/TerminalPanes.h"
#include "platform/ProcessTable.h"
#include "platform/ProgramEnvironment.h"
#include "terminals/ProcessRunner.h"

#include "AgentProcess.h"
#include "FakeTools.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "TmuxServer.h"
#include "fakes/FakeWorkspace.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace TerminalPanes;
using TestSupport::TmuxServer;

namespace {

// Malformed text or a top-level object gives an empty array and no error, so the literals passed
// in must be valid for an expected nullopt to mean something.
QJsonArray array(const char* json)
{
    return QJsonDocument::fromJson(json).array();
}

} // namespace

TEST(TerminalPanes, ParseTmuxVariable)
{
    using P = std::optional<std::pair<QString, qint32>>;
    // The value is socket path, server process id and session, split at commas; the third part is
    // not returned.
    EXPECT_EQ(parseTmuxVariable(QStringLiteral("/tmp/tmux-1/default,1234,0")),
        P({QStringLiteral("/tmp/tmux-1/default"), 1234}));
    // Empty fields are skipped before counting, so "/s" is the first field and 12 the second.
    EXPECT_EQ(parseTmuxVariable(QStringLiteral(",,/s,,12")), P({QStringLiteral("/s"), 12}));
    // Refused in turn: a single field, nothing at all, a word for the process id, a number beyond
    // 32 bits, a negative one, and one with a space in front.
    for (const char* bad : {"/tmp/s", "", "/tmp/s,abc,0", "/tmp/s,99999999999,0", "/tmp/s,-5,0", "/tmp/s, 5"})
        EXPECT_EQ(parseTmuxVariable(QString::fromUtf8(bad)), std::nullopt) << bad;
}

TEST(TerminalPanes, BestClient)
{
    // The columns are last activity, process id, terminal and session name. Three lines are there
    // to be skipped: one has too few fields, one has no number for its activity, and one has a
    // process id beyond 32 bits.
    const QString listing = QStringLiteral("100 11 /dev/pts/1 work\n"
                                           "200 12 /dev/pts/2 work\n"
                                           "900 13 /dev/pts/3 other\n"
                                           "garbage\n"
                                           "x 14 /dev/pts/4 work\n"
                                           "300 99999999999 /dev/pts/5 work\n"
                                           "300 15 /dev/pts/6 my session  name\n"
                                           "300 16 /dev/pts/7 my session  name\n");
    // Of the two usable clients on "work", activity 200 beats 100. The line with activity 300
    // would win if its oversized process id were let through.
    EXPECT_EQ(bestClient(listing, QStringLiteral("work")),
        std::optional<TmuxClient>({200, 12, QStringLiteral("/dev/pts/2"), QStringLiteral("work")}));
    EXPECT_EQ(bestClient(listing, QStringLiteral("my session  name")),
        std::optional<TmuxClient>({300, 15, QStringLiteral("/dev/pts/6"), QStringLiteral("my session  name")}))
        << "names with spaces match whole; equal activity keeps the first";
    // With no client on the wanted session, the most recently active one of any session is taken,
    // here the one with 900.
    EXPECT_EQ(bestClient(listing, QStringLiteral("nobody")),
        std::optional<TmuxClient>({900, 13, QStringLiteral("/dev/pts/3"), QStringLiteral("other")}));
    // The space at the end leaves a fourth field that is empty, which is a valid session name and
    // not a missing field.
    EXPECT_EQ(bestClient(QStringLiteral("5 6 /dev/pts/9 \n"), QString()),
        std::optional<TmuxClient>({5, 6, QStringLiteral("/dev/pts/9"), QStringLiteral("")}));
    EXPECT_EQ(bestClient(QString(), QStringLiteral("work")), std::nullopt);
}

// The columns are flags, last activity, process id and pane. The client is chosen first and its
// pane compared afterwards; filtering by pane first would give 11 in the second case, where the
// user is in fact looking at %3.
TEST(TerminalPanes, ShowingClient)
{
    // The focused client counts even when another is more recent.
    EXPECT_EQ(showingClient(QStringLiteral("attached 900 11 %2\nattached,focused 100 12 %1\n"), QStringLiteral("%1")),
        std::optional<qint32>(12));
    // The chosen client shows another pane: nobody, though a second client shows it.
    EXPECT_EQ(showingClient(QStringLiteral("attached,focused 100 12 %3\nattached 900 11 %1\n"), QStringLiteral("%1")),
        std::nullopt);
    // No focused client: the most recent one.
    EXPECT_EQ(showingClient(QStringLiteral("attached 100 11 %1\nattached 900 12 %1\n"), QStringLiteral("%1")),
        std::optional<qint32>(12));
    // Equal activity keeps the first line, as in bestClient().
    EXPECT_EQ(showingClient(QStringLiteral("attached 900 11 %1\nattached 900 12 %1\n"), QStringLiteral("%1")),
        std::optional<qint32>(11));
    // An empty flags field leaves three fields: skipped.
    EXPECT_EQ(showingClient(QStringLiteral(" 900 11 %1\n"), QStringLiteral("%1")), std::nullopt);
    EXPECT_EQ(showingClient(QString(), QStringLiteral("%1")), std::nullopt);
}

TEST(TerminalPanes, WezTermFocusedPaneFromJson)
{
    // The client with the shortest idle time wins: 0.1 s beats 2.5 s. An idle_time without secs
    // ranks behind one of 9 s, while one without nanos can still be used. When no entry has an
    // idle time, the first is taken.
    struct Case
    {
        const char* json;
        // Nothing is expected when the pane id is missing or is a string, when the top level is
        // not an array, and when one element is not an object, even if a good entry follows it.
        std::optional<QString> pane;
    } cases[] = {
        {"[]", std::nullopt},
        {R"([{"focused_pane_id":4},{"focused_pane_id":5}])", QStringLiteral("4")},
        {R"([{"idle_time":{"secs":2,"nanos":500000000},"focused_pane_id":4},
             {"idle_time":{"secs":0,"nanos":100000000},"focused_pane_id":5}])",
            QStringLiteral("5")},
        {R"([{"idle_time":{"nanos":1},"focused_pane_id":4},{"idle_time":{"secs":9},"focused_pane_id":6}])",
            QStringLiteral("6")},
        {R"([{"idle_time":{"secs":1}}])", std::nullopt},
        {R"([{"focused_pane_id":"4"}])", std::nullopt},
        {R"({"focused_pane_id":4})", std::nullopt},
        {R"([1,{"focused_pane_id":4}])", std::nullopt},
        {"not json", std::nullopt},
        // Beyond 64 bits: the number as written, not an integer.
        {R"([{"focused_pane_id":1e300}])", QString::number(1e300, 'g', 17)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wezTermFocusedPane(QByteArray(c.json)), c.pane) << c.json;
}

TEST(TerminalPanes, KittyFocusedWindowFromJson)
{
    // Focus has to hold at all three levels. Window 1 is in an unfocused top-level window, window
    // 2 is in an unfocused tab, and window 3 is itself unfocused, which leaves 42.
    EXPECT_EQ(kittyFocusedWindow(array(R"([
        {"is_focused":false,"tabs":[{"is_focused":true,"windows":[{"is_focused":true,"id":1}]}]},
        {"is_focused":true,"tabs":[
            {"is_focused":false,"windows":[{"is_focused":true,"id":2}]},
            {"is_focused":true,"windows":[{"is_focused":false,"id":3},{"is_focused":true,"id":42}]}]}])")),
        std::optional<QString>(QStringLiteral("42")));
    EXPECT_EQ(kittyFocusedWindow(array(R"([{"is_focused":false,"tabs":[]}])")), std::nullopt)
        << "kitty in the background";
    // The focus path is complete here, but the id is a string where a number is required.
    EXPECT_EQ(kittyFocusedWindow(array(
                  R"([{"is_focused":true,"tabs":[{"is_focused":true,"windows":[{"is_focused":true,"id":"7"}]}]}])")),
        std::nullopt);
    // Wrong types count as no focus, not as an error: here an object in place of the tab list, and
    // next the text "true" in place of a boolean.
    EXPECT_EQ(kittyFocusedWindow(array(R"([{"is_focused":true,"tabs":{"is_focused":true}}])")), std::nullopt);
    EXPECT_EQ(kittyFocusedWindow(array(R"([{"is_focused":"true"}])")), std::nullopt);
}

TEST(TerminalPanes, WezTermAndKittyThroughTheirTools)
{
    TestSupport::FakeTools tools;
    // The tools are looked for on the program's PATH: the test's alone, so that
    // what the machine has installed is out of sight.
    ProgramEnvironment program = ProgramEnvironment::current();
    program.variables.insert(QStringLiteral("PATH"), tools.dir());
    // Stands for a session started outside these terminals: it has none of their variables.
    const Environment none;
    EXPECT_FALSE(wezTerm(program, {{QStringLiteral("WEZTERM_PANE"), QStringLiteral("7")}})) << "no wezterm tool";
    EXPECT_EQ(kittyFocusedWindow(program, Environment {{QStringLiteral("KITTY_LISTEN_ON"), QStringLiteral("unix:/k")}}),
        std::nullopt);

    // The fake answers by leading arguments, so the canned reply also serves the real call, which
    // adds --format json. Other subcommands succeed with no output. The variable names at the end
    // are those to record for each call.
    tools.add(QStringLiteral("wezterm"),
        {{{QStringLiteral("cli"), QStringLiteral("list-clients")},
            R"([{"idle_time":{"secs":5,"nanos":0},"focused_pane_id":1},{"idle_time":{"secs":0,"nanos":3},"focused_pane_id":3}])"}},
        "", 0, {QStringLiteral("WEZTERM_UNIX_SOCKET"), QStringLiteral("WEZTERM_PANE")});
    const Environment wez {{QStringLiteral("WEZTERM_PANE"), QStringLiteral("7")},
        {QStringLiteral("WEZTERM_UNIX_SOCKET"), QStringLiteral("/run/wez/sock")}};
    EXPECT_TRUE(wezTerm(program, wez));
    // The second client has been idle for 3 ns against 5 s for the first, so its pane is the
    // answer. The pane in WEZTERM_PANE, 7, plays no part in this.
    EXPECT_EQ(wezTermFocusedPane(program, wez), std::optional<QString>(QStringLiteral("3")));
    // The text starts with a hyphen on purpose: without the `--` seen in the recorded call, the
    // tool would read it as options.
    EXPECT_TRUE(wezTermSend(program, QStringLiteral("-rf text"), wez, false));
    // The last argument asks for a paste, which is the tool's default; false adds --no-paste, as
    // the call before shows.
    EXPECT_TRUE(wezTermSend(program, QStringLiteral("pasted"), wez, true));
    EXPECT_FALSE(wezTermSend(program, QStringLiteral("x"), none, true)) << "no WEZTERM_PANE";
    // Four calls for five requests since the tool was added: the one without WEZTERM_PANE gave up
    // before starting it.
    EXPECT_EQ(tools.calls(QStringLiteral("wezterm")),
        (QList<QStringList> {
            {QStringLiteral("cli"), QStringLiteral("activate-pane"), QStringLiteral("--pane-id"), QStringLiteral("7")},
            {QStringLiteral("cli"), QStringLiteral("list-clients"), QStringLiteral("--format"), QStringLiteral("json")},
            {QStringLiteral("cli"), QStringLiteral("send-text"), QStringLiteral("--pane-id"), QStringLiteral("7"),
                QStringLiteral("--no-paste"), QStringLiteral("--"), QStringLiteral("-rf text")},
            {QStringLiteral("cli"), QStringLiteral("send-text"), QStringLiteral("--pane-id"), QStringLiteral("7"),
                QStringLiteral("--"), QStringLiteral("pasted")}}));
    // Only the socket variable is handed over; the pane is not.
    for (const QStringList& env : tools.environments(QStringLiteral("wezterm")))
        EXPECT_EQ(env,
            (QStringList {
                QStringLiteral("WEZTERM_UNIX_SOCKET=/run/wez/sock"), QStringLiteral("WEZTERM_PANE=<unset>")}));

    // Unlike the wezterm fake, this one exits with 1 for arguments it does not know, which is what
    // makes the request to another socket fail below.
    tools.add(QStringLiteral("kitten"),
        {{{QStringLiteral("@"), QStringLiteral("--to"), QStringLiteral("unix:/k"), QStringLiteral("ls")},
             R"([{"is_focused":true,"tabs":[{"is_focused":true,"windows":[{"is_focused":true,"id":12}]}]}])"},
            {{QStringLiteral("@"), QStringLiteral("--to"), QStringLiteral("unix:/k"), QStringLiteral("focus-window")},
                ""}},
        "", 1);
    const Environment kit {{QStringLiteral("KITTY_LISTEN_ON"), QStringLiteral("unix:/k")},
        {QStringLiteral("KITTY_WINDOW_ID"), QStringLiteral("12")}};
    EXPECT_TRUE(kitty(program, kit));
    EXPECT_EQ(kittyFocusedWindow(program, kit), std::optional<QString>(QStringLiteral("12")));
    EXPECT_FALSE(kitty(program, {{QStringLiteral("KITTY_LISTEN_ON"), QStringLiteral("unix:/k")}})) << "no window id";
    EXPECT_FALSE(kitty(program,
        {{QStringLiteral("KITTY_LISTEN_ON"), QStringLiteral("unix:/other")},
            {QStringLiteral("KITTY_WINDOW_ID"), QStringLiteral("1")}}))
        << "the tool fails";
    // The first recorded call belongs to kitty() above, as the earlier lookup ran before the tool
    // existed. The window is picked by its id from KITTY_WINDOW_ID.
    EXPECT_EQ(tools.calls(QStringLiteral("kitten")).first(),
        (QStringList {QStringLiteral("@"), QStringLiteral("--to"), QStringLiteral("unix:/k"),
            QStringLiteral("focus-window"), QStringLiteral("--match"), QStringLiteral("id:12")}));
}

TEST(TerminalPanes, RepositoryRootAndEditors)
{
    QTemporaryDir dir;
    // The temporary folder may be reached through a link, so paths are built from its resolved
    // form to compare equal to the results.
    const QString root = QDir(dir.path()).canonicalPath();
    QDir().mkpath(root + QStringLiteral("/repo/.git"));
    QDir().mkpath(root + QStringLiteral("/repo/src/deep"));
    // In a linked worktree .git is a file that names the real folder, so a search for directories
    // alone would miss this root.
    TestSupport::writeFile(root + QStringLiteral("/wt/.git"), "gitdir: /elsewhere\n");
    QDir().mkpath(root + QStringLiteral("/wt/sub"));
    QDir().mkpath(root + QStringLiteral("/plain"));
    EXPECT_EQ(repositoryRoot(root + QStringLiteral("/repo/src/deep/")),
        std::optional<QString>(root + QStringLiteral("/repo")));
    EXPECT_EQ(repositoryRoot(root + QStringLiteral("/wt/sub")), std::optional<QString>(root + QStringLiteral("/wt")));
    // The path is tidied before the walk upwards, so the `..` does not end up in the result.
    EXPECT_EQ(repositoryRoot(root + QStringLiteral("/repo/src/../src")),
        std::optional<QString>(root + QStringLiteral("/repo")));
    // The walk goes on past the test's own folder, so a repository at /tmp or at the root would be
    // found rightly and make this check fail.
    if (!QFileInfo::exists(QStringLiteral("/tmp/.git")) && !QFileInfo::exists(QStringLiteral("/.git"))) {
        EXPECT_EQ(repositoryRoot(root + QStringLiteral("/plain")), std::nullopt);
    }

    TestSupport::FakeWorkspace workspace;
    // Refused for being no editor, not for being absent: the same app is still refused further
    // down, after it has been installed.
    EXPECT_FALSE(openInEditor(workspace, root + QStringLiteral("/repo/src"), QStringLiteral("com.apple.Terminal")));
    EXPECT_FALSE(openInEditor(workspace, root + QStringLiteral("/repo/src"), QStringLiteral("com.microsoft.VSCode")))
        << "not installed";
    workspace.installed = {QStringLiteral("com.microsoft.VSCode"), QStringLiteral("com.apple.Terminal")};
    // Called with a folder inside the repository, but the editor gets the repository's root, as
    // the recorded action shows.
    EXPECT_TRUE(openInEditor(workspace, root + QStringLiteral("/repo/src"), QStringLiteral("com.microsoft.VSCode")));
    // Outside a repository the folder itself is opened.
    EXPECT_TRUE(openInEditor(workspace, root + QStringLiteral("/plain"), QStringLiteral("com.microsoft.VSCode")));
    EXPECT_FALSE(openInEditor(workspace, root + QStringLiteral("/plain"), QStringLiteral("com.apple.Terminal")));
    // Two actions for five requests: the refused ones leave no trace in the workspace.
    EXPECT_EQ(workspace.actions(),
        (QStringList {QStringLiteral("open ") + root + QStringLiteral("/repo com.microsoft.VSCode"),
            QStringLiteral("open ") + root + QStringLiteral("/plain com.microsoft.VSCode")}));
}

namespace {

// A tmux server with a session, and clients attached to it from the panes of a
// second server (a client needs a terminal).
class TmuxPanes : public ::testing::Test
{
protected:
    // A failed assertion here also keeps the test body from running. The session runs `cat`, which
    // stays alive and changes nothing on the screen by itself, and its name holds a space to test
    // quoting and parsing.
    void SetUp() override
    {
        ASSERT_TRUE(inner.available()) << "tmux is needed (scripts/install-deps installs it)";
        ASSERT_EQ(inner
                      .run({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"),
                          QStringLiteral("my session"), QStringLiteral("-x"), QStringLiteral("80"),
                          QStringLiteral("-y"), QStringLiteral("20"), QStringLiteral("cat")})
                      .status,
            0);
        // Asked of the server instead of assumed, since tmux hands out pane ids itself; they start
        // with a percent sign.
        pane = inner.value({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("-t"),
            QStringLiteral("my session"), QStringLiteral("#{pane_id}")});
        tmuxVariable = inner.tmuxVariable();
        ASSERT_TRUE(pane.startsWith(u'%'));
    }

    // Attaches a client to `session` from a new pane of the outer server; its pid.
    qint32 attach(const QString& session)
    {
        // tmux refuses to attach from inside another tmux while TMUX is set, so the variable is
        // removed first. The socket path then picks the inner server, and the session name is
        // quoted because the outer server passes the command to a shell.
        const QString command = QStringLiteral("env -u TMUX %1 -S %2 -f /dev/null attach -t %3")
                                    .arg(inner.executable(), inner.socket(), TestSupport::FakeTools::quoted(session));
        // Counted before the attach, so that the wait below can tell when the new client has
        // registered.
        const int before = clients().size();
        // The first client needs a session on the outer server to live in; later ones get a new
        // window there.
        if (outer.run({QStringLiteral("has-session")}).status != 0)
            outer.run({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-x"), QStringLiteral("100"),
                QStringLiteral("-y"), QStringLiteral("30"), command});
        else
            outer.run({QStringLiteral("new-window"), QStringLiteral("-d"), command});
        EXPECT_TRUE(TestSupport::waitUntil([&] { return clients().size() > before; }));
        // clients() sorts by activity, so the last line is the latest client. Tests here attach
        // one at most, which makes it the new one.
        return clients().last().section(u' ', 0, 0).toInt();
    }
    // One line per client, least recently active first. The session name comes last because it may
    // hold spaces, which would shift the fields behind it.
    QStringList clients() const
    {
        QStringList lines = inner
                                .value({QStringLiteral("list-clients"), QStringLiteral("-F"),
                                    QStringLiteral("#{client_pid} #{client_activity} #{session_name}")})
                                .split(u'\n', Qt::SkipEmptyParts);
        std::sort(lines.begin(), lines.end(), [](const QString& a, const QString& b) {
            return a.section(u' ', 1, 1).toLongLong() < b.section(u' ', 1, 1).toLongLong();
        });
        return lines;
    }
    // Takes the rest of the line from the third field on, so "my session" comes back whole. A
    // client that is not listed gives an empty string.
    QString sessionOf(qint32 client) const
    {
        for (const QString& line : clients()) {
            if (line.section(u' ', 0, 0).toInt() == client)
                return line.section(u' ', 2);
        }
        return {};
    }
    // The visible text of the agent's pane, used to see whether input has arrived.
    QString screen() const
    {
        return inner.value({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"), pane});
    }

    TmuxServer inner;
    TmuxServer outer;
    QString pane;
    QString tmuxVariable;
};

} // namespace

TEST_F(TmuxPanes, NoClientNoResult)
{
    // The server and the pane exist, but with no client attached there is no terminal window that
    // could be brought forward.
    EXPECT_EQ(tmux(pane, tmuxVariable), std::nullopt);
    EXPECT_EQ(tmuxClient(pane, tmuxVariable), std::nullopt);
    EXPECT_EQ(tmux(pane, inner.socket()), std::nullopt) << "a TMUX value of one field";
    EXPECT_EQ(tmux(pane, inner.socket() + QStringLiteral(",999999,0")), std::nullopt) << "no such server process";
    EXPECT_FALSE(tmuxType(QStringLiteral("x"), pane, inner.socket()));
}

TEST_F(TmuxPanes, FindsSwitchesAndTellsTheShowingClient)
{
    const qint32 onSession = attach(QStringLiteral("my session"));
    // The result is the process id of the attached client, which can then be traced to the
    // terminal that hosts it.
    EXPECT_EQ(tmux(pane, tmuxVariable), std::optional<qint32>(onSession));
    EXPECT_EQ(tmuxClient(pane, tmuxVariable), std::optional<qint32>(onSession));

    // A second window in the session, shown to the client: the agent's pane is not.
    inner.run(
        {QStringLiteral("new-window"), QStringLiteral("-t"), QStringLiteral("my session"), QStringLiteral("cat")});
    EXPECT_EQ(tmuxClient(pane, tmuxVariable), std::nullopt);
    // Bringing the pane to the front selects its window again.
    EXPECT_EQ(tmux(pane, tmuxVariable), std::optional<qint32>(onSession));
    // The query that failed a moment ago works again, which proves that the window was really
    // switched and not just reported.
    EXPECT_EQ(tmuxClient(pane, tmuxVariable), std::optional<qint32>(onSession));
}

TEST_F(TmuxPanes, ClientOfAnotherSessionIsSwitchedOver)
{
    ASSERT_EQ(inner
                  .run({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"),
                      QStringLiteral("other"), QStringLiteral("cat")})
                  .status,
        0);
    // The sole client is on the other session, so tmux() has to fall back to it and move it over.
    const qint32 elsewhere = attach(QStringLiteral("other"));
    EXPECT_EQ(sessionOf(elsewhere), QStringLiteral("other"));
    EXPECT_EQ(tmux(pane, tmuxVariable), std::optional<qint32>(elsewhere));
    // The returned id alone would not show the move; the client's session has to change as well.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return sessionOf(elsewhere) == QLatin1String("my session"); }));
}

TEST_F(TmuxPanes, TypingAndPastingArriveAsText)
{
    attach(QStringLiteral("my session"));
    // The leading -n could be read as an option, the semicolon separates tmux commands, and $(x)
    // is shell syntax, so the text arrives whole only if it is passed on literally. The terminal
    // echoes it, so it can be read from the screen.
    EXPECT_TRUE(tmuxType(QStringLiteral("-n typed; $(x)"), pane, tmuxVariable));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return screen().contains(QLatin1String("-n typed; $(x)")); }))
        << screen().toStdString();
    EXPECT_TRUE(tmuxPaste(QStringLiteral("-x pasted"), pane, tmuxVariable));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return screen().contains(QLatin1String("-x pasted")); }))
        << screen().toStdString();
    // Status 1 means that tmux no longer knows a buffer of this name.
    EXPECT_EQ(inner.run({QStringLiteral("show-buffer"), QStringLiteral("-b"), QStringLiteral("quorbel")}).status, 1)
        << "the buffer is deleted after pasting";
    EXPECT_FALSE(tmuxPaste(QStringLiteral("x"), QStringLiteral("%999"), tmuxVariable));
}

TEST_F(TmuxPanes, CodexProcessOfAFolder)
{
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).canonicalPath() + QStringLiteral("/proj");
    QDir().mkpath(folder + QStringLiteral("/sub"));
    // The file name carries a platform suffix, so the process has to be recognised by more than
    // the bare name "codex".
    const QString codex = dir.filePath(QStringLiteral("codex-x86_64-linux"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), codex));
    QFile::setPermissions(codex, QFile::ReadOwner | QFile::ExeOwner);
    // `exec` puts the program in place of the pane's shell, so the pane's process id is that of
    // the program. The comparison at the end depends on this.
    const auto start = [&](const QString& cwd) {
        inner.run({QStringLiteral("new-window"), QStringLiteral("-d"), QStringLiteral("-c"), cwd,
            QStringLiteral("exec ") + codex + QStringLiteral(" 60")});
    };
    // Without a terminal (a background helper): ignored.
    TestSupport::AgentProcess helper({}, folder, QStringLiteral("/usr/bin/setsid"), {codex, QStringLiteral("60")});
    // A process in a subfolder is not one of the folder itself.
    start(folder + QStringLiteral("/sub"));
    EXPECT_EQ(codexCLI(folder), std::nullopt);
    // Started twice in the same folder, so that a choice between two matches has to be made.
    start(folder);
    start(folder);
    std::optional<qint32> newest;
    // Collects the pane processes whose current folder is exactly the wanted one. Until both have
    // arrived there `newest` stays empty and the wait goes on; then the higher process id is taken
    // as the later start and must be the one found.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        QList<qint32> pids;
        for (const QString& p : inner
                                    .value({QStringLiteral("list-panes"), QStringLiteral("-a"), QStringLiteral("-F"),
                                        QStringLiteral("#{pane_pid} #{pane_current_path}")})
                                    .split(u'\n')) {
            if (p.section(u' ', 1) == folder)
                pids.append(p.section(u' ', 0, 0).toInt());
        }
        std::sort(pids.begin(), pids.end());
        newest = pids.size() == 2 ? std::optional(pids.last()) : std::nullopt;
        return newest && codexCLI(folder) == newest;
    }));
    // A slash at the end of the folder does not change the result.
    EXPECT_EQ(codexCLI(folder + QStringLiteral("/")), newest);
}
