#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The desktop session the application starts in: which Qt platform to run on,
// and whether there is any display at all.
namespace DesktopSession {

// The session's variables, read before the application object exists.
struct Variables
{
    QByteArray qtPlatform; // QT_QPA_PLATFORM
    QByteArray display; // DISPLAY
    QByteArray waylandDisplay; // WAYLAND_DISPLAY
    QByteArray xauthority; // XAUTHORITY
    QByteArray home; // HOME
};
Variables fromEnvironment();

struct PlatformChoice
{
    QByteArray platform; // empty: Qt's own choice stands
    QString notice; // said once on standard error; empty for none
    bool headless = false; // no display at all
    // The program ends at once with this status, after the notice: no platform
    // it can run on is to be had.
    std::optional<int> exitStatus;
};

// The notch places itself and reads the pointer through X11, so a Wayland
// session runs through XWayland unless the user chose a platform; a Wayland
// session without XWayland ends the program with a word on what is missing;
// with no display at all the application runs headless.
PlatformChoice choosePlatform(const Variables& session);

// What trying the X server at a display name found.
enum class DisplayReach {
    reached,
    badName, // not a display name, or a screen the server lacks
    noServer, // nothing listens there
    refused, // a server listens and turned the connection down (most often: no authorization)
};
// Connects to the X server at `display` once, as Qt would, and lets go again.
DisplayReach reachDisplay(const QByteArray& display);

// A run on X11 whose server cannot be reached ends at once with a word on what
// is missing (the display, or its authority file), where Qt would abort; none
// when the server answers or the run is not on X11.
std::optional<PlatformChoice> checkDisplay(const Variables& session, const PlatformChoice& choice);
// The words and the exit status for a display that cannot be reached. Pure.
PlatformChoice unreachableDisplay(const Variables& session, DisplayReach reach, bool authorityFileExists);

// Whether Qt's platform of that name shows no window (offscreen, minimal).
bool showsNothing(const QString& platformName);
// What a headless run says once on standard error: `why` it runs headless, and
// what to do `toSeeTheNotch`.
QString headlessNotice(const QString& why, const QString& toSeeTheNotch);
// A platform that shows no window, chosen by the user rather than by
// choosePlatform(), makes a headless run too; its notice. None for a platform
// with a display.
std::optional<QString> headlessByChoice(const QString& platformName);

// Whether this run has no display (marked once by the program entry): no
// display at all, or a platform that shows no window. A headless run shows no
// notch (it reports no screens) and no first-run window.
bool isHeadless();
void markHeadless();

// Whether this run can read the front window's title: only over X11.
bool readsWindowTitles();

} // namespace DesktopSession
