/*
 * Wraps a paint function in an icon engine, so that a QIcon calls it at the size asked for instead
 * of scaling a stored picture. Direct painting goes to the caller's painter; a request for a
 * pixmap runs the same function on a transparent image.
 */
#include "ui/PaintedIcon.h"

#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace {

class PaintedIconEngine final : public QIconEngine
{
public:
    PaintedIconEngine(PaintedIcon::Paint paint, QList<QSize> sizes)
        : m_paint(std::move(paint))
        , m_sizes(std::move(sizes))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        if (!painter || !painter->isActive() || rect.isEmpty())
            return;
        // The function may change pen, brush or transform; the caller gets its painter back as it
        // was.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        m_paint(*painter, QRectF(rect));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // `size` is in device pixels: QIcon hands over the logical size times the scale.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override
    {
        if (size.isEmpty() || scale <= 0)
            return {};
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        {
            // The painter must end before the image is moved from, hence the block. A 32 pixel
            // image at scale 2 is painted in a 16 by 16 rectangle, as the device pixel ratio
            // doubles it.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            m_paint(painter, QRectF(QPointF(), QSizeF(size) / scale));
        }
        return QPixmap::fromImage(std::move(image));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return m_sizes; }
    QIconEngine* clone() const override { return new PaintedIconEngine(m_paint, m_sizes); }
    QString key() const override { return QStringLiteral("PaintedIconEngine"); }

private:
    PaintedIcon::Paint m_paint;
    QList<QSize> m_sizes;
};

} // namespace

namespace PaintedIcon {

QIcon make(Paint paint, const QList<QSize>& sizes)
{
    // QIcon takes ownership of the engine.
    return QIcon(new PaintedIconEngine(std::move(paint), sizes));
}

} // namespace PaintedIcon
