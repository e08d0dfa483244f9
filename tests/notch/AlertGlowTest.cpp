/*
 * Checks the coloured glow drawn round a closed notch at three depths: the static rules for
 * colour, look and pulse phase, a single glow widget, and the glows inside the notch views of a
 * running controller. The widget and view tests set the pulse clock by hand with setPulseTime, so
 * phases can be checked without waiting for them. In the view tests, unseen events put into
 * models->ci travel through the controller to the glow of a display's view. finishAnimations cuts
 * fades short, so a check that a glow is still fading has to come before that call.
 */
#include "notch/AlertGlow.h"

#include "NotchTestFixture.h"
#include "fakes/FakeScreens.h"

#include "github/GitHubActions.h"
#include "notch/CollapsedActivity.h"
#include "notch/NotchView.h"
#include "ui/Palette.h"

#include "QtPrinters.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using Kind = GitHubEvent::Kind;

namespace {

// An unset and an empty variable both end the call, so ordinary test runs write no pictures.
void glowSnapshot(QWidget* widget, const QString& name)
{
    if (qEnvironmentVariableIsEmpty("QUORBEL_SNAPSHOT_DIR"))
        return;
    // A grab, not a render into an image: children with opacity effects land
    // at the wrong place in a render at twice the scale.
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so the backdrop has to be filled before the widget
    // is drawn over it.
    image.fill(QColor(40, 44, 52));
    {
        // The painter has its own scope so that painting on the image has ended before the image
        // is saved.
        QPainter p(&image);
        p.drawPixmap(0, 0, widget->grab());
    }
    TestSupport::saveSnapshot(image, name);
}

// The id is left as GitHubEvent sets it. The tests take two calls to give two different events,
// and copy an event when they need the same one again.
GitHubEvent glowEvent(Kind kind)
{
    GitHubEvent e;
    e.kind = kind;
    e.subject = QStringLiteral("Fix the build");
    e.repo = QStringLiteral("octo/widgets");
    return e;
}

// A glow on its own around a closed notch's rectangle.
struct LoneGlow
{
    explicit LoneGlow(const GitHubEvent& alert, bool reduceMotion = false)
        : glow(alert)
    {
        glow.setAttribute(Qt::WA_DontShowOnScreen);
        glow.setReduceMotion(reduceMotion);
        // Starting kMargin from the left leaves room for the glow on that side, while y 0 keeps
        // the shape at the top edge. 197 by 32 is a 185 pt housing plus two 6 pt flares.
        glow.place(QRectF(AlertGlow::kMargin, 0, 197, 32));
        glow.show();
        TestSupport::drainEvents();
    }
    AlertGlow glow;
};

// Runs a started controller on two displays side by side, so that a test can open one notch and
// check that the other is left alone.
class AlertGlowViewTest : public ::testing::Test, public NotchFixture
{
protected:
    AlertGlowViewTest()
    {
        // Screens and setting are in place before start(), so the controller starts with both.
        // Display 2 begins at x 1920, exactly where display 1 ends.
        screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080), FakeScreens::display(2, 1920, 0, 1280, 1024)});
        Settings::Keys::alertGlow.write(defaults, true);
        c().start();
    }
    NotchPanelController& c() { return *controller; }
    // The cast is unchecked and relies on the panel's content being a NotchView.
    NotchView* view(DisplayID d) { return static_cast<NotchView*>(c().panels().at(d)->content()); }
    // Whether the view shows a glow once every fade is over.
    bool glowing(DisplayID d)
    {
        // A glow that is fading out still counts as visible, so the animations are run to their
        // end before asking. A view without a glow object gives false.
        NotchView* v = view(d);
        v->finishAnimations();
        return v->alertGlow() && v->alertGlow()->isVisible();
    }
};

} // namespace

