#include "platform/linux/DesktopEventMonitors.h"

#include "platform/Screens.h"
#include "platform/linux/X11.h"
#include "platform/linux/X11InputWatch.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegion>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <utility>

namespace {

// Far outside every screen: where the pointer is while the X server cannot see it.
const QPointF kNowhere(-1.0e6, -1.0e6);

} // namespace

DesktopEventMonitors::DesktopEventMonitors(Screens& screens, QObject* parent)
    : DesktopEventMonitors(screens, Pacing {}, parent)
{
}

DesktopEventMonitors::DesktopEventMonitors(Screens& screens, const Pacing& pacing, QObject* parent)
    : EventMonitors(parent)
    , m_screens(screens)
    , m_pacing(pacing)
    , m_timer(new QTimer(this))
    , m_input(new X11InputWatch(this))
    , m_pointerOnlyOverOwnWindows(screens.pointerOnlyOverOwnWindows())
{
    m_timer->setTimerType(Qt::CoarseTimer);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (ownWindowReports())
            updateTimer(); // the window's own events say where the pointer is
        else if (followsEvents())
            read(); // an audit: moves the server did not report show here
        else
            poll();
    });
    connect(m_input, &X11InputWatch::buttonEvent, this, &DesktopEventMonitors::onRawButton);
    connect(m_input, &X11InputWatch::moved, this, &DesktopEventMonitors::onRawMotion);
    // Events gone: the poll takes over.
    connect(m_input, &X11InputWatch::stopped, this, &DesktopEventMonitors::updateTimer);
    connect(m_input, &X11InputWatch::escapePressed, this, [this] {
        // No window of ours has the keyboard: the key goes to none of them.
        if (m_running && keyHandler)
            keyHandler(Qt::Key_Escape, nullptr);
    });
}

DesktopEventMonitors::~DesktopEventMonitors()
{
    stop();
}

void DesktopEventMonitors::start()
{
    if (m_running)
        return;
    m_running = true;
    m_haveLast = false;
    m_popups.clear();
    m_menuShown = false;
    m_outside = false;
    m_pointerWindow.clear();
    m_checked = false;
    m_motionSeen = false;
    qApp->installEventFilter(this);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        m_focusWatch = connect(app, &QGuiApplication::focusWindowChanged, this, &DesktopEventMonitors::updateEscape);
    m_fast = false;
    // Only where Qt itself speaks to an X server: the offscreen platform has none.
    m_trusted = X11::connection() && m_input->start({}, m_pacing.source);
    if (X11::connection() && !m_trusted)
        qWarning("Quorbel: the X server reports no pointer events (no RECORD, no XInput 2); the pointer is polled");
    else if (m_trusted && !m_input->reportsEveryMove() && m_pacing.source == X11InputWatch::Source::best)
        qWarning("Quorbel: the X server keeps no record of device events (RECORD); pointer warps are found late");
    if (m_trusted)
        read();
    updateTimer();
}

void DesktopEventMonitors::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_timer->stop();
    m_input->stop();
    disconnect(m_focusWatch);
    m_pointerWindow.clear();
    if (QCoreApplication::instance())
        qApp->removeEventFilter(this);
}

void DesktopEventMonitors::setAttention(const QList<QRectF>& zones, bool open)
{
    m_zones = zones;
    const bool opened = open != m_open;
    m_open = open;
    if (!m_running)
        return;
    if (followsEvents()) {
        // Opening and closing change what the pointer's place means: read it once.
        if (opened)
            read();
        updateEscape();
        // The window under the pointer may have begun or stopped taking it.
        updateTimer();
        return;
    }
    if (m_open && !m_fast && !ownWindowReports()) {
        // Opening speeds up at once; slowing down waits for the next poll.
        m_fast = true;
        if (!m_input->isActive())
            m_leftDown = queryLeftButton();
        m_timer->start(kFastIntervalMs);
    }
}

bool DesktopEventMonitors::followsEvents() const
{
    return m_trusted && m_input->isActive();
}

