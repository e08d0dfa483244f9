/*
 * Keeps overlay windows from staying hidden under a desktop panel on X11. watch() asks for
 * visibility events over a connection of its own, and a socket notifier calls drain() when
 * something arrives. For a window that is no longer fully visible, check() raises it if
 * isBelowAPanel() finds a dock above that overlaps it. The helpers wait for the server's replies
 * on that same connection, and a window that vanishes meanwhile shows up as a null reply.
 */
#include "platform/linux/OverlayStacking.h"

#include "platform/linux/X11.h"

#include <QRect>
#include <QSocketNotifier>
#include <QWindow>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

struct FreeReply
{
    // xcb allocates replies with malloc and leaves them to the caller, so they need free() and not
    // delete.
    void operator()(void* p) const { free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

// The window's direct child of the root: its window manager's frame, or itself.
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t window)
{
    // Each step is a round trip to the server. A client inside a decoration inside a frame takes
    // three; after 16 the search gives up with no window.
    for (int depth = 0; depth < 16; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree)
            return XCB_WINDOW_NONE;
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE)
            return window;
        window = tree->parent;
    }
    return XCB_WINDOW_NONE;
}

std::optional<QRect> rectOf(xcb_connection_t* c, xcb_window_t window)
{
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!g)
        return std::nullopt;
    // Positions are relative to the parent, so rectangles compare only between direct children of
    // the root. X leaves the border out of the size: a width of 100 with a border of 2 covers 104.
    return QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
}

bool isViewable(xcb_connection_t* c, xcb_window_t window)
{
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

// A top-level window that is a panel: its client (itself, or a child of the
// window manager's frame) says it is a dock.
bool isDock(xcb_connection_t* c, xcb_window_t topLevel, xcb_atom_t type, xcb_atom_t dock)
{
    QList<xcb_window_t> candidates {topLevel};
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, topLevel), nullptr));
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
            candidates << children[i];
    }
    // One level of children is searched. If the tree query failed, the top-level itself is still
    // tested.
    for (const xcb_window_t w : candidates)
        if (X11::cardinals(X11::property(c, w, type, XCB_ATOM_ATOM)).contains(dock))
            return true;
    return false;
}

} // namespace

OverlayStacking::OverlayStacking(QObject* parent)
    : QObject(parent)
{
}

OverlayStacking::~OverlayStacking()
{
    // The notifier is a child and outlives this body, so it must stop watching the descriptor
    // before that is closed.
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool OverlayStacking::connectToServer()
{
    if (m_connection)
        return true;
    xcb_connection_t* c = X11::openConnection();
    if (!c)
        return false;
    m_connection = c;
    m_notifier = new QSocketNotifier(qintptr(xcb_get_file_descriptor(c)), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &OverlayStacking::drain);
    return true;
}

bool OverlayStacking::watch(QWindow* window)
{
    if (!window || !connectToServer())
        return false;
    for (const QPointer<QWindow>& w : m_windows)
        if (w == window)
            return true;
    // Pointers to destroyed windows have turned null and are cleared out here, so the list does
    // not grow with them.
    m_windows.removeAll(nullptr);
    m_windows << window;
    const uint32_t mask = XCB_EVENT_MASK_VISIBILITY_CHANGE;
    // Event masks are kept per client, so this selection leaves alone the one made on Qt's own
    // connection.
    xcb_change_window_attributes(m_connection, xcb_window_t(window->winId()), XCB_CW_EVENT_MASK, &mask);
    // No reply is awaited that would push the request out, so it has to be flushed by hand.
    xcb_flush(m_connection);
    return true;
}

void OverlayStacking::drain()
{
    if (!m_connection)
        return;
    // Polled until empty, because waiting for replies in check() can move events from the socket
    // into xcb's queue, where the notifier does not see them.
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // The top bit marks events sent by another client and is masked off to get the type.
        if ((event->response_type & 0x7f) == XCB_VISIBILITY_NOTIFY) {
            const auto* visibility = reinterpret_cast<const xcb_visibility_notify_event_t*>(event);
            if (visibility->state != XCB_VISIBILITY_UNOBSCURED)
                check(visibility->window);
        }
        free(event);
    }
    if (xcb_connection_has_error(m_connection)) {
        m_notifier->setEnabled(false);
        // drain() may be running from this notifier's own signal, so it cannot be deleted on the
        // spot.
        m_notifier->deleteLater();
        m_notifier = nullptr;
        xcb_disconnect(m_connection);
        m_connection = nullptr;
    }
}

void OverlayStacking::check(quint32 window)
{
    for (const QPointer<QWindow>& w : m_windows) {
        if (w && w->isVisible() && quint32(w->winId()) == window) {
            // Covered by an ordinary window, the overlay stays where it is; raising is kept for
            // panels.
            if (isBelowAPanel(m_connection, window))
                w->raise();
            return;
        }
    }
}

bool OverlayStacking::isBelowAPanel(xcb_connection_t* c, quint32 window)
{
    const xcb_atom_t type = X11::atom(c, "_NET_WM_WINDOW_TYPE", true);
    const xcb_atom_t dock = X11::atom(c, "_NET_WM_WINDOW_TYPE_DOCK", true);
    if (type == XCB_ATOM_NONE || dock == XCB_ATOM_NONE)
        return false;
    // The stacking order below lists children of the root, so the overlay must be looked for by
    // its frame if it has one.
    const xcb_window_t own = topLevelOf(c, window);
    const auto ownRect = own == XCB_WINDOW_NONE ? std::nullopt : rectOf(c, own);
    if (!ownRect)
        return false;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, X11::rootWindow(c)), nullptr));
    if (!tree)
        return false;
    // Bottom to top: what comes after our own top-level lies above it.
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    bool above = false;
    for (int i = 0; i < count; ++i) {
        if (children[i] == own) {
            above = true;
            continue;
        }
        if (!above)
            continue;
        const auto rect = rectOf(c, children[i]);
        // The overlap test comes first and spares most windows further round trips. An overlay at
        // 0,0 sized 800x600 overlaps a panel starting at y 560, but not one starting at y 600.
        if (rect && rect->intersects(*ownRect) && isViewable(c, children[i]) && isDock(c, children[i], type, dock))
            return true;
    }
    return false;
}
