/*
 * Exercises the small UI building blocks one at a time: hover tracking, symbols, text cutting and
 * paging, age labels, buttons, springs and timers, tooltips and menus. Most tests build an object
 * on the stack, feed it input by hand (a pointer position, a synthetic Qt event, a text) and read
 * the result back through its accessors, so little depends on a real mouse. Many widget tests set
 * WA_DontShowOnScreen, which gives real show and hide events without a window on the display.
 * Where a result arrives through the event loop, the test drains events or polls with waitUntil
 * before it checks. The tooltip and menu tests call applyApplicationLook first and work on windows
 * that are really shown.
 */
#include "ui/Animations.h"
#include "ui/Controls.h"
#include "ui/Fill.h"
#include "ui/Fonts.h"
#include "ui/HoverRegistry.h"
#include "ui/MinutesAgo.h"
#include "ui/PlainButton.h"
#include "ui/Symbol.h"
#include "ui/Text.h"
#include "ui/TextPages.h"

#include "platform/ViewTransitions.h"
#include "platform/Words.h"

#include "HugeTexts.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHelpEvent>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <sys/stat.h>

// Frames are half-open: a point is inside when left <= x < right and top <= y < bottom. The row
// spans x 10 to 110 and y 10 to 30, so (110, 15) misses it while (109.9, 29.9) still hits. The
// button spans x 50 to 60 and y 10 to 20, so (55, 15) hits both.
TEST(HoverRegistry, PointerAgainstFramesWithTheEdgeRule)
{
    HoverRegistry r;
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    r.setFrame(a, QRectF(10, 10, 100, 20));
    r.setFrame(b, QRectF(50, 10, 10, 10)); // a button inside the row
    EXPECT_TRUE(r.hovered().isEmpty()); // no pointer
    const struct
    {
        QPointF p;
        QSet<QUuid> hovered;
    } cases[] = {
        {{10, 10}, {a}}, // left and top edges are inside
        {{110, 15}, {}}, // right edge outside
        {{20, 30}, {}}, // bottom edge outside
        {{55, 15}, {a, b}}, // overlapping views are hovered together
        {{109.9, 29.9}, {a}},
    };
    // The pointer is not cleared between cases, so the cases that expect an empty set also prove
    // that the views of the case before are dropped.
    for (const auto& c : cases) {
        r.setPointer(c.p);
        EXPECT_EQ(r.hovered(), c.hovered) << c.p.x() << "," << c.p.y();
    }
    // The last case left the row hovered, so the empty set below comes from taking the pointer
    // away.
    r.setPointer(std::nullopt);
    EXPECT_TRUE(r.hovered().isEmpty());
}

TEST(HoverRegistry, PublishesOnlyChangesAndRemoveLeavesOthers)
{
    HoverRegistry r;
    QSignalSpy spy(&r, &HoverRegistry::hoveredChanged);
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    r.setFrame(a, QRectF(0, 0, 100, 100));
    r.setFrame(b, QRectF(0, 0, 50, 50));
    r.setPointer(QPointF(10, 10));
    // Two views were entered by one pointer move, yet one signal is expected: the signal announces
    // a change of the whole set, not of each view. Setting the frames before there was a pointer
    // announced nothing.
    EXPECT_EQ(spy.count(), 1);
    r.setPointer(QPointF(20, 20)); // moving within the same views
    EXPECT_EQ(spy.count(), 1);
    // The pointer at (20, 20) is inside b, so removing b shrinks the set from two ids to one, and
    // that counts as a change.
    r.remove(b);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(r.hovered(), QSet<QUuid> {a});
    // Removing an id the registry does not know must neither fail nor signal.
    r.remove(QUuid::createUuid());
    EXPECT_EQ(spy.count(), 2);
    // A frame that moves under a still pointer.
    r.setFrame(a, QRectF(200, 0, 10, 10));
    // The pointer is still at (20, 20) and the frame now starts at x 200. The set is worked out
    // again when a frame changes, not just when the pointer moves.
    EXPECT_TRUE(r.hovered().isEmpty());
    EXPECT_EQ(spy.count(), 3);
}

