/*
 * Checks how a session's display variables decide the Qt platform, the notice and the exit status
 * of a run. The table tests hand made-up variables straight to the DesktopSession functions and
 * start no program. The other tests launch the real binary with a rebuilt environment and judge it
 * by its exit code and what it wrote to stderr; two of them go through runProgram, which returns
 * the outcome as a ProgramRun. The last test also needs an X server that is up before the client
 * key files are written, because those are filed under the display it reports.
 */
#include "platform/DesktopSession.h"

#include "TestSupport.h"

#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(DesktopSession, ChoosesThePlatformFromTheSession)
{
    // The session values are positional: Qt platform, X display, Wayland display, X authority
    // file, home folder. An empty slot is a variable that is not set.
    struct Case
    {
        const char* name;
        DesktopSession::Variables session;
        // Empty where choosePlatform names no platform itself: on plain X11, when the user has
        // already named one, and when the run is to end instead.
        QByteArray platform;
        // The table compares just whether there is a notice; the wording is checked after the
        // loop.
        bool notice;
        bool headless;
        // Holds a value when the run is to end instead of starting. Here that is Wayland without
        // XWayland, with status 1; having no display at all still gives a headless run.
        std::optional<int> exitStatus;
    } cases[] = {
        {"X11", {{}, ":0", {}, {}, {}}, {}, false, false, {}},
        {"Wayland with XWayland", {{}, ":0", "wayland-0", {}, {}}, "xcb", true, false, {}},
        {"Wayland without XWayland", {{}, {}, "wayland-0", {}, {}}, {}, true, false, 1},
        {"the user's choice stands", {"wayland", ":0", "wayland-0", {}, {}}, {}, false, false, {}},
        {"the user's choice without a display", {"offscreen", {}, {}, {}, {}}, {}, false, false, {}},
        {"no display at all", {{}, {}, {}, {}, {}}, "offscreen", true, true, {}},
    };
    for (const Case& c : cases) {
        const auto choice = DesktopSession::choosePlatform(c.session);
        EXPECT_EQ(choice.platform, c.platform) << c.name;
        EXPECT_EQ(!choice.notice.isEmpty(), c.notice) << c.name;
        EXPECT_EQ(choice.headless, c.headless) << c.name;
        EXPECT_EQ(choice.exitStatus, c.exitStatus) << c.name;
    }
    // What a headless run says: what still works, what does not, how to stop it.
    const QString headless = DesktopSession::choosePlatform({}).notice;
    for (const char* part : {"headless", "hook server", "not held", "asks in its terminal", "Ctrl+C"})
        EXPECT_TRUE(headless.contains(QLatin1String(part))) << part;
    EXPECT_TRUE(
        DesktopSession::choosePlatform({{}, ":1", "wayland-1", {}, {}}).notice.contains(QLatin1String("XWayland")));
}

// A platform without windows is a headless run whoever chose it.
TEST(DesktopSession, APlatformWithoutWindowsMakesAHeadlessRun)
{
    for (const char* name : {"offscreen", "minimal"}) {
        const auto notice = DesktopSession::headlessByChoice(QString::fromLatin1(name));
        ASSERT_TRUE(notice.has_value()) << name;
        // The platform's own name is among the parts, so the notice has to say which platform made
        // the run headless.
        for (const char* part : {name, "QT_QPA_PLATFORM", "headless", "hook server", "not held", "Ctrl+C"})
            EXPECT_TRUE(notice->contains(QLatin1String(part))) << name << ": " << part;
    }
    // eglfs and vnc need neither X11 nor Wayland but still show windows, so it is the lack of
    // windows that counts, not the lack of a display server. The empty name stands for no choice
    // and gives no notice either.
    for (const char* name : {"xcb", "wayland", "eglfs", "vnc", ""})
        EXPECT_EQ(DesktopSession::headlessByChoice(QString::fromLatin1(name)), std::nullopt) << name;
}

