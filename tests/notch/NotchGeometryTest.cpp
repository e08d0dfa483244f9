/*
 * Checks where the notch sits and what shape it has, using made-up screens. A ScreenInfo gives the
 * notch rectangle, from which the panel frame, the closed size and the closed shape's rectangle
 * follow; NotchShape turns such a rectangle into an outline, and MenuBarSpace measures what is
 * left of the menu bar beside it. Screen rectangles here count y upwards, so the top of a screen
 * is its largest y, whereas outlines and window lists count down from the top. Mixing the two is
 * the main thing to watch when changing a number.
 */
#include "notch/NotchGeometry.h"
#include "notch/MenuBarSpace.h"
#include "notch/NotchShape.h"

#include "QtPrinters.h"
#include "fakes/FakeScreens.h"

#include <QImage>
#include <QPainter>
#include <QtMath>

#include <vector>

#include <gtest/gtest.h>

namespace {

// Builds a 1512 by 982 screen with a camera housing between leftEnd and rightStart. The areas
// beside it are the top 37 pt, so they start at y 945, and inset is the height of the housing
// itself.
ScreenInfo withHousing(double leftEnd, double rightStart, double inset)
{
    ScreenInfo s = FakeScreens::display(1, 0, 0, 1512, 982, 37);
    s.auxiliaryTopLeftArea = QRectF(0, 982 - 37, leftEnd, 37);
    s.auxiliaryTopRightArea = QRectF(rightStart, 982 - 37, 1512 - rightStart, 37);
    s.safeAreaTopInset = inset;
    return s;
}

} // namespace

TEST(NotchGeometry, VirtualAndHardwareNotches)
{
    // Without a housing the notch is 185 wide, centred, and as high as the larger of the reserved
    // area and the status bar: 20 against 32 gives 32, 40 against 32 gives 40. With a housing, the
    // gap between the areas gives the width, 852 - 660 = 192, and the inset the height. Areas that
    // touch or overlap leave no gap and fall back to the 185 pt notch.
    const struct
    {
        const char* what;
        ScreenInfo screen;
        double statusBar;
        QRectF notch;
        bool hardware;
    } cases[] = {
        {"menu bar of 24 pt", FakeScreens::display(1, 0, 0, 1920, 1080, 24), 22, QRectF(867.5, 1056, 185, 24), false},
        {"hidden menu bar: the status bar's thickness", FakeScreens::display(1, 0, 0, 1920, 1080, 0), 22,
            QRectF(867.5, 1058, 185, 22), false},
        {"reserved area thinner than the bar", FakeScreens::display(1, 0, 0, 1920, 1080, 20), 32,
            QRectF(867.5, 1048, 185, 32), false},
        {"a tall top panel", FakeScreens::display(1, 0, 0, 2560, 1440, 40), 32, QRectF(1187.5, 1400, 185, 40), false},
        {"second display to the right, lower", FakeScreens::display(2, 1920, -200, 1280, 1024, 0), 32,
            QRectF(1920 + 547.5, 824 - 32, 185, 32), false},
        {"camera housing", withHousing(660, 852, 38), 24, QRectF(660, 944, 192, 38), true},
        {"auxiliary areas without a gap", withHousing(760, 760, 38), 24, QRectF(663.5, 945, 185, 37), false},
        {"overlapping auxiliary areas", withHousing(800, 700, 38), 24, QRectF(663.5, 945, 185, 37), false},
    };
    for (const auto& c : cases) {
        const auto g = NotchGeometry::of(c.screen, c.statusBar);
        // The result is optional, so it must be asserted before it is dereferenced below.
        ASSERT_TRUE(g) << c.what;
        EXPECT_EQ(g->notch, c.notch) << c.what;
        EXPECT_EQ(g->hasHardwareNotch, c.hardware) << c.what;
        EXPECT_EQ(g->screenFrame, c.screen.frame) << c.what;
    }
}

