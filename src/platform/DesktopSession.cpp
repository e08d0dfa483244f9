/*
 * Picks the Qt platform from the session's environment variables and words the notice for runs
 * that show nothing or cannot start. choosePlatform() makes the choice from a Variables snapshot;
 * checkDisplay() then takes both, probes the X server where X11 would be used, and lets
 * unreachableDisplay() turn a failure into a refusal with an exit status. Apart from these, a
 * process-wide flag records that the run is headless, and readsWindowTitles() asks Qt which
 * platform is really in use.
 */
#include "platform/DesktopSession.h"

#include <QFileInfo>
#include <QGuiApplication>

#include <atomic>
#include <cstdlib>

namespace DesktopSession {
namespace {

// Goes from false to true through markHeadless() and is not reset here; atomic, so that threads
// can read it without a lock.
std::atomic<bool> headlessRun {false};

// An unset variable and an empty one both come back empty, so the checks below treat them alike.
QByteArray variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? QByteArray(value) : QByteArray();
}

// Where the X client library looks for the display's key: XAUTHORITY, else ~/.Xauthority.
QByteArray authorityFile(const Variables& session)
{
    return session.xauthority.isEmpty() ? session.home + "/.Xauthority" : session.xauthority;
}

} // namespace

Variables fromEnvironment()
{
    // Filled by position: the order must match the members of Variables.
    return {variable("QT_QPA_PLATFORM"), variable("DISPLAY"), variable("WAYLAND_DISPLAY"), variable("XAUTHORITY"),
        variable("HOME")};
}

// The first rule that applies wins: the user's QT_QPA_PLATFORM, then Wayland, then X11, then no
// display at all. An empty choice leaves the platform to Qt and has no notice. With
// WAYLAND_DISPLAY=wayland-0 and DISPLAY=:0 the result is "xcb"; without DISPLAY it is a refusal
// with exit status 1; with neither set it is "offscreen", marked headless.
PlatformChoice choosePlatform(const Variables& session)
{
    if (!session.qtPlatform.isEmpty())
        return {}; // the user chose
    // Must come before the test of DISPLAY alone: a session with XWayland sets both variables, and
    // that test would return an empty choice and leave Qt free to pick Wayland.
    if (!session.waylandDisplay.isEmpty()) {
        if (session.display.isEmpty()) {
            // Qt would try its Wayland platform, where the notch can neither place
            // itself nor follow the pointer, and abort where that is not installed.
            PlatformChoice refused;
            refused.notice = QStringLiteral(
                "Quorbel: this Wayland session offers no XWayland (WAYLAND_DISPLAY is set, DISPLAY is not).\n"
                "  Quorbel needs X11, which a Wayland session provides through XWayland: only there can the notch "
                "place itself at the top of each screen and follow the pointer.\n"
                "  Turn XWayland on in your desktop's settings (GNOME and KDE Plasma have it on unless it was "
                "switched off), or log in to an X11 session.\n"
                "  To run without a notch (the hook server, the session registry and the GitHub model only), start "
                "Quorbel with QT_QPA_PLATFORM=offscreen.");
            refused.exitStatus = 1;
            return refused;
        }
        return {"xcb",
            QStringLiteral("Quorbel: Wayland session: running through XWayland (X11), since only there can the "
                           "notch place itself at the top of the screen. Hovering the notch works; the global shortcut "
                           "and clicks outside the notch are seen only while an X11 window has the focus or the "
                           "pointer. Set QT_QPA_PLATFORM to choose another platform."),
            false, std::nullopt};
    }
    if (!session.display.isEmpty())
        return {};
    return {"offscreen",
        headlessNotice(QStringLiteral("no display found (neither DISPLAY nor WAYLAND_DISPLAY is set), so Quorbel "
                                      "runs headless on Qt's offscreen platform"),
            QStringLiteral("start Quorbel inside a desktop session")),
        true, std::nullopt};
}

bool showsNothing(const QString& platformName)
{
    return platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal");
}

// Both arguments are fragments: `why` continues the sentence after "Quorbel: " and `toSeeTheNotch`
// ends the last one. The full stop is added here, so callers pass them without one.
QString headlessNotice(const QString& why, const QString& toSeeTheNotch)
{
    return QStringLiteral("Quorbel: ") + why
        + QStringLiteral(
            " and shows nothing.\n"
            "  Still running: the hook server, the session registry and the GitHub model.\n"
            "  With no notch to show them, Claude Code's permission prompts and questions are not held: Claude "
            "Code asks in its terminal at once.\n"
            "  Stop it with Ctrl+C (or kill the process). To see the notch, ")
        + toSeeTheNotch + u'.';
}

