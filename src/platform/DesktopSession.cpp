#include "platform/DesktopSession.h"

#include <QGuiApplication>

#include <atomic>
#include <cstdlib>

namespace DesktopSession {
namespace {

std::atomic<bool> headlessRun {false};

QByteArray variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? QByteArray(value) : QByteArray();
}

} // namespace

Variables fromEnvironment()
{
    return {variable("QT_QPA_PLATFORM"), variable("DISPLAY"), variable("WAYLAND_DISPLAY")};
}

PlatformChoice choosePlatform(const Variables& session)
{
    if (!session.qtPlatform.isEmpty())
        return {}; // the user chose
    if (!session.waylandDisplay.isEmpty()) {
        if (session.display.isEmpty())
            return {{},
                QStringLiteral("Quorbel: Wayland session without XWayland (DISPLAY is not set): the notch cannot "
                               "place itself or follow the pointer. Start XWayland, or run Quorbel in an X11 session.")};
        return {"xcb",
            QStringLiteral("Quorbel: Wayland session: running through XWayland (X11), since only there can the "
                           "notch place itself at the top of the screen. Hovering the notch works; the global shortcut "
                           "and clicks outside the notch are seen only while an X11 window has the focus or the "
                           "pointer. Set QT_QPA_PLATFORM to choose another platform.")};
    }
    if (!session.display.isEmpty())
        return {};
    return {"offscreen",
        QStringLiteral(
            "Quorbel: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set), so Quorbel runs headless on "
            "Qt's offscreen platform and shows nothing.\n"
            "  Still running: the hook server, the session registry and the GitHub model.\n"
            "  With no notch to show them, Claude Code's permission prompts and questions are not held: Claude "
            "Code asks in its terminal at once.\n"
            "  Stop it with Ctrl+C (or kill the process). To see the notch, start Quorbel inside a desktop session."),
        true};
}

bool isHeadless()
{
    return headlessRun.load();
}

void markHeadless()
{
    headlessRun.store(true);
}

bool readsWindowTitles()
{
    // X11 (XWayland too) names the front window; a Wayland or offscreen run cannot.
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace DesktopSession
