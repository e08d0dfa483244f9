#pragma once

#include <QColor>

// The seven shared accent colours of the notch's views, the settings window and
// the tabs (state and accent colours, sRGB, opaque).
namespace Palette {

QColor green();
QColor red();
QColor orange();
QColor amber();
QColor blue();
QColor purple();
QColor gray();

// The colour at an opacity (the capsules' tints).
QColor withOpacity(QColor color, double opacity);

} // namespace Palette

// The platform's standard colours in their dark appearance, for the views that
// name them (green, red, orange, blue, gray, mint, cyan, purple) and the text styles.
namespace SystemColor {

QColor green();
QColor red();
QColor orange();
QColor blue();
QColor gray();
QColor mint();
QColor cyan();
QColor purple();
QColor white(double opacity = 1.0);
QColor black(double opacity = 1.0);
// Foreground styles of the dark appearance: text and symbols. Each reads at
// 4.5:1 or more on every background below, fills of rows and cards included.
QColor primary();
QColor secondary();
QColor tertiary(); // hints, details, section titles
// The backgrounds those styles are drawn on: the notch and the settings window.
QColor notchBackground();
QColor windowBackground();

} // namespace SystemColor
