/*
 * Checks how programs are matched to application ids, and what the Linux workspace does with those
 * ids: finding installed and running apps, opening folders and links, and refusing unsuitable
 * addresses. Ids keep their macOS form, and com.apple.Terminal stands for whatever terminal is the
 * default here. Lookups run against a folder of fake tools that record their calls, reached either
 * through the process's PATH or through a ProgramEnvironment passed in. Tools start in the
 * background, so a test waits for the recorded call before it reads the arguments. The last tests
 * pin down what this system lacks: window information without X11, Apple Events and the
 * accessibility gate.
 */
#include "platform/AppIdentity.h"
#include "platform/AppleEvents.h"
#include "platform/Permissions.h"
#include "platform/ProgramEnvironment.h"
#include "platform/Workspace.h"
#include "platform/linux/SystemWorkspace.h"

#include "AgentProcess.h"
#include "FakeTools.h"
#include "TestSupport.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The desktop's own workspace, as the application makes it, on the process's
// environment as it is now unless the test gives another.
std::unique_ptr<Workspace> systemWorkspace(const ProgramEnvironment& program = ProgramEnvironment::current())
{
    // The default argument is evaluated at each call, so a workspace made after a PATH change sees
    // the new PATH.
    return createSystemWorkspace(program);
}

} // namespace

TEST(AppIdentity, TermProgramsAndExecutables)
{
    // An id of nullopt means that the name belongs to no known app. Case counts: "Apple_Terminal"
    // is known and "apple_terminal" is not.
    struct Case
    {
        const char* termProgram;
        std::optional<QString> id;
    } cases[] = {
        {"Orca", QStringLiteral("com.stablyai.orca")},
        {"ghostty", QStringLiteral("com.mitchellh.ghostty")},
        {"vscode", QStringLiteral("com.microsoft.VSCode")},
        {"WezTerm", QStringLiteral("com.github.wez.wezterm")},
        {"WarpTerminal", QStringLiteral("dev.warp.Warp-Stable")},
        {"iTerm.app", QStringLiteral("com.googlecode.iterm2")},
        {"Apple_Terminal", QStringLiteral("com.apple.Terminal")},
        {"apple_terminal", std::nullopt},
        {"tmux", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppIdentity::appIDForTermProgram(QString::fromUtf8(c.termProgram)), c.id) << c.termProgram;

    // Only the last part of the path decides here, so "/usr/share/code/code" is looked up as
    // "code" and a bare "kitty" works as well. The part has to match as a whole: "cursor-agent"
    // gets no id.
    EXPECT_EQ(AppIdentity::appIDForExecutable(QStringLiteral("/usr/share/code/code")),
        std::optional<QString>(QStringLiteral("com.microsoft.VSCode")));
    EXPECT_EQ(AppIdentity::appIDForExecutable(QStringLiteral("kitty")),
        std::optional<QString>(QStringLiteral("net.kovidgoyal.kitty")));
    EXPECT_EQ(AppIdentity::appIDForExecutable(QStringLiteral("/usr/bin/gnome-terminal-server")),
        std::optional<QString>(QStringLiteral("org.gnome.Terminal")));
    EXPECT_EQ(AppIdentity::appIDForExecutable(QStringLiteral("/usr/bin/cursor-agent")), std::nullopt);
    EXPECT_EQ(AppIdentity::appIDForExecutable(QString()), std::nullopt);
    EXPECT_EQ(
        AppIdentity::appIDForTermProgram(QStringLiteral("zed")), std::optional<QString>(QStringLiteral("dev.zed.Zed")));

    // A name other programs share: only Orca's own install is Orca, never
    // Debian's screen reader, nor a process that only calls itself orca.
    const struct
    {
        const char* executable;
        bool orca;
    } orca[] = {
        {"/opt/Orca/orca", true},
        {"/Applications/Orca.app/Contents/MacOS/Orca", true},
        {"/home/me/Orca/resources/bin/orca", true},
        {"/usr/bin/orca", false},
        {"orca", false},
    };
    // An empty optional compares unequal to the id, so the false rows accept no id at all as well
    // as another app's.
    for (const auto& c : orca)
        EXPECT_EQ(
            AppIdentity::appIDForExecutable(QString::fromUtf8(c.executable)) == QLatin1String("com.stablyai.orca"),
            c.orca)
            << c.executable;
}

TEST(Workspace, OpensAFolderInTheEditorsOwnWindow)
{
    TestSupport::FakeTools tools;
    // Only the fake tools: an editor this machine has stays out of sight.
    TestSupport::PathPrepend only(tools.dir(), true);
    tools.add(QStringLiteral("code"), {});
    tools.add(QStringLiteral("zed"), {});
    QTemporaryDir dir;
    // Both calls only start the editor and return, which is why the recorded arguments are waited
    // for below.
    EXPECT_TRUE(systemWorkspace()->openFolder(dir.path(), QStringLiteral("com.microsoft.VSCode")));
    EXPECT_TRUE(systemWorkspace()->openFolder(dir.path(), QStringLiteral("dev.zed.Zed")));
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return !tools.calls(QStringLiteral("code")).isEmpty() && !tools.calls(QStringLiteral("zed")).isEmpty();
    }));
    // Each editor has its own command line: code needs an option to reuse its window, zed takes
    // the folder alone.
    EXPECT_EQ(
        tools.calls(QStringLiteral("code")).first(), (QStringList {QStringLiteral("--reuse-window"), dir.path()}));
    EXPECT_EQ(tools.calls(QStringLiteral("zed")).first(), QStringList {dir.path()});
    EXPECT_FALSE(systemWorkspace()->openFolder(dir.path(), QStringLiteral("com.exafunction.windsurf")))
        << "not installed";
}