TEST(HoverRegistry, TrackedWidgetsAreToldOnEnterAndLeave)
{
    HoverRegistry r;
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(300, 200);
    auto* row = new QWidget(&window);
    row->setGeometry(10, 50, 200, 40);
    auto* button = new QWidget(row);
    button->setGeometry(150, 5, 30, 30);
    QList<bool> rowCalls, buttonCalls;
    // The registry is passed explicitly here, so the test moves a pointer of its own instead of
    // the one belonging to the window.
    trackHover(
        row, [&](bool on) { rowCalls << on; }, &r);
    trackHover(
        button, [&](bool on) { buttonCalls << on; }, &r);
    window.show();
    TestSupport::drainEvents();
    // Both views must have reported a frame by now; without frames every pointer position below
    // would miss, so the test stops here.
    ASSERT_EQ(r.frames().size(), 2);

    // Frames are in window coordinates. The button is at (150, 5) in a row at (10, 50), so it
    // covers x 160 to 190 and y 55 to 85, and (170, 60) lies in both views.
    r.setPointer(QPointF(170, 60)); // over the button inside the row
    EXPECT_EQ(rowCalls, QList<bool> {true});
    EXPECT_EQ(buttonCalls, QList<bool> {true});
    r.setPointer(QPointF(171, 61));
    EXPECT_EQ(rowCalls.size(), 1);

    // The row moves away under the still pointer (scrolling).
    row->move(10, 120);
    // The button did not move within its parent, but its place in the window did, from y 55 to y
    // 125, so a tracked view has to follow its ancestors too. No events are drained before these
    // checks: the callbacks must have run by the time move() returns.
    EXPECT_EQ(rowCalls, (QList<bool> {true, false}));
    EXPECT_EQ(buttonCalls, (QList<bool> {true, false}));

    // A hovered view that disappears is not called; it just leaves the set.
    row->move(10, 50);
    // Moving the row back put both views under the still pointer again, so the button has now
    // heard true, false, true.
    EXPECT_EQ(buttonCalls.size(), 3);
    button->hide();
    EXPECT_EQ(buttonCalls.size(), 3);
    // Hiding the button takes away its frame as well as its hover; the row keeps both.
    EXPECT_EQ(r.frames().size(), 1);
    EXPECT_EQ(r.hovered().size(), 1);

    r.setPointer(std::nullopt);
    EXPECT_EQ(rowCalls.last(), false);
}

TEST(HoverRegistry, AViewThatAppearsUnderTheStillPointerGetsTrue)
{
    HoverRegistry r;
    // The registry remembers a pointer set while it has no frames at all, which is what lets a
    // later view find itself hovered.
    r.setPointer(QPointF(20, 20));
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(100, 100);
    auto* child = new QWidget(&window);
    child->setGeometry(0, 0, 50, 50);
    QList<bool> calls;
    trackHover(
        child, [&](bool on) { calls << on; }, &r);
    // Tracking alone does not call back, although the pointer already lies within the child's
    // rectangle: the view is not shown yet.
    EXPECT_TRUE(calls.isEmpty());
    window.show();
    TestSupport::drainEvents();
    EXPECT_EQ(calls, QList<bool> {true});
}

// Frames are in their window's coordinates: a pointer over one window never
// hovers the views of another, and a view made before it had its window
// follows the registry of the window it is shown in.
TEST(HoverRegistry, EachWindowHasItsOwnPointer)
{
    QWidget panel;
    QWidget other;
    QList<bool> panelCalls, otherCalls, lateCalls;
    for (QWidget* w : {&panel, &other}) {
        w->setAttribute(Qt::WA_DontShowOnScreen);
        w->resize(100, 100);
    }
    auto* inPanel = new QWidget(&panel);
    inPanel->setGeometry(0, 0, 50, 50);
    // With no registry argument, the view uses the one that HoverRegistry::of finds for its
    // window.
    trackHover(inPanel, [&](bool on) { panelCalls << on; });
    auto* inOther = new QWidget(&other);
    inOther->setGeometry(0, 0, 50, 50);
    trackHover(inOther, [&](bool on) { otherCalls << on; });
    // Tracked while it has no window yet; placed in the panel afterwards.
    auto* late = new QWidget;
    late->setGeometry(60, 60, 30, 30);
    trackHover(late, [&](bool on) { lateCalls << on; });
    late->setParent(&panel);
    panel.show();
    other.show();
    TestSupport::drainEvents();
    // The registry is looked up per window: two windows get different ones, and a child gets the
    // same one as the window that holds it.
    EXPECT_NE(&HoverRegistry::of(&panel), &HoverRegistry::of(&other));
    EXPECT_EQ(&HoverRegistry::of(inPanel), &HoverRegistry::of(&panel));

    HoverRegistry::of(&panel).setPointer(QPointF(10, 10));
    EXPECT_EQ(panelCalls, QList<bool> {true});
    EXPECT_TRUE(otherCalls.isEmpty()) << "the same spot of another window is not under the pointer";
    // The pointer leaves the 0 to 50 square of the first view for the 60 to 90 square of the late
    // one, so this one call tells the first false and the other true. It also shows that the late
    // view was registered with the panel.
    HoverRegistry::of(&panel).setPointer(QPointF(70, 70));
    EXPECT_EQ(lateCalls, QList<bool> {true});
    EXPECT_EQ(panelCalls, (QList<bool> {true, false}));
    EXPECT_TRUE(HoverRegistry::of(&other).frames().size() == 1);
}

