/*
 * Checks that the logo widget paints the bundled picture and, when a file is absent or unreadable,
 * the application's icon instead. Both tests first turn the application icon magenta, so the
 * colour of a grabbed pixel tells which of the two was painted.
 */
#include "app/LogoMark.h"

#include "platform/BundleInfo.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// An application icon that is easy to recognise: a plain magenta square.
class WithAppIcon
{
public:
    // The window icon belongs to the whole process, so the old one is saved before the swap and
    // put back when the scope ends.
    WithAppIcon()
        : m_old(QApplication::windowIcon())
    {
        QPixmap p(16, 16);
        p.fill(Qt::magenta);
        QApplication::setWindowIcon(QIcon(p));
    }
    ~WithAppIcon() { QApplication::setWindowIcon(m_old); }

private:
    QIcon m_old;
};

QImage shown(LogoMark& mark)
{
    mark.setAttribute(Qt::WA_DontShowOnScreen);
    mark.show();
    TestSupport::drainEvents();
    return mark.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST(LogoMark, TheBundledLogoIsAPicture)
{
    WithAppIcon appIcon;
    ASSERT_TRUE(QFile::exists(BundleInfo::logoResource()));
    LogoMark mark(LogoMark::imageFrom(BundleInfo::logoResource()), 48);
    EXPECT_EQ(mark.size(), QSize(48, 48));
    const QImage image = shown(mark);
    // The logo, not the magenta fallback, fills the middle of the square.
    const QColor middle = image.pixelColor(24, 24);
    // A transparent pixel would also differ from magenta, so the alpha is checked first to show
    // that something was painted.
    EXPECT_GT(middle.alpha(), 200);
    EXPECT_NE(middle.rgb(), QColor(Qt::magenta).rgb());
    TestSupport::saveSnapshot(&mark, QStringLiteral("logo-mark-48"));

    // The settings header's size.
    LogoMark header(18);
    EXPECT_EQ(header.size(), QSize(18, 18));
    EXPECT_FALSE(header.shown().isNull());
}

TEST(LogoMark, FallsBackToTheApplicationIcon)
{
    WithAppIcon appIcon;
    QTemporaryDir dir;
    const QString garbage = dir.filePath(QStringLiteral("logo.svg"));
    QFile f(garbage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<svg this is not");
    // Closing flushes the bytes; otherwise the mark might read an empty file instead of a broken
    // one.
    f.close();

    for (const QString& path : {dir.filePath(QStringLiteral("absent.svg")), garbage}) {
        SCOPED_TRACE(path.toStdString());
        LogoMark mark(LogoMark::imageFrom(path), 40);
        // Stretched from the 16-pixel icon to the requested size.
        EXPECT_EQ(mark.size(), QSize(40, 40));
        const QImage image = shown(mark);
        // Two points lie one pixel inside opposite corners. An icon left at 16 pixels and centred
        // would cover only 12 to 27 and miss both.
        for (const QPoint p : {QPoint(1, 1), QPoint(20, 20), QPoint(38, 38)})
            EXPECT_EQ(image.pixelColor(p).rgb(), QColor(Qt::magenta).rgb()) << p.x() << "," << p.y();
    }
}
