/*
 * Wraps the xcb calls that find a connection, intern atoms and read window properties, so that
 * callers get plain values and no reply to free. atom() and property() each wait for the server's
 * answer, which costs a round trip. Bytes from property() can go through cardinals() to become
 * numbers.
 */
#include "platform/linux/X11.h"

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

namespace X11 {

xcb_connection_t* connection()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return nullptr;
    auto* native = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!native)
        return nullptr;
    // Qt owns this connection, so callers must not disconnect it.
    xcb_connection_t* c = native->connection();
    return c && !xcb_connection_has_error(c) ? c : nullptr;
}

xcb_connection_t* openConnection(const QByteArray& display)
{
    const QByteArray name = display.isEmpty() ? qgetenv("DISPLAY") : display;
    if (name.isEmpty())
        return nullptr;
    xcb_connection_t* c = xcb_connect(name.constData(), nullptr);
    // xcb_connect returns an object even when it fails, and that object still has to be released.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    return c;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name, bool onlyIfExists)
{
    const auto cookie = xcb_intern_atom(c, uint8_t(onlyIfExists ? 1 : 0), uint16_t(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return a;
}

xcb_window_t rootWindow(xcb_connection_t* c)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (!setup)
        return XCB_WINDOW_NONE;
    // Only the first screen's root is given.
    const xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    return it.rem ? it.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

QByteArray property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t prop, xcb_atom_t type)
{
    if (window == XCB_WINDOW_NONE || prop == XCB_ATOM_NONE)
        return {};
    // The length is counted in 4-byte units: 65536 of them are 262144 bytes, and a longer value is
    // cut there.
    const auto cookie = xcb_get_property(c, 0, window, prop, type, 0, 1 << 16);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply)
        return {};
    QByteArray out;
    if (reply->type != XCB_ATOM_NONE)
        // The value's length is already in bytes.
        out = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    free(reply);
    return out;
}

QList<quint32> cardinals(const QByteArray& bytes)
{
    QList<quint32> out;
    // An incomplete item at the end is dropped: 10 bytes give two numbers. Copying avoids
    // unaligned reads.
    for (qsizetype i = 0; i + 4 <= bytes.size(); i += 4) {
        quint32 v;
        memcpy(&v, bytes.constData() + i, 4);
        out.append(v);
    }
    return out;
}

} // namespace X11