bool DesktopEventMonitors::reportsEveryMove() const
{
    return followsEvents() && m_input->reportsEveryMove();
}

bool DesktopEventMonitors::ownWindowReports() const
{
    return m_input->isActive() && takesPointer(m_pointerWindow);
}

bool DesktopEventMonitors::holdsEscape() const
{
    return m_input->escapeGrabbed();
}

int DesktopEventMonitors::currentInterval() const
{
    return m_timer->isActive() ? m_timer->interval() : 0;
}

void DesktopEventMonitors::updateTimer()
{
    if (!m_running) {
        m_timer->stop();
        return;
    }
    if (ownWindowReports() || reportsEveryMove()) {
        m_timer->stop();
        return;
    }
    if (followsEvents()) {
        // Until a reported move proves the pointer reports its motion, moves it
        // does not report are looked for more often.
        runEvery(m_motionSeen ? m_pacing.auditMs : m_pacing.firstAuditMs);
        return;
    }
    m_stillPolls = 0;
    m_fast = m_open;
    m_timer->start(m_fast ? kFastIntervalMs : kSlowIntervalMs);
}

void DesktopEventMonitors::runEvery(int ms)
{
    if (!m_timer->isActive() || m_timer->interval() != ms)
        m_timer->start(ms);
}

bool DesktopEventMonitors::takesPointer(const QWindow* window)
{
    return window && window->isVisible() && !window->flags().testFlag(Qt::WindowTransparentForInput);
}

bool DesktopEventMonitors::wantsFast(const QPointF& location) const
{
    if (m_open)
        return true;
    for (const QRectF& zone : m_zones) {
        if (zone.adjusted(-kNearMargin, -kNearMargin, kNearMargin, kNearMargin).contains(location))
            return true;
    }
    return false;
}

bool DesktopEventMonitors::queryLeftButton() const
{
    if (xcb_connection_t* c = X11::connection()) {
        const xcb_window_t root = X11::rootWindow(c);
        if (root == XCB_WINDOW_NONE)
            return false;
        xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
        if (!reply)
            return false;
        const bool down = reply->mask & XCB_BUTTON_MASK_1;
        free(reply);
        return down;
    }
    return QGuiApplication::mouseButtons() & Qt::LeftButton;
}

bool DesktopEventMonitors::inOwnWindow(const QPointF& nativePoint) const
{
    const QPoint p = nativePoint.toPoint();
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!takesPointer(window))
            continue;
        if (!window->geometry().contains(p))
            continue;
        const QRegion mask = window->mask();
        if (!mask.isEmpty() && !mask.contains(p - window->geometry().topLeft()))
            continue;
        return true;
    }
    return false;
}

QPointF DesktopEventMonitors::readPointer()
{
    const QPointF cursor = QPointF(QCursor::pos());
    if (m_input->isActive() && !m_input->reportsEveryMove())
        checkReporting(cursor);
    return located(cursor);
}

QPointF DesktopEventMonitors::located(const QPointF& cursor)
{
    if (m_outside && cursor == m_staleNative)
        return kNowhere;
    m_outside = false;
    return cursor;
}

void DesktopEventMonitors::checkReporting(const QPointF& cursor)
{
    // Raw motion sent before the answer above is taken in first.
    m_input->pump();
    const bool moved = m_checked && cursor != m_checkedCursor;
    if (moved && m_input->motionCount() == m_checkedMotions)
        m_input->pump(true); // the server may not have sent it yet: ask it to
    const quint64 motions = m_input->motionCount();
    if (motions != m_checkedMotions && !m_motionSeen) {
        m_motionSeen = true;
        if (m_trusted)
            updateTimer();
    }
    if (moved && motions == m_checkedMotions && m_trusted) {
        // A move the server did not report (a warp): the pointer is polled
        // until an event comes again.
        m_trusted = false;
        updateTimer();
    }
    m_checked = true;
    m_checkedCursor = cursor;
    m_checkedMotions = motions;
}

void DesktopEventMonitors::read()
{
    deliver(readPointer(), m_leftDown);
}

