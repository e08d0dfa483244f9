#include "platform/DesktopSession.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(DesktopSession, ChoosesThePlatformFromTheSession)
{
    struct Case
    {
        const char* name;
        DesktopSession::Variables session;
        QByteArray platform;
        bool notice;
        bool headless;
        std::optional<int> exitStatus;
    } cases[] = {
        {"X11", {{}, ":0", {}}, {}, false, false, {}},
        {"Wayland with XWayland", {{}, ":0", "wayland-0"}, "xcb", true, false, {}},
        {"Wayland without XWayland", {{}, {}, "wayland-0"}, {}, true, false, 1},
        {"the user's choice stands", {"wayland", ":0", "wayland-0"}, {}, false, false, {}},
        {"the user's choice without a display", {"offscreen", {}, {}}, {}, false, false, {}},
        {"no display at all", {{}, {}, {}}, "offscreen", true, true, {}},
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
    EXPECT_TRUE(DesktopSession::choosePlatform({{}, ":1", "wayland-1"}).notice.contains(QLatin1String("XWayland")));
}

// A platform without windows is a headless run whoever chose it.
TEST(DesktopSession, APlatformWithoutWindowsMakesAHeadlessRun)
{
    for (const char* name : {"offscreen", "minimal"}) {
        const auto notice = DesktopSession::headlessByChoice(QString::fromLatin1(name));
        ASSERT_TRUE(notice.has_value()) << name;
        for (const char* part : {name, "QT_QPA_PLATFORM", "headless", "hook server", "not held", "Ctrl+C"})
            EXPECT_TRUE(notice->contains(QLatin1String(part))) << name << ": " << part;
    }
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
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(QUORBEL_BINARY), {});
    ASSERT_TRUE(app.waitForFinished(30000));
    const QString said = QString::fromLocal8Bit(app.readAllStandardError());
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << said.toStdString();
    EXPECT_EQ(app.exitCode(), 1) << said.toStdString();
    for (const char* part : {"no XWayland", "needs X11", "QT_QPA_PLATFORM=offscreen"})
        EXPECT_TRUE(said.contains(QLatin1String(part))) << part << ": " << said.toStdString();
    EXPECT_FALSE(said.contains(QLatin1String("Reinstalling"))) << said.toStdString();
}
