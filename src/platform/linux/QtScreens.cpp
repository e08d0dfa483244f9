#include "platform/linux/QtScreens.h"

#include "platform/DesktopSession.h"
#include "platform/linux/X11.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdlib>

QtScreens::QtScreens(QObject* parent)
    : Screens(parent)
{
    watch();
}

void QtScreens::watch()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return;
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
        m_changePending = false;
        Q_EMIT changed();
    });
}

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
        info.number
            = numberFor(screen->name().isEmpty() ? QStringLiteral("screen-%1").arg(quintptr(screen)) : screen->name());
        info.frame = fromNative(QRectF(screen->geometry()));
        info.visibleFrame = fromNative(QRectF(screen->availableGeometry()));
        list << info;
    }
    return list;
}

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
    free(reply);
    return owned;
}

bool QtScreens::pointerOnlyOverOwnWindows() const
{
    // XWayland: X11 clients see the pointer only over X11 windows.
    return X11::connection() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void QtScreens::showOnAllWorkspaces(QWindow* window) const
{
    xcb_connection_t* c = X11::connection();
    if (!c || !window)
        return;
    const xcb_atom_t desktop = X11::atom(c, "_NET_WM_DESKTOP");
    if (desktop == XCB_ATOM_NONE)
        return;
    // Read by the window manager when the window is mapped.
    const uint32_t all = 0xFFFFFFFF;
    xcb_change_property(
        c, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
    xcb_flush(c);
}
