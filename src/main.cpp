#include "app/QuorbelApp.h"
#include "app/SingleInstance.h"
#include "platform/Descriptors.h"
#include "platform/DesktopSession.h"
#include "platform/Log.h"
#include "platform/QuitSignals.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

// GCC names an address-sanitized build with a macro, Clang with a feature test.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORBEL_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QUORBEL_ADDRESS_SANITIZER)
extern "C" const char* __asan_default_options()
{
    // Sanitized builds are test builds: Qt and D-Bus keep allocations for the
    // whole process, which the leak check would turn into a failed exit.
    return "detect_leaks=0";
}
#endif

int main(int argc, char** argv)
{
    // Checked before anything else is created: packaging checks run this.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke-test") == 0) {
            std::puts("ok");
            return 0;
        }
    }
    // Before any thread or window takes one.
    Descriptors::raiseLimit();
    const DesktopSession::Variables session = DesktopSession::fromEnvironment();
    DesktopSession::PlatformChoice choice = DesktopSession::choosePlatform(session);
    // Qt aborts on an X server it cannot reach: say what is missing instead.
    if (auto unreachable = DesktopSession::checkDisplay(session, choice))
        choice = std::move(*unreachable);
    if (!choice.notice.isEmpty())
        std::fprintf(stderr, "%s\n", choice.notice.toLocal8Bit().constData());
    if (choice.exitStatus)
        return *choice.exitStatus;
    if (!choice.platform.isEmpty())
        setenv("QT_QPA_PLATFORM", choice.platform.constData(), 1);
    if (choice.headless)
        DesktopSession::markHeadless();

    Log::quietRuntimeFolderWarnings();
    QApplication app(argc, argv);
    // The user's own choice of a platform without windows (QT_QPA_PLATFORM=offscreen).
    if (!choice.headless) {
        if (const auto notice = DesktopSession::headlessByChoice(QGuiApplication::platformName())) {
            std::fprintf(stderr, "%s\n", notice->toLocal8Bit().constData());
            DesktopSession::markHeadless();
        }
    }
    QApplication::setApplicationName(QStringLiteral("quorbel"));
    QApplication::setQuitOnLastWindowClosed(false);
    QuitSignals::install();
    // Claimed before anything is built: two started at once never both run.
    SingleInstance instance(SingleInstance::defaultSocketPath());
    // The one running may still be starting (it is given time to listen) or
    // quitting (it is given time to let go).
    switch (instance.start(30000)) {
    case SingleInstance::Start::claimed:
        break;
    case SingleInstance::Start::handedOver:
        std::fputs(choice.headless ? "Quorbel is already running.\n"
                                   : "Quorbel is already running: its notch is opened instead.\n",
            stderr);
        return 0;
    case SingleInstance::Start::refused:
        std::fprintf(stderr, "%s\n", instance.refusal().toLocal8Bit().constData());
        return 1;
    case SingleInstance::Start::noAnswer:
        std::fputs("Quorbel is already running, but does not answer.\n", stderr);
        return 1;
    }
    QuorbelApp quorbel(instance);
    return app.exec();
}
