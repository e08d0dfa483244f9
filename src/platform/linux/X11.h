#pragma once

#include <QByteArray>
#include <QList>

#include <xcb/xcb.h>

// The few X11 reads the Linux backends share. The reads take a connection
// (Qt's own, or one of the backend's) and return "none" values when they fail.
namespace X11 {

// The application's X11 connection; null on other platforms, on the offscreen
// platform (whose native interface exists without a connection) and after a
// connection error.
xcb_connection_t* connection();

// A connection of the caller's own to `display` (empty: $DISPLAY), for event
// watches that must not share Qt's; null when there is no display or it
// cannot be reached. The caller disconnects it.
xcb_connection_t* openConnection(const QByteArray& display = {});

// The atom of `name`; XCB_ATOM_NONE when it cannot be had, or when it does not
// exist yet and `onlyIfExists` is set.
xcb_atom_t atom(xcb_connection_t* c, const char* name, bool onlyIfExists = false);

xcb_window_t rootWindow(xcb_connection_t* c);

// A window property's raw value (at most 256 KiB); empty when it is not set.
QByteArray property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t prop, xcb_atom_t type);

// A property of 32-bit items (windows, cardinals) as numbers.
QList<quint32> cardinals(const QByteArray& bytes);

} // namespace X11
