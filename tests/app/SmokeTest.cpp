// The real binary's "--smoke-test" switch.
#include "QtPrinters.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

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
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUORBEL_BINARY), args);
    AppRun r;
    if (!p.waitForStarted(5000))
        return r;
    r.finished = p.waitForFinished(ms);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    } else {
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    r.out = p.readAllStandardOutput();
    return r;
}

} // namespace

TEST(SmokeTest, PrintsOkAndExitsWithTheSwitchAnywhere)
{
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
        const AppRun r = runApp({arg}, 1500);
        EXPECT_FALSE(r.finished && r.exitCode == 0 && r.out.contains("ok")) << arg.toStdString();
        EXPECT_FALSE(r.out.startsWith("ok")) << arg.toStdString();
    }
}
