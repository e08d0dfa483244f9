/*
 * Shows clock-driven frames along two paths that share one pixmap cache. Each Timeline tick first
 * tries present(), which copies the current frame straight to the native window; when that returns
 * false, the timeline asks for a repaint and paintEvent() draws the same frame. A subclass must
 * call useFrames() for either path to draw anything.
 */
#include "ui/ClockGlyph.h"

#include "platform/Clock.h"
#include "platform/WindowBlit.h"
#include "ui/Animations.h"

#include <QGraphicsEffect>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QWindow>

namespace {

// Everything that changes a frame's pixels has to be part of this key, or one glyph would be shown
// another's pixmap.
struct FrameKey
{
    void (*draw)(QPainter&, const QSizeF&, int);
    QSize size;
    int scale; // the device pixel ratio in thousandths
    QRgb backdrop; // 0: none
    int frame;
    bool operator==(const FrameKey&) const = default;
};

size_t qHash(const FrameKey& k, size_t seed = 0)
{
    return qHashMulti(
        seed, reinterpret_cast<quintptr>(k.draw), k.size.width(), k.size.height(), k.scale, k.backdrop, k.frame);
}

// Main thread only, like every widget.
QHash<FrameKey, QPixmap>& frameCache()
{
    // Nothing is evicted, so each new size, scale or backdrop adds its frames for good.
    static QHash<FrameKey, QPixmap> cache;
    return cache;
}

int drawnFrames = 0;

} // namespace

ClockGlyph::ClockGlyph(int intervalMs, double side, QWidget* parent, const Clock* clock)
    : QWidget(parent)
    , m_side(side)
    , m_clock(clock)
    , m_timeline(new Timeline(this, intervalMs, [this] { return present(); }))
{
    // A side of zero or less leaves the size to the layout and to QWidget's own hint.
    if (m_side > 0)
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize ClockGlyph::sizeHint() const
{
    if (m_side <= 0)
        return QWidget::sizeHint();
    const int s = qRound(m_side);
    return QSize(s, s);
}

void ClockGlyph::setBackdrop(const QColor& colour)
{
    m_backdrop = colour;
    // Only a fully opaque colour sets this attribute, and present() relies on it; a translucent
    // backdrop is still filled in but goes through normal repaints.
    setAttribute(Qt::WA_OpaquePaintEvent, colour.isValid() && colour.alpha() == 255);
    update();
}

int ClockGlyph::framesDrawn()
{
    return drawnFrames;
}

void ClockGlyph::useFrames(DrawFrame draw, std::function<int()> frameNow)
{
    // Only m_draw is tested before use, so frameNow must be callable whenever draw is set.
    m_draw = draw;
    m_frameNow = std::move(frameNow);
}

// The reference points into the cache: use it before the next call, as an insertion may move the
// entries.
const QPixmap& ClockGlyph::frame(int index)
{
    const qreal dpr = devicePixelRatioF();
    const FrameKey key {m_draw, size(), int(dpr * 1000), m_backdrop.isValid() ? m_backdrop.rgba() : 0, index};
    QHash<FrameKey, QPixmap>& cache = frameCache();
    auto it = cache.constFind(key);
    if (it == cache.constEnd()) {
        // The pixmap is in device pixels: a 14-point square at a ratio of 1.5 takes 21x21, while
        // the drawing function still works in points.
        QPixmap image(size() * dpr);
        image.setDevicePixelRatio(dpr);
        image.fill(m_backdrop.isValid() ? m_backdrop : QColor(Qt::transparent));
        QPainter painter(&image);
        m_draw(painter, QSizeF(size()), index);
        // Painting must end before the pixmap is copied into the cache.
        painter.end();
        ++drawnFrames;
        it = cache.insert(key, image);
    }
    return *it;
}

void ClockGlyph::paintEvent(QPaintEvent* event)
{
    if (!m_draw) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter(this).drawPixmap(0, 0, frame(m_frameNow()));
}

bool ClockGlyph::present()
{
    // Only over an opaque backdrop: nothing beneath the square needs drawing.
    if (!m_draw || !testAttribute(Qt::WA_OpaquePaintEvent) || !isVisible())
        return false;
    QWidget* top = window();
    QWindow* handle = top->windowHandle();
    if (!WindowBlit::isAvailable(handle) || !handle->isExposed())
        return false;
    // What shows of the square: none behind a fading parent (it draws through
    // an effect), and only within every parent's mask.
    QRegion clip = visibleRegion();
    for (QWidget* w = this; w && w != top; w = w->parentWidget()) {
        if (w->graphicsEffect() && w->graphicsEffect()->isEnabled())
            return false;
    }
    // Masks are in each parent's own coordinates, so they are shifted into the glyph's: for a
    // glyph at (10, 4) in its parent, by (-10, -4). Unlike the effect check, this loop includes
    // the window itself.
    for (QWidget* w = parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (!w->mask().isEmpty())
            clip &= w->mask().translated(mapFrom(w, QPoint()));
    }
    if (clip.isEmpty())
        return false;
    const qreal dpr = devicePixelRatioF();
    const QPoint at = mapTo(top, QPoint());
    QRegion native;
    // The copy works in device pixels, so the clip is moved to window coordinates and then scaled.
    for (const QRect& r : clip.translated(at))
        native += QRect((r.topLeft() * dpr), r.size() * dpr);
    return WindowBlit::copy(handle, frame(m_frameNow()), at * dpr, native);
}

bool ClockGlyph::isTicking() const
{
    return m_timeline->isTicking();
}

double ClockGlyph::seconds() const
{
    // The window's clock is looked up on each call, so a glyph moved to another window follows
    // that window's clock.
    const Clock* clock = m_clock ? m_clock : frameClock(this);
    return clock ? referenceSeconds(*clock) : 0;
}

void ClockGlyph::setPaused(bool paused)
{
    m_timeline->setPaused(paused);
}
