#include "ui/RightClickMenu.h"

#include "platform/Words.h"
#include "ui/Palette.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleOptionMenuItem>
#include <QWidget>

MenuItem MenuItem::action(const QString& title, std::function<void()> handler, std::optional<QString> help)
{
    MenuItem m;
    m.kind = Kind::action;
    m.title = title;
    m.handler = std::move(handler);
    m.help = std::move(help);
    return m;
}

MenuItem MenuItem::destructiveAction(const QString& title, std::function<void()> handler)
{
    MenuItem m = action(title, std::move(handler));
    m.destructive = true;
    return m;
}

MenuItem MenuItem::toggle(const QString& title, bool state, std::function<void(bool)> handler)
{
    MenuItem m;
    m.kind = Kind::toggle;
    m.title = title;
    m.state = state;
    m.onToggle = std::move(handler);
    return m;
}

MenuItem MenuItem::submenu(const QString& title, QList<MenuItem> entries)
{
    MenuItem m;
    m.kind = Kind::submenu;
    m.title = title;
    m.entries = std::move(entries);
    return m;
}

MenuItem MenuItem::divider()
{
    return MenuItem {};
}

MenuItem MenuItem::note(const QString& title)
{
    MenuItem m = action(title, nullptr);
    m.enabled = false;
    return m;
}

namespace MenuBuilder {

QList<MenuItem> buildBlock(std::initializer_list<QList<MenuItem>> lists)
{
    QList<MenuItem> out;
    for (const auto& list : lists)
        out += list;
    return out;
}

QList<MenuItem> buildArray(const QList<QList<MenuItem>>& iterations)
{
    QList<MenuItem> out;
    for (const auto& list : iterations)
        out += list;
    return out;
}

QList<MenuItem> when(bool condition, const MenuItem& item)
{
    return condition ? QList<MenuItem> {item} : QList<MenuItem> {};
}

} // namespace MenuBuilder

namespace RightClickMenu {
namespace {

const char* kItemsProperty = "quorbel.menuItems";

// The menu's owner: holds the entries' function and opens the menu on the
// clicks that belong to it; every other event goes on to the view.
class Catcher final : public QObject
{
public:
    Catcher(QWidget* view, Items items, bool onClick)
        : QObject(view)
        , m_view(view)
        , m_items(std::move(items))
        , m_onClick(onClick)
    {
        view->installEventFilter(this);
        view->setProperty(kItemsProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    }

    QMenu* open(const QPoint& globalPos)
    {
        QMenu* menu = build(m_items ? m_items() : QList<MenuItem> {}, m_view);
        menu->popup(globalPos);
        return menu;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_view)
            return false;
        if (event->type() == QEvent::MouseButtonPress) {
            auto* e = static_cast<QMouseEvent*>(event);
            // A right press is no click of the view's; its menu opens on the
            // context-menu event that follows it, which reaches the view only
            // when no widget under the pointer (a text field) opened its own.
            if (e->button() == Qt::RightButton)
                return true;
            if (e->button() == Qt::LeftButton && m_onClick) {
                open(m_view->mapToGlobal(QPoint(0, m_view->height() + 4)));
                return true;
            }
        }
        if (event->type() == QEvent::ContextMenu) {
            auto* e = static_cast<QContextMenuEvent*>(event);
            open(e->reason() == QContextMenuEvent::Keyboard ? keyboardPlace() : e->globalPos());
            return true;
        }
        // Shift+F10 asks for the menu as the Menu key does: a context-menu event
        // for the control with the keyboard (a text field opens its own).
        if (event->type() == QEvent::KeyPress) {
            auto* e = static_cast<QKeyEvent*>(event);
            if (e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier) {
                QWidget* at = keyboardControl();
                const QPoint place = keyboardPlace();
                QContextMenuEvent ask(QContextMenuEvent::Keyboard, at->mapFromGlobal(place), place);
                QApplication::sendEvent(at, &ask);
                return true;
            }
        }
        return false;
    }