void DesktopEventMonitors::poll()
{
    const QPointF native = readPointer();
    const QPointF location = m_screens.fromNative(native);
    const bool moved = !m_haveLast || native != m_lastNative;
    m_stillPolls = moved ? 0 : m_stillPolls + 1;

    const bool fast = wantsFast(location);
    if (fast != m_fast) {
        m_fast = fast;
        // Take the button as it is now; an edge that happened far away is not an event.
        if (fast && !m_input->isActive())
            m_leftDown = queryLeftButton();
    }
    // Far away and at rest for a while: the pointer is read rarely until it moves again.
    const int interval = m_fast ? kFastIntervalMs : m_stillPolls >= kRestAfterPolls ? kRestIntervalMs : kSlowIntervalMs;
    if (m_timer->interval() != interval)
        m_timer->start(interval);

    // Buttons come from raw events where there are any; else they are read
    // while the pointer is near, which keeps the idle poll to one query.
    deliver(native, m_fast && !m_input->isActive() ? queryLeftButton() : m_leftDown);
}

void DesktopEventMonitors::deliver(const QPointF& native, bool down)
{
    const bool moved = !m_haveLast || native != m_lastNative;
    m_haveLast = true;
    m_lastNative = native;
    m_location = m_screens.fromNative(native);
    if (down == m_leftDown && !moved)
        return;
    const bool own = inOwnWindow(native);
    if (moved)
        Q_EMIT pointerEvent(m_leftDown ? PointerEvent::leftMouseDragged : PointerEvent::mouseMoved, own);
    if (down != m_leftDown) {
        m_leftDown = down;
        if (!down)
            m_dragFiles = -1;
        Q_EMIT pointerEvent(down ? PointerEvent::leftMouseDown : PointerEvent::leftMouseUp, own);
    }
}

void DesktopEventMonitors::onRawButton(int button, bool pressed)
{
    if (!m_running || button != 1)
        return;
    // A press and its release may arrive together: each is delivered, in order,
    // where it happened when the server says so.
    deliver(m_input->reportsEveryMove() ? located(QPointF(m_input->position())) : readPointer(), pressed);
}

void DesktopEventMonitors::onRawMotion()
{
    if (!m_running)
        return;
    if (!m_trusted) {
        // An event after a move that went unreported: events again from here on.
        m_trusted = true;
        m_motionSeen = true;
        updateTimer();
    }
    // Inside a window of ours Qt reports every move with its place already.
    if (takesPointer(m_pointerWindow))
        return;
    if (m_input->reportsEveryMove())
        deliver(located(QPointF(m_input->position())), m_leftDown);
    else
        read();
}

void DesktopEventMonitors::onOwnWindowCrossing(QWindow* window, bool entered, const QPointF& native)
{
    if (!m_running)
        return;
    if (entered) {
        m_outside = false;
        m_pointerWindow = window;
        updateTimer();
        deliver(native, m_leftDown);
    } else {
        if (m_pointerWindow == window)
            m_pointerWindow.clear();
        if (m_pointerOnlyOverOwnWindows) {
            const QPointF cursor = QPointF(QCursor::pos());
            if (window->geometry().contains(cursor.toPoint())) {
                m_outside = true;
                m_staleNative = cursor;
            }
        }
        updateTimer();
        if (followsEvents())
            read();
        else if (!ownWindowReports())
            poll();
    }
    updateEscape();
}

void DesktopEventMonitors::onOwnWindowMove(QWindow* window, const QPointF& native)
{
    if (!m_running || !takesPointer(window))
        return;
    if (m_pointerWindow != window) {
        // In a window whose entering went unreported (it began taking the pointer under it).
        m_pointerWindow = window;
        m_outside = false;
        updateTimer();
        updateEscape();
    }
    deliver(native, m_leftDown);
}

void DesktopEventMonitors::updateEscape()
{
    // Held only while the user points at the open notch and has given the
    // keyboard to no window of ours: typing elsewhere is never intercepted.
    const bool hold = m_running && m_open && takesPointer(m_pointerWindow) && !QGuiApplication::focusWindow();
    m_input->grabEscape(hold);
}

