#include "terminals/SessionFocus.h"
#include "platform/AppleEvents.h"
#include "platform/linux/SystemWorkspace.h"

#include "AgentProcess.h"
#include "FakeTools.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeNotifier.h"
#include "fakes/FakeWorkspace.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

using Env = SessionFocus::Environment;

TEST(SessionFocus, TerminalAppIDFromEnvironment)
{
    struct Case
    {
        Env env;
        std::optional<QString> id;
    } cases[] = {
        {{{"ORCA_AGENT_PANE", "t:l"}, {"TERM_PROGRAM", "iTerm.app"}}, QStringLiteral("com.stablyai.orca")},
        {{{"ORCA_TERMINAL_HANDLE", ""}}, QStringLiteral("com.stablyai.orca")},
        {{{"TERM_PROGRAM", "WezTerm"}, {"__CFBundleIdentifier", "x.y"}}, QStringLiteral("com.github.wez.wezterm")},
        {{{"TERM_PROGRAM", "tmux"}, {"__CFBundleIdentifier", "dev.zed.Zed"}}, QStringLiteral("dev.zed.Zed")},
        {{{"TERM_PROGRAM", "apple_terminal"}}, std::nullopt},
        {{{"TERM_PROGRAM", "vscode"}}, QStringLiteral("com.microsoft.VSCode")},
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
    EXPECT_TRUE(SessionFocus::environment(self).contains(QStringLiteral("PATH")));
}

TEST(SessionFocus, SelectTabScriptsNameTheDevice)
{
    EXPECT_EQ(SessionFocus::terminalSelectScript(QStringLiteral("/dev/pts/3")),
        QStringLiteral("tell application \"Terminal\"\n"
                       "    repeat with w in windows\n"
                       "        repeat with t in tabs of w\n"
                       "            if tty of t is \"/dev/pts/3\" then\n"
                       "                set selected of t to true\n"
                       "                set index of w to 1\n"
                       "                activate\n"
                       "                return \"ok\"\n"
                       "            end if\n"
                       "        end repeat\n"
                       "    end repeat\n"
                       "end tell"));
    EXPECT_EQ(SessionFocus::itermSelectScript(QStringLiteral("/dev/pts/4")),
        QStringLiteral("tell application id \"com.googlecode.iterm2\"\n"
                       "    repeat with w in windows\n"
                       "        repeat with t in tabs of w\n"
                       "            repeat with s in sessions of t\n"
                       "                if tty of s is \"/dev/pts/4\" then\n"
                       "                    select w\n"
                       "                    select t\n"
                       "                    select s\n"
                       "                    activate\n"
                       "                    return \"ok\"\n"
                       "                end if\n"
                       "            end repeat\n"
                       "        end repeat\n"
                       "    end repeat\n"
                       "end tell"));
}

TEST(SessionFocus, TypingSpellsEveryCharacter)
{
    const QString script
        = SessionFocus::itermTypeScript(QStringLiteral("a\"\\\n\U0001F600"), QStringLiteral("/dev/pts/5"));
    EXPECT_TRUE(script.contains(QStringLiteral(
        "                if tty of s is \"/dev/pts/5\" then\n"
        "                    tell s to write text (\"\" & (character id 97) & (character id 34) & (character id 92) & "
        "(character id 10) & (character id 128512)) newline false\n"
        "                    return \"ok\"\n")))
        << script.toStdString();
    EXPECT_FALSE(script.contains(QStringLiteral("a\"")));
}

namespace {

struct Osascript
{
    explicit Osascript(const QByteArray& output, int status = 0, const QString& errorText = {})
    {
        const QString shell = QStringLiteral("cat >> ") + tools.quoted(tools.dir() + QStringLiteral("/scripts"))
            + (errorText.isEmpty() ? QString()
                                   : QStringLiteral("; echo ") + tools.quoted(errorText) + QStringLiteral(" >&2"));
        tools.add(QStringLiteral("osascript"), {{{}, output, status, shell}});
    }
    int runs() const { return int(tools.calls(QStringLiteral("osascript")).size()); }
    QString scripts() const
    {
        return QString::fromUtf8(TestSupport::readFile(tools.dir() + QStringLiteral("/scripts")));
    }
    TestSupport::FakeTools tools;
};

} // namespace

TEST(SessionFocus, SelectTabAnswers)
{
    TestSupport::FakeWorkspace workspace;
    FakeNotifier notifier;
    SessionFocus focus(workspace, notifier);
    struct Case
    {
        const char* output;
        int status;
        bool selected;
    } cases[] = {{"ok\n", 0, true}, {"OK\n", 0, false}, {"ok \n", 0, false}, {"", 0, false}, {"", 1, false}};
    for (const Case& c : cases) {
        Osascript osascript(c.output, c.status);
        EXPECT_EQ(focus.selectTab(QStringLiteral("Terminal"), QStringLiteral("com.apple.Terminal"),
                      SessionFocus::terminalSelectScript(QStringLiteral("/dev/pts/9"))),
            c.selected)
            << c.output;
        EXPECT_EQ(osascript.runs(), 1);
        EXPECT_TRUE(osascript.scripts().contains(QStringLiteral("if tty of t is \"/dev/pts/9\" then")));
    }
}

TEST(SessionFocus, RefusedAutomationAsksOncePerApplication)
{
    TestSupport::FakeWorkspace workspace;
    FakeNotifier notifier;
    SessionFocus focus(workspace, notifier);
    Osascript osascript(
        "", 1, QStringLiteral("execution error: Not authorized to send Apple events to Terminal. (-1743)"));
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(focus.selectTab(QStringLiteral("Terminal"), QStringLiteral("com.apple.Terminal"),
            SessionFocus::terminalSelectScript(QStringLiteral("/dev/pts/1"))));
    EXPECT_FALSE(focus.selectTab(QStringLiteral("iTerm"), QStringLiteral("com.googlecode.iterm2"),
        SessionFocus::itermSelectScript(QStringLiteral("/dev/pts/1"))));
    QStringList notices;
    for (const Notifier::Request& r : notifier.delivered)
        notices << r.identifier + QLatin1Char('|') + r.title + QLatin1Char('|') + r.body;
    EXPECT_EQ(notices,
        (QStringList {QStringLiteral("automation-com.apple.Terminal|Allow Quorbel to control Terminal|To open a "
                                     "session's own tab, turn on Terminal under Quorbel in System Settings → "
                                     "Privacy & Security → Automation."),
            QStringLiteral("automation-com.googlecode.iterm2|Allow Quorbel to control iTerm|To open a "
                           "session's own tab, turn on iTerm under Quorbel in System Settings → "
                           "Privacy & Security → Automation.")}));
}

TEST(SessionFocus, TypeInITerm)
{
    Osascript osascript("ok\n");
    EXPECT_TRUE(SessionFocus::typeInITerm(QString(), QStringLiteral("/dev/pts/2")));
    EXPECT_EQ(osascript.runs(), 0);
    EXPECT_TRUE(SessionFocus::typeInITerm(QStringLiteral("hi"), QStringLiteral("/dev/pts/2")));
    EXPECT_EQ(osascript.runs(), 1);
    EXPECT_TRUE(osascript.scripts().contains(QStringLiteral("(character id 104) & (character id 105)")));
}

TEST(SessionFocus, WithoutAppleEventsTabsAreNotSelected)
{
    // An empty PATH: no osascript, whatever this machine has.
    QTemporaryDir nothing;
    TestSupport::PathPrepend only(nothing.path(), true);
    EXPECT_EQ(SessionFocus::runAppleScript(QStringLiteral("return 1")),
        (SessionFocus::ScriptResult {std::nullopt, AppleEvents::unavailable}));
    EXPECT_FALSE(SessionFocus::typeInITerm(QStringLiteral("x"), QStringLiteral("/dev/pts/1")));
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
        TestSupport::writeFile(nest,
            QStringLiteral("if [ \"$1\" -gt 0 ]; then /bin/sh %1 $(($1 - 1)); else echo $$ > %2; "
                           "sleep 60; fi; :\n")
                .arg(nest, pidFile)
                .toUtf8());
        process = std::make_unique<TestSupport::AgentProcess>(
            QMap<QString, QString> {}, QString(), term, QStringList {nest, QString::number(depth)});
    }
    qint32 deepest() const
    {
        TestSupport::waitUntil([&] { return !TestSupport::readFile(pidFile).trimmed().isEmpty(); });
        return TestSupport::readFile(pidFile).trimmed().toInt();
    }
    QTemporaryDir dir;
    QString term;
    QString pidFile;
    std::unique_ptr<TestSupport::AgentProcess> process;
};

} // namespace

TEST(SessionFocus, HostingAppWalksUpToFifteenAncestors)
{
    const auto desktop = createSystemWorkspace();
    FakeNotifier notifier;
    SessionFocus focus(*desktop, notifier);
    FakeTerminalChain near(15);
    const auto found = focus.hostingApp(near.deepest());
    EXPECT_EQ(found, std::optional<SessionFocus::RunningApp>({near.process->pid(), QStringLiteral("org.x.xterm")}));
    EXPECT_EQ(focus.hostingApp(near.process->pid()), found) << "an application is its own host";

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
    const auto desktop = createSystemWorkspace();
    FakeNotifier notifier;
    const SessionFocus focus(*desktop, notifier);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return focus.app(QStringLiteral("WezTerm")).has_value(); }));
    EXPECT_EQ(focus.app(QStringLiteral("WezTerm"))->appID, QStringLiteral("com.github.wez.wezterm"));
    EXPECT_EQ(focus.app(QStringLiteral("WarpTerminal")), std::nullopt) << "no test runs one";
    EXPECT_EQ(focus.app(QStringLiteral("nonsense")), std::nullopt);
    EXPECT_EQ(focus.app(std::nullopt), std::nullopt);
}