// The panel is 688 wide, so x is the centre less 344, rounded after the subtraction: 300.5 gives
// -43.5 and then -44, whereas rounding the centre first would give -43. The negative results show
// that the panel is not pushed back onto the screen.
TEST(NotchGeometry, PanelIsPlacedOnTheNotchCentreRoundedHalvesAway)
{
    const struct
    {
        double centre;
        double x;
    } cases[] = {{756.25, 412}, {756.5, 413}, {756.75, 413}, {960, 616}, {300.5, -44}, {200.5, -144}};
    for (const auto& c : cases) {
        NotchGeometry g;
        g.screenFrame = QRectF(0, 0, 1512, 982);
        g.notch = QRectF(c.centre - 92.5, 950, 185, 32);
        EXPECT_EQ(g.panelFrame(), QRectF(c.x, 982 - 304, 688, 304)) << c.centre;
    }
}

TEST(NotchGeometry, ClosedSizesAndOffsets)
{
    NotchGeometry g;
    g.screenFrame = QRectF(0, 0, 1920, 1080);
    g.notch = QRectF(867.5, 1048, 185, 32);
    // Nothing to show: the housing plus the two 6-pt flares, centred.
    EXPECT_EQ(NotchGeometry::collapsedSize(g, {0, 0}), QSizeF(197, 32));
    EXPECT_EQ(NotchGeometry::collapsedOffset({0, 0}), 0);
    // A finished turn on a 32-pt notch: 54 left, 150 right, centre 48 pt right.
    EXPECT_EQ(NotchGeometry::collapsedSize(g, {54, 150}), QSizeF(185 + 54 + 150 + 12, 32));
    // The centre moves by half the difference of the wings: (150 - 54) / 2 = 48.
    EXPECT_EQ(NotchGeometry::collapsedOffset({54, 150}), 48);
    // The housing's centre at 960 moves to 1008, and half of 401 puts the left edge at 807.5, or
    // 813.5 inside the flare.
    const QRectF r = NotchGeometry::shapeRect(g, QSizeF(401, 32), 48);
    // The body (inside the flares) runs from 54 pt left to 150 pt right of the housing.
    EXPECT_DOUBLE_EQ(r.left() + 6, 867.5 - 54);
    EXPECT_DOUBLE_EQ(r.right() - 6, 867.5 + 185 + 150);
    EXPECT_DOUBLE_EQ(r.top() + r.height(), 1080);
    // Without a geometry the results are empty rectangles and sizes, not an error.
    EXPECT_EQ(NotchGeometry::collapsedSize(std::nullopt, {54, 150}), QSizeF(0, 0));
    EXPECT_EQ(NotchGeometry::shapeRect(std::nullopt, QSizeF(640, 280), 0), QRectF());
}

// With y counting upwards, a screen owns its left and top edges but not its right and bottom ones.
// A point on the border of two displays therefore belongs to exactly one: x 1920 is on display 2.
// Points outside both, such as y 1050 above the 1024 pt high display 2, give no screen instead of
// the nearest one.
TEST(NotchGeometry, ScreenUnderAPointUsesTheUnflippedEdgeRule)
{
    FakeScreens screens;
    screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080), FakeScreens::display(2, 1920, 0, 1280, 1024)});
    const struct
    {
        QPointF p;
        std::optional<quint32> display;
    } cases[] = {
        {{0, 500}, 1}, // left edge: inside
        {{1920, 500}, 2}, // right edge of 1 is outside, left edge of 2 inside
        {{100, 1080}, 1}, // top edge: inside
        {{100, 0}, std::nullopt}, // bottom edge: outside
        {{2000, 1050}, std::nullopt},
        {{-1, 10}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto s = NotchGeometry::screen(screens, c.p);
        EXPECT_EQ(s ? s->number : std::nullopt, c.display) << c.p.x() << "," << c.p.y();
    }
    // Taken alone, contains has the other vertical rule: the edge with the smallest y is inside
    // and the one with the largest is outside.
    EXPECT_TRUE(NotchGeometry::contains(QRectF(0, 0, 10, 10), QPointF(0, 0)));
    EXPECT_FALSE(NotchGeometry::contains(QRectF(0, 0, 10, 10), QPointF(10, 5)));
    EXPECT_FALSE(NotchGeometry::contains(QRectF(0, 0, 10, 10), QPointF(5, 10)));
}

