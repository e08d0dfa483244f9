/*
 * Checks the fixed list of terminals and editors, the selection of those installed, and the
 * running of a shell command in the user's terminal. A run has two stages: the title and command
 * become a script in a private folder under the temporary directory, then a terminal emulator is
 * started on that script. That folder and the captured system log outlive a single test, so the
 * fixture resets both before each one. Failures come back as a value and are also logged; an empty
 * result means the terminal was started.
 */
#include "terminals/TerminalApp.h"
#include "platform/AppIdentity.h"
#include "platform/Log.h"
#include "platform/ProgramEnvironment.h"
#include "terminals/LaunchHosts.h"
#include "terminals/TerminalRunner.h"

#include "FakeTerminal.h"
#include "FakeTools.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeWorkspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using TestSupport::FakeTools;

namespace {

// Keeps list order, so one comparison checks both which apps are present and how they are sorted.
QStringList ids(const QList<TerminalApp>& apps)
{
    QStringList out;
    for (const TerminalApp& app : apps)
        out.append(app.id);
    return out;
}

} // namespace

TEST(TerminalCatalogue, FixedRowsInOrder)
{
    struct Row
    {
        const char* id;
        const char* name;
        const char* abilities;
        bool needsAutomation;
    } rows[] = {
        {"com.apple.Terminal", "Terminal", "Starts agents and sign-ins · brings its window forward", true},
        {"com.googlecode.iterm2", "iTerm2", "Starts agents · brings its window forward", true},
        {"com.stablyai.orca", "Orca", "Starts agents · exact pane · peek and reply from the notch", false},
        {"com.mitchellh.ghostty", "Ghostty", "Starts agents · brings its window forward", false},
        {"com.github.wez.wezterm", "WezTerm", "Opens the session's exact pane", false},
        {"net.kovidgoyal.kitty", "kitty", "Opens the exact window with remote control on (allow_remote_control)",
            false},
        {"dev.warp.Warp-Stable", "Warp", "Brings its window forward", false},
        {"com.microsoft.VSCode", "VS Code", "Opens the project's window", false},
        {"com.todesktop.230313mzl4w4u92", "Cursor", "Opens the project's window", false},
        {"com.exafunction.windsurf", "Windsurf", "Opens the project's window", false},
        {"dev.zed.Zed", "Zed", "Opens the project's window", false},
    };
    const QList<TerminalApp>& catalog = TerminalApp::catalog();
    // Must stop the test on a mismatch, because the loop below indexes the catalogue by the row
    // number.
    ASSERT_EQ(catalog.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        // The row is compared as a whole value. Texts go through fromUtf8() because the abilities
        // hold a middle dot, which is not ASCII.
        const TerminalApp expected {QString::fromUtf8(rows[i].id), QString::fromUtf8(rows[i].name),
            QString::fromUtf8(rows[i].abilities), rows[i].needsAutomation};
        EXPECT_TRUE(catalog[int(i)] == expected) << rows[i].id;
    }
    // The separator is the middle dot, not a bullet or a period; no row promises
    // a tab this desktop cannot pick.
    EXPECT_TRUE(catalog[0].abilities.contains(QStringLiteral(" \u00B7 ")));
    for (const TerminalApp& app : catalog)
        EXPECT_FALSE(app.abilities.contains(QStringLiteral("tab"))) << app.name.toStdString();
}

TEST(TerminalCatalogue, InstalledKeepsCatalogueOrderAndAsksEachTime)
{
    FakeTools tools;
    ProgramEnvironment program;
    // The environment starts out empty and gets the fake tool folder as its whole PATH, so
    // emulators installed on the machine cannot change the Terminal row's name.
    program.variables.insert(QStringLiteral("PATH"), tools.dir());
    TestSupport::FakeWorkspace workspace;
    EXPECT_TRUE(TerminalApp::installed(workspace, program).isEmpty());
    // Given with Zed first and answered with Terminal first: the order comes from the catalogue,
    // not from the workspace.
    workspace.installed = {QStringLiteral("dev.zed.Zed"), QStringLiteral("com.apple.Terminal")};
    EXPECT_EQ(ids(TerminalApp::installed(workspace, program)),
        (QStringList {QStringLiteral("com.apple.Terminal"), QStringLiteral("dev.zed.Zed")}));
    // An id that the catalogue lacks is dropped, while kitty takes its place between Terminal and
    // Zed. The same workspace object is used again, so a result cached from the calls above would
    // fail here.
    workspace.installed.insert(QStringLiteral("org.example.unknown"));
    workspace.installed.insert(QStringLiteral("net.kovidgoyal.kitty"));
    EXPECT_EQ(ids(TerminalApp::installed(workspace, program)),
        (QStringList {QStringLiteral("com.apple.Terminal"), QStringLiteral("net.kovidgoyal.kitty"),
            QStringLiteral("dev.zed.Zed")}));

    // The Terminal row names the terminal the desktop starts.
    EXPECT_EQ(TerminalApp::installed(workspace, program).first().name, QStringLiteral("Terminal"));
    // The generic command is a link here, and the expected name comes from the program it points
    // to, lxterminal, not from the link's own name.
    ASSERT_TRUE(
        QFile::link(tools.add(QStringLiteral("lxterminal"), {}), tools.path(QStringLiteral("x-terminal-emulator"))));
    EXPECT_EQ(TerminalApp::installed(workspace, program).first().name, QStringLiteral("Terminal (LXTerminal)"));
}

