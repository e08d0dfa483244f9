#include "ui/ClockGlyph.h"

#include "platform/TimelineHub.h"
#include "ui/Animations.h"
#include "ui/ClaudeSpinner.h"
#include "ui/MinutesAgo.h"
#include "ui/PulsingBadge.h"
#include "ui/ToolBadge.h"

#include "TestSupport.h"
#include "fakes/FakeClock.h"

#include <QImage>
#include <QPainter>
#include <QScrollArea>

#include <gtest/gtest.h>

namespace {

// A glyph that records the phase of every frame it draws.
class PhaseGlyph final : public ClockGlyph
{
public:
    PhaseGlyph(double side, const Clock* clock)
        : ClockGlyph(20, side, nullptr, clock)
    {
    }
    using ClockGlyph::seconds;
    using ClockGlyph::setPaused;
    QList<double> painted;

protected:
    void paintEvent(QPaintEvent*) override { painted.append(seconds()); }
};

} // namespace

TEST(ClockGlyphs, RepaintOnTheirIntervalOnlyWhileShownAndNotPaused)
{
    FakeClock clock(QDateTime::fromSecsSinceEpoch(978307200, Qt::UTC).addMSecs(1500));
    PhaseGlyph glyph(12, &clock);
    glyph.setAttribute(Qt::WA_DontShowOnScreen);
    EXPECT_EQ(glyph.sizeHint(), QSize(12, 12));
    EXPECT_DOUBLE_EQ(glyph.seconds(), 1.5);
    EXPECT_FALSE(glyph.isTicking());

    glyph.show();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return glyph.isTicking(); }));
    clock.advance(2);
    // Repaints come from the shared timer, drawn at the clock's phase.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return glyph.painted.contains(3.5); }));

    glyph.setPaused(true);
    EXPECT_FALSE(glyph.isTicking());
    glyph.setPaused(false);
    EXPECT_TRUE(glyph.isTicking());
    glyph.hide();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !glyph.isTicking(); }));
}

TEST(ClockGlyphs, StopWhileScrolledOutOfSightAndTurnAgainOnceScrolledIn)
{
    FakeClock clock;
    QScrollArea area;
    area.resize(120, 120);
    auto* list = new QWidget;
    list->setFixedSize(100, 1000);
    auto* top = new PhaseGlyph(12, &clock);
    auto* bottom = new PhaseGlyph(12, &clock);
    top->setParent(list);
    bottom->setParent(list);
    top->move(10, 10);
    bottom->move(10, 950);
    area.setWidget(list);
    area.show();

    // Both count as visible to Qt; only the one in the viewport is ever drawn.
    ASSERT_TRUE(bottom->isVisible());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !bottom->isTicking(); }));
    EXPECT_TRUE(bottom->painted.isEmpty());
    const qsizetype drawn = top->painted.size();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return top->painted.size() >= drawn + 3; }));
    EXPECT_TRUE(top->isTicking());

    area.ensureWidgetVisible(bottom);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return bottom->painted.size() >= 3; }));
    EXPECT_TRUE(bottom->isTicking());
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !top->isTicking(); }));
}

// Each window ticks its own glyphs; a glyph moved into another window ticks with
// that window's, and a window that goes takes its ticks along.
TEST(ClockGlyphs, EachWindowHasItsOwnFrameTicks)
{
    FakeClock clock;
    QWidget first;
    auto second = std::make_unique<QWidget>();
    for (QWidget* w : {&first, second.get()}) {
        w->setAttribute(Qt::WA_DontShowOnScreen);
        w->resize(60, 60);
    }
    auto* here = new PhaseGlyph(12, &clock);
    here->setParent(&first);
    auto* there = new PhaseGlyph(12, &clock);
    there->setParent(second.get());
    first.show();
    second->show();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return here->isTicking() && there->isTicking(); }));
    const auto hubOf
        = [](QWidget* window) { return window->findChild<TimelineHub*>(QString(), Qt::FindDirectChildrenOnly); };
    ASSERT_TRUE(hubOf(&first) && hubOf(second.get()));
    EXPECT_NE(hubOf(&first), hubOf(second.get()));

    // Moved: it leaves the first window's ticks, which then stop, and joins the second's.
    there->hide();
    here->setParent(second.get());
    here->show();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return here->isTicking() && !hubOf(&first)->isTicking(20); }));
    there->show();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return there->isTicking(); }));
    EXPECT_TRUE(hubOf(second.get())->isTicking(20));
    const qsizetype drawn = here->painted.size();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return here->painted.size() >= drawn + 2; }));

    // The window goes with its glyphs and ticks; the first one's glyphs are unaffected.
    second.reset();
    auto* again = new PhaseGlyph(12, &clock);
    again->setParent(&first);
    again->show();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return again->isTicking() && hubOf(&first)->isTicking(20); }));
}

