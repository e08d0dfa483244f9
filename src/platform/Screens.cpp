#include "platform/Screens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

namespace {

// The X11 connection of the application; null on other platforms and on the
// offscreen platform (whose native interface exists without a connection).
xcb_connection_t* x11Connection()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return nullptr;
    return x11->connection();
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    auto cookie = xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    free(reply);
    return atom;
}

} // namespace

void Screens::showOnAllWorkspaces(QWindow*) const { }

QPointF Screens::toNative(const QPointF& p) const
{
    const QRectF primary = primaryNativeFrame();
    return QPointF(p.x() + primary.x(), primary.y() + primary.height() - p.y());
}

QPointF Screens::fromNative(const QPointF& p) const
{
    const QRectF primary = primaryNativeFrame();
    return QPointF(p.x() - primary.x(), primary.y() + primary.height() - p.y());
}

QRectF Screens::toNative(const QRectF& r) const
{
    const QRectF primary = primaryNativeFrame();
    return QRectF(r.x() + primary.x(), primary.y() + primary.height() - (r.y() + r.height()), r.width(), r.height());
}

QRectF Screens::fromNative(const QRectF& r) const
{
    const QRectF primary = primaryNativeFrame();
    return QRectF(r.x() - primary.x(), primary.y() + primary.height() - (r.y() + r.height()), r.width(), r.height());
}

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
    xcb_connection_t* c = x11Connection();
    if (!c)
        return QGuiApplication::platformName() != QLatin1String("xcb");
    const xcb_atom_t atom = internAtom(c, "_NET_WM_CM_S0");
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

void QtScreens::showOnAllWorkspaces(QWindow* window) const
{
    xcb_connection_t* c = x11Connection();
    if (!c || !window)
        return;
    const xcb_atom_t desktop = internAtom(c, "_NET_WM_DESKTOP");
    if (desktop == XCB_ATOM_NONE)
        return;
    // Read by the window manager when the window is mapped.
    const uint32_t all = 0xFFFFFFFF;
    xcb_change_property(
        c, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
    xcb_flush(c);
}
