// The real application on a real X server: the closed notch at the top centre,
// opening under the pointer, closing when it leaves and on Esc.
#include "agents/ClaudeHooks.h"

#include "../../agents/HookTestUtil.h"
#include "fakes/FakeGSettings.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

class XvfbSession
{
public:
    XvfbSession()
    {
        const auto display = TestSupport::startXvfb(m_server,
            {QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight),
                QStringLiteral("-wr")});
        if (!display)
            return;
        m_display = *display;
    }

    ~XvfbSession()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
        m_server.terminate();
        m_server.waitForFinished(5000);
    }

    bool isRunning() const { return !m_display.isEmpty(); }
    const QString& display() const { return m_display; }

    xcb_connection_t* connection()
    {
        if (!m_connection) {
            m_connection = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
            if (xcb_connection_has_error(m_connection)) {
                xcb_disconnect(m_connection);
                m_connection = nullptr;
            }
        }
        return m_connection;
    }

    // The screen's colour at a point (0xRRGGBB); none when it cannot be read.
    std::optional<quint32> pixel(int x, int y)
    {
        xcb_connection_t* c = connection();
        if (!c)
            return std::nullopt;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(x), int16_t(y), 1, 1, ~0u);
        xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookie, nullptr);
        if (!reply)
            return std::nullopt;
        const uint8_t* data = xcb_get_image_data(reply);
        std::optional<quint32> out;
        if (xcb_get_image_data_length(reply) >= 3)
            out = quint32(data[2]) << 16 | quint32(data[1]) << 8 | data[0];
        free(reply);
        return out;
    }

    // Whether the screen shows black (the notch) at a point; the root is white.
    bool isBlack(int x, int y)
    {
        xcb_connection_t* c = connection();
        if (!c)
            return false;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(x), int16_t(y), 1, 1, ~0u);
        xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookie, nullptr);
        if (!reply)
            return false;
        const uint8_t* data = xcb_get_image_data(reply);
        const int length = xcb_get_image_data_length(reply);
        bool black = length >= 3 && data[0] < 16 && data[1] < 16 && data[2] < 16;
        free(reply);
        return black;
    }

    // Saves a part of the screen when QUORBEL_SNAPSHOT_DIR is set.
    void snapshot(const QRect& area, const QString& name)
    {
        const QString dir = qEnvironmentVariable("QUORBEL_SNAPSHOT_DIR");
        xcb_connection_t* c = connection();
        if (dir.isEmpty() || !c)
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(area.x()), int16_t(area.y()),
            uint16_t(area.width()), uint16_t(area.height()), ~0u);
        xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookie, nullptr);
        if (!reply)
            return;
        if (xcb_get_image_data_length(reply) >= area.width() * area.height() * 4) {
            const QImage image(
                xcb_get_image_data(reply), area.width(), area.height(), area.width() * 4, QImage::Format_RGB32);
            QDir().mkpath(dir);
            image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
        }
        free(reply);
    }

    int tool(const QStringList& args, QByteArray* output = nullptr)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(10000);
        if (output)
            *output = p.readAllStandardOutput();
        return p.exitCode();
    }

private:
    QProcess m_server;
    QString m_display;
    xcb_connection_t* m_connection = nullptr;
};

} // namespace

TEST(NotchOnXvfb, OpensUnderThePointerAndClosesWhenItLeavesAndOnEsc)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    XvfbSession x;
    ASSERT_TRUE(x.isRunning());

    QTemporaryDir home;
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(QUORBEL_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(10000));

    // The pointer starts far from the notch.
    ASSERT_EQ(x.tool({QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("700")}), 0);

    // The closed notch: a black strip at the top centre, 185 + 12 wide and 32 high.
    QByteArray id;
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            return x.tool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                              QStringLiteral("^Quorbel notch$")},
                       &id)
                == 0;
        },
        30000));
    QByteArray geometry;
    x.tool({QStringLiteral("getwindowgeometry"), QString::fromLatin1(id.split('\n').first())}, &geometry);
    EXPECT_TRUE(geometry.contains("Position: 616,0")) << geometry.toStdString();
    EXPECT_TRUE(geometry.contains("Geometry: 688x304")) << geometry.toStdString();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return x.isBlack(960, 5); }, 10000));
    EXPECT_TRUE(x.isBlack(960 - 92, 20));
    EXPECT_TRUE(x.isBlack(960 + 92, 20));
    EXPECT_FALSE(x.isBlack(960 - 110, 20));
    EXPECT_FALSE(x.isBlack(960, 40));
    EXPECT_FALSE(x.isBlack(700, 150));
    x.snapshot(QRect(560, 0, 800, 320), QStringLiteral("xvfb-closed"));

    const auto isOpen = [&] { return x.isBlack(700, 150); };
    // Onto the notch: it opens after the delay, on the Music tab (196 high) with nothing else going on.
    ASSERT_EQ(x.tool({QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("10")}), 0);
    ASSERT_TRUE(TestSupport::waitUntil(isOpen, 10000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return x.isBlack(960, 190) && !x.isBlack(960, 203); }, 5000));
    x.snapshot(QRect(560, 0, 800, 320), QStringLiteral("xvfb-open"));

    // Away: it closes.
    ASSERT_EQ(x.tool({QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("700")}), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !isOpen(); }, 10000));
    EXPECT_TRUE(x.isBlack(960, 5));

    // Open again, then Esc closes it with the pointer still on it.
    ASSERT_EQ(x.tool({QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("12")}), 0);
    ASSERT_TRUE(TestSupport::waitUntil(isOpen, 10000));
    ASSERT_EQ(x.tool({QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("100")}), 0);
    ASSERT_EQ(x.tool({QStringLiteral("key"), QStringLiteral("Escape")}), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !isOpen(); }, 10000));

    app.terminate();
    app.waitForFinished(10000);
}

