#include "notch/EqualizerBars.h"
#include "platform/Clock.h"
#include "ui/MinutesAgo.h"
#include "ui/PipelineSpinner.h"

#include "TestSupport.h"
#include "fakes/FakeClock.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

TEST(MinutesAgoLabel, Table)
{
    const QDateTime from = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const struct
    {
        qint64 seconds;
        const char* label;
    } cases[] = {
        {0, "now"},
        {59, "now"},
        {60, "1m"},
        {59 * 60 + 59, "59m"},
        {60 * 60, "1h"},
        {1439 * 60, "23h"},
        {1440 * 60, "1d"},
        {2879 * 60, "1d"},
        {2880 * 60, "2d"},
        {-3600, "now"},
        {119, "1m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MinutesAgo::label(from, from.addSecs(c.seconds)), QString::fromUtf8(c.label)) << c.seconds;
}

TEST(MinutesAgoView, ReadsItsClock)
{
    FakeClock clock;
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
    EXPECT_NEAR(EqualizerBars::barHeight(0, 0, true), 9, 1e-9);
}

TEST(PipelineSpinnerAngle, OneTurnEvery1Point1Seconds)
{
    EXPECT_NEAR(PipelineSpinner::angle(0), 0, 1e-9);
    EXPECT_NEAR(PipelineSpinner::angle(0.55), 180, 1e-9);
    EXPECT_NEAR(PipelineSpinner::angle(1.1 * 7 + 0.275), 90, 1e-6);
}
