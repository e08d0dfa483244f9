#include "app/MenuBarIcon.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <cmath>

#include <gtest/gtest.h>

namespace {

// The icon's points of its own 64-unit square, mapped into `rect`.
QPointF at(const QRectF& rect, double x, double y)
{
    const double s = rect.width() / 64.0;
    return rect.topLeft() + QPointF(x * s, y * s);
}

} // namespace

TEST(MenuBarIcon, TemplateImageOfSeventeenPoints)
{
    const QIcon& icon = MenuBarIcon::image();
    EXPECT_TRUE(icon.isMask());
    EXPECT_EQ(icon.availableSizes(), QList<QSize> {QSize(17, 17)});
    // Made once: every use shares it.
    EXPECT_EQ(&MenuBarIcon::image(), &icon);
    EXPECT_EQ(MenuBarIcon::kDescription, QStringLiteral("Quorbel"));

    // Only coverage counts: whatever is drawn is black.
    const QImage image = icon.pixmap(QSize(17, 17), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(17, 17));
    int covered = 0;
    for (int y = 0; y < 17; ++y) {
        for (int x = 0; x < 17; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 0)
                continue;
            ++covered;
            EXPECT_EQ(c.rgb() & 0xffffff, 0u) << x << "," << y;
        }
    }
    EXPECT_GT(covered, 17 * 4);
    EXPECT_LT(covered, 17 * 17);
}

TEST(MenuBarIcon, RingTabAndTheHolesCutInIt)
{
    for (const QRectF rect : {QRectF(0, 0, 64, 64), QRectF(0, 0, 17, 17), QRectF(3, 5, 34, 34)}) {
        SCOPED_TRACE(rect.width());
        const QPainterPath p = MenuBarIcon::path(rect);
        const struct
        {
            double x, y;
            bool filled;
        } points[] = {
            {2, 32, true}, // ring, left side
            {62, 32, true}, // ring, right side
            {32, 62, true}, // ring, bottom
            {32, 44, false}, // inside the ring, below the tab
            {20, 20, true}, // tab, left of the chevron
            {44, 12, true}, // tab, right of the bar
            {27.2, 12, false}, // chevron's upper stroke
            {29.5, 14, false}, // chevron's tip
            {35.5, 17.6, false}, // cursor bar
            {16, 4.6, true}, // the fillet joining the tab to the ring
            {10, 10, false}, // beside the tab's fillet
            {32, 26, false}, // just below the tab's bottom edge
        };
        for (const auto& q : points)
            EXPECT_EQ(p.contains(at(rect, q.x, q.y)), q.filled) << q.x << "," << q.y;
        // Both axes scale by the width: the icon fills its square exactly.
        EXPECT_NEAR(p.boundingRect().width(), rect.width(), 1e-6);
        EXPECT_NEAR(p.boundingRect().height(), rect.width(), 1e-6);
        EXPECT_NEAR(p.boundingRect().left(), rect.left(), 1e-6);
    }
}

TEST(MenuBarIcon, DrawsOnlyWithAnActivePainter)
{
    EXPECT_FALSE(MenuBarIcon::draw(nullptr, QRectF(0, 0, 17, 17), Qt::black));
    QPainter idle;
    EXPECT_FALSE(MenuBarIcon::draw(&idle, QRectF(0, 0, 17, 17), Qt::black));

    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        EXPECT_TRUE(MenuBarIcon::draw(&p, QRectF(0, 0, 64, 64), Qt::white));
    }
    EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(29, 14).alpha(), 0); // the chevron shows what lies behind
    EXPECT_EQ(image.pixelColor(32, 44).alpha(), 0);
    TestSupport::saveSnapshot(image, QStringLiteral("menu-bar-icon-64"));
}

TEST(MenuBarIcon, TintedIconStaysSharpAtEverySize)
{
    const QIcon tray = MenuBarIcon::tinted(Qt::white);
    EXPECT_FALSE(tray.isMask());
    for (const int side : {16, 22, 44, 64}) {
        const QImage image = tray.pixmap(QSize(side, side), 1.0).toImage();
        ASSERT_EQ(image.size(), QSize(side, side));
        // The ring's left side, one unit in: drawn at every size, not scaled from 17.
        const QPointF ring = at(QRectF(0, 0, side, side), 2, 32);
        const QColor c = image.pixelColor(int(ring.x()), int(ring.y()));
        EXPECT_GT(c.alpha(), 250) << side;
        EXPECT_GT(c.red(), 250) << side;
    }
}

TEST(MenuBarIcon, TheTemplateIsDrawnAtEveryBackingScale)
{
    // The 17-point icon on displays of any scale: drawn from its outline at the
    // device pixels, so the holes stay holes and the ring stays solid.
    for (const double scale : {1.0, 1.5, 2.0, 3.0}) {
        SCOPED_TRACE(scale);
        const QPixmap pixmap = MenuBarIcon::image().pixmap(QSize(17, 17), scale);
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        const int side = int(std::lround(17 * scale));
        ASSERT_EQ(image.size(), QSize(side, side));
        const QRectF square(0, 0, side, side);
        const auto alphaAt = [&](double x, double y) {
            const QPointF p = at(square, x, y);
            return image.pixelColor(int(p.x()), int(p.y())).alpha();
        };
        EXPECT_GT(alphaAt(1.5, 32), 200); // the ring
        EXPECT_GT(alphaAt(20, 20), 200); // the tab
        EXPECT_LT(alphaAt(29.5, 14), 64); // the chevron's tip, cut out
        EXPECT_EQ(alphaAt(32, 44), 0); // inside the ring
    }
}