TEST(Symbols, EveryNameOfTheTableHasAnIcon)
{
    ASSERT_FALSE(Symbol::names().isEmpty());
    for (const QString& name : Symbol::names())
        EXPECT_TRUE(Symbol::isAvailable(name)) << name.toStdString();
    // An unknown name is reported as unavailable with an empty path, not replaced by some fallback
    // icon.
    EXPECT_FALSE(Symbol::isAvailable(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(Symbol::resourcePath(QStringLiteral("no.such.symbol")).isEmpty());
}

TEST(Symbols, DrawInTheirColour)
{
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are read; an image should not be
        // inspected while a painter is still active on it.
        QPainter p(&image);
        Symbol::paint(p, QRectF(0, 0, 24, 24), QStringLiteral("checkmark.circle.fill"), QColor(255, 0, 0));
    }
    int red = 0, other = 0;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) {
            const QColor c = image.pixelColor(x, y);
            // Only fully opaque pixels are judged. Smoothed edges are partly transparent, and in a
            // premultiplied format their colour channels may be rounded, so they could differ
            // slightly from pure red.
            if (c.alpha() == 255)
                (c.red() == 255 && c.green() == 0 && c.blue() == 0 ? red : other)++;
        }
    }
    // Of 576 pixels more than 100 must be solid red, so an icon that draws nothing or only a thin
    // trace fails instead of passing with zero wrong pixels.
    EXPECT_GT(red, 100);
    EXPECT_EQ(other, 0);
}

TEST(TextView, SingleLineIsCutAtItsEndOrMiddle)
{
    Text t(QStringLiteral("a rather long line of text that will not fit"));
    t.setFont(Fonts::system(11));
    // Without a line limit being set, the text stays on one line and loses its end; U+2026 is the
    // ellipsis character.
    const QString end = t.displayedLines(60).first();
    EXPECT_TRUE(end.endsWith(QChar(0x2026))) << end.toStdString();
    t.setElideMode(Qt::ElideMiddle);
    const QString middle = t.displayedLines(60).first();
    EXPECT_TRUE(middle.startsWith(QLatin1Char('a')));
    EXPECT_TRUE(middle.endsWith(QStringLiteral("fit")));
    EXPECT_EQ(t.displayedLines(2000).first(), t.text());
}

TEST(TextView, LineLimitWrapsAndCutsTheLastLine)
{
    Text t(QStringLiteral("one two three four five six seven eight nine ten eleven twelve"));
    t.setFont(Fonts::system(12));
    t.setLineLimit(2);
    const QStringList lines = t.displayedLines(80);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    EXPECT_TRUE(t.hasHeightForWidth());
    // A limit of 0 means no limit on the line count, not zero lines. Very long texts are still
    // bounded by Text::pageLines, as the huge text test checks.
    t.setLineLimit(0);
    EXPECT_GT(t.displayedLines(80).size(), 2);
}