    // The control with the keyboard inside the view, else the view.
    QWidget* keyboardControl() const
    {
        QWidget* focus = QApplication::focusWidget();
        return focus && (focus == m_view || m_view->isAncestorOf(focus)) ? focus : m_view.data();
    }
    // A menu asked for by a key opens under that control, wherever the pointer is.
    QPoint keyboardPlace() const
    {
        QWidget* at = keyboardControl();
        return at->mapToGlobal(QPoint(0, at->height() + 4));
    }

private:
    QPointer<QWidget> m_view;
    Items m_items;
    bool m_onClick;
};

constexpr char kDestructive[] = "quorbelDestructive";
constexpr qsizetype kTitleCharacters = 200;

// A menu that draws entries of the destructive role in red.
class RoleMenu final : public QMenu
{
public:
    using QMenu::QMenu;

    void setVisible(bool visible) override
    {
        // Without entries it would have no size: marked shown, never on the
        // screen, holding the application's pointer and keys until a click.
        if (visible && actions().isEmpty()) {
            if (testAttribute(Qt::WA_DeleteOnClose))
                deleteLater();
            return;
        }
        QMenu::setVisible(visible);
    }

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override
    {
        QMenu::initStyleOption(option, action);
        if (!action || !action->property(kDestructive).toBool())
            return;
        for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText, QPalette::HighlightedText})
            option->palette.setColor(role, SystemColor::red());
    }
};

// An entry's title on one line of what a menu can show: titles carry names
// from outside (projects, branches, profiles).
QString entryTitle(const QString& title)
{
    return Words::shortened(title, kTitleCharacters, 1);
}

void add(QMenu* menu, const QList<MenuItem>& items)
{
    for (const MenuItem& item : items) {
        switch (item.kind) {
        case MenuItem::Kind::action: {
            QAction* a = menu->addAction(entryTitle(item.title));
            if (item.help)
                a->setToolTip(*item.help);
            if (item.destructive)
                a->setProperty(kDestructive, true);
            a->setEnabled(item.enabled);
            QObject::connect(a, &QAction::triggered, menu, [handler = item.handler] {
                if (handler)
                    handler();
            });
            break;
        }
        case MenuItem::Kind::toggle: {
            QAction* a = menu->addAction(entryTitle(item.title));
            a->setCheckable(true);
            a->setChecked(item.state);
            QObject::connect(a, &QAction::triggered, menu, [handler = item.onToggle, state = item.state] {
                if (handler)
                    handler(!state);
            });
            break;
        }
        case MenuItem::Kind::submenu: {
            auto* sub = new RoleMenu(entryTitle(item.title), menu);
            menu->addMenu(sub);
            sub->setToolTipsVisible(true);
            add(sub, item.entries);
            break;
        }
        case MenuItem::Kind::divider: {
            const auto actions = menu->actions();
            if (!actions.isEmpty() && !actions.last()->isSeparator())
                menu->addSeparator();
            break;
        }
        }
    }
    while (!menu->actions().isEmpty() && menu->actions().last()->isSeparator())
        menu->removeAction(menu->actions().last());
}

} // namespace

void fill(QMenu* menu, const QList<MenuItem>& items)
{
    add(menu, items);
}

QMenu* build(const QList<MenuItem>& items, QWidget* parent)
{
    auto* menu = new RoleMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true);
    fill(menu, items);
    return menu;
}

void attach(QWidget* view, Items items)
{
    new Catcher(view, std::move(items), false);
}

void attachClick(QWidget* view, Items items)
{
    new Catcher(view, std::move(items), true);
}

QMenu* open(QWidget* view, const QPoint& globalPos)
{
    auto* catcher = static_cast<Catcher*>(view->property(kItemsProperty).value<QObject*>());
    return catcher ? catcher->open(globalPos) : nullptr;
}

} // namespace RightClickMenu
