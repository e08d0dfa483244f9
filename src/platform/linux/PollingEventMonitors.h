#pragma once

#include "platform/EventMonitors.h"

class QTimer;
class RawButtonWatch;
class Screens;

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
