/*
 * Builds the application's entries of the notch's right-click menu, with a divider that comes and
 * goes with the quit entry.
 */
#include "notch/NotchMenu.h"

namespace NotchMenu {

QList<MenuItem> items(const NotchMenuActions& actions)
{
    QList<MenuItem> out;
    if (actions.openSettings)
        out << MenuItem::action(QStringLiteral("Settings…"), actions.openSettings);
    if (actions.quit) {
        out << MenuItem::divider();
        out << MenuItem::action(QStringLiteral("Quit Quorbel"), actions.quit);
    }
    return out;
}

} // namespace NotchMenu
