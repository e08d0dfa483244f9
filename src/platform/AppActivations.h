#pragma once

#include <QObject>

#include <memory>

class Workspace;

// Tells when another application comes to the front (the workspace's
// activation notification). Main thread.
class AppActivations : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The window system's: follows the active window under X11; never fires
    // where the window system cannot tell (offscreen, Wayland without XWayland).
    static std::unique_ptr<AppActivations> system(Workspace& workspace);

Q_SIGNALS:
    void activated();
};
