/*
 * Builds a private X desktop out of real programs: Xvfb and, on request, openbox and then tint2
 * with its tray. The constructor starts them in that order and waits until each shows on the
 * display that it works; the first one missing or failing leaves its reason in m_failure and ends
 * the set-up. Windows, pixels and the tray are then read over one xcb connection, opened at first
 * use and shared by the methods, while xdotool and xprop run as processes of their own.
 */
#include "XDesktop.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdlib>

namespace TestSupport {
namespace {

// A top panel 30 pixels high across the screen, its tray at the right end.
QByteArray panelConfig()
{
    // isPanel() compares the screen with this same constant, so the colour drawn and the colour
    // looked for stay together.
    const QColor panel = QColor::fromRgb(XDesktop::kPanelColor);
    return QByteArrayLiteral("# Background 1: the panel\n"
                             "rounded = 0\n"
                             "border_width = 0\n"
                             "background_color = ")
        + panel.name().toLatin1()
        + QByteArrayLiteral(" 100\n"
                            "border_color = #000000 0\n"
                            "panel_items = TS\n"
                            "panel_size = 100% ")
        + QByteArray::number(XDesktop::kPanelHeight)
        + QByteArrayLiteral("\n"
                            "panel_margin = 0 0\n"
                            "panel_padding = 4 2 4\n"
                            "panel_background_id = 1\n"
                            "panel_position = top center horizontal\n"
                            "panel_layer = top\n"
                            "panel_monitor = all\n"
                            "panel_dock = 0\n"
                            "strut_policy = follow_size\n"
                            "taskbar_mode = single_desktop\n"
                            "taskbar_background_id = 0\n"
                            "task_background_id = 0\n"
                            "systray_padding = 4 2 4\n"
                            "systray_background_id = 0\n"
                            "systray_sort = ascending\n"
                            "systray_icon_size = 22\n");
}

// Creates the atom if the server does not know the name yet, so a name can be asked for before any
// program uses it. A failed reply gives XCB_ATOM_NONE. Replies from xcb belong to the caller, and
// free() accepts null.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

} // namespace

XDesktop::XDesktop()
    : XDesktop(Options {})
{
}

XDesktop::XDesktop(const Options& options)
{
    // A panel brings the window manager with it, even when only panelWithTray is set.
    const QStringList needed = QStringList {QStringLiteral("Xvfb"), QStringLiteral("xdotool")}
        + (options.windowManager || options.panelWithTray
                ? QStringList {QStringLiteral("openbox"), QStringLiteral("xprop")}
                : QStringList {})
        + (options.panelWithTray ? QStringList {QStringLiteral("tint2")} : QStringList {});
    // Looked up before anything starts, so the failure names the missing program instead of ending
    // in a time-out.
    for (const QString& program : needed) {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            m_failure = program + QStringLiteral(" is not installed (scripts/install-deps installs it)");
            return;
        }
    }
    // Depth 24 gives four bytes a pixel, which pixel() and snapshot() count on. -wr makes the bare
    // screen white, so isBlack() does not mistake it for something drawn.
    const auto display = startXvfb(m_server,
        {QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("%1x%2x24").arg(options.width).arg(options.height), QStringLiteral("-wr")});
    if (!display) {
        m_failure = QStringLiteral("Xvfb did not come up");
        return;
    }
    // Set only once the server is up; connection() takes an empty name to mean there is no
    // display.
    m_display = *display;
    if (options.windowManager || options.panelWithTray) {
        if (!startHelper(m_windowManager, QStringLiteral("openbox"), {QStringLiteral("--sm-disable")})
            || !waitForWindowManager()) {
            m_failure = QStringLiteral("openbox did not come up");
            return;
        }
    }
    if (options.panelWithTray) {
        const QString config = m_dir.filePath(QStringLiteral("tint2rc"));
        writeFile(config, panelConfig());
        // A started process is not yet a panel: the tray must be owned and the panel's colour on
        // the screen. The point lies near the left end, away from the tray, where the empty task
        // bar shows the plain background.
        if (!startHelper(m_panel, QStringLiteral("tint2"), {QStringLiteral("-c"), config}) || !waitForTray()
            || !waitUntil([&] { return isPanel(40, kPanelHeight / 2); })) {
            m_failure = QStringLiteral("tint2 did not come up with its tray");
            return;
        }
    }
}

