// The real application on a real X server: bare, and under a real window
// manager with a top panel and a system tray, or with no tray at all.
#include "agents/ClaudeHooks.h"

#include "HookTestUtil.h"
#include "TestSupport.h"
#include "XDesktop.h"
#include "fakes/FakeGSettings.h"

#include "platform/linux/X11InputWatch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

using TestSupport::XDesktop;

namespace {

// The application started on the desktop with a home of its own.
class RunningApp
{
public:
    explicit RunningApp(XDesktop& desktop)
        : m_desktop(desktop)
    {
        start(m_process);
    }

    ~RunningApp()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess& process() { return m_process; }
    bool started() { return m_process.waitForStarted(10000); }
    QString errors() const { return QString::fromLocal8Bit(TestSupport::readFile(m_errors)); }

    // A second start by the same user; waits for it to end and gives its exit status.
    int startAnother(QString* errors)
    {
        QProcess second;
        start(second, QStringLiteral("second.err"));
        if (!second.waitForFinished(20000)) {
            second.kill();
            second.waitForFinished(5000);
            return -1;
        }
        if (errors)
            *errors = QString::fromLocal8Bit(TestSupport::readFile(m_home.filePath(QStringLiteral("second.err"))));
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    // The closed notch is on the screen: a black strip at the top centre.
    bool waitForNotch()
    {
        return TestSupport::waitUntil([&] { return m_desktop.isBlack(960, 5); });
    }

private:
    void start(QProcess& process, const QString& errorFile = QStringLiteral("app.err"))
    {
        QProcessEnvironment env = m_desktop.environment(m_home.path());
        const QString runtime = m_home.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // No first-run window over the notch.
        TestSupport::writeFile(
            m_home.filePath(QStringLiteral(".config/quorbel/defaults.json")), R"({"onboarding.finishedVersion": 2})");
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(QProcess::nullDevice());
        if (errorFile == QLatin1String("app.err"))
            m_errors = m_home.filePath(errorFile);
        process.setStandardErrorFile(m_home.filePath(errorFile));
        process.start(QStringLiteral(QUORBEL_BINARY), {});
    }

    XDesktop& m_desktop;
    QTemporaryDir m_home;
    QProcess m_process;
    QString m_errors;
};

QStringList move(int x, int y)
{
    return {QStringLiteral("mousemove"), QString::number(x), QString::number(y)};
}

// Open: the expanded shape reaches far below the closed one.
bool isOpen(XDesktop& x)
{
    return x.isBlack(700, 150);
}

// What panels and pagers read off the notch window: none of them lists it as a
// window of its own, and it is on every workspace. Empty when all is there.
QString missingOverlayHints(XDesktop& x)
{
    const QList<quint32> windows = x.visibleWindows(QStringLiteral("^Quorbel notch$"));
    if (windows.size() != 1)
        return QStringLiteral("%1 notch windows").arg(windows.size());
    const QString states = x.windowProperty(windows.first(), QStringLiteral("_NET_WM_STATE")).value_or(QString());
    QStringList missing;
    for (const QString& state :
        {QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"), QStringLiteral("_NET_WM_STATE_SKIP_PAGER")})
        if (!states.split(QStringLiteral(", ")).contains(state))
            missing << state;
    const QString desktop = x.windowProperty(windows.first(), QStringLiteral("_NET_WM_DESKTOP")).value_or(QString());
    if (desktop != QLatin1String("4294967295"))
        missing << QStringLiteral("_NET_WM_DESKTOP all (is \"%1\")").arg(desktop);
    if (missing.isEmpty())
        return {};
    return missing.join(QStringLiteral(", ")) + QStringLiteral(" (_NET_WM_STATE: ") + states + u')';
}

// Waits until the notch window carries its hints (the window manager rewrites
// them when it takes the window on); what is missing when it never does.
QString awaitOverlayHints(XDesktop& x)
{
    QString missing;
    TestSupport::waitUntil([&] {
        missing = missingOverlayHints(x);
        return missing.isEmpty();
    });
    return missing;
}

} // namespace

TEST(NotchOnXvfb, OpensUnderThePointerAndClosesWhenItLeavesAndOnEsc)
{
    XDesktop x;
    ASSERT_TRUE(x.isRunning()) << x.failure().toStdString();
    RunningApp app(x);
    ASSERT_TRUE(app.started());

    // The pointer starts far from the notch.
    ASSERT_EQ(x.xdotool(move(960, 700)), 0);

    // The closed notch: a black strip at the top centre, 185 + 12 wide and 32 high.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !x.visibleWindows(QStringLiteral("^Quorbel notch$")).isEmpty(); }));
    const auto geometry = x.windowGeometry(x.visibleWindows(QStringLiteral("^Quorbel notch$")).first());
    ASSERT_TRUE(geometry);
    EXPECT_EQ(*geometry, QRect(616, 0, 688, 304));
    ASSERT_TRUE(app.waitForNotch());
    EXPECT_TRUE(x.isBlack(960 - 92, 20));
    EXPECT_TRUE(x.isBlack(960 + 92, 20));
    EXPECT_FALSE(x.isBlack(960 - 110, 20));
    EXPECT_FALSE(x.isBlack(960, 40));
    EXPECT_FALSE(isOpen(x));
    x.snapshot(QRect(560, 0, 800, 320), QStringLiteral("xvfb-closed"));

    // Onto the notch: it opens after the delay, on the Music tab (196 high) with nothing else going on.
    ASSERT_EQ(x.xdotool(move(960, 10)), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return isOpen(x); }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return x.isBlack(960, 190) && !x.isBlack(960, 203); }));
    x.snapshot(QRect(560, 0, 800, 320), QStringLiteral("xvfb-open"));

