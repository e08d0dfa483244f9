/*
 * Paints an image so that it covers the whole widget, cropped to rounded corners, or a gradient
 * with a symbol when there is nothing to show.
 */
#include "ui/Artwork.h"

#include "ui/Palette.h"
#include "ui/Symbol.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

Artwork::Artwork(std::optional<QImage> image, double cornerRadius, QWidget* parent)
    : QWidget(parent)
    , m_image(std::move(image))
    , m_radius(cornerRadius)
{
    // Clicks and hovers pass through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Artwork::setImage(std::optional<QImage> image)
{
    m_image = std::move(image);
    update();
}

void Artwork::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r = rect();
    QPainterPath clip;
    clip.addRoundedRect(r, m_radius, m_radius);
    painter.setClipPath(clip);
    // An image that is set but null takes the placeholder path too.
    if (m_image && !m_image->isNull()) {
        // Fill the frame, keeping the aspect ratio; the clip crops the rest.
        const QSizeF scaled = QSizeF(m_image->size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
        // The scaled image is centred on the frame, so the crop is even on both sides: a 200x100
        // image in a 50x50 frame scales to 100x50 and starts at x = -25.
        const QRectF target(
            r.center().x() - scaled.width() / 2, r.center().y() - scaled.height() / 2, scaled.width(), scaled.height());
        painter.drawImage(target, *m_image);
        return;
    }
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor::fromRgbF(0.25f, 0.25f, 0.25f));
    g.setColorAt(1, QColor::fromRgbF(0.12f, 0.12f, 0.12f));
    painter.fillRect(r, g);
    const double side = qMin(r.width(), r.height()) * 0.5;
    Symbol::paint(painter, QRectF(r.center().x() - side / 2, r.center().y() - side / 2, side, side),
        QStringLiteral("music.note"), SystemColor::secondary());
}