TEST(NotchGeometry, PreferredScreenIsTheOneWithAHousingElseTheMain)
{
    FakeScreens screens;
    EXPECT_FALSE(NotchGeometry::preferredScreen(screens));
    ScreenInfo housing = withHousing(660, 852, 38);
    // withHousing numbers its screen 1, like the plain display beside it, so it needs another
    // number for the result to tell them apart.
    housing.number = 7;
    screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080), FakeScreens::display(2, 1920, 0, 1280, 1024)});
    screens.setMainIndex(1);
    EXPECT_EQ(NotchGeometry::preferredScreen(screens)->number, 2u);
    screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080), housing});
    EXPECT_EQ(NotchGeometry::preferredScreen(screens)->number, 7u);
}

TEST(NotchShape, OutlineWithFlaresAndClampedBottomRadius)
{
    // The top radius comes first, then the bottom one. Flares of 6 leave a body from x 6 to x 191,
    // so the points at 3 and 193 are outside at mid-height.
    const NotchShape closed {6, 10};
    const QPainterPath p = closed.path(QRectF(0, 0, 197, 32));
    EXPECT_EQ(p.boundingRect(), QRectF(0, 0, 197, 32));
    // The flares reach the top corners; below them the body is 12 pt narrower.
    EXPECT_TRUE(p.contains(QPointF(7, 16)));
    EXPECT_FALSE(p.contains(QPointF(3, 16)));
    EXPECT_FALSE(p.contains(QPointF(193, 16)));
    // A rounded bottom corner.
    EXPECT_FALSE(p.contains(QPointF(6.5, 31.5)));
    // A shape lower than its radii: the bottom radius shrinks to height - top.
    const NotchShape open {14, 28};
    // At a height of 20 the top radius of 14 leaves 6 for the bottom one instead of 28.
    const QPainterPath low = open.path(QRectF(0, 0, 200, 20));
    EXPECT_EQ(low.boundingRect(), QRectF(0, 0, 200, 20));
    EXPECT_TRUE(low.contains(QPointF(100, 19)));
}

TEST(NotchShape, WhatItCoversIsPaintedOpaqueByTheOutline)
{
    // A repaint inside what `covers` accepts is filled plainly instead of
    // drawing the outline: the antialiased outline must be opaque there.
    const struct
    {
        NotchShape shape;
        QRectF rect;
    } cases[] = {
        {{6, 10}, QRectF(0, 0, 197, 32)},
        {{6, 10}, QRectF(40.5, 0, 261.25, 32)},
        {{14, 28}, QRectF(12.25, 0, 640, 300)},
        {{14, 28}, QRectF(0, 0, 200, 20)},
        {{9.7, 17.3}, QRectF(3.6, 0, 300.4, 120.5)},
    };
    for (const auto& c : cases) {
        // The extra two pixels leave a clear border right of and below the shape, so areas
        // reaching past its edges are tried as well.
        const QSize size(qCeil(c.rect.right()) + 2, qCeil(c.rect.bottom()) + 2);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // Antialiasing leaves pixels on curves and on fractional edges, such as x 40.5, partly
        // transparent. Those are the ones covers must refuse.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(c.shape.path(c.rect), Qt::black);
        painter.end();
        // Not fully opaque pixels, summed over the area above and left of each point.
        std::vector<int> sums(size_t((size.width() + 1) * (size.height() + 1)), 0);
        // Row 0 and column 0 of the table stay zero, so the sums below need no special case at the
        // image's edge.
        const auto at = [&](int x, int y) -> int& { return sums[size_t(y * (size.width() + 1) + x)]; };
        // Each entry adds the sums to its left and above, takes off the overlap counted twice, and
        // adds 1 for a pixel that is not opaque. The rows must be filled in this order, since each
        // entry reads earlier ones.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                at(x + 1, y + 1) = at(x, y + 1) + at(x + 1, y) - at(x, y) + (qAlpha(image.pixel(x, y)) < 255 ? 1 : 0);
        int accepted = 0;
        // The three sizes are tried at every whole-pixel position that fits the image.
        for (const int side : {1, 9, 16}) {
            for (int y = 0; y + side <= size.height(); ++y) {
                for (int x = 0; x + side <= size.width(); ++x) {
                    if (!c.shape.covers(c.rect, QRectF(x, y, side, side)))
                        continue;
                    ++accepted;
                    // Four lookups give the number of pixels in the square that are not opaque,
                    // whatever its size, which keeps trying all positions cheap.
                    const int open = at(x + side, y + side) - at(x, y + side) - at(x + side, y) + at(x, y);
                    ASSERT_EQ(open, 0) << "shape " << c.shape.topRadius << "/" << c.shape.bottomRadius << " in "
                                       << testing::PrintToString(c.rect) << ": area "
                                       << testing::PrintToString(QRect(x, y, side, side));
                }
            }
        }
        // Without this, a covers that refused everything would pass the loop above.
        EXPECT_GT(accepted, 0) << testing::PrintToString(c.rect);
        // The flared top corners and the rounded bottom ones are never covered.
        const double t = c.shape.topRadius;
        EXPECT_FALSE(c.shape.covers(c.rect, QRectF(c.rect.topLeft(), QSizeF(t + 1, t + 1))));
        EXPECT_FALSE(c.shape.covers(c.rect, QRectF(c.rect.right() - t - 1, c.rect.top(), t + 1, t + 1)));
        // The body starts a top radius in from the rectangle's side, so its rounded corner is
        // found at left + t, not at left.
        EXPECT_FALSE(c.shape.covers(c.rect, QRectF(c.rect.left() + t, c.rect.bottom() - 2, 2, 2)));
        EXPECT_FALSE(c.shape.covers(c.rect, QRectF(c.rect.right() - t - 2, c.rect.bottom() - 2, 2, 2)));
    }
}