// Covers the case choosePlatform() leaves without a notice, where the user named a platform that
// shows nothing.
std::optional<QString> headlessByChoice(const QString& platformName)
{
    if (!showsNothing(platformName))
        return std::nullopt;
    return headlessNotice(
        QStringLiteral("Qt's %1 platform was chosen (QT_QPA_PLATFORM), so Quorbel runs headless").arg(platformName),
        QStringLiteral("start Quorbel without QT_QPA_PLATFORM=%1 inside a desktop session").arg(platformName));
}

std::optional<PlatformChoice> checkDisplay(const Variables& session, const PlatformChoice& choice)
{
    // Nothing to probe when the choice already refuses to start, runs headless, or has no display
    // name to try.
    if (choice.exitStatus || choice.headless || session.display.isEmpty())
        return std::nullopt;
    // A platform set by the choice outranks the variable; an empty one means the choice left it to
    // the user or to Qt.
    const QByteArray platform = choice.platform.isEmpty() ? session.qtPlatform : choice.platform;
    // Qt's own choice with a display and no Wayland is X11, as is the user's "xcb" (with or without options).
    const bool x11 = platform.isEmpty() || platform == "xcb" || platform.startsWith("xcb:");
    if (!x11)
        return std::nullopt;
    const DisplayReach reach = reachDisplay(session.display);
    if (reach == DisplayReach::reached)
        return std::nullopt;
    // The file is looked up here and only the answer passed on, so unreachableDisplay() can word
    // its notice from its arguments without touching the disk.
    return unreachableDisplay(session, reach, QFileInfo::exists(QString::fromLocal8Bit(authorityFile(session))));
}

PlatformChoice unreachableDisplay(const Variables& session, DisplayReach reach, bool authorityFileExists)
{
    const QString display = QString::fromLocal8Bit(session.display);
    // Closes each refusal below, so that the user always learns how to start without a display.
    const QString headless = QStringLiteral(
        "  To run without a notch (the hook server, the session registry and the GitHub model only), unset DISPLAY "
        "or start Quorbel with QT_QPA_PLATFORM=offscreen.");
    PlatformChoice refused;
    refused.exitStatus = 1;
    switch (reach) {
    // Not a failure: an empty choice goes back in place of the prepared refusal.
    case DisplayReach::reached:
        return {};
    case DisplayReach::badName:
        refused.notice = QStringLiteral("Quorbel: DISPLAY=\"") + display
            + QStringLiteral("\" names no display of an X server (the form is [host]:number[.screen], such as :0).\n"
                             "  Start Quorbel inside your desktop session, where DISPLAY names its display.\n")
            + headless;
        break;
    case DisplayReach::noServer:
        refused.notice = QStringLiteral("Quorbel: no X server answers at DISPLAY=") + display
            + QStringLiteral(": the display it names is gone (a desktop session that ended, an SSH connection's "
                             "forwarding that closed) or was never there.\n"
                             "  Start Quorbel inside your desktop session, where DISPLAY names its display.\n")
            + headless;
        break;
    case DisplayReach::refused: {
        const QString file = QString::fromLocal8Bit(authorityFile(session));
        // The two halves join into one clause, such as "XAUTHORITY names /tmp/key, which does not
        // exist" or "XAUTHORITY is not set, and /home/me/.Xauthority holds no key this server
        // takes". Changing one half means checking it against both forms of the other.
        const QString where = session.xauthority.isEmpty()
            ? QString(QStringLiteral("XAUTHORITY is not set, and ") + file)
            : QString(QStringLiteral("XAUTHORITY names ") + file + QStringLiteral(", which"));
        const QString lacks = authorityFileExists ? QStringLiteral(" holds no key this server takes")
                                                  : QStringLiteral(" does not exist");
        refused.notice = QStringLiteral("Quorbel: the X server at DISPLAY=") + display
            + QStringLiteral(" turned the connection down: it asks for an authorization that Quorbel lacks. ") + where
            + lacks
            + QStringLiteral(".\n"
                             "  Pass your desktop session's XAUTHORITY on to Quorbel (sudo and su leave it behind), "
                             "or start Quorbel inside the session.\n")
            + headless;
        break;
    }
    }
    return refused;
}

bool isHeadless()
{
    return headlessRun.load();
}

void markHeadless()
{
    headlessRun.store(true);
}

// Ask only once the QGuiApplication exists: before that Qt has no platform name, and the answer is
// false even under X11.
bool readsWindowTitles()
{
    // X11 (XWayland too) names the front window; a Wayland or offscreen run cannot.
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace DesktopSession