// Along the PATH and $TERMINAL of the program's environment, whatever the
// process's own say.
TEST(AppIdentity, DefaultTerminal)
{
    TestSupport::FakeTools tools;
    // Only the fake tools: whatever terminals this machine has stay out of sight.
    ProgramEnvironment program;
    // No TERMINAL is set here, while the process gets one on the next line. The nullopt that
    // follows shows that the process's value is not consulted.
    program.variables.insert(QStringLiteral("PATH"), tools.dir());
    qputenv("TERMINAL", "x-terminal-emulator");
    EXPECT_EQ(AppIdentity::defaultTerminal(program), std::nullopt);
    EXPECT_FALSE(AppIdentity::installedExecutable(program, QStringLiteral("com.apple.Terminal")));

    // With TERMINAL unset, x-terminal-emulator on the given PATH is the fallback.
    const QString fallback = tools.add(QStringLiteral("x-terminal-emulator"), {});
    EXPECT_EQ(AppIdentity::defaultTerminal(program), std::optional<QString>(fallback));
    const QString chosen = tools.add(QStringLiteral("my-term"), {});
    // A bare name is looked up along the PATH, and the full path set next gives the same result.
    program.variables.insert(QStringLiteral("TERMINAL"), QStringLiteral("my-term"));
    EXPECT_EQ(AppIdentity::defaultTerminal(program), std::optional<QString>(chosen));
    program.variables.insert(QStringLiteral("TERMINAL"), chosen);
    EXPECT_EQ(AppIdentity::defaultTerminal(program), std::optional<QString>(chosen));
    // A TERMINAL that cannot be found does not leave the user without a terminal: the fallback
    // takes over again.
    program.variables.insert(QStringLiteral("TERMINAL"), QStringLiteral("no-such-terminal"));
    EXPECT_EQ(AppIdentity::defaultTerminal(program), std::optional<QString>(fallback));
    program.variables.remove(QStringLiteral("TERMINAL"));
    // Undoes the qputenv above, so that later tests in this process do not inherit it.
    qunsetenv("TERMINAL");
    // Installed because a default terminal exists, not because of any program of that name. Once
    // PATH is emptied below, the same question gets no, though the fake file is still there.
    EXPECT_TRUE(systemWorkspace(program)->isInstalled(QStringLiteral("com.apple.Terminal")));
    EXPECT_FALSE(systemWorkspace(program)->isInstalled(QStringLiteral("com.googlecode.iterm2")));
    program.variables.insert(QStringLiteral("PATH"), QString());
    EXPECT_FALSE(systemWorkspace(program)->isInstalled(QStringLiteral("com.apple.Terminal")));
}