// The program itself in a Wayland session without XWayland: it says what is
// missing and ends with status 1, never an abort inside Qt.
TEST(DesktopSession, AWaylandSessionWithoutXWaylandEndsTheProgramWithAWordOnWhatIsMissing)
{
    QTemporaryDir home;
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Left over from the test machine, either variable would select another case: DISPLAY turns
    // the session into one with XWayland, and QT_QPA_PLATFORM counts as the user's own choice.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // A relative name is looked up in XDG_RUNTIME_DIR, which is the fresh temporary folder here,
    // so a compositor running on the test machine is not reached.
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(QUORBEL_BINARY), {});
    ASSERT_TRUE(app.waitForFinished(30000));
    const QString said = QString::fromLocal8Bit(app.readAllStandardError());
    // After a crash exitCode() is not valid, so the normal exit is checked separately; Qt's abort
    // would show here as CrashExit.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << said.toStdString();
    EXPECT_EQ(app.exitCode(), 1) << said.toStdString();
    for (const char* part : {"no XWayland", "needs X11", "QT_QPA_PLATFORM=offscreen"})
        EXPECT_TRUE(said.contains(QLatin1String(part))) << part << ": " << said.toStdString();
    // The word belongs to Qt's own message for a platform plugin that cannot start, printed right
    // before it aborts. Finding it would mean that Qt got to try a platform.
    EXPECT_FALSE(said.contains(QLatin1String("Reinstalling"))) << said.toStdString();
}

TEST(DesktopSession, ADisplayThatCannotBeReachedIsNamedWithWhatIsMissing)
{
    using DesktopSession::DisplayReach;
    struct Case
    {
        const char* name;
        DesktopSession::Variables session;
        DisplayReach reach;
        // Passed in rather than looked up, so the paths in the table need not exist on disk. For a
        // refused connection it decides between "does not exist" (false) and "holds no key"
        // (true).
        bool authorityExists;
        // Fragments the notice must contain. The file it names is XAUTHORITY's or, with that
        // empty, the one in the home folder: /home/u gives /home/u/.Xauthority.
        QStringList said;
    } cases[] = {
        {"no server", {{}, ":99", {}, {}, "/home/u"}, DisplayReach::noServer, false,
            {QStringLiteral("no X server answers at DISPLAY=:99"), QStringLiteral("unset DISPLAY")}},
        {"not a display name", {{}, "nonsense", {}, {}, "/home/u"}, DisplayReach::badName, false,
            {QStringLiteral("DISPLAY=\"nonsense\" names no display")}},
        {"no authority file", {{}, ":5", "wayland-0", {}, "/home/u"}, DisplayReach::refused, false,
            {QStringLiteral("DISPLAY=:5 turned the connection down"),
                QStringLiteral("XAUTHORITY is not set, and /home/u/.Xauthority does not exist.")}},
        {"a home authority without the key", {{}, ":5", {}, {}, "/home/u"}, DisplayReach::refused, true,
            {QStringLiteral("XAUTHORITY is not set, and /home/u/.Xauthority holds no key this server takes.")}},
        {"a named authority that is gone", {{}, ":5", {}, "/run/user/1/xauth_X", "/home/u"}, DisplayReach::refused,
            false, {QStringLiteral("XAUTHORITY names /run/user/1/xauth_X, which does not exist.")}},
        {"a named authority without the key", {{}, ":5", {}, "/tmp/a", "/home/u"}, DisplayReach::refused, true,
            {QStringLiteral("XAUTHORITY names /tmp/a, which holds no key this server takes."),
                QStringLiteral("Pass your desktop session's XAUTHORITY on")}},
    };
    for (const Case& c : cases) {
        const auto choice = DesktopSession::unreachableDisplay(c.session, c.reach, c.authorityExists);
        EXPECT_EQ(choice.exitStatus, std::optional<int>(1)) << c.name;
        for (const QString& part : c.said)
            EXPECT_TRUE(choice.notice.contains(part)) << c.name << ": " << choice.notice.toStdString();
        // Running offscreen needs no display, so the notice has to offer it whatever the reason
        // for the failure.
        EXPECT_TRUE(choice.notice.contains(QLatin1String("QT_QPA_PLATFORM=offscreen"))) << c.name;
    }
    // Runs that will not be on X11 are not tried: the user's other platform, no display, Wayland alone.
    for (const DesktopSession::Variables& session :
        std::initializer_list<DesktopSession::Variables> {{"offscreen", ":99", {}, {}, {}},
            {"wayland", ":99", "wayland-0", {}, {}}, {{}, {}, {}, {}, {}}, {{}, {}, "wayland-0", {}, {}}}) {
        // checkDisplay takes the variables together with the choice made from them, and nullopt
        // means it has nothing to object to. Two of these sessions do name :99, but another
        // platform was chosen, so it does not matter whether a server answers there.
        EXPECT_EQ(DesktopSession::checkDisplay(session, DesktopSession::choosePlatform(session)), std::nullopt)
            << session.qtPlatform.constData() << " " << session.display.constData();
    }
}