// Views without a clock of their own show their window's frame clock, which
// the windows it parents (popups, dialogs) share; with none at all a glyph
// stands on its first frame and an age is blank until it is shown in one.
TEST(FrameClocks, ViewsWithoutAClockOfTheirOwnShowTheirWindows)
{
    FakeClock clock(QDateTime::fromSecsSinceEpoch(978307200, Qt::UTC).addMSecs(1500));
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    useFrameClock(&window, clock);
    auto* inside = new PhaseGlyph(12, nullptr);
    inside->setParent(&window);
    EXPECT_DOUBLE_EQ(inside->seconds(), 1.5);

    auto* popup = new QWidget(&window, Qt::Window);
    popup->setAttribute(Qt::WA_DontShowOnScreen);
    auto* above = new PhaseGlyph(12, nullptr);
    above->setParent(popup);
    popup->show(); // its own ticks, with no clock of their own
    ASSERT_TRUE(TestSupport::waitUntil([&] { return above->isTicking(); }));
    clock.advance(2);
    EXPECT_DOUBLE_EQ(above->seconds(), 3.5);
    EXPECT_EQ(frameClock(popup), &clock);

    FakeClock own(QDateTime::fromSecsSinceEpoch(978307200 + 10, Qt::UTC));
    auto* mine = new PhaseGlyph(12, &own);
    mine->setParent(&window);
    EXPECT_DOUBLE_EQ(mine->seconds(), 10);

    PhaseGlyph alone(12, nullptr);
    EXPECT_EQ(frameClock(&alone), nullptr);
    EXPECT_DOUBLE_EQ(alone.seconds(), 0);

    MinutesAgo age(clock.now().addSecs(-125), &window);
    EXPECT_EQ(age.text(), QStringLiteral("2m"));
    auto* later = new MinutesAgo(clock.now().addSecs(-5 * 60), nullptr);
    EXPECT_EQ(later->text(), QString());
    later->setParent(&window);
    window.show();
    EXPECT_EQ(later->text(), QStringLiteral("5m"));
    EXPECT_TRUE(later->isCounting());
}

TEST(ClockGlyphs, WithoutASideTheLayoutDecidesTheSize)
{
    FakeClock clock;
    PhaseGlyph glyph(0, &clock);
    EXPECT_FALSE(glyph.sizeHint().isValid());
    EXPECT_NE(glyph.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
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

TEST(ToolBadges, HelpTextAndColours)
{
    ToolBadge claude(AgentSession::Tool::claude, 22);
    EXPECT_EQ(claude.toolTip(), QStringLiteral("Claude"));
    EXPECT_EQ(claude.sizeHint(), QSize(22, 22));
    ToolBadge codex(AgentSession::Tool::codex, 15);
    EXPECT_EQ(codex.toolTip(), QStringLiteral("Codex"));

    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        ToolBadge::paint(p, QRectF(0, 0, 40, 40), AgentSession::Tool::claude);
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
    PulsingBadge badge(AgentSession::Tool::codex, 15);
    badge.setAttribute(Qt::WA_DontShowOnScreen);
    EXPECT_EQ(badge.opacity(), 1.0);
    badge.show();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return badge.opacity() < 0.95; }));
    badge.hide();
    EXPECT_EQ(badge.opacity(), 1.0);
}

TEST(ClockGlyphs, EachFrameIsDrawnOncePerSizeAndThenOnlyCopied)
{
    FakeClock clock(QDateTime::fromSecsSinceEpoch(978307200, Qt::UTC));
    ClaudeSpinner spinner(16, nullptr, &clock);
    spinner.setAttribute(Qt::WA_DontShowOnScreen);
    spinner.resize(spinner.sizeHint());
    spinner.show();
    const int before = ClockGlyph::framesDrawn();
    const auto turn = [&] {
        for (int i = 0; i < 10; ++i) {
            clock.advance(0.12);
            spinner.repaint();
        }
    };
    turn();
    const int drawn = ClockGlyph::framesDrawn() - before;
    EXPECT_GT(drawn, 0);
    EXPECT_LE(drawn, 10);
    // A second turn shows the same ten glyphs: nothing more is drawn.
    turn();
    EXPECT_EQ(ClockGlyph::framesDrawn() - before, drawn);
    // Over a backdrop they are frames of their own, and opaque.
    spinner.setBackdrop(Qt::black);
    EXPECT_TRUE(spinner.testAttribute(Qt::WA_OpaquePaintEvent));
    spinner.repaint();
    EXPECT_EQ(ClockGlyph::framesDrawn() - before, drawn + 1);
}
