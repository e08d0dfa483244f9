#pragma once

#include <QIcon>
#include <QList>
#include <QRectF>
#include <QSize>

#include <functional>

class QPainter;

// An icon drawn from a vector description each time it is drawn, so it stays
// sharp at every size and device pixel ratio.
namespace PaintedIcon {

using Paint = std::function<void(QPainter& painter, const QRectF& rect)>;

// `sizes` are the sizes the icon reports as available; it draws at any size.
QIcon make(Paint paint, const QList<QSize>& sizes);

} // namespace PaintedIcon
