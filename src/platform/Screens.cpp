/*
 * Converts points and rectangles between the bottom-left, y-up coordinates and Qt's, asking the
 * subclass for the primary display's native frame on each call.
 */
#include "platform/Screens.h"

void Screens::markAsOverlay(QWindow*) const { }

QPointF Screens::toNative(const QPointF& p) const
{
    const QRectF primary = primaryNativeFrame();
    return QPointF(p.x() + primary.x(), primary.y() + primary.height() - p.y());
}

QPointF Screens::fromNative(const QPointF& p) const
{
    const QRectF primary = primaryNativeFrame();
    return QPointF(p.x() - primary.x(), primary.y() + primary.height() - p.y());
}

QRectF Screens::toNative(const QRectF& r) const
{
    const QRectF primary = primaryNativeFrame();
    // The flipped top edge becomes the new y: on a 1080-high primary at 0, y 1000 with height 80
    // gives 0.
    return QRectF(r.x() + primary.x(), primary.y() + primary.height() - (r.y() + r.height()), r.width(), r.height());
}

QRectF Screens::fromNative(const QRectF& r) const
{
    const QRectF primary = primaryNativeFrame();
    return QRectF(r.x() - primary.x(), primary.y() + primary.height() - (r.y() + r.height()), r.width(), r.height());
}
