#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

class QWindow;

// One display as the notch geometry reads it, in screen coordinates with the
// origin at the bottom left of the primary display and y upward.
struct ScreenInfo
{
    std::optional<quint32> number; // the display number; none when unknown
    QString name;
    QRectF frame;
    QRectF visibleFrame; // the frame less the reserved areas (panels, docks)
    // The menu-bar parts beside a camera housing; no display here has one.
    std::optional<QRectF> auxiliaryTopLeftArea;
    std::optional<QRectF> auxiliaryTopRightArea;
    double safeAreaTopInset = 0;
    bool operator==(const ScreenInfo&) const = default;
};

// The displays of the window system, converted once into the coordinates the
// geometry code uses, plus the few window-system facts the notch needs.
class Screens : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // In the platform's order; the first is the primary display.
    virtual QList<ScreenInfo> screens() const = 0;
    // The display of the focused window, else the primary one; none without displays.
    virtual std::optional<ScreenInfo> mainScreen() const = 0;
    // The thickness of the system's top bar: the height of a virtual notch on
    // a display whose top edge is not reserved.
    virtual double statusBarThickness() const = 0;
    // Where the pointer is now.
    virtual QPointF pointerLocation() const = 0;
    // Whether a compositor draws translucent windows; without one a window
    // must be shaped with a mask instead.
    virtual bool hasCompositor() const = 0;
    // Asks the window manager to show the window on every workspace and to
    // leave it out of task lists and pagers, and keeps it above the desktop's
    // panels: an overlay, not a window the user switches to. Asked again each time the window is shown and once it is
    // on the screen, since window managers forget both when a window is hidden.
    virtual void markAsOverlay(QWindow* window) const;
    // Whether the window system tells the pointer's place only while it is over
    // one of the application's own windows (X11 through XWayland in a Wayland
    // session): hover must then come from the windows' own enter and leave.
    virtual bool pointerOnlyOverOwnWindows() const { return false; }

    // Conversions between these coordinates and Qt's global ones (origin at
    // the top left, y downward), through the primary display's native frame.
    QPointF toNative(const QPointF& point) const;
    QPointF fromNative(const QPointF& point) const;
    QRectF toNative(const QRectF& rect) const;
    QRectF fromNative(const QRectF& rect) const;

Q_SIGNALS:
    // The display configuration changed (a display added, removed, moved or resized).
    void screensChanged();

protected:
    // The primary display's frame in Qt's global coordinates.
    virtual QRectF primaryNativeFrame() const = 0;
};
