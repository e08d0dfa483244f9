#pragma once

// A real X11 desktop for tests: a private Xvfb, and on request a real window
// manager (openbox) and a top panel with a system tray (tint2), as users run
// them. The application under test is started on it with its own home.
#include <QByteArray>
#include <QColor>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

struct xcb_connection_t;

namespace TestSupport {

// Waits until the window manager on the connection's display manages windows:
// the check window an EWMH manager names on the root comes early in its start,
// and a window mapped before it takes over the root is never managed. A probe
// window, mapped again until the manager gives it its WM_STATE, says it does.
// `running` says whether the manager's process still runs.
bool waitForManagedWindows(xcb_connection_t* c, const std::function<bool()>& running);

class XDesktop
{
public:
    struct Options
    {
        int width = 1920;
        int height = 1080;
        bool windowManager = false; // openbox
        bool panelWithTray = false; // tint2 at the top, with a system tray (implies the window manager)
    };

    // The panel's colour: neither the notch's black nor the root's white.
    static constexpr QRgb kPanelColor = 0xff2050a0;
    static constexpr int kPanelHeight = 30;

    XDesktop();
    explicit XDesktop(const Options& options);
    ~XDesktop();

    // Why the desktop is not usable (a missing program, a server that did not
    // come up); empty when it runs.
    const QString& failure() const { return m_failure; }
    bool isRunning() const { return m_failure.isEmpty(); }
    const QString& display() const { return m_display; }

    // The environment for a program on this desktop: DISPLAY set, no Wayland,
    // no session bus, and the given home (XDG folders inside it).
    QProcessEnvironment environment(const QString& home) const;

    // Runs xdotool on this display; its exit status.
    int xdotool(const QStringList& args, QByteArray* output = nullptr);
    // The visible windows whose title matches the regular expression.
    QList<quint32> visibleWindows(const QString& titlePattern);
    std::optional<QRect> windowGeometry(quint32 window);
    // A window property as xprop prints it ("_NET_WM_STATE_ABOVE, _NET_WM_STATE_SKIP_TASKBAR",
    // "4294967295"); none when the window lacks it or xprop is missing.
    std::optional<QString> windowProperty(quint32 window, const QString& name);

    QColor pixel(int x, int y);
    bool isBlack(int x, int y);
    bool isPanel(int x, int y);
    // Saves a part of the screen when QUORBEL_SNAPSHOT_DIR is set.
    void snapshot(const QRect& area, const QString& name);

    // The tray's selection owner has windows embedded: their frames on the screen.
    QList<QRect> trayIcons();
    bool hasTray();

private:
    xcb_connection_t* connection();
    bool startHelper(QProcess& process, const QString& program, const QStringList& args);
    bool waitForWindowManager();
    bool waitForTray();

    QString m_failure;
    QString m_display;
    QTemporaryDir m_dir;
    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_panel;
    xcb_connection_t* m_connection = nullptr;
};

} // namespace TestSupport
