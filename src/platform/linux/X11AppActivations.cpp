/*
 * Reports when another process comes to the front on X11. The event filter sees a property change
 * for the active-window atom and starts a zero timer; check() then asks the workspace for the
 * front process and compares it with the last one seen. The workspace is held by reference and
 * must outlive the object. Without an X connection the factory returns the plain base object, so
 * callers get no null.
 */
#include "platform/AppActivations.h"

#include "platform/Workspace.h"
#include "platform/linux/X11.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <optional>

namespace {

#if QT_CONFIG(xcb)
// Qt already selects property changes on the root window; a change of
// _NET_ACTIVE_WINDOW there is a new active window. It counts as an activation
// when the window belongs to another process than the last one.
class X11AppActivations final : public AppActivations, public QAbstractNativeEventFilter
{
public:
    X11AppActivations(Workspace& workspace, xcb_connection_t* connection)
        : m_workspace(workspace)
    {
        m_activeWindow = X11::atom(connection, "_NET_ACTIVE_WINDOW");
        m_check.setSingleShot(true);
        m_check.setInterval(0);
        connect(&m_check, &QTimer::timeout, this, &X11AppActivations::check);
        // Taken before the filter is installed, so the application already in front does not count
        // as an activation.
        m_last = frontPid();
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~X11AppActivations() override
    {
        // The application object may be gone before this one.
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t" || m_activeWindow == XCB_ATOM_NONE)
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events sent by another client; it is masked off so that those match
        // too.
        if ((event->response_type & ~0x80) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (property->atom == m_activeWindow)
            m_check.start(); // read after the event, coalescing bursts
        // False leaves the event to Qt, which needs it as well.
        return false;
    }

private:
    std::optional<qint32> frontPid() const
    {
        const auto app = m_workspace.frontmostApplication();
        return app ? std::optional<qint32>(app->pid) : std::nullopt;
    }

    void check()
    {
        const auto now = frontPid();
        if (now == m_last)
            return;
        // Having no front application is remembered too: going from pid 100 to none and back to
        // 100 emits once, on the return.
        m_last = now;
        if (now)
            Q_EMIT activated();
    }

    Workspace& m_workspace;
    xcb_atom_t m_activeWindow = XCB_ATOM_NONE;
    QTimer m_check;
    std::optional<qint32> m_last;
};
#endif

} // namespace

std::unique_ptr<AppActivations> AppActivations::system(Workspace& workspace)
{
#if QT_CONFIG(xcb)
    if (xcb_connection_t* c = X11::connection())
        return std::make_unique<X11AppActivations>(workspace, c);
#endif
    Q_UNUSED(workspace);
    return std::make_unique<AppActivations>();
}
