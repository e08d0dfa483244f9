#include "ui/ClockGlyph.h"

#include "platform/Clock.h"
#include "ui/Animations.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace {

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
    static QHash<FrameKey, QPixmap> cache;
    return cache;
}

int drawnFrames = 0;

} // namespace

ClockGlyph::ClockGlyph(int intervalMs, double side, QWidget* parent, const Clock* clock)
    : QWidget(parent)
    , m_side(side)
    , m_clock(clock ? *clock : Clock::system())
    , m_timeline(new Timeline(this, intervalMs))
{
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
    setAttribute(Qt::WA_OpaquePaintEvent, colour.isValid() && colour.alpha() == 255);
    update();
}

int ClockGlyph::framesDrawn()
{
    return drawnFrames;
}

void ClockGlyph::paintFrame(DrawFrame draw, int frame)
{
    const qreal dpr = devicePixelRatioF();
    const FrameKey key {draw, size(), int(dpr * 1000), m_backdrop.isValid() ? m_backdrop.rgba() : 0, frame};
    QHash<FrameKey, QPixmap>& cache = frameCache();
    auto it = cache.constFind(key);
    if (it == cache.constEnd()) {
        QPixmap image(size() * dpr);
        image.setDevicePixelRatio(dpr);
        image.fill(m_backdrop.isValid() ? m_backdrop : QColor(Qt::transparent));
        QPainter painter(&image);
        draw(painter, QSizeF(size()), frame);
        painter.end();
        ++drawnFrames;
        it = cache.insert(key, image);
    }
    QPainter(this).drawPixmap(0, 0, *it);
}

bool ClockGlyph::isTicking() const
{
    return m_timeline->isTicking();
}

double ClockGlyph::seconds() const
{
    return referenceSeconds(m_clock);
}

void ClockGlyph::setPaused(bool paused)
{
    m_timeline->setPaused(paused);
}