TEST(MenuBarSpace, FreeWidthRightOfTheNotch)
{
    const ScreenInfo screen = FakeScreens::display(1, 0, 0, 1512, 982, 37);
    const double m = 852; // the notch's right edge
    // Builds an entry shaped like one of the system's window list, with layer 25 unless a row asks
    // for another. Y 0 is the top row of the screen.
    const auto item = [](double x, double y, double w, QVariant layer = 25) {
        return QVariant(QVariantMap {{QStringLiteral("layer"), layer},
            {QStringLiteral("bounds"),
                QVariantMap {{QStringLiteral("X"), x}, {QStringLiteral("Y"), y}, {QStringLiteral("Width"), w},
                    {QStringLiteral("Height"), 24}}}});
    };
    // The width runs from the notch's right edge at 852 to the nearest item, 1000 - 852 = 148, or
    // to the screen's edge at 1512, which gives 660. An item starting 0.5 pt too far left still
    // counts, and its negative distance is raised to 0. The row tolerance excludes its limit: 1.9
    // pt off counts, 2 pt does not.
    const struct
    {
        const char* what;
        QVariantList list;
        std::optional<double> width;
    } cases[] = {
        {"no status item: the whole width", {}, 1512 - m},
        {"nearest item decides", {item(1200, 0, 30), item(1000, 0, 30)}, 148},
        {"0.5 pt left of the edge counts and gives 0", {item(m - 0.5, 0, 30)}, 0},
        {"1.5 pt left of the edge is ignored", {item(m - 1.5, 0, 30)}, 1512 - m},
        {"1.9 pt off the row counts", {item(1000, 1.9, 30)}, 148},
        {"2 pt off the row does not", {item(1000, 2, 30)}, 1512 - m},
        {"zero width is ignored", {item(1000, 0, 0)}, 1512 - m},
        {"another level is ignored", {item(1000, 0, 30, 3)}, 1512 - m},
        {"a layer that is no integer is ignored", {item(1000, 0, 30, QStringLiteral("25"))}, 1512 - m},
        {"beyond the screen's right edge is ignored", {item(1512, 0, 30)}, 1512 - m},
        {"malformed entries are skipped", {QVariant(3), QVariant(QVariantMap {{QStringLiteral("layer"), 25}})},
            1512 - m},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuBarSpace::freeWidthRightOfNotch(c.list, 25, screen, 982, m), c.width) << c.what;
    // A missing list gives no answer at all, unlike an empty list, which means that the whole
    // width is free.
    EXPECT_EQ(MenuBarSpace::freeWidthRightOfNotch(std::nullopt, 25, screen, 982, m), std::nullopt);
    // No window list exists on this system.
    EXPECT_EQ(MenuBarSpace::onScreenWindows(), std::nullopt);
}
