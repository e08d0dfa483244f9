// The real application on a real X server: a screenshot saved while an agent
// session runs in a tmux pane opens the notch on the picker, and picking the
// session types the screenshot's new path into the pane.
#include "TestSupport.h"
#include "TmuxServer.h"
#include "XDesktop.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using TestSupport::waitUntil;

TEST(DeskOnXvfb, ScreenshotGoesFromTheFolderIntoTheAgentsPane)
{
    TestSupport::TmuxServer tmux;
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() || !tmux.available())
        << "Xvfb, xdotool and tmux are needed (scripts/install-deps installs them)";
    TestSupport::XDesktop x;
    ASSERT_TRUE(x.isRunning()) << x.failure().toStdString();
    QTemporaryDir home;
    const QString received = home.filePath(QStringLiteral("received"));
    const QString ready = home.filePath(QStringLiteral("ready"));
    const QString project = home.filePath(QStringLiteral("code/shop"));
    QDir().mkpath(project);

    // The agent: a pane whose program records what it is sent.
    const QString script = QStringLiteral("stty raw -echo; : > '%1'; touch '%2'; exec cat > '%1'").arg(received, ready);
    ASSERT_EQ(tmux.run({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-c"), project,
                           QStringLiteral("sh"), QStringLiteral("-c"), script})
                  .status,
        0);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(ready); }));
    const int pid
        = tmux.value({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("#{pane_pid}")}).toInt();
    ASSERT_GT(pid, 0);
    // Listed by the session registry as a Claude Code session of that process.
    ASSERT_TRUE(TestSupport::writeFile(home.filePath(QStringLiteral(".claude/sessions/%1.json").arg(pid)),
        QJsonDocument(QJsonObject {{QStringLiteral("pid"), pid}, {QStringLiteral("sessionId"), QStringLiteral("s-1")},
                          {QStringLiteral("cwd"), project}, {QStringLiteral("status"), QStringLiteral("idle")}})
            .toJson()));
    const QString shots = home.filePath(QStringLiteral("Pictures/Screenshots"));
    QDir().mkpath(shots);

    QProcess app;
    QProcessEnvironment env = x.environment(home.path());
    env.remove(QStringLiteral("TMUX"));
    env.remove(QStringLiteral("TMUX_PANE"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(QUORBEL_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    ASSERT_EQ(x.xdotool({QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("900")}), 0);
    ASSERT_TRUE(waitUntil([&] { return x.isBlack(960, 5); })) << "the closed notch";

    // Screenshots saved before the session is listed are not offered; keep
    // saving until one is.
    // Open: black far below the closed notch, right of the picker's column of
    // thumbnails (a second screenshot's thumbnail reaches down the left side).
    const auto isOpen = [&] { return x.isBlack(1150, 200); };
    int saved = 0;
    ASSERT_TRUE(waitUntil([&] {
        QImage image(800, 500, QImage::Format_RGB32);
        image.fill(QColor(200, 60, 60));
        image.save(shots + QStringLiteral("/Screenshot %1.png").arg(++saved));
        return waitUntil(isOpen, 1500);
    })) << "the notch opens on the offer";
    // The screenshot's thumbnail at the top of the picker's left column.
    ASSERT_TRUE(waitUntil([&] { return x.pixel(755, 90).red() > 150 && x.pixel(755, 90).green() < 100; }));
    x.snapshot(QRect(560, 0, 800, 320), QStringLiteral("desk-xvfb-picker"));

    // The session's row in the picker's right column, then the composer's send button.
    ASSERT_EQ(x.xdotool({QStringLiteral("mousemove"), QStringLiteral("1000"), QStringLiteral("84")}), 0);
    ASSERT_EQ(x.xdotool({QStringLiteral("click"), QStringLiteral("1")}), 0);
    ASSERT_TRUE(waitUntil([&] { return !x.isBlack(900, 187); })) << "the composer's prompt field";
    x.snapshot(QRect(560, 0, 800, 320), QStringLiteral("desk-xvfb-compose"));
    ASSERT_EQ(x.xdotool({QStringLiteral("mousemove"), QStringLiteral("1240"), QStringLiteral("187")}), 0);
    ASSERT_EQ(x.xdotool({QStringLiteral("click"), QStringLiteral("1")}), 0);

    // Every screenshot the picker offered is moved and typed into the pane: on a
    // slow machine the loop above may have saved a second one before the first
    // was offered, and then both are.
    const QString own = home.filePath(QStringLiteral(".local/share/quorbel/Screenshots"));
    ASSERT_TRUE(waitUntil([&] { return !QDir(own).entryList(QDir::Files).isEmpty(); }));
    QStringList moved;
    const auto typedAll = [&] {
        moved.clear();
        for (const QString& name : QDir(own).entryList(QDir::Files, QDir::Name))
            moved << own + u'/' + name;
        QStringList typed = QString::fromUtf8(TestSupport::readFile(received)).split(u' ', Qt::SkipEmptyParts);
        typed.sort();
        return typed == moved;
    };
    ASSERT_TRUE(waitUntil(typedAll)) << TestSupport::readFile(received).toStdString();
    EXPECT_LE(moved.size(), saved);
    for (const QString& path : moved)
        EXPECT_TRUE(path.endsWith(QStringLiteral(".png"))) << path.toStdString();
    EXPECT_TRUE(waitUntil([&] { return !isOpen(); })) << "the notch closes after sending";

    app.terminate();
    app.waitForFinished(10000);
}