XDesktop::~XDesktop()
{
    // Closed while the server still runs.
    if (m_connection)
        xcb_disconnect(m_connection);
    // Clients stop before the server they draw on. Each gets 5 s to end by itself and is then
    // killed and waited for, so that no QProcess is destroyed while its program runs.
    for (QProcess* p : {&m_panel, &m_windowManager, &m_server}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

QProcessEnvironment XDesktop::environment(const QString& home) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    // Without this a toolkit could open its windows on the user's Wayland session instead of the
    // private display.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The test runner sets this to offscreen by default, and a Qt program inheriting it would show
    // nothing on the X display.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    return env;
}

// Returns true once the process runs, not once it is ready; the caller waits for that. The helpers
// get a home of their own in m_dir, so no personal settings change how they behave.
bool XDesktop::startHelper(QProcess& process, const QString& program, const QStringList& args)
{
    const QString home = m_dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    process.setProcessEnvironment(environment(home));
    process.setStandardOutputFile(QProcess::nullDevice());
    // Kept in a file named after the program, such as openbox.log, so no pipe can fill up unread.
    process.setStandardErrorFile(m_dir.filePath(QFileInfo(program).fileName() + QStringLiteral(".log")));
    process.start(program, args);
    return process.waitForStarted(10000);
}

// Opens the connection on first use and keeps it; the object owns it, so callers must not
// disconnect it. After a failure it stays null and the next call tries again.
xcb_connection_t* XDesktop::connection()
{
    if (!m_connection && !m_display.isEmpty()) {
        m_connection = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
        if (xcb_connection_has_error(m_connection)) {
            // xcb_connect() returns an object even on error, and that must be released too.
            xcb_disconnect(m_connection);
            m_connection = nullptr;
        }
    }
    return m_connection;
}

bool XDesktop::waitForWindowManager()
{
    xcb_connection_t* c = connection();
    // The process must still run, so a property left behind by a manager that has exited does not
    // count.
    return c && waitForManagedWindows(c, [&] { return m_windowManager.state() != QProcess::NotRunning; });
}

// Waits in two steps: first for the manager to announce itself on the root window, then for it to
// take charge of a small probe window. The announcement alone does not prove that it already
// handles windows.
bool waitForManagedWindows(xcb_connection_t* c, const std::function<bool()>& running)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Whether the window holds a property of that name and type.
    const auto hasProperty = [&](xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
        // Asking with the type makes the server return no value when the type differs, so the
        // length check covers both.
        auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1), nullptr);
        const bool found = reply && xcb_get_property_value_length(reply) > 0;
        free(reply);
        return found;
    };
    const xcb_atom_t check = internAtom(c, "_NET_SUPPORTING_WM_CHECK");
    if (!waitUntil([&] { return running() && hasProperty(root, check, XCB_ATOM_WINDOW); }))
        return false;
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 8, 8, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t wmState = internAtom(c, "WM_STATE");
    int looks = 0;
    const bool managed = waitUntil([&] {
        // A map request the manager took before it ran is lost: ask again now and then.
        if (looks++ % 50 == 0) {
            // Looks 0, 50, 100 and so on ask again. Mapping a window that is already mapped does
            // nothing, hence the unmap first.
            xcb_unmap_window(c, probe);
            xcb_map_window(c, probe);
            xcb_flush(c);
        }
        // The manager writes WM_STATE on the windows it manages, and the property's type has the
        // same name.
        return running() && hasProperty(probe, wmState, wmState);
    });
    // Removed on success and failure alike, so tests do not find a stray window.
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    return managed;
}

// A tray announces itself by owning this selection, whose last digit is the screen number; no
// owner means no tray.
bool XDesktop::hasTray()
{
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    auto* reply
        = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, internAtom(c, "_NET_SYSTEM_TRAY_S0")), nullptr);
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    free(reply);
    return owned;
}

bool XDesktop::waitForTray()
{
    return waitUntil([&] { return m_panel.state() != QProcess::NotRunning && hasTray(); });
}

QList<QRect> XDesktop::trayIcons()
{
    QList<QRect> out;
    xcb_connection_t* c = connection();
    if (!c || !hasTray())
        return out;
    // A tray icon is a small client window embedded (it carries the XEMBED
    // information) somewhere inside the panel along the top edge.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t xembed = internAtom(c, "_XEMBED_INFO");
    // Walks the window tree level by level from the root, as an icon may lie several windows deep
    // inside the panel.
    QList<xcb_window_t> pending {root};
    while (!pending.isEmpty()) {
        const xcb_window_t w = pending.takeFirst();
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        // A window can vanish between being listed and being asked; it is passed over.
        if (!tree)
            continue;
        // Points into the reply, so the children are copied to the queue before it is freed.
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            pending << children[i];
        free(tree);
        if (w == root)
            continue;
        auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        if (!viewable)
            continue;
        const auto g = windowGeometry(w);
        // bottom() is the last row inside the window: an icon 22 high at y 4 ends at 25.
        if (!g || g->width() > 64 || g->height() > 64 || g->bottom() > kPanelHeight)
            continue;
        auto* info = xcb_get_property_reply(c, xcb_get_property(c, 0, w, xembed, XCB_ATOM_ANY, 0, 2), nullptr);
        // A window without the property gives a reply of type none.
        const bool embedded = info && info->type != XCB_ATOM_NONE;
        free(info);
        if (embedded)
            out << *g;
    }
    return out;
}

