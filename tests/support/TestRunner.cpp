// What every test executable runs: an offscreen QApplication (or the display
// its main set up) in a fresh home, so no test reads or writes the real user's
// files.
#include "TestSupport.h"

#include "ui/Animations.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

extern "C" const char* __asan_default_options()
{
    // Qt and fontconfig keep process-lifetime allocations; memory errors still fail.
    return "detect_leaks=0";
}

int TestSupport::runTests(int argc, char** argv)
{
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/quorbel-test-XXXXXX"));
    if (!root.isValid())
        return 2;
    const QString base = root.path();
    const auto mk = [&](const char* name) {
        const QString p = base + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(p);
        return p.toLocal8Bit();
    };
    qputenv("HOME", mk("home"));
    qputenv("XDG_CONFIG_HOME", mk("home/.config"));
    qputenv("XDG_DATA_HOME", mk("home/.local/share"));
    qputenv("XDG_CACHE_HOME", mk("home/.cache"));
    const QByteArray runtime = mk("runtime");
    ::chmod(runtime.constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("TMPDIR", mk("tmp"));
    qputenv("QUORBEL_TESTING", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The session bus of the machine is not ours; D-Bus tests start their own.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QStandardPaths::setTestModeEnabled(true);

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Views appear at once: snapshots and geometry checks see them settled.
    Transition::setEnabled(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