TEST(TextView, MaximumWidthBoundsTheNaturalSize)
{
    Text t(QString(40, QLatin1Char('x')));
    t.setFont(Fonts::system(11, Fonts::Weight::semibold));
    t.setMaximumTextWidth(80);
    // Forty letters are wider than 80, so the maximum decides the natural width. Fixing the view
    // to that size makes the minimum hint equal to the size hint, so a layout cannot squeeze it
    // further.
    t.setFixedToNaturalSize(true);
    EXPECT_EQ(t.sizeHint().width(), 80);
    EXPECT_EQ(t.minimumSizeHint().width(), 80);
}

// Ages round down to whole units: minutes below one hour, hours below 1440 minutes, then days. So
// 119 seconds is "1m" and 1439 minutes is "23h". A time in the future, here by an hour, reads
// "now" rather than negative.
TEST(MinutesAgo, Labels)
{
    const struct
    {
        qint64 seconds;
        const char* label;
    } cases[] = {
        {0, "now"},
        {59, "now"},
        {60, "1m"},
        {119, "1m"},
        {59 * 60 + 59, "59m"},
        {60 * 60, "1h"},
        {1439 * 60, "23h"},
        {1440 * 60, "1d"},
        {2879 * 60, "1d"},
        {2880 * 60, "2d"},
        {-3600, "now"},
    };
    // Two different starting moments show that the label depends on the difference alone.
    for (const qint64 epoch : {1'700'000'000, 1'800'000'000}) {
        const QDateTime from = QDateTime::fromSecsSinceEpoch(epoch, Qt::UTC);
        for (const auto& c : cases)
            EXPECT_EQ(MinutesAgo::label(from, from.addSecs(c.seconds)), QString::fromUtf8(c.label))
                << epoch << " + " << c.seconds;
    }
}

TEST(PlainButtons, ClickRunsTheActionAndHoverBrightens)
{
    // With this hover source the button follows its own enter and leave events, which the test
    // sends by hand further down.
    PlainButton button(nullptr, PlainButton::HoverSource::widget);
    button.setAttribute(Qt::WA_DontShowOnScreen);
    button.resize(60, 20);
    int clicks = 0;
    button.setAction([&] { ++clicks; });
    button.setHoverFill(Qt::transparent, QColor(255, 255, 255, 20));
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    // A press that is released outside is no click.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
    // The button is 60 wide, so x 100 is outside it. Qt still delivers the release to the widget
    // that was pressed, and the button has to check the position itself.
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(100, 5));
    EXPECT_EQ(clicks, 1);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.isHovering());
    // The hover fill is already reported when sendEvent returns; there is no wait for an animation
    // here.
    EXPECT_EQ(button.color(), QColor(255, 255, 255, 20));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.isHovering());
}

// The spring value runs from 0 at the start to 1 at the target. At its settle time it must be
// within 0.002 of the target, so an animation that stops there makes no visible jump.
TEST(Springs, SettleAtTheTargetAndOvershootWhenUnderdamped)
{
    for (double damping : {0.78, 0.85, 0.9}) {
        const double settle = Spring::settleTime(0.38, damping);
        EXPECT_GT(settle, 0.2);
        EXPECT_LT(settle, 1.0);
        EXPECT_NEAR(Spring::value(0.38, damping, settle), 1.0, 2e-3);
        EXPECT_EQ(Spring::value(0.38, damping, 0), 0);
    }
    double peak = 0;
    // Samples every 5 ms for 0.6 s to find the highest point. A spring with damping ratio 0.78
    // that starts at rest overshoots by exp(-pi * 0.78 / sqrt(1 - 0.78 * 0.78)), about 0.02, so a
    // peak near 1.02 falls between the two bounds.
    for (double t = 0; t < 0.6; t += 0.005)
        peak = qMax(peak, Spring::value(0.38, 0.78, t));
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.05);
}

TEST(Timelines, TickOnlyWhileTheOwnerIsOnScreenAndNotPaused)
{
    QWidget owner;
    owner.setAttribute(Qt::WA_DontShowOnScreen);
    auto* timeline = new Timeline(&owner, 50);
    EXPECT_FALSE(timeline->isTicking());
    owner.show();
    // Showing and hiding the owner may take effect through the event loop, so both are polled;
    // pausing and resuming are expected to act at once.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return timeline->isTicking(); }));
    timeline->setPaused(true);
    EXPECT_FALSE(timeline->isTicking());
    timeline->setPaused(false);
    EXPECT_TRUE(timeline->isTicking());
    owner.hide();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !timeline->isTicking(); }));
}

