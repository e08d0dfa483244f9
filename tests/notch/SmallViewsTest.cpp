/*
 * Checks three small pieces of display arithmetic against fixed times: the age label, the
 * equalizer's bar heights and the spinner's angle.
 */
#include "notch/EqualizerBars.h"
#include "platform/Clock.h"
#include "ui/MinutesAgo.h"
#include "ui/PipelineSpinner.h"

#include "TestSupport.h"
#include "fakes/FakeClock.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

TEST(MinutesAgoView, ReadsItsClock)
{
    FakeClock clock;
    // 125 seconds are 2 whole minutes; an hour later the age is 3725 seconds, which shows as 1h.
    MinutesAgo view(clock.now().addSecs(-125), nullptr, &clock);
    EXPECT_EQ(view.text(), QStringLiteral("2m"));
    clock.advance(3600);
    view.refresh();
    EXPECT_EQ(view.text(), QStringLiteral("1h"));
}

TEST(EqualizerBarHeights, BetweenFourAndFourteenWhilePlaying)
{
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(EqualizerBars::barHeight(i, 123.4, false), 3);
        for (double t = 0; t < 5; t += 0.37) {
            const double h = EqualizerBars::barHeight(i, t, true);
            EXPECT_GE(h, 4);
            EXPECT_LE(h, 14);
        }
    }
    // At time 0 the first bar stands midway between 4 and 14.
    EXPECT_NEAR(EqualizerBars::barHeight(0, 0, true), 9, 1e-9);
}

TEST(PipelineSpinnerAngle, OneTurnEvery1Point1Seconds)
{
    EXPECT_NEAR(PipelineSpinner::angle(0), 0, 1e-9);
    EXPECT_NEAR(PipelineSpinner::angle(0.55), 180, 1e-9);
    // Seven full turns and a quarter: 0.275 / 1.1 × 360 = 90.
    EXPECT_NEAR(PipelineSpinner::angle(1.1 * 7 + 0.275), 90, 1e-6);
}
