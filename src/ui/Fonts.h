#pragma once

#include <QFont>

// The system font at a size in points (one point is one device-independent
// pixel here) and a weight, as the views name them.
namespace Fonts {

enum class Weight { regular, medium, semibold, bold };

QFont system(double size, Weight weight = Weight::regular, bool monospacedDigits = false);
// The system's fixed-width font (file names, skill names), sized the same way.
QFont monospaced(double size, Weight weight = Weight::regular);

} // namespace Fonts
