#include "platform/linux/PollingEventMonitors.h"

#include "platform/Screens.h"
#include "platform/linux/RawButtonWatch.h"
#include "platform/linux/X11.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QRegion>
#include <QTimer>
#include <QWindow>

#include <cstdlib>

namespace {

// Far outside every screen: where the pointer is while the X server cannot see it.
const QPointF kNowhere(-1.0e6, -1.0e6);

} // namespace

PollingEventMonitors::PollingEventMonitors(Screens& screens, QObject* parent)
    : EventMonitors(parent)
    , m_screens(screens)
    , m_timer(new QTimer(this))
    , m_buttons(new RawButtonWatch(this))
    , m_pointerOnlyOverOwnWindows(screens.pointerOnlyOverOwnWindows())
{
    m_timer->setTimerType(Qt::CoarseTimer);
    connect(m_timer, &QTimer::timeout, this, &PollingEventMonitors::poll);
    connect(m_buttons, &RawButtonWatch::buttonEvent, this, &PollingEventMonitors::onRawButton);
}

PollingEventMonitors::~PollingEventMonitors()
{
    stop();
}

void PollingEventMonitors::start()
{
    if (m_running)
        return;
    m_running = true;
    m_haveLast = false;
    m_openMenus = 0;
    m_outside = false;
    qApp->installEventFilter(this);
    m_fast = false;
    m_timer->start(kSlowIntervalMs);
    // Only where Qt itself speaks to an X server: the offscreen platform has none.
    if (X11::connection()) {
        if (!m_buttons->start())
            qWarning("Quorbel: the X server offers no XInput 2 raw events; clicks are polled");
    }
}

void PollingEventMonitors::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_timer->stop();
    m_buttons->stop();
    if (QCoreApplication::instance())
        qApp->removeEventFilter(this);
}

void PollingEventMonitors::setAttention(const QList<QRectF>& zones, bool open)
{
    m_zones = zones;
    m_open = open;
    if (m_running && m_open && !m_fast) {
        // Opening speeds up at once; slowing down waits for the next poll.
        m_fast = true;
        if (!watchesButtons())
            m_leftDown = queryLeftButton();
        m_timer->start(kFastIntervalMs);
    }
}

bool PollingEventMonitors::watchesButtons() const
{
    return m_buttons->isActive();
}

int PollingEventMonitors::currentInterval() const
{
    return m_timer->isActive() ? m_timer->interval() : 0;
}

bool PollingEventMonitors::wantsFast(const QPointF& location) const
{
    if (m_open)
        return true;
    for (const QRectF& zone : m_zones) {
        if (zone.adjusted(-kNearMargin, -kNearMargin, kNearMargin, kNearMargin).contains(location))
            return true;
    }
    return false;
}

bool PollingEventMonitors::queryLeftButton() const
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

bool PollingEventMonitors::inOwnWindow(const QPointF& nativePoint) const
{
    const QPoint p = nativePoint.toPoint();
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible() || window->flags().testFlag(Qt::WindowTransparentForInput))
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

QPointF PollingEventMonitors::currentNative()
{
    const QPointF cursor = QPointF(QCursor::pos());
    if (m_outside && cursor == m_staleNative)
        return kNowhere;
    m_outside = false;
    return cursor;
}

void PollingEventMonitors::poll()
{
    const QPointF native = currentNative();
    const QPointF location = m_screens.fromNative(native);
    const bool moved = !m_haveLast || native != m_lastNative;
    m_stillPolls = moved ? 0 : m_stillPolls + 1;

    const bool fast = wantsFast(location);
    if (fast != m_fast) {
        m_fast = fast;
        if (fast && !watchesButtons()) {
            // Take the button as it is now; an edge that happened far away is not an event.
            m_leftDown = queryLeftButton();
        }
    }
    // Far away and at rest for a while: the pointer is read rarely until it moves again.
    const int interval = m_fast ? kFastIntervalMs : m_stillPolls >= kRestAfterPolls ? kRestIntervalMs : kSlowIntervalMs;
    if (m_timer->interval() != interval)
        m_timer->start(interval);

    // Far from every notch only the movement matters: without raw events the
    // button is read while the pointer is near, which keeps the idle poll to one query.
    bool down = m_leftDown;
    if (m_fast && !watchesButtons())
        down = queryLeftButton();
    deliver(native, down);
}

void PollingEventMonitors::deliver(const QPointF& native, bool down)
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

void PollingEventMonitors::onRawButton(int button, bool pressed)
{
    if (!m_running || button != 1)
        return;
    // A press and its release may arrive together: each is delivered, in order.
    deliver(currentNative(), pressed);
}

void PollingEventMonitors::onOwnWindowCrossing(QWindow* window, bool entered)
{
    if (!m_running)
        return;
    if (entered) {
        m_outside = false;
    } else if (m_pointerOnlyOverOwnWindows) {
        const QPointF cursor = QPointF(QCursor::pos());
        if (window->geometry().contains(cursor.toPoint())) {
            m_outside = true;
            m_staleNative = cursor;
        }
    }
    poll();
}

bool PollingEventMonitors::dragHasFiles() const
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

bool PollingEventMonitors::eventFilter(QObject* watched, QEvent* event)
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
        // The pointer crossing one of our own windows is read at once, not at the next poll.
        if (auto* window = qobject_cast<QWindow*>(watched); window && window->isTopLevel())
            onOwnWindowCrossing(window, event->type() == QEvent::Enter);
        break;
    case QEvent::Show:
    case QEvent::Hide:
        if (watched->isWidgetType() && watched->inherits("QMenu")) {
            const int before = m_openMenus;
            m_openMenus = qMax(0, m_openMenus + (event->type() == QEvent::Show ? 1 : -1));
            if (before == 0 && m_openMenus > 0)
                Q_EMIT menuTracking(true);
            else if (before > 0 && m_openMenus == 0)
                Q_EMIT menuTracking(false);
        }
        break;
    default:
        break;
    }
    return false;
}
