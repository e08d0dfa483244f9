#pragma once

#include <QPoint>
#include <QRegion>

class QPixmap;
class QWindow;

// Small images copied straight onto a window by the window system, past the
// toolkit's repaint of the window: for a glyph that changes many times a second
// over a plain backdrop, a frame is then one request. Each image is handed to
// the window system once (by its cache key) and kept for the run. Where the
// window system offers no such copy (offscreen, no X11), nothing is done and
// the caller repaints as usual. Main thread.
namespace WindowBlit {

// Whether images can be copied onto this window.
bool isAvailable(const QWindow* window);

// Copies `image` to `at` (the window's device pixels), limited to `clip` (the
// same coordinates). False when it could not be copied.
bool copy(QWindow* window, const QPixmap& image, const QPoint& at, const QRegion& clip);

} // namespace WindowBlit
