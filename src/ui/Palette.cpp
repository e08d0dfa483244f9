/*
 * Fixed colours, built anew on each call and without state. Both namespaces share the rgb()
 * helper, which takes components from 0 to 1, while most of the system colours are given as
 * integers from 0 to 255.
 */
#include "ui/Palette.h"

namespace {

QColor rgb(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

} // namespace

namespace Palette {

QColor green()
{
    return rgb(0.55, 0.79, 0.62);
}
QColor red()
{
    return rgb(0.92, 0.58, 0.56);
}
QColor orange()
{
    return rgb(0.91, 0.69, 0.49);
}
QColor amber()
{
    return rgb(0.87, 0.76, 0.50);
}
QColor blue()
{
    return rgb(0.57, 0.70, 0.92);
}
QColor purple()
{
    return rgb(0.72, 0.63, 0.91);
}
QColor gray()
{
    return rgb(0.66, 0.66, 0.69);
}

QColor withOpacity(QColor color, double opacity)
{
    // Replaces the alpha rather than multiplying it: a colour at 0.5 given 0.5 stays at 0.5. The
    // parameter is a copy, so the caller's colour is unchanged.
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace Palette

namespace SystemColor {

QColor green()
{
    return QColor(48, 209, 88);
}
QColor red()
{
    return QColor(255, 69, 58);
}
QColor orange()
{
    return QColor(255, 159, 10);
}
QColor blue()
{
    return QColor(10, 132, 255);
}
QColor gray()
{
    return QColor(142, 142, 147);
}
QColor mint()
{
    return QColor(99, 230, 226);
}
QColor cyan()
{
    return QColor(100, 210, 255);
}
QColor purple()
{
    return QColor(191, 90, 242);
}
QColor white(double opacity)
{
    return rgb(1, 1, 1, opacity);
}
QColor black(double opacity)
{
    return rgb(0, 0, 0, opacity);
}
QColor primary()
{
    return white(1.0);
}
// Lighter than the platform's own 60 % and 30 %, which read at about 2.2:1 on
// black: small hint text must stay legible.
QColor secondary()
{
    return rgb(0.92, 0.92, 0.96, 0.75);
}
QColor tertiary()
{
    // Over black this blends to about 0.55, 0.55, 0.58; the same base at 0.75 in secondary() gives
    // 0.69, 0.69, 0.72.
    return rgb(0.92, 0.92, 0.96, 0.6);
}
QColor notchBackground()
{
    return QColor(0, 0, 0);
}
QColor windowBackground()
{
    return QColor(30, 30, 32);
}

} // namespace SystemColor
