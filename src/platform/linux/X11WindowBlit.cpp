/*
 * Draws a pixmap into a native X11 window with the server's own copy request, without Qt's
 * painting. copy() gets the window's graphics context from target() and the image's server-side
 * pixmap from upload(), then sets the clip and copies. Both are made on first use and kept in
 * state(), which belongs to one connection, so a repeated copy of an image sends no pixels.
 */
#include "platform/WindowBlit.h"

#include "platform/linux/X11.h"

#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QVector>
#include <QWindow>

#include <cstdlib>
#include <optional>

namespace WindowBlit {
namespace {

// Images copied already, as pixmaps of the server's, per cache key and depth.
// Glyph frames are few and small; a bound keeps a mistake from filling the server.
constexpr int kMaxImages = 1024;

struct Target
{
    xcb_gcontext_t gc = XCB_NONE;
    quint8 depth = 0;
};

struct State
{
    xcb_connection_t* connection = nullptr;
    QHash<xcb_window_t, Target> targets;
    QHash<std::pair<qint64, quint8>, xcb_pixmap_t> images;
};

State& state()
{
    static State s;
    xcb_connection_t* c = X11::connection();
    if (s.connection != c) {
        // A new connection (or none): what the old one held is gone with it.
        s = State {};
        s.connection = c;
    }
    return s;
}

std::optional<Target> target(State& s, QWindow* window)
{
    const xcb_window_t id = xcb_window_t(window->winId());
    if (const auto it = s.targets.constFind(id); it != s.targets.constEnd())
        return *it;
    xcb_get_geometry_reply_t* geometry
        = xcb_get_geometry_reply(s.connection, xcb_get_geometry(s.connection, id), nullptr);
    if (!geometry)
        return std::nullopt;
    Target t;
    t.depth = geometry->depth;
    free(geometry);
    if (t.depth != 24 && t.depth != 32)
        return std::nullopt;
    t.gc = xcb_generate_id(s.connection);
    // With exposures on, the server would answer each copy made with this context by an event.
    const uint32_t noExposures = 0;
    xcb_create_gc(s.connection, t.gc, id, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    s.targets.insert(id, t);
    // The id is captured, not the window, which is already being torn down when destroyed is
    // emitted. A change of connection may have emptied the state since, hence the new lookup.
    QObject::connect(window, &QObject::destroyed, [id] {
        State& s = state();
        const auto it = s.targets.constFind(id);
        if (it == s.targets.constEnd())
            return;
        if (s.connection)
            xcb_free_gc(s.connection, it->gc);
        s.targets.erase(it);
    });
    return t;
}

xcb_pixmap_t upload(State& s, xcb_window_t window, const Target& t, const QPixmap& image)
{
    // A copy needs equal depths on both sides, so one image shown in a 24-bit and a 32-bit window
    // gets two pixmaps.
    const std::pair<qint64, quint8> key {image.cacheKey(), t.depth};
    if (const auto it = s.images.constFind(key); it != s.images.constEnd())
        return *it;
    // With 1024 pixmaps held, a new image is refused and copy() returns false; those already held
    // still work.
    if (s.images.size() >= kMaxImages)
        return XCB_NONE;
    // 32 bits a pixel, as the server lays out both depths on these visuals.
    const QImage pixels
        = image.toImage().convertToFormat(t.depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    const xcb_pixmap_t pixmap = xcb_generate_id(s.connection);
    xcb_create_pixmap(s.connection, t.depth, pixmap, window, uint16_t(pixels.width()), uint16_t(pixels.height()));
    xcb_gcontext_t gc = xcb_generate_id(s.connection);
    // A context of its own, since the window's still carries the clip rectangles of its last copy,
    // which would cut the upload.
    xcb_create_gc(s.connection, gc, pixmap, 0, nullptr);
    xcb_put_image(s.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(pixels.width()),
        uint16_t(pixels.height()), 0, 0, 0, t.depth, uint32_t(pixels.sizeInBytes()), pixels.constBits());
    xcb_free_gc(s.connection, gc);
    s.images.insert(key, pixmap);
    return pixmap;
}

} // namespace

bool isAvailable(const QWindow* window)
{
    return window && window->handle() && X11::connection();
}

bool copy(QWindow* window, const QPixmap& image, const QPoint& at, const QRegion& clip)
{
    if (!isAvailable(window) || image.isNull() || clip.isEmpty())
        return false;
    State& s = state();
    const auto t = target(s, window);
    if (!t)
        return false;
    const xcb_window_t id = xcb_window_t(window->winId());
    const xcb_pixmap_t pixmap = upload(s, id, *t, image);
    if (pixmap == XCB_NONE)
        return false;
    QVector<xcb_rectangle_t> rects;
    for (const QRect& r : clip)
        rects.append({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
    // The origin is 0, 0, so the clip counts in window coordinates, not from `at`.
    xcb_set_clip_rectangles(
        s.connection, XCB_CLIP_ORDERING_UNSORTED, t->gc, 0, 0, uint32_t(rects.size()), rects.constData());
    xcb_copy_area(s.connection, pixmap, id, t->gc, 0, 0, int16_t(at.x()), int16_t(at.y()), uint16_t(image.width()),
        uint16_t(image.height()));
    // xcb buffers requests; without this the copy could wait for a later one. True means sent, not
    // that the server has drawn.
    xcb_flush(s.connection);
    return true;
}

} // namespace WindowBlit
