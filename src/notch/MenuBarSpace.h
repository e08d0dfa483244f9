#pragma once

#include "platform/Screens.h"

#include <QVariantList>

#include <optional>

// The free menu-bar width right of the notch, from the window system's list of
// on-screen windows (status items sit in the menu-bar row at their own level).
namespace MenuBarSpace {

// `windowList`: the on-screen windows as dictionaries with a "layer" integer
// and "bounds" {X, Y, Width, Height} in the list's coordinates (origin at the
// top left of the primary display, y downward); none when the window system
// does not offer the list. `primaryHeight`: the primary display's height.
std::optional<double> freeWidthRightOfNotch(const std::optional<QVariantList>& windowList, int statusItemLevel,
    const ScreenInfo& screen, double primaryHeight, double notchMaxX);

// The on-screen window list of this system: not available here.
std::optional<QVariantList> onScreenWindows();

} // namespace MenuBarSpace