TEST(Breathing, RunsWhileShownAndRestartsFromFullOpacity)
{
    QWidget owner;
    owner.setAttribute(Qt::WA_DontShowOnScreen);
    auto* breathing = new Breathing(&owner, 0.45, 900);
    EXPECT_FALSE(breathing->isRunning());
    EXPECT_EQ(breathing->value(), 1.0);
    owner.show();
    EXPECT_TRUE(breathing->isRunning());
    EXPECT_TRUE(TestSupport::waitUntil([&] { return breathing->value() < 0.99; }));
    // The value swings down to 0.45 and no lower; the tiny margin absorbs floating point rounding.
    EXPECT_GE(breathing->value(), 0.45 - 1e-9);
    owner.hide();
    EXPECT_FALSE(breathing->isRunning());
    // Hiding resets the value to 1, so the next time the owner is shown the cycle begins at full
    // opacity instead of where it stopped.
    EXPECT_EQ(breathing->value(), 1.0);
}

TEST(Transition, ViewFadesAndMovesInThenSitsWhereItsLayoutPutsIt)
{
    // This is a process-wide switch, which is why the test turns it off again at its end.
    ViewTransitions::setEnabled(true);
    QWidget parent;
    parent.setAttribute(Qt::WA_DontShowOnScreen);
    parent.resize(200, 200);
    auto* layout = new QVBoxLayout(&parent);
    layout->setContentsMargins(0, 0, 0, 0);
    parent.show();
    struct Case
    {
        Transition::Edge edge;
        QPoint start;
    };
    // The start offset points to the edge the view comes from: 14 pixels above its place for top,
    // 14 to the right for trailing, and none where it only fades.
    for (const Case& c : {Case {Transition::Edge::top, {0, -14}}, Case {Transition::Edge::trailing, {14, 0}},
             Case {Transition::Edge::none, {0, 0}}}) {
        auto* view = new QWidget(&parent);
        layout->addWidget(view);
        view->show();
        // Forces the pending layout now. Otherwise the home position could be read before the view
        // has been placed, and the offsets below would be measured from the wrong point.
        layout->activate();
        const QPoint home = view->pos();
        Transition::enter(view, c.edge, 0.22, 0.85);
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
        ASSERT_TRUE(effect);
        EXPECT_EQ(effect->opacity(), 0.0);
        EXPECT_EQ(view->pos() - home, c.start);
        // The opacity effect exists only while the transition runs, so its removal marks the end.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !view->graphicsEffect(); }));
        // A fresh layout pass after the transition proves that no offset was left behind in the
        // view's position.
        layout->activate();
        EXPECT_EQ(view->pos(), home);
        // Deleting the view also takes it out of the layout, so the next case again has the whole
        // parent to itself.
        delete view;
    }
    ViewTransitions::setEnabled(false);
}

namespace {

// What a reader sees of a tooltip: its characters, whichever way Qt reads them.
QString shownToolTip()
{
    // A tip that Qt would read as rich text is rendered and turned back into characters. Escaped
    // markup then comes out as it was typed, while markup passed on unescaped loses its tags and
    // fails the comparison in the test.
    const QString tip = QToolTip::text();
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument doc;
    doc.setHtml(tip);
    return doc.toPlainText();
}

} // namespace

