// The real binary's "--smoke-test" switch.
#include "agents/ClaudeHooks.h"

#include "HookTestUtil.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The initial values describe a run that gave no usable result, so a program that could not be
// started returns as not finished, with code -1 and no output.
struct AppRun
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
};

// Runs the application; one that is still running after `ms` is killed.
AppRun runApp(const QStringList& args, int ms)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set over whatever the session has, so that the run needs no display and opens no window on
    // the developer's desktop.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUORBEL_BINARY), args);
    AppRun r;
    if (!p.waitForStarted(5000))
        return r;
    r.finished = p.waitForFinished(ms);
    // A killed run keeps the exit code -1. The second wait lets the process end before its output
    // is read and the QProcess is destroyed.
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    } else {
        // QProcess's exit code means something only after a normal exit, so a crash is mapped to
        // -1 and cannot pass for a 0.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // Standard output only. After a kill it still holds what the program had written by then,
    // which the tests for a start without the switch rely on.
    r.out = p.readAllStandardOutput();
    return r;
}

// No display and a home of the test's own; no runtime folder unless the test adds one.
QProcessEnvironment homeEnvironment(const QTemporaryDir& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Taken out so that the session running the tests cannot lend the program a display, a
    // platform or its real runtime folder.
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        env.remove(QString::fromLatin1(var));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    // Qt's own stand-in for a missing runtime folder lies in the temporary folder.
    env.insert(QStringLiteral("TMPDIR"), home.path());
    return env;
}

} // namespace

TEST(SmokeTest, PrintsOkAndExitsWithTheSwitchAnywhere)
{
    // The switch alone, between other arguments, and after a near miss that must not stop the
    // search for it.
    const QStringList cases[] = {
        {QStringLiteral("--smoke-test")},
        {QStringLiteral("-v"), QStringLiteral("--smoke-test"), QStringLiteral("extra")},
        {QStringLiteral("--smoke-testx"), QStringLiteral("--smoke-test")},
    };
    for (const auto& args : cases) {
        const AppRun r = runApp(args, 30000);
        EXPECT_TRUE(r.finished) << args.join(u' ').toStdString();
        EXPECT_EQ(r.exitCode, 0) << args.join(u' ').toStdString();
        EXPECT_EQ(r.out, QByteArray("ok\n")) << args.join(u' ').toStdString();
    }
}

TEST(SmokeTest, ASwitchThatOnlyBeginsLikeItStartsTheApplication)
{
    for (const QString& arg : {QStringLiteral("--smoke-testx"), QStringLiteral("--smoke-test=1")}) {
        // An application that really starts keeps running, so it is normally killed after 1.5
        // seconds and comes back as not finished.
        const AppRun r = runApp({arg}, 1500);
        // This fails only if all three hold, so a start that ends by itself with an error is
        // accepted. The next check also covers a killed run that had already printed ok.
        EXPECT_FALSE(r.finished && r.exitCode == 0 && r.out.contains("ok")) << arg.toStdString();
        EXPECT_FALSE(r.out.startsWith("ok")) << arg.toStdString();
    }
}