TEST(AppIdentity, TheDefaultTerminalsName)
{
    TestSupport::FakeTools tools;
    ProgramEnvironment program;
    program.variables.insert(QStringLiteral("PATH"), tools.dir());
    EXPECT_EQ(AppIdentity::defaultTerminalName(program), std::nullopt) << "no terminal at all";

    // x-terminal-emulator as Debian's alternatives make it: links to a program,
    // or to the ".wrapper" script some terminals install beside theirs.
    const QString link = tools.path(QStringLiteral("x-terminal-emulator"));
    // Each row gives the file the link points to and the name expected for it.
    // "xfce4-terminal.wrapper" loses its ending and becomes "Xfce Terminal"; a program without a
    // known name keeps its file name, and an ending such as ".real" stays.
    const struct
    {
        const char* target;
        const char* name;
    } cases[] = {
        {"xfce4-terminal.wrapper", "Xfce Terminal"},
        {"gnome-terminal.wrapper", "GNOME Terminal"},
        {"konsole", "Konsole"},
        {"xterm", "XTerm"},
        {"my-own-term", "my-own-term"},
        {"x-terminal-emulator.real", "x-terminal-emulator.real"},
    };
    for (const auto& c : cases) {
        const QString target = tools.add(QString::fromUtf8(c.target), {});
        // QFile::link does not replace an existing file, so the link of the previous round has to
        // go first. Removing it leaves its target alone.
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(target, link));
        EXPECT_EQ(AppIdentity::defaultTerminalName(program), std::optional(QString::fromUtf8(c.name))) << c.target;
    }
    // Not a link: its own name.
    QFile::remove(link);
    tools.add(QStringLiteral("x-terminal-emulator"), {});
    EXPECT_EQ(AppIdentity::defaultTerminalName(program), std::optional(QStringLiteral("x-terminal-emulator")));
    // $TERMINAL first.
    program.variables.insert(QStringLiteral("TERMINAL"), QStringLiteral("kitty"));
    tools.add(QStringLiteral("kitty"), {});
    // x-terminal-emulator is still in the folder, so this shows which of the two wins.
    EXPECT_EQ(AppIdentity::defaultTerminalName(program), std::optional(QStringLiteral("kitty")));
}

// Relies on the tests running on a Qt platform other than xcb. The process id passed to activate
// is this live process, so the refusal is not due to a missing process.
TEST(Workspace, WithoutX11EverythingIsUnknown)
{
    const auto workspace = systemWorkspace();
    Workspace& ws = *workspace;
    EXPECT_EQ(ws.frontmostApplication(), std::nullopt);
    EXPECT_EQ(ws.frontWindowTitle(), std::nullopt);
    EXPECT_FALSE(ws.activate({qint32(QCoreApplication::applicationPid()), QString()}));
}

TEST(Workspace, RefusesAddressesItMustNotOpen)
{
    const auto workspace = systemWorkspace();
    Workspace& ws = *workspace;
    for (const char* url :
        {"file:///etc/passwd", "javascript:alert(1)", "x-apple.systempreferences:com.apple", "codex://threads/1", ""})
        EXPECT_FALSE(ws.openURL(QUrl(QString::fromUtf8(url)))) << url;
    for (const char* url : {"https://example.com", "file:///tmp", "sh://x"})
        EXPECT_FALSE(ws.openAppLink(QUrl(QString::fromUtf8(url)))) << url;
    EXPECT_FALSE(ws.canOpenAppLink(QUrl(QStringLiteral("https://example.com"))));
    EXPECT_FALSE(ws.reveal(QStringLiteral("relative/folder")));
    // A folder starting with a dash would reach the editor as an option instead of a path.
    EXPECT_FALSE(ws.openFolder(QStringLiteral("-rf"), QStringLiteral("com.microsoft.VSCode")));
}

