#include "ui/MinutesAgo.h"
#include "agents_tab/PulsingBadge.h"
#include "agents_tab/ToolBadge.h"
#include "notch/ClaudeSpinner.h"
#include "notch/EqualizerBars.h"
#include "platform/Clock.h"
#include "pr_tabs/PipelineSpinner.h"

#include "TestSupport.h"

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

TEST(ClaudeSpinnerFrames, ComeFromTheClock)
{
    const auto& frames = ClaudeSpinner::frames();
    ASSERT_EQ(frames.size(), 10);
    EXPECT_EQ(frames[0], QStringLiteral("\u00B7"));
    EXPECT_EQ(frames[5], QStringLiteral("\u273D"));
    EXPECT_EQ(frames[9], QStringLiteral("\u2722"));
    EXPECT_EQ(ClaudeSpinner::frameIndex(0), 0);
    EXPECT_EQ(ClaudeSpinner::frameIndex(0.119), 0);
    EXPECT_EQ(ClaudeSpinner::frameIndex(0.121), 1);
    EXPECT_EQ(ClaudeSpinner::frameIndex(1.21), 0);
    FakeClock clock(QDateTime::fromSecsSinceEpoch(978307200, Qt::UTC).addMSecs(250));
    ClaudeSpinner a(16, nullptr, &clock), b(10, nullptr, &clock);
    EXPECT_EQ(a.currentGlyph(), frames[2]);
    EXPECT_EQ(a.currentGlyph(), b.currentGlyph());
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

TEST(ToolBadges, HelpTextAndColours)
{
    ToolBadge claude(Agents::Tool::claude, 22);
    EXPECT_EQ(claude.toolTip(), QStringLiteral("Claude"));
    EXPECT_EQ(claude.sizeHint(), QSize(22, 22));
    ToolBadge codex(Agents::Tool::codex, 15);
    EXPECT_EQ(codex.toolTip(), QStringLiteral("Codex"));

    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        ToolBadge::paint(p, QRectF(0, 0, 40, 40), Agents::Tool::claude);
    }
    // The fill near a corner (inside the rounding) is the Claude orange.
    const QColor fill = image.pixelColor(20, 4);
    EXPECT_NEAR(fill.redF(), 0.85, 0.01);
    EXPECT_NEAR(fill.greenF(), 0.47, 0.01);
    // The rounded corner itself stays clear.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

TEST(PulsingBadges, BreatheWhileShown)
{
    PulsingBadge badge(Agents::Tool::codex, 15);
    badge.setAttribute(Qt::WA_DontShowOnScreen);
    EXPECT_EQ(badge.opacity(), 1.0);
    badge.show();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return badge.opacity() < 0.95; }, 2000));
    badge.hide();
    EXPECT_EQ(badge.opacity(), 1.0);
}
