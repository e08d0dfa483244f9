/*
 * Checks menus built from MenuItem lists: which dividers survive, how toggles, tooltips and
 * submenus come out, how destructive entries are drawn, and which events open a menu. The first
 * tests call build directly and read or trigger the resulting actions. The later ones attach a
 * factory to a bare widget, send it mouse or context-menu events and count the factory's calls. A
 * menu opened that way is looked up among the view's children and closed by the test.
 */
#include "ui/RightClickMenu.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

TEST(RightClickMenu, DividersNeverLeadTrailOrRepeat)
{
    QWidget parent;
    int ran = 0;
    QMenu* menu
        = RightClickMenu::build(MenuBuilder::buildBlock({
                                    {MenuItem::divider(), MenuItem::action(QStringLiteral("A"), [&] { ++ran; })},
                                    {MenuItem::divider(), MenuItem::divider()},
                                    MenuBuilder::when(false, MenuItem::action(QStringLiteral("X"), {})),
                                    {MenuItem::action(QStringLiteral("B"), {}), MenuItem::divider()},
                                }),
            &parent);
    // The blocks hold four dividers: one before A, two between A and B, one after B. Just one of
    // the middle pair remains, and X is absent because its condition is false.
    EXPECT_EQ(
        TestSupport::menuShape(menu), (QStringList {QStringLiteral("A"), QStringLiteral("---"), QStringLiteral("B")}));
    menu->actions().first()->trigger();
    EXPECT_EQ(ran, 1);
}

TEST(RightClickMenu, TogglesSubmenusAndHelp)
{
    QWidget parent;
    // Empty until the handler runs, so a handler that is never called can't pass for one that
    // received false.
    std::optional<bool> got;
    QMenu* menu = RightClickMenu::build(
        {MenuItem::toggle(QStringLiteral("On"), true, [&](bool v) { got = v; }),
            MenuItem::action(QStringLiteral("Helpful"), {}, QStringLiteral("tip")),
            MenuItem::submenu(QStringLiteral("Sub"), {MenuItem::divider(), MenuItem::divider()})},
        &parent);
    QAction* toggle = menu->actions()[0];
    EXPECT_TRUE(toggle->isCheckable());
    EXPECT_TRUE(toggle->isChecked());
    // The entry starts checked, so triggering it flips it and hands the handler the new state,
    // false.
    toggle->trigger();
    EXPECT_EQ(got, false);
    EXPECT_EQ(menu->actions()[1]->toolTip(), QStringLiteral("tip"));
    // A QAction without a tooltip of its own reports its text instead, so this compares with the
    // other entry's tip rather than expecting an empty string.
    EXPECT_TRUE(menu->actions()[0]->toolTip() != QStringLiteral("tip"));
    ASSERT_TRUE(menu->actions()[2]->menu());
    // A submenu holding nothing but dividers keeps its entry and opens an empty menu.
    EXPECT_TRUE(menu->actions()[2]->menu()->actions().isEmpty());
}

namespace {

// Counts the pixels of a rendered menu that are plainly red.
int redPixels(QMenu* menu)
{
    // Grabbing renders the widget into a pixmap without putting it on screen.
    const QImage image = menu->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison adds 1 or 0. A pixel of (200, 60, 50) counts; white does not, as its
            // green and blue are 255.
            count += c.red() > 150 && c.green() < 110 && c.blue() < 110;
        }
    return count;
}

} // namespace

TEST(RightClickMenu, DestructiveEntriesAreDrawnInRed)
{
    QWidget parent;
    QMenu* plain = RightClickMenu::build({MenuItem::action(QStringLiteral("End Session\u2026"), {})}, &parent);
    QMenu* destructive
        = RightClickMenu::build({MenuItem::destructiveAction(QStringLiteral("End Session\u2026"), {})}, &parent);
    plain->adjustSize();
    destructive->adjustSize();
    // Both menus carry the same label, so the kind of entry alone accounts for the red.
    EXPECT_EQ(redPixels(plain), 0);
    EXPECT_GT(redPixels(destructive), 10);
}

TEST(RightClickMenu, RightClickOpensLeftClickPassesThrough)
{
    QWidget view;
    view.resize(100, 30);
    view.show();
    int built = 0;
    int state = 0;
    // The factory captures state by reference and reads it when called, so the 7 set after
    // attaching shows up in the label.
    RightClickMenu::attach(&view, [&] {
        ++built;
        return QList<MenuItem> {MenuItem::action(QStringLiteral("State %1").arg(state), {})};
    });
    QTest::mouseClick(&view, Qt::LeftButton);
    EXPECT_EQ(built, 0);
    state = 7; // entries show the state at the time of the click
    QTest::mousePress(&view, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(built, 0); // the press alone: the context-menu event that follows it opens the menu
    QContextMenuEvent fromMouse(QContextMenuEvent::Mouse, QPoint(5, 5), view.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&view, &fromMouse);
    EXPECT_EQ(built, 1);
    auto* menu = view.findChild<QMenu*>();
    ASSERT_TRUE(menu);
    EXPECT_EQ(TestSupport::menuShape(menu), QStringList {QStringLiteral("State 7")});
    menu->close();
}

TEST(RightClickMenu, OneRightClickOpensOneMenu)
{
    QWidget view;
    view.resize(100, 30);
    view.show();
    int built = 0;
    RightClickMenu::attach(&view, [&] {
        ++built;
        return QList<MenuItem> {MenuItem::action(QStringLiteral("One"), {})};
    });
    // Under X11 the press is followed at once by the context-menu event of the same click.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), view.mapToGlobal(QPointF(5, 5)), Qt::RightButton,
        Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &press);
    QContextMenuEvent fromMouse(QContextMenuEvent::Mouse, QPoint(5, 5), view.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&view, &fromMouse);
    // Had the press opened a menu as well, the factory would have run twice.
    EXPECT_EQ(built, 1);
    EXPECT_EQ(view.findChildren<QMenu*>().size(), 1);
    // The menu key opens one too.
    QContextMenuEvent fromKeyboard(QContextMenuEvent::Keyboard, QPoint(5, 5), view.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&view, &fromKeyboard);
    EXPECT_EQ(built, 2);
    // The search returns its own list, so closing a menu doesn't disturb the loop.
    for (QMenu* menu : view.findChildren<QMenu*>())
        menu->close();
}

TEST(RightClickMenu, ClickMenuOpensOnLeftClick)
{
    QWidget view;
    view.resize(100, 30);
    view.show();
    int built = 0;
    RightClickMenu::attachClick(&view, [&] {
        ++built;
        return QList<MenuItem> {};
    });
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(5, 5));
    // Here the press is enough, with no release or context-menu event, and an empty entry list
    // still gives a menu.
    EXPECT_EQ(built, 1);
    auto* menu = view.findChild<QMenu*>();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->actions().isEmpty());
    menu->close();
}
