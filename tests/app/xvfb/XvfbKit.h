#pragma once

// What the tests on the suite's X server share: real input through xdotool,
// and waiting until the server has handled this process's requests.
#include "TestSupport.h"

#include <QApplication>
#include <QProcess>
#include <QStringList>

#include <xcb/xcb.h>

#include <cstdlib>

namespace XvfbKit {

// Runs xdotool on the test's display; its exit status.
inline int xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    return p.exitCode();
}

// Waits until the X server has handled every request of this process (a new
// input shape of a window among them): xdotool's events come over another connection.
inline void syncX()
{
    TestSupport::drainEvents();
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
        xcb_connection_t* c = x11->connection();
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
}

} // namespace XvfbKit