std::optional<QRect> XDesktop::windowGeometry(quint32 window)
{
    xcb_connection_t* c = connection();
    if (!c)
        return std::nullopt;
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!geometry)
        return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // The geometry's own position is relative to the parent. A window at (4, 4) in a frame at
    // (100, 50) is translated to (104, 54) on the screen.
    auto* translated = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
    std::optional<QRect> out;
    if (translated)
        out = QRect(translated->dst_x, translated->dst_y, geometry->width, geometry->height);
    free(translated);
    free(geometry);
    return out;
}

// Returns the exit code, or -1 when xdotool did not start, crashed or took over 10 s; output is
// then left untouched after a time-out.
int XDesktop::xdotool(const QStringList& args, QByteArray* output)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return -1;
    }
    if (output)
        *output = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

std::optional<QString> XDesktop::windowProperty(quint32 window, const QString& name)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QStringLiteral("-notype"), name});
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    // "NAME = value" when set; "NAME:  not found." when not.
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    const QString head = name + QStringLiteral(" = ");
    if (!out.startsWith(head))
        return std::nullopt;
    // The value stays as xprop prints it, so a string keeps its quotes: WM_NAME = "Editor" gives
    // "Editor" with them.
    return out.mid(head.size());
}

QList<quint32> XDesktop::visibleWindows(const QString& titlePattern)
{
    QByteArray out;
    xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), titlePattern}, &out);
    QList<quint32> windows;
    for (const QByteArray& line : out.split('\n')) {
        bool ok = false;
        const quint32 id = line.trimmed().toUInt(&ok);
        // Skips the empty piece after the last line break; when nothing matches, the list is
        // empty.
        if (ok)
            windows << id;
    }
    return windows;
}

QColor XDesktop::pixel(int x, int y)
{
    xcb_connection_t* c = connection();
    if (!c)
        return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // Reads a single pixel of the root window, which includes the windows shown on it. A point off
    // the screen makes the request fail, and the colour returned is invalid.
    auto* reply = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(x), int16_t(y), 1, 1, ~0u), nullptr);
    if (!reply)
        return {};
    QColor color;
    if (xcb_get_image_data_length(reply) >= 3) {
        const uint8_t* data = xcb_get_image_data(reply);
        color = QColor(data[2], data[1], data[0]); // BGRX
    }
    free(reply);
    return color;
}

bool XDesktop::isBlack(int x, int y)
{
    const QColor c = pixel(x, y);
    // An invalid colour has zero in each channel and would pass for black without the first check.
    return c.isValid() && c.red() < 16 && c.green() < 16 && c.blue() < 16;
}

bool XDesktop::isPanel(int x, int y)
{
    const QColor c = pixel(x, y);
    const QColor panel = QColor::fromRgb(kPanelColor);
    // Each channel may be up to 7 levels off: a panel red of 40 accepts 33 to 47.
    return c.isValid() && qAbs(c.red() - panel.red()) < 8 && qAbs(c.green() - panel.green()) < 8
        && qAbs(c.blue() - panel.blue()) < 8;
}

void XDesktop::snapshot(const QRect& area, const QString& name)
{
    xcb_connection_t* c = connection();
    if (qEnvironmentVariableIsEmpty("QUORBEL_SNAPSHOT_DIR") || !c)
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* reply = xcb_get_image_reply(c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(area.x()), int16_t(area.y()),
            uint16_t(area.width()), uint16_t(area.height()), ~0u),
        nullptr);
    if (!reply)
        return;
    // The image is read as four bytes a pixel, so 100 by 30 needs 12000. It only wraps the reply's
    // memory, hence the copy before that is freed.
    if (xcb_get_image_data_length(reply) >= area.width() * area.height() * 4)
        saveSnapshot(
            QImage(xcb_get_image_data(reply), area.width(), area.height(), area.width() * 4, QImage::Format_RGB32)
                .copy(),
            name);
    free(reply);
}

} // namespace TestSupport