namespace {

// The outcome of one run of the binary. The defaults are what runProgram returns when the program
// could not be started.
struct ProgramRun
{
    // True when the program ended by itself; one that runProgram had to kill leaves it false.
    bool finished = false;
    // Stays -1 after a crash or a kill. A normal exit on Linux gives 0 to 255, so the two cannot
    // be mixed up.
    int exitCode = -1;
    QString errors;
};

// The real program in a home of its own, with the display variables given;
// one still running once the file `ready` (in its runtime folder) is there is stopped.
ProgramRun runProgram(const QMap<QString, QString>& variables, const QString& ready = {})
{
    // Declared before the process and so destroyed after it: the folder outlives a program that is
    // still running when the function returns.
    QTemporaryDir home;
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home.path());
    // Inherited XDG variables take precedence over HOME, so setting HOME alone could let the
    // program use the real user's settings and data.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    // Comes last, so a caller's value replaces one set above.
    for (auto it = variables.begin(); it != variables.end(); ++it)
        env.insert(it.key(), it.value());
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(QUORBEL_BINARY), {});
    ProgramRun run;
    if (!app.waitForStarted(10000))
        return run;
    QByteArray said;
    // Reading empties the process's buffer, so the pieces are appended here and the remainder is
    // fetched at the end. The result of the wait is not used: the process state afterwards tells
    // whether the program ended.
    TestSupport::waitUntil([&] {
        said += app.readAllStandardError();
        // An empty `ready` must be ruled out first, since its path would be the home folder
        // itself, which exists from the start and would end the wait at once.
        return app.state() == QProcess::NotRunning || (!ready.isEmpty() && QFileInfo::exists(home.filePath(ready)));
    });
    run.finished = app.state() == QProcess::NotRunning;
    if (run.finished) {
        run.exitCode = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
    } else {
        // kill() returns before the process is gone; waiting for the end keeps the folder from
        // being removed under a live program.
        app.kill();
        app.waitForFinished(5000);
    }
    // Decoded in one go, because a character of several bytes may be split between two reads.
    run.errors = QString::fromLocal8Bit(said + app.readAllStandardError());
    return run;
}

} // namespace

// The program itself, with DISPLAY naming a display that is gone or not a
// display at all: a word on what is missing and status 1, never Qt's abort.
TEST(DesktopSession, AMissingDisplayEndsTheProgramWithAWordOnIt)
{
    // A display number nothing uses.
    int free = 900;
    // An X server keeps a socket and a lock file for its number, and one of them is enough to
    // count the number as taken: if X900 exists, 901 is tried next.
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(free))
        || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(free)))
        ++free;
    const struct
    {
        QString display;
        QString said;
    } cases[] = {
        {QStringLiteral(":%1").arg(free), QStringLiteral("no X server answers at DISPLAY=:%1").arg(free)},
        {QStringLiteral("nonsense"), QStringLiteral("DISPLAY=\"nonsense\" names no display")},
    };
    for (const auto& c : cases) {
        const ProgramRun run = runProgram({{QStringLiteral("DISPLAY"), c.display}});
        ASSERT_TRUE(run.finished) << c.display.toStdString() << ": " << run.errors.toStdString();
        EXPECT_EQ(run.exitCode, 1) << c.display.toStdString() << ": " << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(c.said)) << run.errors.toStdString();
        // Part of Qt's own message when its xcb plugin cannot open the display; the program has to
        // notice the problem before Qt does.
        EXPECT_FALSE(run.errors.contains(QLatin1String("could not connect"))) << run.errors.toStdString();
    }
}

