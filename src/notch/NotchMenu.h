#pragma once

#include "ui/RightClickMenu.h"

#include <functional>

// What the application offers from the notch itself: the settings window and
// quitting. On desktops without a system tray this menu is the only way to them.
struct NotchMenuActions
{
    std::function<void()> openSettings;
    std::function<void()> quit;
};

namespace NotchMenu {

// "Settings…" and "Quit Quorbel"; an action that was not given is left out.
QList<MenuItem> items(const NotchMenuActions& actions);

} // namespace NotchMenu
