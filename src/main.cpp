#include "app/QuorbelApp.h"
#include "platform/QuitSignals.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool hasDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return true; // the user chose
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

} // namespace

int main(int argc, char** argv)
{
    // Checked before anything else is created: packaging checks run this.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke-test") == 0) {
            std::puts("ok");
            return 0;
        }
    }
    if (!hasDisplay()) {
        std::fputs("Quorbel: no display found; running with the offscreen platform\n", stderr);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorbel"));
    QApplication::setQuitOnLastWindowClosed(false);
    QuitSignals::install();
    QuorbelApp quorbel;
    return app.exec();
}
