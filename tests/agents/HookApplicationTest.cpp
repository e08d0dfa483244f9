// The whole road in the real application: start-up repair of the hook entries,
// then hook calls carrying the token written there.
#include "HookTestUtil.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace HookTest;
using TestSupport::readFile;
using TestSupport::waitUntil;
using TestSupport::writeFile;

TEST(HookApplication, RepairsOlderEntriesOnStartAndAnswersWithTheWrittenToken)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString home = root.filePath(QStringLiteral("home"));
    const QString settings = home + QStringLiteral("/.claude/settings.json");
    const QJsonObject older {{"type", "http"}, {"url", "http://127.0.0.1:47823/claude/stop"}, {"timeout", 5}};
    ASSERT_TRUE(writeFile(settings,
        QJsonDocument(QJsonObject {
                          {"theme", "dark"},
                          {"hooks", QJsonObject {{"Stop", QJsonArray {QJsonObject {{"hooks", QJsonArray {older}}}}}}},
                      })
            .toJson()));

    const quint16 port = unusedPort();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const auto dir = [&](const char* name) {
        const QString path = home + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(path);
        return path;
    };
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", dir(".config"));
    env.insert("XDG_DATA_HOME", dir(".local/share"));
    env.insert("XDG_CACHE_HOME", dir(".cache"));
    const QString runtime = dir("runtime");
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QUORBEL_HOOK_PORT", QString::number(port));
    env.remove("DBUS_SESSION_BUS_ADDRESS");

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(QUORBEL_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    const auto stop = qScopeGuard([&] {
        app.terminate();
        if (!app.waitForFinished(10000)) {
            app.kill();
            app.waitForFinished(5000);
        }
    });

    // Repaired at start: the older entry is replaced by the command form.
    ASSERT_TRUE(waitUntil([&] { return readFile(settings).contains("\"command\""); }, 60000));
    const QJsonObject repaired = QJsonDocument::fromJson(readFile(settings)).object();
    EXPECT_EQ(repaired.value("theme").toString(), "dark");
    EXPECT_FALSE(readFile(settings).contains("\"http\""));
    const QJsonObject hooks = repaired.value("hooks").toObject();
    EXPECT_EQ(hooks.keys(), (QStringList {"Notification", "PermissionRequest", "PreToolUse", "Stop"}));
    const QString written = hooks.value("Stop")
                                .toArray()
                                .at(0)
                                .toObject()
                                .value("hooks")
                                .toArray()
                                .at(0)
                                .toObject()
                                .value("command")
                                .toString();
    const auto match = QRegularExpression("X-Sarnwick-Token: ([0-9a-f]{48})'").match(written);
    ASSERT_TRUE(match.hasMatch()) << written.toStdString();
    const QString token = match.captured(1);

    // The written command, pointed at the port this instance listens on.
    const QString command = QString(written).replace(":47823/", QStringLiteral(":%1/").arg(port));
    int exitCode = -1;
    EXPECT_EQ(runHook(command, R"({"session_id":"e2e","last_assistant_message":"hi"})", &exitCode), "{}");
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(runHook(QString(command).replace("/claude/stop", "/claude/other"), "{}"), R"({"error":"unknown hook"})");
    const QString wrong = QString(command).replace(token, QString(48, QLatin1Char('0')));
    EXPECT_EQ(runHook(wrong, "{}"), R"({"error":"bad token"})");
}