    // Away: it closes.
    ASSERT_EQ(x.xdotool(move(960, 700)), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !isOpen(x); }));
    EXPECT_TRUE(x.isBlack(960, 5));

    // Open again, then Esc closes it with the pointer still on it.
    ASSERT_EQ(x.xdotool(move(960, 12)), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return isOpen(x); }));
    ASSERT_EQ(x.xdotool(move(960, 100)), 0);
    ASSERT_EQ(x.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !isOpen(x); }));
}

TEST(NotchOnXvfb, ApprovalCardsPaintWithoutPainterWarnings)
{
    XDesktop x;
    ASSERT_TRUE(x.isRunning()) << x.failure().toStdString();

    QTemporaryDir home;
    // The application's hook socket and token file go to a runtime folder of its own.
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString hooks = runtime + QStringLiteral("/quorbel");
    QProcess app;
    QProcessEnvironment env = x.environment(home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // No first-run window over the notch.
    TestSupport::writeFile(
        home.filePath(QStringLiteral(".config/quorbel/defaults.json")), R"({"onboarding.finishedVersion": 2})");
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(QUORBEL_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    ASSERT_EQ(x.xdotool({QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("700")}), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return x.isBlack(960, 5); }));

    // The hook command as the application writes it, against its socket and token file.
    const ClaudeHooks::Endpoint endpoint {hooks + QStringLiteral("/hooks.sock"), hooks + QStringLiteral("/hook-token")};
    ASSERT_TRUE(HookTest::waitUntilAccepting(endpoint.socketPath));
    const auto hook = [&](const char* session) {
        const QJsonObject body {{QStringLiteral("session_id"), QString::fromUtf8(session)},
            {QStringLiteral("cwd"), QStringLiteral("/home/me/src/app")},
            {QStringLiteral("tool_name"), QStringLiteral("Bash")},
            {QStringLiteral("tool_input"), QJsonObject {{QStringLiteral("command"), QStringLiteral("make")}}},
            {QStringLiteral("hook_event_name"), QStringLiteral("PermissionRequest")}};
        return std::make_unique<HookTest::HookCall>(
            ClaudeHooks::command(QStringLiteral("/claude/permission"), 60, endpoint),
            QJsonDocument(body).toJson(QJsonDocument::Compact));
    };
    // A card comes in with the opening notch; a second one changes its count.
    auto first = hook("one");
    // The open notch below the card, and the white Allow beside its text.
    const auto cardShown = [&] { return x.isBlack(700, 220) && !x.isBlack(1232, 143); };
    const bool shown = TestSupport::waitUntil(cardShown);
    x.snapshot(QRect(560, 0, 800, 320), QStringLiteral("xvfb-approval-first"));
    ASSERT_TRUE(shown) << "hook finished: " << first->finished() << " reply: " << first->output().toStdString()
                       << QString::fromLocal8Bit(app.readAllStandardError()).toStdString();
    auto second = hook("two");
    const auto queuedShown = [&] { // "+1 more" at the card's top right
        for (int px = 1190; px < 1240; ++px)
            for (int py = 60; py < 74; py += 2)
                if (!x.isBlack(px, py))
                    return true;
        return false;
    };
    ASSERT_TRUE(TestSupport::waitUntil(queuedShown));
    // The user points at Allow: its fill brightens under the pointer, so the card
    // has settled and painted again.
    const auto resting = x.pixel(1232, 143);
    ASSERT_EQ(x.xdotool({QStringLiteral("mousemove"), QStringLiteral("1232"), QStringLiteral("143")}), 0);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return x.pixel(1232, 143) != resting; }));
    x.snapshot(QRect(560, 0, 800, 320), QStringLiteral("xvfb-approval"));

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
    EXPECT_FALSE(errors.contains(QStringLiteral("QPainter"))) << errors.toStdString();
}

