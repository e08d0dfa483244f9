#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>

#include <functional>

class QWindow;

// Desktop-wide pointer events, key presses that reach the application and the
// application's menus opening and closing: what the notch's hover rules run on.
class EventMonitors : public QObject
{
    Q_OBJECT
public:
    enum class PointerEvent { leftMouseDown, leftMouseUp, mouseMoved, leftMouseDragged };
    Q_ENUM(PointerEvent)

    using QObject::QObject;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // Where the pointer is watched closely: near these rectangles (screen
    // coordinates of the geometry, y upward) and everywhere while `open`, the
    // notch being open.
    virtual void setAttention(const QList<QRectF>& zones, bool open)
    {
        Q_UNUSED(zones);
        Q_UNUSED(open);
    }
    // Whether the drag under way carries files.
    virtual bool dragHasFiles() const = 0;

    // The pointer location of the event being delivered (screen coordinates).
    QPointF location() const { return m_location; }

    // Key presses sent to one of the application's windows; return true to
    // consume the key. `window` is the window the key went to; none for Escape
    // pressed while the notch is open and the pointer rests on one of the
    // application's windows but none of them has the keyboard (the monitors
    // hold Escape for the application then, and only then).
    std::function<bool(int key, QWindow* window)> keyHandler;

Q_SIGNALS:
    // `inOwnWindow`: the event lands on one of the application's windows that
    // takes mouse input (false for a closed, click-through notch).
    void pointerEvent(EventMonitors::PointerEvent type, bool inOwnWindow);
    // One of the application's menus began (true) or ended (false) tracking.
    void menuTracking(bool open);

protected:
    QPointF m_location;
};
