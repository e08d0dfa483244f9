#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>

class QMenu;
class QPoint;
class QWidget;

// One entry of a pop-up menu, described as data.
struct MenuItem
{
    enum class Kind { action, toggle, submenu, divider };

    Kind kind = Kind::divider;
    QString title;
    std::optional<QString> help; // action: the item's tooltip
    std::function<void()> handler; // action
    bool state = false; // toggle: shown checked
    std::function<void(bool)> onToggle; // toggle: called with !state
    QList<MenuItem> entries; // submenu
    bool destructive = false; // action: drawn in red, as an entry that ends or removes
    bool enabled = true; // action: false for a line that only informs

    static MenuItem action(
        const QString& title, std::function<void()> handler, std::optional<QString> help = std::nullopt);
    static MenuItem toggle(const QString& title, bool state, std::function<void(bool)> handler);
    static MenuItem submenu(const QString& title, QList<MenuItem> entries);
    static MenuItem divider();
    // A line that only informs: shown dimmed, never chosen.
    static MenuItem note(const QString& title);
    // The same action in the destructive role.
    static MenuItem destructiveAction(const QString& title, std::function<void()> handler);
};

// Writing a menu as blocks of entries: single entries, optional entries (an
// empty list) and loops all become lists, concatenated in order.
namespace MenuBuilder {

QList<MenuItem> buildBlock(std::initializer_list<QList<MenuItem>> lists);
QList<MenuItem> buildArray(const QList<QList<MenuItem>>& iterations);
// An entry only when the condition holds.
QList<MenuItem> when(bool condition, const MenuItem& item);

} // namespace MenuBuilder

namespace RightClickMenu {

using Items = std::function<QList<MenuItem>()>;

// Fills `menu` from the entries: no separator first, last or twice in a row.
void fill(QMenu* menu, const QList<MenuItem>& items);
// A new menu (deleted when closed) with every item enabled.
QMenu* build(const QList<MenuItem>& items, QWidget* parent);

// A right click on `view` opens the menu at the pointer; every other click
// reaches the view. The entries are evaluated at each opening.
void attach(QWidget* view, Items items);
// A plain left click also opens it, 4 points below the view's bottom-left corner.
void attachClick(QWidget* view, Items items);

// Opens the menu of `view` as its right click would (tests, keyboard).
QMenu* open(QWidget* view, const QPoint& globalPos);

} // namespace RightClickMenu