TEST(NotchOnXvfb, TheGlobalShortcutOpensAndClosesIt)
{
    XDesktop x;
    ASSERT_TRUE(x.isRunning()) << x.failure().toStdString();

    QTemporaryDir home;
    // The desktop's settings tool of this test: its monitor must end with the application.
    TestSupport::FakeGSettings gsettings;
    gsettings.seed(
        QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), QStringLiteral("true"));
    QProcess app;
    QProcessEnvironment env = x.environment(home.path());
    // A runtime folder of its own for the hook socket.
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("PATH"), gsettings.binDir() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    // No first-run window over the notch.
    TestSupport::writeFile(
        home.filePath(QStringLiteral(".config/quorbel/defaults.json")), R"({"onboarding.finishedVersion": 2})");
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(QUORBEL_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(10000));

    // The pointer far from the notch, so only the keys can open it.
    ASSERT_EQ(x.xdotool({QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("700")}), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return x.isBlack(960, 5); }));
    const auto isOpen = [&] { return x.isBlack(700, 150); };
    ASSERT_FALSE(isOpen());

    // The default combination, Super+Alt+N, from whatever has the keyboard. The
    // start-up that shows the notch has grabbed it already.
    ASSERT_EQ(x.xdotool({QStringLiteral("key"), QStringLiteral("super+alt+n")}), 0);
    ASSERT_TRUE(TestSupport::waitUntil(isOpen));
    x.snapshot(QRect(560, 0, 800, 320), QStringLiteral("xvfb-open-by-shortcut"));
    ASSERT_EQ(x.xdotool({QStringLiteral("key"), QStringLiteral("super+alt+n")}), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !isOpen(); }));
    // Closed again: the strip stays (once the shape has settled).
    EXPECT_TRUE(TestSupport::waitUntil([&] { return x.isBlack(960, 5); }));

    ASSERT_FALSE(gsettings.monitors().isEmpty());
    app.terminate();
    app.waitForFinished(10000);
    // Ended without running a destructor, the application leaves no watcher behind.
    const auto gone = [](qint64 pid) {
        const QByteArray stat = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype close = stat.lastIndexOf(')');
        return stat.isEmpty() || (close > 0 && stat.mid(close + 2, 1) == "Z");
    };
    for (const qint64 pid : gsettings.monitors())
        EXPECT_TRUE(TestSupport::waitUntil([&] { return gone(pid); })) << pid;
}

namespace {

// The closed notch lies above the panel and out of its task list; hover opens it, leaving closes it.
void hoverAbovePanel(XDesktop& x)
{
    // The closed notch lies above the panel: black where the panel was.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return x.isBlack(960, 20); }));
    EXPECT_TRUE(x.isBlack(960 - 92, 20));
    EXPECT_TRUE(x.isPanel(960 - 130, 20));
    EXPECT_TRUE(x.isPanel(600, 20));
    EXPECT_FALSE(isOpen(x));
    x.snapshot(QRect(0, 0, 1920, 320), QStringLiteral("desktop-closed-above-panel"));
    // The panel's task list leaves the notch out.
    {
        const QString missing = awaitOverlayHints(x);
        EXPECT_TRUE(missing.isEmpty()) << missing.toStdString();
    }

    // Hover opens it; leaving closes it.
    ASSERT_EQ(x.xdotool(move(960, 10)), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return isOpen(x); }));
    x.snapshot(QRect(0, 0, 1920, 320), QStringLiteral("desktop-open-above-panel"));
    ASSERT_EQ(x.xdotool(move(300, 700)), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !isOpen(x); }));
}

