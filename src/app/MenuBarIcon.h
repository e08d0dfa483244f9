#pragma once

#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QRectF>
#include <QString>

class QPainter;

// The icon of the tray item: a rounded ring with a tab hanging from its top
// edge, a prompt chevron and a cursor bar cut out of the tab. Drawn from its
// outline at every size.
namespace MenuBarIcon {

inline constexpr int kSize = 17;
inline const QString kDescription = QStringLiteral("Quorbel");

// The template image: only its coverage counts (black, marked as a mask).
// Made on first use and kept for the whole run.
const QIcon& image();

// The same outline filled with `color`, for trays that show icons as drawn.
QIcon tinted(const QColor& color);

// The icon's outline in `rect`: the holes are holes of the path.
QPainterPath path(const QRectF& rect);

// Fills the outline into `rect`; false (nothing drawn) without an active painter.
bool draw(QPainter* painter, const QRectF& rect, const QColor& color);

} // namespace MenuBarIcon
