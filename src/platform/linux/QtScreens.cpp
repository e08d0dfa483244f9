/*
 * Describes the displays through Qt and gives overlay windows the window manager properties they
 * need under X11. Qt's screen signals all lead to scheduleChanged, which folds a burst of them
 * into one screensChanged; receivers then call screens again, as no list is kept. Frames and the
 * pointer pass through fromNative, so callers get them all in the same coordinates. The X11 parts
 * depend on X11::connection and do nothing, or fall back to a plain answer, where there is none.
 */
#include "platform/linux/QtScreens.h"

#include "platform/DesktopSession.h"
#include "platform/linux/OverlayStacking.h"
#include "platform/linux/X11.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cstdlib>

QtScreens::QtScreens(QObject* parent)
    : Screens(parent)
{
    watch();
}

QtScreens::~QtScreens() = default;

void QtScreens::watch()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    // Captured by value in the screenAdded handler below, which runs long after watch has
    // returned.
    const auto hook = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, &QtScreens::scheduleChanged);
        connect(screen, &QScreen::availableGeometryChanged, this, &QtScreens::scheduleChanged);
    };
    for (QScreen* screen : QGuiApplication::screens())
        hook(screen);
    connect(app, &QGuiApplication::screenAdded, this, [this, hook](QScreen* screen) {
        hook(screen);
        scheduleChanged();
    });
    connect(app, &QGuiApplication::screenRemoved, this, &QtScreens::scheduleChanged);
    connect(app, &QGuiApplication::primaryScreenChanged, this, &QtScreens::scheduleChanged);
}

void QtScreens::scheduleChanged()
{
    // One signal for a burst of changes (a display added moves the others too).
    if (m_changePending)
        return;
    m_changePending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal, so that a change caused by a receiver schedules another one
        // instead of being lost.
        m_changePending = false;
        Q_EMIT screensChanged();
    });
}

// Numbers start at 1 in the order the names are first asked for. Entries are not removed here, so
// a display that is unplugged and comes back under the same name gets its old number.
quint32 QtScreens::numberFor(const QString& name) const
{
    auto it = m_numbers.constFind(name);
    if (it != m_numbers.constEnd())
        return *it;
    const quint32 number = quint32(m_numbers.size() + 1);
    m_numbers.insert(name, number);
    return number;
}

QRectF QtScreens::primaryNativeFrame() const
{
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? QRectF(primary->geometry()) : QRectF();
}

QList<ScreenInfo> QtScreens::screens() const
{
    QList<ScreenInfo> list;
    // The offscreen platform's screen is nobody's: a headless run shows no notch.
    if (DesktopSession::isHeadless())
        return list;
    QList<QScreen*> ordered = QGuiApplication::screens();
    // The primary display comes first, as the geometry code expects.
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        ordered.removeAll(primary);
        ordered.prepend(primary);
    }
    for (QScreen* screen : ordered) {
        ScreenInfo info;
        info.name = screen->name();
        // Screens without a name would all share one number, so the object's address stands in for
        // the name; such a number holds only as long as the QScreen does.
        info.number
            = numberFor(screen->name().isEmpty() ? QStringLiteral("screen-%1").arg(quintptr(screen)) : screen->name());
        info.frame = fromNative(QRectF(screen->geometry()));
        info.visibleFrame = fromNative(QRectF(screen->availableGeometry()));
        list << info;
    }
    return list;
}

// The screen of the focused window, matched by name; without focus or a match the first in the
// list, which is the primary display if there is one.
std::optional<ScreenInfo> QtScreens::mainScreen() const
{
    const QList<ScreenInfo> all = screens();
    if (all.isEmpty())
        return std::nullopt;
    if (QWindow* focus = QGuiApplication::focusWindow()) {
        if (QScreen* screen = focus->screen()) {
            for (const ScreenInfo& info : all) {
                if (info.name == screen->name())
                    return info;
            }
        }
    }
    return all.first();
}

double QtScreens::statusBarThickness() const
{
    return kStatusBarThickness;
}

QPointF QtScreens::pointerLocation() const
{
    return fromNative(QPointF(QCursor::pos()));
}

// A compositing manager announces itself by owning the selection _NET_WM_CM_S0, where the last
// digit is the X screen. Without an X connection, every platform but xcb is taken to composite.
bool QtScreens::hasCompositor() const
{
    xcb_connection_t* c = X11::connection();
    if (!c)
        return QGuiApplication::platformName() != QLatin1String("xcb");
    const xcb_atom_t atom = X11::atom(c, "_NET_WM_CM_S0");
    if (atom == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* reply
        = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr);
    if (!reply)
        return false;
    const bool owned = reply->owner != XCB_WINDOW_NONE;
    // xcb allocates replies with malloc and leaves them to the caller.
    free(reply);
    return owned;
}

bool QtScreens::pointerOnlyOverOwnWindows() const
{
    // XWayland: X11 clients see the pointer only over X11 windows.
    return X11::connection() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void QtScreens::markAsOverlay(QWindow* window) const
{
    xcb_connection_t* c = X11::connection();
    if (!c || !window)
        return;
    // winId creates the native window if there is none yet, so the properties can be set before
    // the first show.
    const xcb_window_t w = xcb_window_t(window->winId());
    const xcb_atom_t desktop = X11::atom(c, "_NET_WM_DESKTOP");
    const xcb_atom_t state = X11::atom(c, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = X11::atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t skipPager = X11::atom(c, "_NET_WM_STATE_SKIP_PAGER");
    if (desktop == XCB_ATOM_NONE || state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE
        || skipPager == XCB_ATOM_NONE)
        return;
    // Made on first use, so no stacking watch exists where there is no X server.
    if (!m_stacking)
        m_stacking = std::make_unique<OverlayStacking>();
    m_stacking->watch(window);
    // The value that the window manager specification reserves for a window shown on all desktops.
    constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
    if (!window->isExposed()) {
        // Not on the screen: the window manager reads both properties when it
        // takes the window on. Qt adds its own states to these when it shows it.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, desktop, XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
        // The property is replaced as a whole below, so the states already there are read first
        // and kept; a state already present is not added twice, however often this runs.
        QList<quint32> states = X11::cardinals(X11::property(c, w, state, XCB_ATOM_ATOM));
        for (const xcb_atom_t add : {skipTaskbar, skipPager})
            if (!states.contains(add))
                states.append(add);
        xcb_change_property(
            c, XCB_PROP_MODE_REPLACE, w, state, XCB_ATOM_ATOM, 32, uint32_t(states.size()), states.constData());
    } else {
        // On the screen the window manager owns them and takes requests on the
        // root window. This also mends a hide and show in quick succession,
        // whose withdrawal the window manager may handle after the new values.
        const auto request = [&](xcb_atom_t type, std::array<uint32_t, 5> data) {
            xcb_client_message_event_t event {};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = w;
            event.type = type;
            std::copy(data.begin(), data.end(), event.data.data32);
            // The window manager listens on the root window with these masks; sent to the overlay
            // itself, the message would not reach it.
            xcb_send_event(c, 0, X11::rootWindow(c),
                XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                reinterpret_cast<const char*>(&event));
        };
        constexpr uint32_t kAdd = 1;
        constexpr uint32_t kFromAnApplication = 1;
        request(desktop, {kAllDesktops, kFromAnApplication, 0, 0, 0});
        // One message can change two states: the action, both atoms, then the source of the
        // request. The desktop message above has the source in second place instead.
        request(state, {kAdd, skipTaskbar, skipPager, kFromAnApplication, 0});
    }
    // xcb only queues requests; without the flush they could wait until something else is sent.
    xcb_flush(c);
}