// A second start opens the running one's notch; a click elsewhere closes it.
void secondStartOpensAndAClickOutsideCloses(XDesktop& x, RunningApp& app)
{
    // A second start hands over: the running one opens its notch, held open
    // (as the shortcut opens it) while the pointer stays away.
    QString secondErrors;
    EXPECT_EQ(app.startAnother(&secondErrors), 0);
    EXPECT_TRUE(secondErrors.contains(QStringLiteral("already running"))) << secondErrors.toStdString();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return isOpen(x); }));
    EXPECT_EQ(app.process().state(), QProcess::Running);

    // A click elsewhere, pressed and released at once (a touchpad tap), closes it.
    ASSERT_EQ(
        x.xdotool({QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mouseup"), QStringLiteral("1")}),
        0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !isOpen(x); }));
    // Closed, it gives the keyboard back and stays on the screen, still out of the task list.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return x.isBlack(960, 20); }));
    {
        const QString missing = awaitOverlayHints(x);
        EXPECT_TRUE(missing.isEmpty()) << missing.toStdString();
    }

    // Once more, with an ordinary click.
    EXPECT_EQ(app.startAnother(nullptr), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return isOpen(x); }));
    ASSERT_EQ(x.xdotool({QStringLiteral("click"), QStringLiteral("1")}), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !isOpen(x); }));
}

// The tray icon is there; a click on it opens the settings window, and the notch stays above the panel.
void trayClickOpensTheSettings(XDesktop& x, QRect& icon)
{
    QList<QRect> icons;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        icons = x.trayIcons();
        return !icons.isEmpty();
    }));
    ASSERT_EQ(icons.size(), 1);
    icon = icons.first();
    EXPECT_LE(icons.first().bottom(), XDesktop::kPanelHeight);
    ASSERT_TRUE(x.visibleWindows(QStringLiteral("^Quorbel$")).isEmpty()) << "no settings window before the click";
    ASSERT_EQ(x.xdotool(move(icons.first().center().x(), icons.first().center().y())), 0);
    ASSERT_EQ(x.xdotool({QStringLiteral("click"), QStringLiteral("1")}), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !x.visibleWindows(QStringLiteral("^Quorbel$")).isEmpty(); }));
    x.snapshot(QRect(0, 0, 1920, 1080), QStringLiteral("desktop-settings-from-tray"));
    // A window of ours coming to the front leaves the notch above the panel.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        QByteArray active;
        x.xdotool({QStringLiteral("getactivewindow")}, &active);
        return x.visibleWindows(QStringLiteral("^Quorbel$")).contains(active.trimmed().toUInt());
    }));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return x.isBlack(960, 5) && x.isBlack(960, 20); }));
}

// A right click on the tray icon gives the menu; its last entry, "Quit Quorbel", ends the application.
void trayMenuQuits(XDesktop& x, RunningApp& app, QPoint tray)
{
    // What lies below the icon, where the menu opens (to its left or right).
    const auto below = [&] {
        QList<QRgb> colours;
        for (int dx = -60; dx <= 60; dx += 20)
            for (int dy = 8; dy <= 40; dy += 16)
                colours << x.pixel(tray.x() + dx, tray.y() + dy).rgba();
        return colours;
    };
    const QList<QRgb> before = below();
    ASSERT_EQ(x.xdotool(move(tray.x(), tray.y())), 0);
    ASSERT_EQ(x.xdotool({QStringLiteral("click"), QStringLiteral("3")}), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return below() != before; })) << "no menu below the tray icon";
    x.snapshot(QRect(0, 0, 1920, 300), QStringLiteral("desktop-tray-menu"));
    ASSERT_EQ(x.xdotool({QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return")}), 0);
    ASSERT_TRUE(app.process().waitForFinished(20000)) << app.errors().toStdString();
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process().exitCode(), 0);
}

} // namespace

