/*
 * Loads the application's logo and paints it into a fixed square. The file is turned into an icon
 * that renders the SVG on demand, with the application's window icon as the fallback. Painting
 * asks that icon for a pixmap matching the screen's scale.
 */
#include "app/LogoMark.h"

#include "platform/BundleInfo.h"
#include "ui/PaintedIcon.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

namespace {

// A logo larger than this is not a logo.
constexpr qint64 kMaxLogoBytes = 1 << 20;

} // namespace

LogoMark::LogoMark(double size, QWidget* parent)
    : LogoMark(image(), size, parent)
{
}

LogoMark::LogoMark(const QIcon& image, double size, QWidget* parent)
    : QWidget(parent)
    , m_image(image)
    , m_size(size)
{
    // Rounded up so a fractional size isn't clipped: 22.5 gives a 23-point widget, and a negative
    // size gives 0.
    const int side = int(std::ceil(qMax(0.0, size)));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Decorative: nothing for a screen reader to say.
    setAccessibleName(QString());
    setAccessibleDescription(QString());
    setFocusPolicy(Qt::NoFocus);
}

QIcon LogoMark::imageFrom(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxLogoBytes) {
        // Shared with the paint function below, which keeps the renderer alive as long as the icon
        // needs it.
        auto renderer = std::make_shared<QSvgRenderer>(file.readAll());
        if (renderer->isValid() && !renderer->defaultSize().isEmpty()) {
            const QSize natural = renderer->defaultSize();
            return PaintedIcon::make(
                [renderer](QPainter& p, const QRectF& rect) { renderer->render(&p, rect); }, {natural});
        }
    }
    return QApplication::windowIcon();
}

const QIcon& LogoMark::image()
{
    // The fallback is kept too: a window icon set after the first call is not picked up.
    static const QIcon logo = imageFrom(BundleInfo::logoResource());
    return logo;
}

QSize LogoMark::sizeHint() const
{
    return size();
}

void LogoMark::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Stretched to the square, whatever the picture's own proportions.
    const QRectF square(0, 0, m_size, m_size);
    const qreal dpr = devicePixelRatioF();
    // Device pixels, at least one each way: a size of 22.5 at a ratio of 2 asks for 45.
    const QSize pixels(qMax(1, qRound(m_size * dpr)), qMax(1, qRound(m_size * dpr)));
    QPixmap pixmap = m_image.pixmap(pixels);
    if (pixmap.isNull())
        return;
    painter.drawPixmap(square, pixmap, QRectF(QPointF(), QSizeF(pixmap.size())));
}
