#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>

#include <functional>

class QTimer;
class QWindow;
class RawButtonWatch;
class Screens;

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
    // coordinates of the geometry, y upward) and everywhere while `open`.
    virtual void setAttention(const QList<QRectF>& zones, bool open);
    // Whether the drag under way carries files.
    virtual bool dragHasFiles() const = 0;

    // The pointer location of the event being delivered (screen coordinates).
    QPointF location() const { return m_location; }

    // Key presses sent to one of the application's windows; return true to
    // consume the key. `window` is the window the key went to.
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

// The Linux monitors: the pointer position is polled, fast while it is near a
// notch or the notch is open, slowly elsewhere and rarely while it rests far
// away, and turned into events when it changes; the pointer entering or leaving
// one of the application's windows is read at once. Left-button presses and
// releases come as they happen from the X server's raw events; where those are
// not to be had the button is polled too. Keys and menus come from an event
// filter on the application.
class PollingEventMonitors final : public EventMonitors
{
    Q_OBJECT
public:
    explicit PollingEventMonitors(Screens& screens, QObject* parent = nullptr);
    ~PollingEventMonitors() override;

    void start() override;
    void stop() override;
    bool isRunning() const override { return m_running; }
    void setAttention(const QList<QRectF>& zones, bool open) override;
    bool dragHasFiles() const override;

    // Whether clicks arrive as they happen rather than from the poll.
    bool watchesButtons() const;
    // Where the X server sees the pointer only over the application's own
    // windows (XWayland): the position it reports after the pointer left one of
    // them is stale, so leaving counts as being outside every notch.
    void setPointerOnlyOverOwnWindows(bool on) { m_pointerOnlyOverOwnWindows = on; }

    static constexpr int kFastIntervalMs = 33;
    static constexpr int kSlowIntervalMs = 100;
    // After this many polls without movement far from every notch...
    static constexpr int kRestAfterPolls = 20;
    // ...the pointer is read this rarely until it moves.
    static constexpr int kRestIntervalMs = 500;
    // How far around a zone the pointer counts as near.
    static constexpr double kNearMargin = 80;

    int currentInterval() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void poll();
    // Turns a pointer reading into events: a move first, then a button edge.
    void deliver(const QPointF& native, bool down);
    void onRawButton(int button, bool pressed);
    void onOwnWindowCrossing(QWindow* window, bool entered);
    QPointF currentNative();
    bool wantsFast(const QPointF& location) const;
    bool queryLeftButton() const;
    bool inOwnWindow(const QPointF& nativePoint) const;

    Screens& m_screens;
    QTimer* m_timer;
    RawButtonWatch* m_buttons;
    bool m_pointerOnlyOverOwnWindows = false;
    // XWayland: the pointer left for a window the X server does not see, and
    // the stale position it still reports.
    bool m_outside = false;
    QPointF m_staleNative;
    bool m_running = false;
    bool m_fast = false;
    bool m_open = false;
    QList<QRectF> m_zones;
    bool m_haveLast = false;
    int m_stillPolls = 0;
    QPointF m_lastNative;
    bool m_leftDown = false;
    int m_openMenus = 0;
    mutable int m_dragFiles = -1; // per drag: -1 not asked yet, 0 no, 1 yes
};

// Monitors driven by the test: it places the pointer and sends events.
class FakeEventMonitors final : public EventMonitors
{
    Q_OBJECT
public:
    using EventMonitors::EventMonitors;

    void start() override { m_running = true; }
    void stop() override { m_running = false; }
    bool isRunning() const override { return m_running; }
    void setAttention(const QList<QRectF>& zones, bool open) override
    {
        m_zones = zones;
        m_open = open;
    }
    bool dragHasFiles() const override { return m_dragFiles; }

    void setDragHasFiles(bool on) { m_dragFiles = on; }
    // Sends one pointer event at `at`, as the real monitors would, while running.
    void send(PointerEvent type, const QPointF& at, bool inOwnWindow = false);
    // Sends a key as if it went to `window`; returns whether it was consumed.
    bool sendKey(int key, QWindow* window);
    void sendMenuTracking(bool open) { Q_EMIT menuTracking(open); }

    const QList<QRectF>& zones() const { return m_zones; }
    bool open() const { return m_open; }

private:
    bool m_running = false;
    bool m_dragFiles = false;
    bool m_open = false;
    QList<QRectF> m_zones;
};