TEST(NotchOnADesktop, AboveThePanelHoverOpensAClickOutsideClosesAndTheTrayOpensTheSettingsAndQuits)
{
    XDesktop x({.windowManager = true, .panelWithTray = true});
    ASSERT_TRUE(x.isRunning()) << x.failure().toStdString();
    ASSERT_EQ(x.xdotool(move(300, 700)), 0);
    // The panel runs across the top before the application starts.
    ASSERT_TRUE(x.isPanel(960, 5));
    ASSERT_TRUE(x.isPanel(600, 20));

    RunningApp app(x);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.waitForNotch()) << app.errors().toStdString();

    ASSERT_NO_FATAL_FAILURE(hoverAbovePanel(x));
    ASSERT_NO_FATAL_FAILURE(secondStartOpensAndAClickOutsideCloses(x, app));
    QRect icon;
    ASSERT_NO_FATAL_FAILURE(trayClickOpensTheSettings(x, icon));
    ASSERT_NO_FATAL_FAILURE(trayMenuQuits(x, app, icon.center()));
}

TEST(NotchOnADesktop, WithoutATrayTheNotchMenuOpensTheSettingsAndQuits)
{
    XDesktop x({.windowManager = true});
    ASSERT_TRUE(x.isRunning()) << x.failure().toStdString();
    ASSERT_FALSE(x.hasTray());
    ASSERT_EQ(x.xdotool(move(300, 700)), 0);
    RunningApp app(x);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.waitForNotch()) << app.errors().toStdString();

    // Hovering opens the notch; a right click on it, away from any row, opens
    // the menu. Empty when the menu came, else the step it stopped at.
    const QPoint inMenu(700 + 20, 150 + 10);
    const auto openMenu = [&]() -> std::string {
        if (x.xdotool(move(960, 10)) != 0 || !TestSupport::waitUntil([&] { return isOpen(x); }))
            return "the notch did not open";
        if (x.xdotool(move(700, 150)) != 0)
            return "xdotool did not move the pointer";
        // The open notch alone where the menu will be: no menu, nor the picture
        // of one that has just closed, stands in for the one this click opens.
        if (!TestSupport::waitUntil([&] { return x.isBlack(inMenu.x(), inMenu.y()); }))
            return "the notch was not drawn where the menu opens";
        if (x.xdotool({QStringLiteral("click"), QStringLiteral("3")}) != 0)
            return "xdotool did not click";
        // The menu is a window of its own that takes the keyboard.
        if (!TestSupport::waitUntil(
                [&] { return x.pixel(inMenu.x(), inMenu.y()).isValid() && !x.isBlack(inMenu.x(), inMenu.y()); }))
            return "no menu came on the right click";
        return {};
    };

    ASSERT_TRUE(x.visibleWindows(QStringLiteral("^Quorbel$")).isEmpty());
    ASSERT_EQ(openMenu(), "") << app.errors().toStdString();
    x.snapshot(QRect(560, 0, 800, 400), QStringLiteral("desktop-notch-menu"));
    // The first entry: "Settings…".
    ASSERT_EQ(x.xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")}), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !x.visibleWindows(QStringLiteral("^Quorbel$")).isEmpty(); }));
    EXPECT_EQ(app.process().state(), QProcess::Running);
    // The window manager gives the new window the focus; a menu opened before that would close with it.
    const quint32 settings = x.visibleWindows(QStringLiteral("^Quorbel$")).first();
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        QByteArray active;
        x.xdotool({QStringLiteral("getactivewindow")}, &active);
        return active.trimmed().toUInt() == settings;
    }));

    // Back on the notch: the last entry, "Quit Quorbel", ends the application.
    ASSERT_EQ(openMenu(), "") << app.errors().toStdString();
    ASSERT_EQ(x.xdotool({QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return")}), 0);
    ASSERT_TRUE(app.process().waitForFinished(20000)) << app.errors().toStdString();
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process().exitCode(), 0) << app.errors().toStdString();
}

TEST(NotchOnADesktop, EscClosesAHoverOpenedNotchAndTheUsersWindowKeepsTheKeyboard)
{
    XDesktop x({.windowManager = true});
    ASSERT_TRUE(x.isRunning()) << x.failure().toStdString();
    ASSERT_EQ(x.xdotool(move(300, 700)), 0);
    // The user's window, which has the keyboard and writes down every key it gets.
    QTemporaryDir dir;
    const QString keys = dir.filePath(QStringLiteral("keys.txt"));
    QProcess typing;
    typing.setProcessEnvironment(x.environment(dir.path()));
    typing.setStandardOutputFile(keys);
    typing.start(QStringLiteral("xev"), {QStringLiteral("-geometry"), QStringLiteral("400x300+100+500")});
    ASSERT_TRUE(typing.waitForStarted(10000));
    quint32 user = 0;
    const auto userHasTheKeyboard = [&] {
        QByteArray active;
        x.xdotool({QStringLiteral("getactivewindow")}, &active);
        return user != 0 && active.trimmed().toUInt() == user;
    };
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        QByteArray found;
        x.xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Event Tester$")}, &found);
        user = found.trimmed().toUInt();
        if (user != 0 && !x.visibleWindows(QStringLiteral("^Event Tester$")).contains(user)) {
            // A window manager that has only just started may miss its first map request.
            x.xdotool({QStringLiteral("windowmap"), QString::number(user)});
        }
        return userHasTheKeyboard();
    }));
    // A press and a release for each Escape the window got.
    const auto escapesTyped = [&] { return TestSupport::readFile(keys).count("keysym 0xff1b, Escape") / 2; };

    RunningApp app(x);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.waitForNotch()) << app.errors().toStdString();
    // Closed, the notch leaves Escape to the user's window.
    ASSERT_EQ(x.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return escapesTyped() == 1; }));

    // Opened by hovering: the keyboard stays where it was, and Esc closes the notch.
    ASSERT_EQ(x.xdotool(move(960, 10)), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return isOpen(x); }));
    ASSERT_EQ(x.xdotool(move(960, 100)), 0);
    EXPECT_TRUE(userHasTheKeyboard());
    // Held once the open notch is pointed at, which the application learns a
    // moment later: each Escape goes either to the user's window (not held yet)
    // or to the notch, which closes; the next is sent once the last has arrived.
    int reachedTheUser = 1;
    bool closed = false;
    for (int sent = 0; !closed && sent < 20; ++sent) {
        ASSERT_EQ(x.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}), 0);
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            closed = !isOpen(x);
            return closed || escapesTyped() > reachedTheUser;
        })) << "an Escape went nowhere\n"
            << app.errors().toStdString();
        if (!closed)
            reachedTheUser = escapesTyped();
    }
    ASSERT_TRUE(closed) << app.errors().toStdString();
    EXPECT_TRUE(userHasTheKeyboard());
    EXPECT_EQ(escapesTyped(), reachedTheUser) << "the Escape that closed the notch reached the user's window too";

    // Closed again: Escape is the user's window's once more.
    ASSERT_EQ(x.xdotool(move(300, 700)), 0);
    ASSERT_EQ(x.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return escapesTyped() == reachedTheUser + 1; }));
    typing.terminate();
    typing.waitForFinished(5000);
}