TEST(NotchOnXvfb, ApprovalCardsPaintWithoutPainterWarnings)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    XvfbSession x;
    ASSERT_TRUE(x.isRunning());

    QTemporaryDir home;
    // The application's hook socket and token file go to a runtime folder of its own.
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString hooks = runtime + QStringLiteral("/quorbel");
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // No first-run window over the notch.
    TestSupport::writeFile(home.filePath(QStringLiteral("config/quorbel/defaults.json")),
        R"({"onboarding.finishedVersion": 2})");
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(QUORBEL_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    ASSERT_EQ(x.tool({QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("700")}), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return x.isBlack(960, 5); }, 30000));

    // The hook command as the application writes it, against its socket and token file.
    const ClaudeHooks::Endpoint endpoint {hooks + QStringLiteral("/hooks.sock"), hooks + QStringLiteral("/hook-token")};
    ASSERT_TRUE(HookTest::waitUntilAccepting(endpoint.socketPath, 30000));
    const auto hook = [&](const char* session) {
        const QJsonObject body {{"session_id", session}, {"cwd", "/home/me/src/app"}, {"tool_name", "Bash"},
            {"tool_input", QJsonObject {{"command", "make"}}}, {"hook_event_name", "PermissionRequest"}};
        return std::make_unique<HookTest::HookCall>(ClaudeHooks::command(QStringLiteral("/claude/permission"), 60, endpoint),
            QJsonDocument(body).toJson(QJsonDocument::Compact));
    };
    // A card comes in with the opening notch; a second one changes its count.
    auto first = hook("one");
    // The open notch below the card, and the white Allow beside its text.
    const auto cardShown = [&] { return x.isBlack(700, 220) && !x.isBlack(1232, 143); };
    const bool shown = TestSupport::waitUntil(cardShown, 15000);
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
    ASSERT_TRUE(TestSupport::waitUntil(queuedShown, 15000));
    // The user points at Allow: its fill brightens under the pointer, so the card
    // has settled and painted again.
    const auto resting = x.pixel(1232, 143);
    ASSERT_EQ(x.tool({QStringLiteral("mousemove"), QStringLiteral("1232"), QStringLiteral("143")}), 0);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return x.pixel(1232, 143) != resting; }, 10000));
    x.snapshot(QRect(560, 0, 800, 320), QStringLiteral("xvfb-approval"));

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
    EXPECT_FALSE(errors.contains(QStringLiteral("QPainter"))) << errors.toStdString();
}

TEST(NotchOnXvfb, TheGlobalShortcutOpensAndClosesIt)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    XvfbSession x;
    ASSERT_TRUE(x.isRunning());

    QTemporaryDir home;
    // The desktop's settings tool of this test: its monitor must end with the application.
    TestSupport::FakeGSettings gsettings;
    gsettings.seed(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"),
        QStringLiteral("true"));
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    // A runtime folder of its own for the hook socket.
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("PATH"), gsettings.binDir() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    // No first-run window over the notch.
    TestSupport::writeFile(
        home.filePath(QStringLiteral("config/quorbel/defaults.json")), R"({"onboarding.finishedVersion": 2})");
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(QUORBEL_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(10000));

    // The pointer far from the notch, so only the keys can open it.
    ASSERT_EQ(x.tool({QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("700")}), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return x.isBlack(960, 5); }, 30000));
    const auto isOpen = [&] { return x.isBlack(700, 150); };
    ASSERT_FALSE(isOpen());

    // The default combination, Super+Alt+N, from whatever has the keyboard. The
    // start-up that shows the notch has grabbed it already.
    ASSERT_EQ(x.tool({QStringLiteral("key"), QStringLiteral("super+alt+n")}), 0);
    ASSERT_TRUE(TestSupport::waitUntil(isOpen, 10000));
    x.snapshot(QRect(560, 0, 800, 320), QStringLiteral("xvfb-open-by-shortcut"));
    ASSERT_EQ(x.tool({QStringLiteral("key"), QStringLiteral("super+alt+n")}), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !isOpen(); }, 10000));
    // Closed again: the strip stays (once the shape has settled).
    EXPECT_TRUE(TestSupport::waitUntil([&] { return x.isBlack(960, 5); }, 10000));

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
        EXPECT_TRUE(TestSupport::waitUntil([&] { return gone(pid); }, 10000)) << pid;
}
