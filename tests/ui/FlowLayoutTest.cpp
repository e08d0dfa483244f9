// The wrapping layout of chips: where rows break, how high they are, and where
// the items land in a real widget.
#include "ui/FlowLayout.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QWidget>

#include <gtest/gtest.h>

using Row = FlowLayout::Row;

TEST(FlowLayout, RowsBreakOnlyWhenTheNextItemWouldPassTheWidth)
{
    struct Case
    {
        const char* what;
        QList<QSize> sizes;
        // -1 means no limit, so everything goes in one row. 0 is a real width, and there the rule
        // that a row takes at least one item keeps the layout going.
        int width;
        int spacing;
        // Each row lists the indices of its items, the width used and the height of its tallest
        // item. In the first case 60 + 4 + 50 = 114 fits in 120; another 4 + 70 would make 188, so
        // item 2 starts a new row.
        QList<Row> rows;
    } cases[] = {
        {"two fit, the third breaks", {{60, 10}, {50, 12}, {70, 10}}, 120, 4, {{{0, 1}, 114, 12}, {{2}, 70, 10}}},
        {"an item exactly as wide as the room left stays", {{60, 10}, {56, 10}}, 120, 4, {{{0, 1}, 120, 10}}},
        {"one pixel more breaks", {{60, 10}, {57, 10}}, 120, 4, {{{0}, 60, 10}, {{1}, 57, 10}}},
        {"three of 40 in 100 with 6", {{40, 10}, {40, 10}, {40, 10}}, 100, 6, {{{0, 1}, 86, 10}, {{2}, 40, 10}}},
        {"a single item wider than the row keeps its width", {{150, 10}}, 100, 6, {{{0}, 150, 10}}},
        {"a wide item between narrow ones gets its own row", {{40, 10}, {150, 14}, {40, 10}}, 100, 6,
            {{{0}, 40, 10}, {{1}, 150, 14}, {{2}, 40, 10}}},
        {"no width proposed: one row", {{40, 10}, {150, 14}, {40, 10}}, -1, 6, {{{0, 1, 2}, 242, 14}}},
        {"nothing", {}, 100, 4, {}},
        {"a zero width holds one item per row", {{10, 10}, {10, 10}}, 0, 4, {{{0}, 10, 10}, {{1}, 10, 10}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FlowLayout::arrange(c.sizes, c.width, c.spacing), c.rows) << c.what;

    EXPECT_EQ(FlowLayout::height({}, 4), 0);
    EXPECT_EQ(FlowLayout::height({{{0}, 60, 10}}, 4), 10);
    // Spacing goes between rows only, not above or below: 12 + 4 + 10 = 26.
    EXPECT_EQ(FlowLayout::height({{{0, 1}, 114, 12}, {{2}, 70, 10}}, 4), 26);
}

namespace {

// The parent owns the box and deletes it. The fixed size keeps the layout from stretching or
// shrinking it, so the geometry below is exact.
QWidget* box(QWidget* parent, int w, int h)
{
    auto* b = new QWidget(parent);
    b->setFixedSize(w, h);
    return b;
}

} // namespace

TEST(FlowLayout, PlacesItemsInAWidgetCentredOrAtTheTop)
{
    for (const auto alignment : {FlowLayout::RowAlignment::center, FlowLayout::RowAlignment::top}) {
        QWidget host;
        // Lets show() trigger a real layout without a window appearing on the screen.
        host.setAttribute(Qt::WA_DontShowOnScreen);
        auto* flow = new FlowLayout(&host, 4, alignment);
        QWidget* a = box(&host, 60, 10);
        QWidget* b = box(&host, 50, 16);
        QWidget* hidden = box(&host, 30, 30);
        QWidget* c = box(&host, 70, 10);
        for (QWidget* w : {a, b, hidden, c})
            flow->addWidget(w);
        // Had it counted, the hidden box would make its row 30 high and push the others along.
        hidden->hide();

        // Unconstrained it asks for one row of everything shown.
        EXPECT_EQ(flow->sizeHint(), QSize(60 + 4 + 50 + 4 + 70, 16));
        EXPECT_EQ(flow->minimumSize(), QSize(0, 0));
        EXPECT_EQ(flow->heightForWidth(120), 16 + 4 + 10);
        EXPECT_EQ(flow->heightForWidth(500), 16);

        host.resize(120, flow->heightForWidth(120));
        host.show();
        // Qt lays out in response to events, so the geometry is settled only after these have been
        // handled.
        TestSupport::drainEvents();
        // The first row is as high as b, 16, and a is 10 high: centred it sits (16 - 10) / 2 = 3
        // down.
        const int down = alignment == FlowLayout::RowAlignment::center ? 3 : 0;
        EXPECT_EQ(a->geometry(), QRect(0, down, 60, 10));
        EXPECT_EQ(b->geometry(), QRect(64, 0, 50, 16));
        // The second row starts below the first and one spacing: 16 + 4 = 20.
        EXPECT_EQ(c->geometry(), QRect(0, 20, 70, 10));
        EXPECT_FALSE(hidden->isVisible());
    }
}

TEST(FlowLayout, AnEmptyFlowIsNothingHigh)
{
    QWidget host;
    auto* flow = new FlowLayout(&host, 4);
    EXPECT_EQ(flow->sizeHint(), QSize(0, 0));
    EXPECT_EQ(flow->heightForWidth(200), 0);
}