TEST(X11InputWatch, SeesPressAndReleaseOfAnInstantClickAndMotionWithoutReading)
{
    // With the server's record of device events, and with raw events standing
    // in, as where it keeps none (a server cannot go without the record and
    // keep the XTEST input that the test moves the pointer with).
    for (const auto source : {X11InputWatch::Source::best, X11InputWatch::Source::rawEvents}) {
        const bool record = source == X11InputWatch::Source::best;
        SCOPED_TRACE(record ? "record" : "raw events");
        XDesktop x;
        ASSERT_TRUE(x.isRunning()) << x.failure().toStdString();
        X11InputWatch watch;
        ASSERT_TRUE(watch.start(x.display().toLocal8Bit(), source));
        EXPECT_TRUE(watch.isActive());
        EXPECT_EQ(watch.reportsEveryMove(), record);
        QSignalSpy spy(&watch, &X11InputWatch::buttonEvent);
        ASSERT_EQ(x.xdotool({QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mouseup"),
                      QStringLiteral("1"), QStringLiteral("click"), QStringLiteral("3")}),
            0);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return spy.count() >= 4; }));
        const QList<std::pair<int, bool>> expected {{1, true}, {1, false}, {3, true}, {3, false}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(spy.at(i).at(0).toInt(), expected[i].first) << i;
            EXPECT_EQ(spy.at(i).at(1).toBool(), expected[i].second) << i;
        }

        // A pointer that moves as a mouse does (relative motion) is reported; a
        // burst of moves comes as few reports.
        QSignalSpy moves(&watch, &X11InputWatch::moved);
        const auto nudge = [](int dx, int dy) {
            return QStringList {
                QStringLiteral("mousemove_relative"), QStringLiteral("--"), QString::number(dx), QString::number(dy)};
        };
        ASSERT_EQ(x.xdotool(nudge(5, 5)), 0);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return moves.count() >= 1; }));
        EXPECT_GE(watch.motionCount(), 1u);
        QStringList burst;
        constexpr int kMoves = 200;
        for (int i = 0; i < kMoves; ++i)
            burst << nudge(1, 0);
        const int before = moves.count();
        QElapsedTimer clock;
        clock.start();
        ASSERT_EQ(x.xdotool(burst), 0);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return moves.count() > before; }));
        const int reports = moves.count() - before;
        EXPECT_LT(reports, kMoves);
        EXPECT_LE(reports, clock.elapsed() / X11InputWatch::kMotionIntervalMs + 2);

        // Escape, held: it reaches the watch and no other client.
        ASSERT_TRUE(watch.grabEscape(true));
        EXPECT_TRUE(watch.escapeGrabbed());
        QSignalSpy escapes(&watch, &X11InputWatch::escapePressed);
        ASSERT_EQ(x.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}), 0);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return escapes.count() == 1; }));
        // A second watch cannot take Escape while the first holds it.
        X11InputWatch other;
        ASSERT_TRUE(other.start(x.display().toLocal8Bit()));
        EXPECT_FALSE(other.grabEscape(true));
        EXPECT_FALSE(other.escapeGrabbed());
        ASSERT_TRUE(watch.grabEscape(false));
        EXPECT_TRUE(other.grabEscape(true));

        watch.stop();
        EXPECT_FALSE(watch.isActive());
    }
    // No X server there: nothing to watch.
    X11InputWatch watch;
    EXPECT_FALSE(watch.start(QByteArrayLiteral(":65000")));
}