TEST(AlertGlow, ColourFollowsTheKind)
{
    const struct
    {
        Kind kind;
        QColor colour;
    } cases[] = {
        {Kind::checksFailed, SystemColor::red()},
        {Kind::pushFailed, SystemColor::red()},
        {Kind::reviewRequested, SystemColor::blue()},
        {Kind::changesRequested, SystemColor::orange()},
        {Kind::conflicts, SystemColor::orange()},
        {Kind::checksPassed, SystemColor::orange()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AlertGlow::color(c.kind), c.colour) << int(c.kind);
}

TEST(AlertGlow, DimAndBrightLooks)
{
    const QColor red = SystemColor::red();
    const AlertGlow::Look dim = AlertGlow::look(red, 0);
    // QColor keeps its channels as integers, which cannot hold 0.7 exactly, hence the tolerance.
    EXPECT_NEAR(dim.outline.alphaF(), 0.7, 0.01);
    // rgb() reports full opacity whatever the alpha is, so this compares the colour channels
    // alone.
    EXPECT_EQ(dim.outline.rgb(), red.rgb());
    EXPECT_EQ(dim.width, 1.5);
    EXPECT_NEAR(dim.glow.alphaF(), 0.5, 0.01);
    EXPECT_EQ(dim.radius, 5);
    const AlertGlow::Look bright = AlertGlow::look(red, 1);
    EXPECT_NEAR(bright.outline.alphaF(), 1.0, 0.01);
    EXPECT_EQ(bright.width, 2);
    EXPECT_NEAR(bright.glow.alphaF(), 0.9, 0.01);
    EXPECT_EQ(bright.radius, 9);
}

// A cycle lasts 1.05 s and there are three, which puts the end at 3.15 s. 2.1 + 0.7 is thus 0.7 s
// into the third cycle, where the glow is falling. The bright flag tells the direction, not the
// strength: at 0 it is already true with the level still 0, and at 0.5 it is false with the level
// still above 0.
TEST(AlertGlow, PhasesOfThePulse)
{
    const struct
    {
        double t;
        bool bright;
        double level; // -1: strictly between dim and bright
    } cases[] = {
        {0.0, true, 0},
        {0.2, true, -1},
        {0.36, true, 1},
        {0.44, true, 1},
        {0.5, false, -1},
        {0.96, false, 0},
        {1.04, false, 0},
        {1.05 + 0.4, true, 1},
        {2.1 + 0.4, true, 1},
        {2.1 + 0.7, false, -1},
        {3.15, false, 0},
        {60, false, 0},
    };
    for (const auto& c : cases) {
        const AlertGlow::Phase p = AlertGlow::phaseAt(c.t);
        EXPECT_EQ(p.bright, c.bright) << c.t;
        // Moments in mid-transition are held to the open range alone, so the table does not depend
        // on the exact easing curve.
        if (c.level < 0) {
            EXPECT_GT(p.level, 0.0) << c.t;
            EXPECT_LT(p.level, 1.0) << c.t;
        } else {
            EXPECT_NEAR(p.level, c.level, 1e-9) << c.t;
        }
    }
}

TEST(AlertGlow, PulsesThreeTimesThenStaysDim)
{
    LoneGlow g(glowEvent(Kind::pushFailed));
    ASSERT_TRUE(g.glow.isPulsing());
    int brightenings = 0;
    bool wasBright = false;
    // Steps of 25 ms give 42 samples per 1050 ms cycle and stop one step before the end. The pulse
    // is bright from time 0, so with wasBright starting as false the very first sample counts as a
    // brightening.
    for (int ms = 0; ms < 3150; ms += 25) {
        g.glow.setPulseTime(ms);
        if (g.glow.isBright() && !wasBright)
            ++brightenings;
        wasBright = g.glow.isBright();
        if (ms == 400)
            glowSnapshot(&g.glow, QStringLiteral("alert-glow-bright"));
    }
    EXPECT_EQ(brightenings, 3);
    // setPulseTime takes milliseconds where phaseAt takes seconds: 3150 is the end of the third
    // cycle.
    g.glow.setPulseTime(3150);
    EXPECT_FALSE(g.glow.isPulsing());
    EXPECT_FALSE(g.glow.isBright());
    EXPECT_EQ(g.glow.level(), 0);
    glowSnapshot(&g.glow, QStringLiteral("alert-glow-dim"));

    // Drawn dim in red: the outline's middle, below the shape's bottom edge.
    const QImage image = g.glow.grab().toImage();
    // The dim outline is partly transparent, so the pixel is held to loose bounds for red and
    // green instead of an exact colour.
    const QColor bottom = image.pixelColor(int(AlertGlow::kMargin + 197 / 2.0), 31);
    EXPECT_GT(bottom.red(), 120);
    EXPECT_LT(bottom.green(), 80);
}

TEST(AlertGlow, ReducedMotionNeverPulses)
{
    LoneGlow g(glowEvent(Kind::checksFailed), true);
    EXPECT_FALSE(g.glow.isPulsing());
    EXPECT_FALSE(g.glow.isBright());
    EXPECT_EQ(g.glow.level(), 0);
    // Even an explicit restart must leave the glow at rest while motion is reduced.
    g.glow.restartPulse();
    EXPECT_FALSE(g.glow.isPulsing());
}

TEST(AlertGlow, SameEventKeepsThePulseAnotherRestartsIt)
{
    const GitHubEvent first = glowEvent(Kind::checksFailed);
    LoneGlow g(first);
    g.glow.setPulseTime(2000);
    ASSERT_EQ(g.glow.pulseTime(), 2000);
    // The copy keeps the id and changes the text, so it is still the same event and the pulse must
    // stay at 2000.
    GitHubEvent redrawn = first;
    redrawn.subject = QStringLiteral("Fix the build (again)");
    g.glow.setAlert(redrawn);
    EXPECT_EQ(g.glow.pulseTime(), 2000);

    // The first pulse is run out here, so the restart below is seen from rest.
    g.glow.setPulseTime(3150);
    ASSERT_FALSE(g.glow.isPulsing());
    g.glow.setAlert(glowEvent(Kind::pushFailed));
    EXPECT_TRUE(g.glow.isPulsing());
    EXPECT_EQ(g.glow.pulseTime(), 0);
    EXPECT_EQ(g.glow.alert().kind, Kind::pushFailed);
}

TEST_F(AlertGlowViewTest, ShownOnlyWhileEveryConditionHolds)
{
    const struct
    {
        const char* name;
        bool setting;
        bool open;
        QList<Kind> unseen;
        bool glow;
    } cases[] = {
        {"closed, on, failed check", true, false, {Kind::checksFailed}, true},
        {"setting off", false, false, {Kind::checksFailed}, false},
        {"open on this display", true, true, {Kind::checksFailed}, false},
        {"nothing unseen", true, false, {}, false},
        {"only events that need nothing", true, false, {Kind::approved, Kind::merged}, false},
    };
    // The cases share one controller, so the state left by one row carries into the next. Each
    // pass therefore sets the setting, the events, the pointer and the open state anew.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Settings::Keys::alertGlow.write(defaults, k.setting);
        QList<GitHubEvent> unseen;
        for (Kind kind : k.unseen)
            unseen << glowEvent(kind);
        models->ci.setUnseenForTesting(unseen);
        // The pointer is put on display 1 so that the keyboard toggle opens the notch there.
        screens.setPointer(QPointF(100, 500));
        // The toggle flips the state, so it is sent only when the notch is closed.
        if (k.open && !c().isExpanded())
            c().toggleFromKeyboard();
        if (!k.open && c().isExpanded())
            c().collapse();
        ASSERT_EQ(c().isExpanded(1), k.open);
        // glowAlert gives the bare decision, and glowing() what the view shows once the fades are
        // over; the two must agree.
        EXPECT_EQ(NotchView::glowAlert(c(), 1).has_value(), k.glow);
        EXPECT_EQ(glowing(1), k.glow);
        // The other display's notch stays closed: only the open state differs there.
        EXPECT_EQ(glowing(2), k.setting && !k.unseen.isEmpty() && k.unseen.first() == Kind::checksFailed);
    }
}

