#include "notch/NotchPanelController.h"

#include "NotchTestFixture.h"
#include "fakes/FakeScreens.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using Tab = NotchPanelController::Tab;

namespace {

class NotchLayoutTest : public ::testing::Test, public NotchFixture
{
protected:
    NotchPanelController& c() { return *controller; }
    void twoDisplays()
    {
        screens.setScreens(
            {FakeScreens::display(1, 0, 0, 1920, 1080, 24), FakeScreens::display(2, 1920, 0, 1280, 1024)});
    }
};

} // namespace

TEST_F(NotchLayoutTest, OnePanelPerDisplayAtItsNotch)
{
    twoDisplays();
    c().start();
    ASSERT_EQ(c().panels().size(), 2u);
    ASSERT_EQ(c().geometries().size(), 2u);
    // Display 1 reserves 24 pt, below the 32-pt bar: the notch is 32 high.
    EXPECT_EQ(c().geometries().at(1).notch, QRectF(867.5, 1048, 185, 32));
    EXPECT_EQ(c().geometries().at(2).notch, QRectF(1920 + 547.5, 992, 185, 32));
    EXPECT_EQ(c().panels().at(1)->frameInScreen(), QRectF(616, 1080 - 304, 688, 304));
    EXPECT_EQ(c().panels().at(2)->frameInScreen(), QRectF(2216, 1024 - 304, 688, 304));
    for (const auto& [id, p] : c().panels())
        EXPECT_TRUE(p->isVisible());
}

TEST_F(NotchLayoutTest, OnlyThePreferredDisplayWhenNotOnEveryDisplay)
{
    twoDisplays();
    screens.setMainIndex(1);
    defaults.set(QStringLiteral("notchOnEveryDisplay"), false);
    c().start();
    ASSERT_EQ(c().panels().size(), 1u);
    EXPECT_EQ(c().panels().begin()->first, 2u);
    EXPECT_EQ(c().activeDisplay(), 2u);
}

TEST_F(NotchLayoutTest, UnpluggingTheLiveDisplayMovesTheLivePanel)
{
    screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080), FakeScreens::display(2, 1920, 0, 1280, 1024),
        FakeScreens::display(3, -1280, 0, 1280, 1024)});
    c().start();
    screens.setPointer(QPointF(2000, 500));
    c().toggleFromKeyboard();
    ASSERT_EQ(c().activeDisplay(), 2u);
    NotchPanel* kept = c().panels().at(1).get();

    // The pointer is on display 3 when display 2 goes away: it becomes live, and the notch closes.
    screens.setPointer(QPointF(-100, 500));
    screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080), FakeScreens::display(3, -1280, 0, 1280, 1024)});
    TestSupport::drainEvents();
    EXPECT_FALSE(c().isExpanded());
    EXPECT_EQ(c().panels().size(), 2u);
    EXPECT_EQ(c().panels().at(1).get(), kept); // panels are reused
    EXPECT_EQ(c().activeDisplay(), 3u);

    // Pointer nowhere: the preferred (main) display.
    screens.setPointer(QPointF(99999, 99999));
    screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080)});
    TestSupport::drainEvents();
    EXPECT_EQ(c().activeDisplay(), 1u);

    // No display at all: nothing is live, and nothing needs a panel.
    screens.setScreens({});
    TestSupport::drainEvents();
    EXPECT_TRUE(c().panels().empty());
    EXPECT_FALSE(c().activeDisplay());
    EXPECT_EQ(c().shapeRect(true), QRectF());
    EXPECT_EQ(c().collapsedSize(std::nullopt), QSizeF(0, 0));
}

// With no timer behind it, the layout and the menu-bar measurement follow the
// displays' own change events: a display plugged in, a work area that grows.
TEST_F(NotchLayoutTest, APluggedDisplayAndAGrownTopPanelAreLaidOutAtOnce)
{
    c().start();
    ASSERT_EQ(c().panels().size(), 1u);
    screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080), FakeScreens::display(2, 1920, 0, 1280, 1024)});
    TestSupport::drainEvents();
    ASSERT_EQ(c().panels().size(), 2u);
    EXPECT_TRUE(c().panels().at(2)->isVisible());
    EXPECT_EQ(c().geometries().at(2).notch, QRectF(1920 + 547.5, 992, 185, 32));

    // The desktop's top panel grows to 40 pt on display 1: its notch follows.
    screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080, 40), FakeScreens::display(2, 1920, 0, 1280, 1024)});
    TestSupport::drainEvents();
    EXPECT_EQ(c().geometries().at(1).notch, QRectF(867.5, 1040, 185, 40));
    EXPECT_EQ(c().shapeRect(false).height(), 40);
}

TEST_F(NotchLayoutTest, GeometryFallsBackToAnyDisplay)
{
    EXPECT_FALSE(c().geometry(1));
    twoDisplays();
    c().start();
    EXPECT_EQ(c().geometry(2)->notch.x(), 1920 + 547.5);
    EXPECT_TRUE(c().geometry(99));
    EXPECT_TRUE(c().geometry(std::nullopt));
}

TEST_F(NotchLayoutTest, SizesOfTheOpenAndClosedShape)
{
    c().start();
    EXPECT_EQ(c().expandedSize(), QSizeF(640, 196));
    for (Tab tab : {Tab::agents, Tab::prs, Tab::ci}) {
        c().setTab(tab);
        EXPECT_EQ(c().expandedSize(), QSizeF(640, 280));
    }
    c().setTab(Tab::shelf);
    EXPECT_EQ(c().expandedSize(), QSizeF(640, 196));
    // Nothing to show: 12 pt wider than the notch, centred.
    EXPECT_EQ(c().collapsedSize(1), QSizeF(197, 32));
    EXPECT_EQ(c().collapsedOffset(1), 0);
    EXPECT_EQ(c().shapeRect(false), QRectF(861.5, 1048, 197, 32));
    EXPECT_EQ(c().shapeRect(true), QRectF(640, 884, 640, 196));
    EXPECT_EQ(c().activity().kind, NotchActivity::Kind::none);
}

TEST_F(NotchLayoutTest, StopRemovesPanelsAndStartBringsThemBack)
{
    c().start();
    ASSERT_EQ(c().panels().size(), 1u);
    c().stop();
    EXPECT_TRUE(c().panels().empty());
    EXPECT_TRUE(c().geometries().empty());
    screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080)}); // no layout while stopped
    TestSupport::drainEvents();
    EXPECT_TRUE(c().panels().empty());
    c().start();
    EXPECT_EQ(c().panels().size(), 1u);
}

TEST_F(NotchLayoutTest, MeasuringTheMenuBarFindsNothingToMeasureHere)
{
    c().start();
    c().measureMenuBar();
    EXPECT_EQ(c().rightFreeSpace(), std::nullopt);
}