// Every move reaches the watch with the pointer's place, whatever moved it and
// whatever window it is over: a pointer put somewhere (a warp, as tablets,
// touch screens, virtual machines and remote desktops place it), a relative
// move as a mouse makes it, over the desktop's top panel; presses and releases
// come where they happened, after the move that led there.
TEST(X11InputWatch, ReportsEveryMoveWithThePointersPlace)
{
    XDesktop x({.windowManager = true, .panelWithTray = true});
    ASSERT_TRUE(x.isRunning()) << x.failure().toStdString();
    X11InputWatch watch;
    ASSERT_TRUE(watch.start(x.display().toLocal8Bit()));
    ASSERT_TRUE(watch.reportsEveryMove());
    QList<QPoint> places;
    QList<std::tuple<int, bool, QPoint>> buttons;
    QObject::connect(&watch, &X11InputWatch::moved, [&] { places << watch.position(); });
    QObject::connect(&watch, &X11InputWatch::buttonEvent,
        [&](int button, bool pressed) { buttons << std::tuple(button, pressed, watch.position()); });
    const auto reaches = [&](const QPoint& place) {
        return TestSupport::waitUntil([&] { return !places.isEmpty() && places.last() == place; });
    };

    ASSERT_EQ(x.xdotool(move(300, 400)), 0);
    ASSERT_TRUE(reaches(QPoint(300, 400)));
    // Onto the panel at the top, then along it.
    ASSERT_EQ(x.xdotool(move(960, 10)), 0);
    ASSERT_TRUE(reaches(QPoint(960, 10)));
    ASSERT_TRUE(x.isPanel(40, XDesktop::kPanelHeight / 2));
    ASSERT_EQ(x.xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("-5"),
                  QStringLiteral("7")}),
        0);
    ASSERT_TRUE(reaches(QPoint(955, 17)));

    // A click somewhere else, in one go: the move comes first.
    places.clear();
    ASSERT_EQ(x.xdotool({QStringLiteral("mousemove"), QStringLiteral("123"), QStringLiteral("456"),
                  QStringLiteral("click"), QStringLiteral("1")}),
        0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return buttons.size() == 2; }));
    ASSERT_FALSE(places.isEmpty());
    EXPECT_EQ(places.last(), QPoint(123, 456));
    EXPECT_EQ(buttons.at(0), std::tuple(1, true, QPoint(123, 456)));
    EXPECT_EQ(buttons.at(1), std::tuple(1, false, QPoint(123, 456)));
}

