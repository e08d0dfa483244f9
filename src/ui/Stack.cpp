/*
 * Creates the box layouts, spacers and scroll areas that other widgets are built from. A layout
 * made with a parent becomes that widget's layout at once; one made without a parent has to be
 * added to another layout or widget by the caller.
 */
#include "ui/Stack.h"

#include <QScrollArea>
#include <QSpacerItem>

namespace Stack {

QHBoxLayout* h(QWidget* parent, int spacing)
{
    auto* layout = new QHBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* v(QWidget* parent, int spacing)
{
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

void addFlexible(QBoxLayout* layout, int minimum)
{
    // The minimum and the Expanding policy go on the axis the layout runs along: width for a row,
    // height for a column. The other axis stays at 0, so the spacer never makes a row taller or a
    // column wider.
    if (layout->direction() == QBoxLayout::LeftToRight || layout->direction() == QBoxLayout::RightToLeft)
        layout->addSpacerItem(new QSpacerItem(minimum, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    else
        layout->addSpacerItem(new QSpacerItem(0, minimum, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

void pad(QBoxLayout* layout, int left, int top, int right, int bottom)
{
    layout->setContentsMargins(left, top, right, bottom);
}

QScrollArea* scrollArea(QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The second selector reaches through the viewport to the content widget, whose own background
    // would otherwise cover what lies behind.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    return scroll;
}

} // namespace Stack