bool DesktopEventMonitors::dragHasFiles() const
{
    if (m_dragFiles >= 0)
        return m_dragFiles == 1;
    bool files = false;
    if (xcb_connection_t* c = X11::connection()) {
        // A drag-and-drop source owns the XdndSelection for as long as the drag lasts.
        const xcb_atom_t selection = X11::atom(c, "XdndSelection", true);
        xcb_window_t owner = XCB_WINDOW_NONE;
        if (selection != XCB_ATOM_NONE) {
            if (auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr)) {
                owner = reply->owner;
                free(reply);
            }
        }
        if (owner != XCB_WINDOW_NONE) {
            files = true; // the offered types are not always published: assume files
            const xcb_atom_t typeList = X11::atom(c, "XdndTypeList", true);
            const xcb_atom_t uriList = X11::atom(c, "text/uri-list", true);
            if (typeList != XCB_ATOM_NONE) {
                auto cookie = xcb_get_property(c, 0, owner, typeList, XCB_ATOM_ATOM, 0, 64);
                if (auto* reply = xcb_get_property_reply(c, cookie, nullptr)) {
                    const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
                    if (reply->format == 32 && count > 0) {
                        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
                        files = false;
                        for (int i = 0; i < count; ++i)
                            files = files || (uriList != XCB_ATOM_NONE && atoms[i] == uriList);
                    }
                    free(reply);
                }
            }
        }
    }
    m_dragFiles = files ? 1 : 0;
    return files;
}

bool DesktopEventMonitors::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        // A key reaches the window first; the widgets it goes on to are not asked again.
        if (auto* window = qobject_cast<QWindow*>(watched)) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (keyHandler && keyHandler(key->key(), window))
                return true;
        }
        break;
    case QEvent::Enter:
    case QEvent::Leave:
        // The pointer crossing one of our own windows is known at once.
        if (auto* window = qobject_cast<QWindow*>(watched); window && window->isTopLevel()) {
            const bool entered = event->type() == QEvent::Enter;
            const QPointF native = entered ? static_cast<QEnterEvent*>(event)->globalPosition() : QPointF();
            onOwnWindowCrossing(window, entered, native);
        }
        break;
    case QEvent::MouseMove:
        if (auto* window = qobject_cast<QWindow*>(watched); window && window->isTopLevel())
            onOwnWindowMove(window, static_cast<QMouseEvent*>(event)->globalPosition());
        break;
    case QEvent::Show:
    case QEvent::Hide:
        // A menu, and any pop-up window (a menu's, a list's drop-down).
        if (auto* window = qobject_cast<QWindow*>(watched);
            window ? window->type() == Qt::Popup : watched->inherits("QMenu"))
            notePopup(watched);
        break;
    default:
        break;
    }
    return false;
}

void DesktopEventMonitors::notePopup(QObject* popup)
{
    if (popup && !m_popups.contains(popup)) {
        m_popups << popup;
        connect(popup, &QObject::destroyed, this, [this] { notePopup(nullptr); });
    }
    // Looked at once the event is through: the pop-up's visibility is settled then.
    if (std::exchange(m_popupCheckPosted, true))
        return;
    QMetaObject::invokeMethod(this, &DesktopEventMonitors::checkPopups, Qt::QueuedConnection);
}

void DesktopEventMonitors::checkPopups()
{
    m_popupCheckPosted = false;
    // A widget without a size is never put on the screen (Qt marks an empty
    // menu shown all the same, and nothing can close it by key).
    m_popups.removeIf([](const QPointer<QObject>& p) {
        return !p || !p->property("visible").toBool() || (p->isWidgetType() && p->property("size").toSize().isEmpty());
    });
    const bool shown = !m_popups.isEmpty();
    if (!m_running || shown == m_menuShown)
        return;
    m_menuShown = shown;
    Q_EMIT menuTracking(shown);
}