// No display at all, or a platform without windows chosen by the user (the
// way to run in a Wayland session without XWayland): headless either way.
TEST(SmokeTest, WithNoDisplayItRunsHeadlessSaysSoAndHoldsNoPrompt)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
        << "curl is needed (scripts/install-deps installs it)";
    const struct
    {
        const char* name;
        // Variables laid over the bare home environment, and the reason the program must then give
        // on standard error.
        QMap<QString, QString> session;
        const char* why;
    } cases[] = {
        {"no display", {}, "no display found"},
        {"offscreen chosen",
            {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")},
                {QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0")}},
            "offscreen platform was chosen (QT_QPA_PLATFORM)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        const QString runtime = home.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        // mkpath leaves the mode to the umask, while a runtime folder has to be the owner's alone
        // (0700).
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcess app;
        QProcessEnvironment env = homeEnvironment(home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        for (auto it = c.session.cbegin(); it != c.session.cend(); ++it)
            env.insert(it.key(), it.value());
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(QUORBEL_BINARY), {});
        ASSERT_TRUE(app.waitForStarted(10000));
        QByteArray errors;
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            // Each read empties the process's buffer, so the text is gathered across polls and the
            // later checks search all of it.
            errors += app.readAllStandardError();
            return errors.contains("Stop it with Ctrl+C");
        })) << errors.toStdString();
        // Checked without waiting, so these words must have been printed by the time the Ctrl+C
        // line is seen.
        for (const char* part : {c.why, "headless", "hook server", "not held", "asks in its terminal"})
            EXPECT_TRUE(errors.contains(part)) << part;
        // The shortcut that cannot be grabbed says why, in words.
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            errors += app.readAllStandardError();
            return errors.contains("couldn't register the shortcut Alt+Super+N: there is no X11 display");
        })) << errors.toStdString();

        // A permission prompt gets the empty reply at once: Claude Code asks in its terminal.
        const QString hooks = runtime + QStringLiteral("/quorbel");
        const ClaudeHooks::Endpoint endpoint {
            hooks + QStringLiteral("/hooks.sock"), hooks + QStringLiteral("/hook-token")};
        // The socket's file has to exist before the hook command runs, or there would be nothing
        // to connect to.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return QFileInfo::exists(endpoint.socketPath); }));
        QElapsedTimer clock;
        // Started before the command, so its own start-up counts too. An answer after 12 seconds
        // would pass the 20 second wait but fail the 10 second limit.
        clock.start();
        HookTest::HookCall call(ClaudeHooks::command(QStringLiteral("/claude/permission"), 60, endpoint),
            R"({"session_id":"s1","tool_name":"Bash","tool_input":{"command":"ls"},"hook_event_name":"PermissionRequest"})");
        ASSERT_TRUE(call.waitFinished(20000));
        EXPECT_EQ(call.output().trimmed(), QByteArray("{}"));
        EXPECT_LT(clock.elapsed(), 10000);
        // The program is ended before the last read, so the words that must be absent are looked
        // for in the output of the whole run, shutdown included.
        app.terminate();
        EXPECT_TRUE(app.waitForFinished(10000));
        // With no notch and no tray nothing offers them.
        errors += app.readAllStandardError();
        for (const char* absent : {"right-click menu", "systemTrayWindowChanged"})
            EXPECT_FALSE(errors.contains(absent)) << absent << "\n" << errors.toStdString();
    }
}

TEST(SmokeTest, WithoutARuntimeFolderItSaysOnceWhereItsSocketGoes)
{
    QTemporaryDir home;
    QProcess app;
    app.setProcessEnvironment(homeEnvironment(home));
    app.start(QStringLiteral(QUORBEL_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    // Follows from XDG_DATA_HOME, which homeEnvironment points at the data folder in the test's
    // home.
    const QString run = home.filePath(QStringLiteral("data/quorbel/run"));
    QByteArray errors;
    // The shortcut is registered last at start-up: everything before it has spoken.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        errors += app.readAllStandardError();
        return errors.contains("couldn't register the shortcut")
            && QFileInfo::exists(run + QStringLiteral("/hooks.sock"));
    })) << errors.toStdString();
    app.terminate();
    EXPECT_TRUE(app.waitForFinished(10000));
    errors += app.readAllStandardError();
    QStringList said;
    // Keeps every line naming the variable, whoever printed it, so Qt's own warning about the
    // missing folder would count as well.
    for (const QByteArray& line : errors.split('\n'))
        if (line.contains("XDG_RUNTIME_DIR"))
            said.append(QString::fromUtf8(line));
    // Comparing the whole list checks wording and count together: a second mention gives two
    // entries and fails, and silence gives none and fails too.
    EXPECT_EQ(said, QStringList {QStringLiteral("Quorbel: XDG_RUNTIME_DIR is not set; using %1 instead").arg(run)})
        << errors.toStdString();
}