TEST(ToolTips, ShowTheirTextAsItIsEvenWhereItLooksLikeHTML)
{
    applyApplicationLook(*QCoreApplication::instance());
    // An image source Qt would open on the main thread and wait on for ever.
    const QString fifo = QDir(QDir::tempPath()).filePath(QStringLiteral("tip-fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString image = QStringLiteral("<img src=\"") + fifo + QStringLiteral("\">");
    // The tips cover markup alone and inside a sentence, a device file that never ends, entities
    // that must not be decoded (the four characters of &lt; stay four), a line break that must
    // survive, and plain text.
    const QString tips[] = {
        image,
        QStringLiteral("Bump parser ") + image + QStringLiteral(" now"),
        QStringLiteral("<img src=\"file:///dev/zero\" width=9000 height=9000>"),
        QStringLiteral("Fix <b>bold</b> & \"quotes\" in <table><tr><td>cells"),
        QStringLiteral("<!DOCTYPE html><p>a page</p>"),
        QStringLiteral("&lt;kept&gt; as typed"),
        QStringLiteral("Two <i>lines</i>\nof text"),
        QStringLiteral("Adds the hooks"),
    };
    QWidget widget;
    widget.resize(200, 40);
    widget.show();
    QMenu menu;
    menu.setToolTipsVisible(true);
    QAction* action = menu.addAction(QStringLiteral("Skill"));
    menu.popup(QPoint(300, 300));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const QPoint inAction = menu.actionGeometry(action).center();
    for (const QString& tip : tips) {
        widget.setToolTip(tip);
        // The help event is sent directly, which skips the hover delay. It carries the position
        // twice, in widget and in screen coordinates.
        QHelpEvent onWidget(QEvent::ToolTip, QPoint(10, 10), widget.mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(&widget, &onWidget);
        ASSERT_TRUE(QToolTip::isVisible()) << tip.toStdString();
        EXPECT_EQ(shownToolTip(), tip);
        QToolTip::hideText();

        action->setToolTip(tip);
        // The menu finds the entry from the local position, so this must lie inside the action's
        // rectangle, which is why the menu had to be shown first.
        QHelpEvent onMenu(QEvent::ToolTip, inAction, menu.mapToGlobal(inAction));
        QApplication::sendEvent(&menu, &onMenu);
        ASSERT_TRUE(QToolTip::isVisible()) << tip.toStdString();
        EXPECT_EQ(shownToolTip(), tip);
        QToolTip::hideText();
    }
    // A menu shows no tooltip for an entry without one, whatever its title.
    QAction* titled = menu.addAction(QStringLiteral("<b>Named</b> in markup"));
    menu.adjustSize();
    const QPoint inTitled = menu.actionGeometry(titled).center();
    // QToolTip::hideText() hides after a short delay, so the tip from the loop may still be
    // visible. Without this wait the check below could see the old one.
    ASSERT_TRUE(TestSupport::waitUntil([] { return !QToolTip::isVisible(); }));
    QHelpEvent onTitled(QEvent::ToolTip, inTitled, menu.mapToGlobal(inTitled));
    QApplication::sendEvent(&menu, &onTitled);
    EXPECT_FALSE(QToolTip::isVisible()) << QToolTip::text().toStdString();

    // Plain tooltips are handed to Qt as they are.
    widget.setToolTip(QStringLiteral("Adds the hooks"));
    QHelpEvent plain(QEvent::ToolTip, QPoint(10, 10), widget.mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(&widget, &plain);
    // Reads Qt's own string rather than shownToolTip(), so escaping or wrapping added to a plain
    // tip would be noticed.
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Adds the hooks"));
    QToolTip::hideText();
}

TEST(TextView, LaysOutOnlyASliceOfAHugeText)
{
    const struct
    {
        const char* name;
        QString text;
    } shapes[] = {
        {"a megabyte of words", HugeTexts::words(1 << 20)},
        {"a megabyte in one word", HugeTexts::oneWord(1 << 20)},
        {"100,000 short lines", HugeTexts::shortLines(100'000)},
        {"5,000 marks on one letter", HugeTexts::markedLetters(1, 5000)},
        {"many letters under many marks", HugeTexts::markedLetters(20'000, 40)},
        {"mixed scripts and emoji sequences", HugeTexts::bidiMix(1 << 19) + HugeTexts::emojiSequences(5000)},
    };
    for (const auto& shape : shapes) {
        // One line, several lines, and no line limit, where the page size is the only bound.
        for (const int limit : {1, 3, 0}) {
            Text t(shape.text);
            t.setFont(Fonts::system(11));
            t.setLineLimit(limit);
            const std::string name = std::string(shape.name) + ", line limit " + std::to_string(limit);
            // Cutting affects what is laid out, not what is stored: text() still returns the whole
            // string.
            EXPECT_EQ(t.text(), shape.text) << name;
            EXPECT_TRUE(t.isCut()) << name;
            EXPECT_TRUE(t.shownText().endsWith(QChar(0x2026))) << name;
            // The size counts UTF-16 units while the page counts characters, so each character is
            // allowed up to Words::maxMarks further units. This keeps a letter under 5,000 marks
            // from passing as one cheap character.
            EXPECT_LE(t.shownText().size(), (1 + Words::maxMarks) * Text::pageCharacters) << name;
            const QStringList lines = t.displayedLines(300);
            EXPECT_LE(lines.size(), limit > 0 ? limit : Text::pageLines) << name;
            // A word longer than the line still breaks inside the width.
            const QFontMetricsF fm(t.font());
            for (const QString& line : lines)
                EXPECT_LE(fm.horizontalAdvance(line), 300 + fm.maxWidth()) << name;
            EXPECT_GT(t.sizeHint().height(), 0) << name;
        }
    }
    // What fits is shown as it is.
    Text plain(QStringLiteral("Fix the parser"));
    EXPECT_FALSE(plain.isCut());
    EXPECT_EQ(plain.shownText(), plain.text());
}

// "Show more" pages through a text a bounded slice at a time: the slices join
// back to the text, end between user-perceived characters, and each holds at
// most its characters and lines.
TEST(TextPages, SlicesJoinBackAndNeverSplitACharacter)
{
    // Small limits make every shape below need several slices.
    constexpr qsizetype characters = 100;
    constexpr qsizetype lines = 5;
    const struct
    {
        const char* name;
        QString text;
    } shapes[] = {
        {"words", HugeTexts::words(20'000)},
        {"one word", HugeTexts::oneWord(5000)},
        {"short lines", HugeTexts::shortLines(400)},
        {"line breaks of two units", QStringLiteral("ab\r\n").repeated(300)},
        {"letters under 5,000 marks each", HugeTexts::markedLetters(1, 5000).repeated(120)},
        {"letters under marks", HugeTexts::markedLetters(500, 40)},
        {"mixed scripts and emoji sequences", HugeTexts::bidiMix(5000) + HugeTexts::emojiSequences(300)},
        {"flags", QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7").repeated(250)},
    };
    for (const auto& shape : shapes) {
        const std::string name = shape.name;
        TextPages pages(characters, lines);
        pages.setText(shape.text);
        EXPECT_EQ(pages.start(), 0) << name;
        ASSERT_TRUE(pages.hasMore()) << name;
        EXPECT_FALSE(pages.shown().startsWith(QChar(0x2026))) << name;
        // Boundaries are judged on the whole text, because a slice on its own cannot tell whether
        // its end cuts through a character.
        QTextBoundaryFinder whole(QTextBoundaryFinder::Grapheme, shape.text);
        QString joined;
        int count = 0;
        for (;;) {
            // Every slice must move forward. This is an ASSERT because a pager that stood still
            // would keep the loop running for ever.
            ASSERT_LT(pages.start(), pages.end()) << name << " slice " << count;
            // The start equals the length joined so far, so slices neither overlap nor leave a
            // gap.
            ASSERT_EQ(pages.start(), joined.size()) << name;
            const QString slice = shape.text.mid(pages.start(), pages.end() - pages.start());
            joined += slice;
            whole.setPosition(pages.end());
            EXPECT_TRUE(whole.isAtBoundary()) << name << " ends at " << pages.end();
            EXPECT_LE(Words::characterCount(slice), characters) << name;
            EXPECT_LE(slice.count(QLatin1Char('\n')), lines) << name;
            // The ellipsis marks hidden text on either side: at the front from the second slice
            // on, at the end while more follows.
            EXPECT_EQ(pages.shown().startsWith(QChar(0x2026)), count > 0) << name;
            EXPECT_EQ(pages.shown().endsWith(QChar(0x2026)), pages.hasMore()) << name;
            ++count;
            if (!pages.hasMore())
                break;
            pages.next();
        }
        EXPECT_EQ(joined, shape.text) << name;
        EXPECT_GT(count, 1) << name;
        // Back to the first slice with a new text.
        pages.setText(shape.text);
        EXPECT_EQ(pages.start(), 0) << name;
    }
    // What fits shows whole, with no "Show more".
    TextPages pages(characters, lines);
    pages.setText(QStringLiteral("Fix the parser\nand its test"));
    EXPECT_FALSE(pages.hasMore());
    EXPECT_EQ(pages.shown(), QStringLiteral("Fix the parser\nand its test"));
    // With nothing more to show, next() changes nothing.
    pages.next();
    EXPECT_EQ(pages.start(), 0);
    pages.setText(QString());
    EXPECT_FALSE(pages.hasMore());
    EXPECT_EQ(pages.shown(), QString());
}

TEST(ToolTips, AHugeTooltipShowsItsBeginning)
{
    applyApplicationLook(*QCoreApplication::instance());
    QWidget widget;
    widget.resize(200, 40);
    widget.show();
    // The last tip starts with a tag, so a huge text and one that looks like markup are tested
    // together.
    const QString tips[] = {
        HugeTexts::words(1 << 20),
        HugeTexts::shortLines(100'000),
        HugeTexts::markedLetters(1, 5000),
        QStringLiteral("<b>") + HugeTexts::oneWord(1 << 20),
    };
    for (const QString& tip : tips) {
        widget.setToolTip(tip);
        QHelpEvent onWidget(QEvent::ToolTip, QPoint(10, 10), widget.mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(&widget, &onWidget);
        ASSERT_TRUE(QToolTip::isVisible());
        QString shown = shownToolTip();
        // Qt's text documents can use the Unicode line and paragraph separators for breaks. They
        // become plain newlines so that the result can be compared with the tip.
        shown.replace(QChar(0x2028), QLatin1Char('\n')).replace(QChar(0x2029), QLatin1Char('\n'));
        EXPECT_LE(shown.size(), 1000 * (1 + Words::maxMarks)) << tip.left(40).toStdString();
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << tip.left(40).toStdString();
        // Drops the closing ellipsis and compares the first 40 units with the start of the tip.
        EXPECT_TRUE(tip.startsWith(shown.chopped(1).left(40))) << tip.left(40).toStdString();
        QToolTip::hideText();
    }
}

// In the application's dark menus an entry that cannot be chosen reads as
// such: dimmer than any enabled text may be (under 4.5:1 on the menu) and still
// legible (3:1 or more); an enabled entry reads at 4.5:1 or more. From the
// pixels the menu draws, a menu of its own and one in a window with a style
// sheet (as the notch has where no compositor runs).
TEST(Menus, DisabledEntriesReadAsDisabledAndStayLegible)
{
    applyApplicationLook(*QCoreApplication::instance());
    QWidget styled;
    styled.setObjectName(QStringLiteral("styled"));
    styled.setStyleSheet(QStringLiteral("QWidget#styled { background: black; }"));
    // The style sheet's selector matches only the window itself, but a child menu is still drawn
    // through Qt's style sheet style, which may treat disabled text differently.
    for (QWidget* parent : {static_cast<QWidget*>(nullptr), &styled}) {
        SCOPED_TRACE(parent ? "in a styled window" : "on its own");
        QMenu menu(parent);
        QAction* enabled = menu.addAction(QStringLiteral("Claude"));
        QAction* disabled = menu.addAction(QStringLiteral("No agents installed"));
        disabled->setEnabled(false);
        menu.popup(QPoint(300, 300));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        const QImage shown = menu.grab().toImage();
        // Action rectangles are in logical units and are used below as pixel positions, which
        // holds only at a ratio of 1.
        ASSERT_EQ(shown.devicePixelRatio(), 1.0);
        TestSupport::saveSnapshot(
            shown, parent ? QStringLiteral("menu-disabled-styled") : QStringLiteral("menu-disabled"));
        // The strongest contrast of an entry's pixels on the menu behind it (its right end, past the text).
        const auto textContrast = [&](QAction* action) {
            const QRect r = menu.actionGeometry(action);
            const QColor background = shown.pixelColor(r.right() - 3, r.center().y());
            // A ratio of 1 means identical colours and is the lowest possible. Taking the maximum
            // finds the solid core of the letters, since their smoothed edges blend into the
            // background and contrast less.
            double best = 1;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    best = std::max(best, TestSupport::contrast(shown.pixelColor(x, y), background));
            return best;
        };
        EXPECT_GE(textContrast(enabled), 4.5);
        const double dim = textContrast(disabled);
        EXPECT_GE(dim, 3.0) << "a disabled entry too faint to read";
        EXPECT_LT(dim, 4.5) << "a disabled entry as bright as an enabled one";
    }
}
