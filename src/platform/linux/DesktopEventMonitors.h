#pragma once

#include "platform/EventMonitors.h"

#include <QPointer>

class QTimer;
class X11InputWatch;
class Screens;

// The Linux monitors. On X11 they run on events and cost next to nothing while
// nothing happens: the pointer is read when the X server reports motion (at
// most about thirty times a second while it moves), and inside the
// application's own windows it comes with Qt's own events; presses and releases
// come from the X server's raw events. Moves the server does not report (an
// absolute XTEST pointer: remote desktops, xdotool; warps) show as a pointer
// that moved unreported at the next reading, taken at least every few seconds:
// from then on the pointer is polled, until reported moves come again. Where no
// raw events are to be had at all (no X server, no XInput 2) it is always
// polled: fast near a notch or while it is open, slowly elsewhere, rarely while
// it rests far away. While the notch is open and the pointer rests in one of the
// application's windows, Escape is held for the application (see
// EventMonitors::keyHandler). Keys and menus come from an event filter on the
// application.
class DesktopEventMonitors final : public EventMonitors
{
    Q_OBJECT
public:
    // While following events: how often the pointer is read all the same, to
    // notice moves the server does not report; more often until a reported move came.
    static constexpr int kFirstAuditIntervalMs = 2000;
    static constexpr int kAuditIntervalMs = 10000;

    struct Pacing
    {
        int firstAuditMs = kFirstAuditIntervalMs;
        int auditMs = kAuditIntervalMs;
    };

    explicit DesktopEventMonitors(Screens& screens, QObject* parent = nullptr);
    DesktopEventMonitors(Screens& screens, const Pacing& pacing, QObject* parent = nullptr);
    ~DesktopEventMonitors() override;

    void start() override;
    void stop() override;
    bool isRunning() const override { return m_running; }
    void setAttention(const QList<QRectF>& zones, bool open) override;
    bool dragHasFiles() const override;

    // Whether the pointer follows the X server's events (else it is polled).
    bool followsEvents() const;
    // Whether Escape is held for the application now.
    bool holdsEscape() const;
    // Where the X server sees the pointer only over the application's own
    // windows (XWayland): the position it reports after the pointer left one of
    // them is stale, so leaving counts as being outside every notch.
    void setPointerOnlyOverOwnWindows(bool on) { m_pointerOnlyOverOwnWindows = on; }

    // The poll where no events are to be had.
    static constexpr int kFastIntervalMs = 33;
    static constexpr int kSlowIntervalMs = 100;
    // After this many polls without movement far from every notch...
    static constexpr int kRestAfterPolls = 20;
    // ...the pointer is read this rarely until it moves.
    static constexpr int kRestIntervalMs = 500;
    // How far around a zone the pointer counts as near.
    static constexpr double kNearMargin = 80;

    // Reported moves in a row, seen by the poll, after which events are followed again.
    static constexpr int kTrustAfterReportedMoves = 5;

    // The interval of the poll or the audit; 0 while none runs.
    int currentInterval() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void poll();
    // One reading of the pointer, delivered.
    void read();
    // The pointer's place now, noting whether the server reported how it got there.
    QPointF readPointer();
    void checkReporting(const QPointF& cursor);
    void updateTimer();
    // Turns a pointer reading into events: a move first, then a button edge.
    void deliver(const QPointF& native, bool down);
    void onRawButton(int button, bool pressed);
    void onRawMotion();
    void onOwnWindowCrossing(QWindow* window, bool entered, const QPointF& native);
    void onOwnWindowMove(QWindow* window, const QPointF& native);
    void updateEscape();
    bool wantsFast(const QPointF& location) const;
    bool queryLeftButton() const;
    bool inOwnWindow(const QPointF& nativePoint) const;
    static bool takesPointer(const QWindow* window);

    Screens& m_screens;
    Pacing m_pacing;
    QTimer* m_timer;
    X11InputWatch* m_input;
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
    // Raw motion is trusted to report every move (else the pointer is polled).
    bool m_trusted = false;
    bool m_motionSeen = false;
    int m_reportedMoves = 0;
    // The last checked reading, and the motion count then.
    bool m_checked = false;
    QPointF m_checkedCursor;
    quint64 m_checkedMotions = 0;
    // The application's window the pointer is in (Qt reports its moves there).
    QPointer<QWindow> m_pointerWindow;
    QMetaObject::Connection m_focusWatch;
    mutable int m_dragFiles = -1; // per drag: -1 not asked yet, 0 no, 1 yes
};