TEST_F(AlertGlowViewTest, FramesTheClosedShapeInTheAlertColour)
{
    models->ci.setUnseenForTesting({glowEvent(Kind::reviewRequested)});
    NotchView* v = view(1);
    v->finishAnimations();
    ASSERT_TRUE(v->alertGlow());
    AlertGlow* g = v->alertGlow();
    EXPECT_EQ(g->alert().kind, Kind::reviewRequested);
    EXPECT_EQ(AlertGlow::color(g->alert().kind), SystemColor::blue());
    // The outline's rectangle is the drawn shape's, in the glow's own coordinates.
    EXPECT_EQ(g->shapeRect().translated(g->pos()), v->shapeRectInView());
    EXPECT_EQ(g->shapeRect().size(), v->current().size);
    // Above the black shape, under the wings' contents.
    const QObjectList kids = v->children();
    // Qt paints siblings in the order of the child list, so a lower index means further back.
    EXPECT_LT(kids.indexOf(g), kids.indexOf(static_cast<QObject*>(v->collapsedActivity())));
    // Running out the pulse gives the snapshot the steady dim look.
    g->setPulseTime(3150);
    glowSnapshot(v, QStringLiteral("notch-closed-alert-review-requested"));
}

TEST_F(AlertGlowViewTest, GoesWhenTheEventIsSeen)
{
    models->ci.setUnseenForTesting({glowEvent(Kind::checksFailed), glowEvent(Kind::reviewRequested)});
    ASSERT_TRUE(glowing(1));
    EXPECT_EQ(view(1)->alertGlow()->alert().kind, Kind::checksFailed);
    models->ci.markSeen(true);
    EXPECT_FALSE(models->ci.unseenAlert().has_value());
    // Fading out first, then gone.
    EXPECT_TRUE(view(1)->alertGlow()->isVisible());
    EXPECT_FALSE(glowing(1));
}