TEST(Workspace, OpensCodexLinksWithTheDesktopHandler)
{
    TestSupport::FakeTools tools;
    // The fake answers this exact query with a desktop file name, which is how a registered
    // handler for the codex scheme shows itself.
    tools.add(QStringLiteral("xdg-mime"),
        {{{QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/codex")},
            "codex.desktop\n"}});
    tools.add(QStringLiteral("xdg-open"), {});
    const QUrl link(QStringLiteral("codex://threads/abc-123"));
    EXPECT_TRUE(systemWorkspace()->canOpenAppLink(link));
    EXPECT_TRUE(systemWorkspace()->openAppLink(link));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !tools.calls(QStringLiteral("xdg-open")).isEmpty(); }));
    EXPECT_EQ(tools.calls(QStringLiteral("xdg-open")).first(), QStringList {QStringLiteral("codex://threads/abc-123")});

    // Adding the tool again replaces its answer with nothing, as when no handler is registered;
    // the link then counts as one that cannot be opened.
    tools.add(QStringLiteral("xdg-mime"), {}, "");
    EXPECT_FALSE(systemWorkspace()->canOpenAppLink(link));
}

TEST(Workspace, RunningApplicationsByProgramName)
{
    QTemporaryDir dir;
    const QString kitty = dir.filePath(QStringLiteral("kitty"));
    // The executable's name makes a process count as an app, so a copy of sleep called kitty is
    // enough to play one.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), kitty));
    QFile::setPermissions(kitty, QFile::ReadOwner | QFile::ExeOwner);
    TestSupport::AgentProcess older({}, {}, kitty);
    TestSupport::AgentProcess newer({}, {}, kitty);
    // A process just started may not yet show its new program, so the newer one is waited for
    // before anything is compared.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return systemWorkspace()->runningApplication(newer.pid()).has_value(); }));
    EXPECT_EQ(systemWorkspace()->runningApplication(older.pid()),
        std::optional<Workspace::RunningApp>({older.pid(), QStringLiteral("net.kovidgoyal.kitty")}));
    const auto running = systemWorkspace()->runningApplications(QStringLiteral("net.kovidgoyal.kitty"));
    // At least two, not exactly two: a real kitty may be running on this machine too.
    ASSERT_GE(running.size(), 2);
    // Running apps are listed oldest first.
    EXPECT_LT(running.indexOf({older.pid(), QStringLiteral("net.kovidgoyal.kitty")}),
        running.indexOf({newer.pid(), QStringLiteral("net.kovidgoyal.kitty")}));
    EXPECT_EQ(systemWorkspace()->runningApplication(qint32(QCoreApplication::applicationPid())), std::nullopt);
}

TEST(AppleEvents, EveryScriptFailsHere)
{
    // Not even a program named osascript on PATH runs a script.
    TestSupport::FakeTools tools;
    // If the script were run, this tool would answer "ok" and record a call; the empty value and
    // the empty call list rule out both.
    tools.add(QStringLiteral("osascript"), {}, "ok\n");
    const auto r = AppleEvents::run(QStringLiteral("tell application \"Terminal\" to activate"));
    EXPECT_EQ(r.value, std::nullopt);
    EXPECT_EQ(r.error, std::optional<int>(AppleEvents::unavailable));
    EXPECT_EQ(r.message, std::optional<QString>(QStringLiteral("Apple Events are not available on this system")));
    EXPECT_TRUE(tools.calls(QStringLiteral("osascript")).isEmpty());
}

TEST(Permissions, NoGatesHere)
{
    // True with no grant given beforehand, as this system has none to ask for.
    EXPECT_TRUE(Permissions::accessibilityTrusted());
}