namespace {

// The log sink is a plain function with no object to write to, so its lines land in this shared
// list. The fixture's constructor must clear it, or lines from an earlier test would be counted.
QStringList s_systemLog;
void captureSystemLog(const QString& line)
{
    s_systemLog.append(line);
}

// A run through the user's terminal: a fake emulator that records its
// arguments and really runs the login shell, which runs the script.
class TerminalRunnerTest : public ::testing::Test
{
protected:
    // Two removals are needed because the name may be held by a directory or by something else:
    // removeRecursively() cannot delete a plain file, and QFile::remove() does not delete a
    // directory.
    TerminalRunnerTest()
    {
        s_systemLog.clear();
        Log::setSystemSinkForTesting(&captureSystemLog);
        QDir(TerminalRunner::folder(QDir::tempPath())).removeRecursively();
        QFile::remove(TerminalRunner::folder(QDir::tempPath()));
    }
    // Takes the sink out again, so that later tests in the same program do not log into this list.
    ~TerminalRunnerTest() override { Log::setSystemSinkForTesting(nullptr); }

    // Permission bits of the path itself: lstat() does not follow a link, so a link to a private
    // file cannot pass for one. The mask also keeps the setuid, setgid and sticky bits, so a
    // comparison with 0700 rules those out too. A failed call gives -1, which matches no mode.
    static int mode(const QString& path)
    {
        struct stat st
        {
        };
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return -1;
        return int(st.st_mode & 07777);
    }

    // Must stay ahead of `terminal`, which is constructed from it.
    FakeTools tools;
    TestSupport::FakeTerminal terminal {tools};
    TestSupport::FakeWorkspace workspace;
};

} // namespace

TEST(TerminalRunnerScript, TextAndFileName)
{
    EXPECT_EQ(
        TerminalRunner::fileName(QStringLiteral("Install GitHub CLI")), QStringLiteral("Install-GitHub-CLI.command"));
    // The slash is turned into a hyphen just as the space is, so a title cannot lead out of the
    // script folder: "../x y" becomes the single name "..-x-y.command".
    EXPECT_EQ(TerminalRunner::fileName(QStringLiteral("../x y")), QStringLiteral("..-x-y.command"));
    // The command stands on a line of its own, unquoted, so that `&&` keeps its meaning to the
    // shell; the title is quoted, as it is mere text. The last line has no newline at its end.
    EXPECT_EQ(TerminalRunner::script(
                  QStringLiteral("brew install gh && gh auth login"), QStringLiteral("Install GitHub CLI")),
        QByteArray("#!/bin/sh\n"
                   "echo \"Quorbel: Install GitHub CLI\"\n"
                   "echo\n"
                   "brew install gh && gh auth login\n"
                   "echo\n"
                   "echo \"Done. You can close this window and go back to Quorbel.\""));
    EXPECT_EQ(TerminalRunner::folder(QDir::tempPath()), QDir::tempPath() + QStringLiteral("/Quorbel"));
}