TEST_F(AlertGlowViewTest, ANewerFailureRestartsThePulse)
{
    const GitHubEvent first = glowEvent(Kind::checksFailed);
    models->ci.setUnseenForTesting({first});
    AlertGlow* g = view(1)->alertGlow();
    ASSERT_TRUE(g && g->isPulsing());
    // 2500 ms falls in the third cycle, from 2100 to 3150, so the pulse is still running when the
    // model changes.
    g->setPulseTime(2500);
    // Another change of the model with the same alert: the pulse goes on.
    models->ci.setUnseenForTesting({first, glowEvent(Kind::approved)});
    EXPECT_EQ(g->pulseTime(), 2500);
    const GitHubEvent newer = glowEvent(Kind::pushFailed);
    models->ci.setUnseenForTesting({newer, first});
    EXPECT_EQ(g->alert().id, newer.id);
    EXPECT_EQ(g->pulseTime(), 0);
    EXPECT_TRUE(g->isPulsing());
}

TEST_F(AlertGlowViewTest, OpeningMidPulseFadesItAndClosingPulsesAgain)
{
    models->ci.setUnseenForTesting({glowEvent(Kind::checksFailed)});
    // The pointer is used to the end of the test: the same glow object is hidden on opening and
    // shown again on closing.
    AlertGlow* g = view(1)->alertGlow();
    ASSERT_TRUE(g);
    g->setPulseTime(1200);
    ASSERT_TRUE(g->isPulsing());

    screens.setPointer(QPointF(100, 500));
    c().toggleFromKeyboard();
    ASSERT_TRUE(c().isExpanded(1));
    EXPECT_TRUE(g->isVisible()); // fading out with the closed shape
    // glowing() finishes the fade, which is why the visibility check above has to come first. Once
    // hidden, the glow must have stopped pulsing too.
    EXPECT_FALSE(glowing(1));
    EXPECT_FALSE(g->isPulsing());
    // The other display stays closed and keeps its glow.
    EXPECT_TRUE(glowing(2));

    c().collapse();
    ASSERT_FALSE(c().isExpanded(1));
    EXPECT_TRUE(glowing(1));
    EXPECT_TRUE(g->isPulsing());
    // The pulse starts over from 0 instead of going on from the 1200 ms where opening cut it off.
    EXPECT_EQ(g->pulseTime(), 0);
}