// An X server that asks for an authorization (as a desktop session's does):
// without its key the program names the authority file it read and ends with
// status 1; with the key it runs.
TEST(DesktopSession, AnXServerThatWantsAKeyTheProgramLacksEndsItWithAWordOnTheAuthorityFile)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xauth")).isEmpty())
        << "xauth is needed (scripts/install-deps installs it)";
    QTemporaryDir dir;
    // The cookie is 16 bytes long and xauth takes it in hex, so this is a text of 32 characters.
    const QByteArray key = QByteArray(16, '\x5a').toHex();
    // Returns xauth's exit code, 0 on success, or a negative number if xauth could not be run. The
    // "." is xauth's short form for MIT-MAGIC-COOKIE-1.
    const auto addKey = [&](const QString& file, const QString& display, const QByteArray& cookie) {
        return QProcess::execute(QStringLiteral("xauth"),
            {QStringLiteral("-f"), file, QStringLiteral("add"), display, QStringLiteral("."),
                QString::fromLatin1(cookie)});
    };
    // The server takes every key of its file, whatever display the entry names.
    const QString serverKeys = dir.filePath(QStringLiteral("server"));
    // The server reads this file when it starts, before its display is known here, so the entry is
    // filed under :0.
    ASSERT_EQ(addKey(serverKeys, QStringLiteral(":0"), key), 0);
    QProcess server;
    const auto display = TestSupport::startXvfb(server, {QStringLiteral("-auth"), serverKeys});
    ASSERT_TRUE(display) << "Xvfb did not come up";
    const QString rightKey = dir.filePath(QStringLiteral("right"));
    const QString wrongKey = dir.filePath(QStringLiteral("wrong"));
    // A client looks its key up by display, so these entries need the name the server reported.
    // The two files differ in the cookie alone, which leaves the key as the one reason for a
    // refusal.
    ASSERT_EQ(addKey(rightKey, *display, key), 0);
    ASSERT_EQ(addKey(wrongKey, *display, QByteArray(16, '\x11').toHex()), 0);

    const struct
    {
        const char* what;
        QMap<QString, QString> variables;
        // The first text begins at the slash because the temporary home in front of it has a new
        // name on each run. That home is empty, so the fallback to .Xauthority finds no file.
        QString said;
    } refused[] = {
        {"no authority file", {}, QStringLiteral("/.Xauthority does not exist")},
        {"a named file that is gone", {{QStringLiteral("XAUTHORITY"), dir.filePath(QStringLiteral("gone"))}},
            QStringLiteral("XAUTHORITY names ") + dir.filePath(QStringLiteral("gone"))
                + QStringLiteral(", which does not exist")},
        {"another server's key", {{QStringLiteral("XAUTHORITY"), wrongKey}},
            QStringLiteral("XAUTHORITY names ") + wrongKey + QStringLiteral(", which holds no key this server takes")},
    };
    for (const auto& c : refused) {
        QMap<QString, QString> variables = c.variables;
        variables.insert(QStringLiteral("DISPLAY"), *display);
        const ProgramRun run = runProgram(variables);
        ASSERT_TRUE(run.finished) << c.what << ": " << run.errors.toStdString();
        EXPECT_EQ(run.exitCode, 1) << c.what << ": " << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(
            QStringLiteral("the X server at DISPLAY=") + *display + QStringLiteral(" turned the connection down")))
            << c.what << ": " << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(c.said)) << c.what << ": " << run.errors.toStdString();
    }

    // With the key, the program starts on that display (and its hook server listens).
    const ProgramRun run = runProgram({{QStringLiteral("DISPLAY"), *display}, {QStringLiteral("XAUTHORITY"), rightKey}},
        QStringLiteral("quorbel/hooks.sock"));
    // Not finished means that the program was still running when the wait ended and runProgram
    // stopped it; a refused connection would have ended it with status 1.
    EXPECT_FALSE(run.finished) << run.errors.toStdString();
    EXPECT_FALSE(run.errors.contains(QLatin1String("turned the connection down"))) << run.errors.toStdString();
    // On SIGTERM the X server removes its lock file and socket; a kill would leave them in /tmp
    // and keep the display number looking taken.
    server.terminate();
    server.waitForFinished(5000);
}