TEST_F(TerminalRunnerTest, TitleIsPrintedAsItIs)
{
    // A title never runs as shell code, whatever it holds.
    const QString marker = tools.dir() + QStringLiteral("/touched");
    // Holds what a shell still acts on inside double quotes: both forms of command substitution, a
    // variable, a quote that would end the string, and a final backslash that would escape the
    // closing quote. Both substitutions would create the marker file if they ran.
    const QString title = QStringLiteral("Sign in \"$(touch %1)\" `touch %1` $HOME \\").arg(marker);
    const auto path = TerminalRunner::write(QDir::tempPath(), QStringLiteral("true"), title);
    ASSERT_TRUE(path.ok()) << path.error().message.toStdString();
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"), {*path});
    ASSERT_TRUE(sh.waitForFinished(10000));
    // The title is in the first line of output, so the rest of the script's messages do not matter
    // here.
    EXPECT_EQ(QString::fromUtf8(sh.readAllStandardOutput()).split(u'\n').first(), QStringLiteral("Quorbel: ") + title);
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(TerminalRunnerTest, ScriptIsPrivateAndReplaced)
{
    const auto first = TerminalRunner::write(
        QDir::tempPath(), QStringLiteral("gh auth login"), QStringLiteral("Install GitHub CLI"));
    ASSERT_TRUE(first.ok()) << first.error().message.toStdString();
    EXPECT_EQ(*first, TerminalRunner::folder(QDir::tempPath()) + QStringLiteral("/Install-GitHub-CLI.command"));
    EXPECT_EQ(mode(TerminalRunner::folder(QDir::tempPath())), 0700);
    EXPECT_EQ(mode(*first), 0700);

    // The same title with another command. The file name depends on the title alone, so this write
    // has to replace the first script completely.
    const auto second = TerminalRunner::write(
        QDir::tempPath(), QStringLiteral("brew install gh && gh auth login"), QStringLiteral("Install GitHub CLI"));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(TestSupport::readFile(*second),
        TerminalRunner::script(
            QStringLiteral("brew install gh && gh auth login"), QStringLiteral("Install GitHub CLI")));
    // Checked again because the replacement must be as private and as executable as the first file
    // was.
    EXPECT_EQ(mode(*second), 0700);
    // No half-written copy is left behind.
    EXPECT_EQ(QDir(TerminalRunner::folder(QDir::tempPath())).entryList(QDir::Files | QDir::Hidden | QDir::System),
        QStringList {QStringLiteral("Install-GitHub-CLI.command")});

    // A link under the script's name is replaced, not written through.
    QTemporaryDir elsewhere;
    // The target lies outside the script folder with known content, so a write that followed the
    // link would show up in it.
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    TestSupport::writeFile(target, "kept");
    ASSERT_TRUE(QFile::remove(*first));
    ASSERT_TRUE(QFile::link(target, *first));
    ASSERT_TRUE(
        TerminalRunner::write(QDir::tempPath(), QStringLiteral("gh auth login"), QStringLiteral("Install GitHub CLI"))
            .ok());
    EXPECT_FALSE(QFileInfo(*first).isSymLink());
    EXPECT_EQ(TestSupport::readFile(target), QByteArray("kept"));
}

TEST_F(TerminalRunnerTest, SomethingElseInPlaceOfTheFolderIsLeftAlone)
{
    // Whatever holds the folder's name in the shared temporary folder, nothing
    // is written into it or run from it: the script goes into a fresh folder of
    // this user's, made for it.
    QTemporaryDir elsewhere;
    // The planting functions below capture this path and `elsewhere` by reference and run later,
    // inside the loop, after the name has been freed.
    const QString folder = TerminalRunner::folder(QDir::tempPath());
    const struct Case
    {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a link to another folder", [&] { QFile::link(elsewhere.path(), folder); }},
        {"a file", [&] { TestSupport::writeFile(folder, "x"); }},
        {"a FIFO", [&] { ::mkfifo(QFile::encodeName(folder).constData(), 0600); }},
        {"a folder others may write into",
            [&] {
                // The planted script has the very name that the run below will use, so running the
                // wrong one is possible if the folder is accepted. mkpath() is subject to the
                // umask, which is why the open mode is set separately by chmod.
                QDir().mkpath(folder);
                TestSupport::writeFile(folder + QStringLiteral("/Sign-in-to-GitHub.command"), "planted", true);
                ::chmod(QFile::encodeName(folder).constData(), 0777);
            }},
    };
    // One fake emulator serves all the cases, so its recorded calls add up across them.
    terminal.add(QStringLiteral("x-terminal-emulator"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing happens at the start of a round and not at its end, so what the last case
        // planted is still there for the check after the loop.
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        c.plant();
        // Taken before the run, so that the wait below looks for one new call rather than for
        // calls left by earlier rounds.
        const int callsBefore = int(tools.calls(QStringLiteral("x-terminal-emulator")).size());
        EXPECT_EQ(TerminalRunner::run(workspace, ProgramEnvironment::current(), QStringLiteral("gh auth login"),
                      QStringLiteral("Sign in to GitHub")),
            std::nullopt);
        // The terminal is started, not waited for.
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return tools.calls(QStringLiteral("x-terminal-emulator")).size() == callsBefore + 1; }));
        // The emulator is called with -e, the shell, -lc and the command text, so the text is at
        // index 3. value() gives an empty string if it is missing, and then the match below fails
        // with a message.
        const QList<QStringList> calls = tools.calls(QStringLiteral("x-terminal-emulator"));
        const QString text = TestSupport::posixTextOf(calls.last().value(3));
        // Group 1 is the fresh folder: the usual name with a hyphen and six random characters,
        // quoted for the shell. The plain folder's path has no such suffix and cannot match.
        static const QRegularExpression fresh(
            QStringLiteral("'(/[^']*/Quorbel-[A-Za-z0-9]{6})/Sign-in-to-GitHub.command'"));
        const auto m = fresh.match(text);
        ASSERT_TRUE(m.hasMatch()) << text.toStdString();
        // The fresh folder sits directly in the temporary directory, not inside the one that was
        // refused.
        EXPECT_EQ(QFileInfo(m.captured(1)).path(), QDir::tempPath());
        EXPECT_EQ(mode(m.captured(1)), 0700);
        EXPECT_EQ(mode(m.captured(1) + QStringLiteral("/Sign-in-to-GitHub.command")), 0700);
        // In the case of the link, a script written through it would have ended up here.
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
        // Its random name is unknown to the fixture, which would leave it behind, so it is removed
        // by hand.
        QDir(m.captured(1)).removeRecursively();
    }
    // This relies on the open folder being the last case: its script must still hold the planted
    // text.
    EXPECT_EQ(TestSupport::readFile(folder + QStringLiteral("/Sign-in-to-GitHub.command")), QByteArray("planted"));
    // Moving to a fresh folder is not a failure, so it leaves no line in the system log.
    EXPECT_TRUE(s_systemLog.isEmpty());
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    QDir(folder).removeRecursively();
}

