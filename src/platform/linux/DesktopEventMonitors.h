#pragma once

#include "platform/EventMonitors.h"
#include "platform/linux/X11InputWatch.h"

#include <QPointer>

class QTimer;
class Screens;

// The Linux monitors. On X11 they run on events and cost nothing while nothing
// happens: the X server's record of device events reports every move of the
// pointer with its place (whatever the device, warps too), at most about
// thirty times a second while it moves; inside the application's own windows
// the pointer comes with Qt's own events. Where the server keeps no such
// record, its raw events say that the pointer moved and it is read then; moves
// they do not report (warps) show as a pointer that moved unreported at the
// next reading, taken every few seconds: from then on the pointer is polled,
// until an event comes again. Where no events are to be had at all (no X
// server, no XInput 2) it is always polled: fast near a notch or while it is
// open, slowly elsewhere, rarely while it rests far away. Nothing polls while
// the pointer is in one of the application's windows that takes it: that
// window's moves and its leaving say all. While the notch is open and the
// pointer rests in one of the application's windows, Escape is held for the
// application (see EventMonitors::keyHandler). Keys and menus come from an
// event filter on the application: a menu (or any pop-up) counts while it is
// visible, whichever way it went (closed, cancelled, deleted while shown).
class DesktopEventMonitors final : public EventMonitors
{
    Q_OBJECT
public:
    // While following raw events: how often the pointer is read all the same, to
    // notice moves they do not report; more often until a reported move came.
    static constexpr int kFirstAuditIntervalMs = 2000;
    static constexpr int kAuditIntervalMs = 10000;

    struct Pacing
    {
        int firstAuditMs = kFirstAuditIntervalMs;
        int auditMs = kAuditIntervalMs;
        // Where the pointer's events come from (raw events only: as on a server
        // that keeps no record of device events).
        X11InputWatch::Source source = X11InputWatch::Source::best;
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
    // Whether the server reports every move with its place (no reading needed, no audit).
    bool reportsEveryMove() const;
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
    // Where the pointer counts as being, from where the server saw it last.
    QPointF located(const QPointF& cursor);
    void checkReporting(const QPointF& cursor);
    void updateTimer();
    void runEvery(int ms);
    // The pointer is in one of our windows that takes it: Qt reports its moves and its leaving.
    bool ownWindowReports() const;
    // Turns a pointer reading into events: a move first, then a button edge.
    void deliver(const QPointF& native, bool down);
    void onRawButton(int button, bool pressed);
    void onRawMotion();
    void onOwnWindowCrossing(QWindow* window, bool entered, const QPointF& native);
    void onOwnWindowMove(QWindow* window, const QPointF& native);
    void updateEscape();
    void notePopup(QObject* popup);
    // Whether a pop-up is on the screen now, said when that changed.
    void checkPopups();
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
    // The application's menus and other pop-ups seen shown; one counts while
    // it exists and is on the screen (a menu deleted while shown sends no Hide).
    QList<QPointer<QObject>> m_popups;
    bool m_menuShown = false;
    bool m_popupCheckPosted = false;
    // Events are trusted to report every move (else the pointer is polled).
    bool m_trusted = false;
    bool m_motionSeen = false;
    // The last checked reading, and the motion count then.
    bool m_checked = false;
    QPointF m_checkedCursor;
    quint64 m_checkedMotions = 0;
    // The application's window the pointer is in (Qt reports its moves there).
    QPointer<QWindow> m_pointerWindow;
    QMetaObject::Connection m_focusWatch;
    mutable int m_dragFiles = -1; // per drag: -1 not asked yet, 0 no, 1 yes
};