// The server going away mid-watch: the watch stops and says so, so that its
// user can fall back on reading the pointer.
TEST(X11InputWatch, SaysSoWhenTheServerGoesAway)
{
    for (const auto source : {X11InputWatch::Source::best, X11InputWatch::Source::rawEvents}) {
        SCOPED_TRACE(source == X11InputWatch::Source::best ? "record" : "raw events");
        auto x = std::make_unique<XDesktop>();
        ASSERT_TRUE(x->isRunning()) << x->failure().toStdString();
        X11InputWatch watch;
        ASSERT_TRUE(watch.start(x->display().toLocal8Bit(), source));
        QSignalSpy stopped(&watch, &X11InputWatch::stopped);
        x.reset();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return stopped.count() == 1; }));
        EXPECT_FALSE(watch.isActive());
        EXPECT_FALSE(watch.reportsEveryMove());
        EXPECT_FALSE(watch.grabEscape(true));
    }
}

// A small screen (a netbook, a virtual machine's first display) under a top
// panel: the settings window, title bar and all, lies on the screen below the
// panel and the closed notch, and offers no maximize, since its size is fixed.
TEST(NotchOnADesktop, OnAScreenLowerThanTheSettingsRowsTheSettingsWindowStaysOnTheScreen)
{
    XDesktop x({.width = 800, .height = 600, .windowManager = true, .panelWithTray = true});
    ASSERT_TRUE(x.isRunning()) << x.failure().toStdString();
    ASSERT_EQ(x.xdotool(move(300, 500)), 0);
    RunningApp app(x);
    ASSERT_TRUE(app.started());
    // The closed notch hangs from the screen's top edge over the panel.
    int notchBottom = 0;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return x.isBlack(400, 2); }, 30000)) << app.errors().toStdString();
    while (notchBottom < 200 && x.isBlack(400, notchBottom))
        ++notchBottom;
    QList<QRect> icons;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        icons = x.trayIcons();
        return !icons.isEmpty();
    })) << app.errors().toStdString();
    ASSERT_EQ(x.xdotool(move(icons.first().center().x(), icons.first().center().y())), 0);
    ASSERT_EQ(x.xdotool({QStringLiteral("click"), QStringLiteral("1")}), 0);
    QList<quint32> windows;
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return !(windows = x.visibleWindows(QStringLiteral("^Quorbel$"))).isEmpty(); }));
    std::optional<QRect> frame;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return (frame = x.windowGeometry(windows.first())).has_value(); }));
    // The window manager's frame around it: left, right, top (the title bar), bottom.
    QList<int> extents;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const QString text
            = x.windowProperty(windows.first(), QStringLiteral("_NET_FRAME_EXTENTS")).value_or(QString());
        extents.clear();
        for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
            extents << part.trimmed().toInt();
        return extents.size() == 4 && extents[2] > 0;
    }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return (frame = x.windowGeometry(windows.first())).has_value(); }));
    x.snapshot(QRect(0, 0, 800, 600), QStringLiteral("desktop-settings-small-screen"));
    const int titleTop = frame->top() - extents[2];
    EXPECT_GE(titleTop, XDesktop::kPanelHeight) << "the title bar under the panel";
    EXPECT_GE(titleTop, notchBottom) << "the title bar under the closed notch";
    EXPECT_LE(frame->bottom() + extents[3], 599) << frame->y() << " + " << frame->height() << " on a screen 600 high";
    const QString actions
        = x.windowProperty(windows.first(), QStringLiteral("_NET_WM_ALLOWED_ACTIONS")).value_or(QString());
    EXPECT_TRUE(actions.contains(QStringLiteral("_NET_WM_ACTION_CLOSE"))) << actions.toStdString();
    EXPECT_FALSE(actions.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE"))) << actions.toStdString();
}