TEST_F(TerminalRunnerTest, CommandRunsInTheUsersTerminal)
{
    terminal.add(QStringLiteral("x-terminal-emulator"));
    // Stands in for the real tool and records its arguments, so no sign-in takes place.
    tools.add(QStringLiteral("gh"), {});
    TerminalRunner::run(workspace, ProgramEnvironment::current(), QStringLiteral("gh auth login"),
        QStringLiteral("Add a GitHub account"));
    const QString script = TerminalRunner::folder(QDir::tempPath()) + QStringLiteral("/Add-a-GitHub-account.command");
    // The call to gh is the far end of the chain from emulator to login shell to script, so seeing
    // it proves that all three ran.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !tools.calls(QStringLiteral("gh")).isEmpty(); }));
    EXPECT_EQ(tools.calls(QStringLiteral("gh")),
        QList<QStringList> {(QStringList {QStringLiteral("auth"), QStringLiteral("login")})});
    const QStringList call = tools.calls(QStringLiteral("x-terminal-emulator")).first();
    EXPECT_EQ(call.mid(0, 3), (QStringList {QStringLiteral("-e"), terminal.shell(), QStringLiteral("-lc")}));
    // In `a && b; c` the last part runs whatever became of the first two, so the window keeps an
    // interactive login shell even if the script fails. Both paths are quoted, as either could
    // hold spaces.
    EXPECT_EQ(TestSupport::posixTextOf(call.value(3)),
        QStringLiteral("cd ") + LaunchHosts::shellQuoted(QDir::homePath()) + QStringLiteral(" && ")
            + LaunchHosts::shellQuoted(script) + QStringLiteral("; exec \"${SHELL:-/bin/sh}\" -l"));
    EXPECT_EQ(terminal.cwd(QStringLiteral("x-terminal-emulator")), QDir::homePath());
    EXPECT_EQ(mode(script), 0700);
    EXPECT_TRUE(s_systemLog.isEmpty());
}

TEST_F(TerminalRunnerTest, NoTerminalEmulatorIsLoggedAndReturned)
{
    // No emulator was added to the fake tools in this test, so the search for one comes up empty.
    TestSupport::PathPrepend only(tools.dir(), true);
    const AgentLauncher::Outcome failed = TerminalRunner::run(
        workspace, ProgramEnvironment::current(), QStringLiteral("gh auth login"), QStringLiteral("Sign in to GitHub"));
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(
        failed->message, QStringLiteral("Couldn't open Terminal: no terminal emulator was found (set $TERMINAL)."));
    // The log line carries the program's name in front and goes on in lower case, while the
    // returned message stands alone as a sentence. Comparing whole lists also shows that the
    // failure is logged once.
    EXPECT_EQ(s_systemLog,
        QStringList {
            QStringLiteral("Quorbel: couldn't open Terminal: no terminal emulator was found (set $TERMINAL).")});
    // The script is still in place for another try.
    EXPECT_TRUE(
        QFileInfo::exists(TerminalRunner::folder(QDir::tempPath()) + QStringLiteral("/Sign-in-to-GitHub.command")));
}
