/*
 * Checks the notch's widgets, from single indicators up to the whole panel content. Tests without
 * a controller build a view by hand, give it an activity or a state, and read back its texts,
 * colours, sizes and positions. The NotchViewTest cases drive a controller on two fake displays
 * and check how the views answer to opening, closing, hovering, clicks and drops. Several tests
 * keep a pointer to a child widget and compare it after an update, because the view has to change
 * in place and not be rebuilt.
 */
#include "notch/CollapsedActivity.h"

#include "NotchTestFixture.h"
#include "fakes/FakeScreens.h"

#include "agents/Agents.h"
#include "desk/Shelf.h"
#include "github/GitHubActions.h"
#include "notch/EqualizerBars.h"
#include "notch/ExpandedContent.h"
#include "notch/IndicatorView.h"
#include "notch/NotchFeed.h"
#include "notch/NotchMenu.h"
#include "notch/NotchView.h"
#include "notch/TabButton.h"
#include "notch/UpdateButton.h"
#include "ui/ClaudeSpinner.h"
#include "ui/HostMark.h"
#include "ui/HoverRegistry.h"
#include "ui/Palette.h"
#include "ui/Symbol.h"
#include "ui/Text.h"
#include "ui/ToolBadge.h"

#include "QtPrinters.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QGraphicsEffect>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using Tab = NotchPanelController::Tab;
using I = NotchIndicator;
using Tone = GitHubEvent::Tone;

namespace {

// Saves what a person would see when QUORBEL_SNAPSHOT_DIR is set.
void viewSnapshot(QWidget* widget, const QString& name)
{
    const QString dir = qEnvironmentVariable("QUORBEL_SNAPSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    // Twice the pixels with a device pixel ratio of 2: the widget still paints in its own
    // coordinates, with double the detail.
    QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(QColor(40, 44, 52)); // a desktop behind the black notch
    // Without DrawWindowBackground the widget's own background is not filled in, so the desktop
    // colour stays visible around what the widget paints.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// A closed-notch strip on its own, as the notch view shows it.
struct Strip
{
    explicit Strip(const NotchActivity& activity, double h = 32)
        : view(nullptr)
    {
        view.setContent(activity, 185, h);
        const auto [l, r] = activity.wings(h);
        // The housing, both wings and 12 more for the shape's edges. With no wings this is 185 +
        // 12 = 197, the width of the closed notch.
        view.setFixedWidth(qRound(185 + l + r + 12));
        // Lets show() lay out and polish the view as usual without putting a window on the
        // display.
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.setStyleSheet(QStringLiteral("background: black"));
        view.setAutoFillBackground(true);
        QPalette p = view.palette();
        p.setColor(QPalette::Window, Qt::black);
        view.setPalette(p);
        view.show();
        TestSupport::drainEvents();
    }
    CollapsedActivity view;
};

QStringList texts(QWidget* root)
{
    QStringList out;
    for (Text* t : root->findChildren<Text*>()) {
        // Visibility is taken relative to root, so a label hidden inside it is left out even
        // though it still exists and keeps its text. The root itself need not be shown.
        if (t->isVisibleTo(root))
            out << t->text();
    }
    return out;
}

} // namespace

TEST(NotchIndicatorViews, HelpTexts)
{
    // Covers singular and plural wording and the named pipeline: a count of 3 with the name "api"
    // reads "api and 2 more", as the named one is taken off the count. The cover and the equalizer
    // have no help text.
    const struct
    {
        I indicator;
        const char* help;
    } cases[] = {
        {I::needsYou(2), "2 sessions waiting for you"},
        {I::needsYou(1), "1 session waiting for you"},
        {I::claude(3), "3 Claude sessions working"},
        {I::codex(1), "1 Codex thread working"},
        {I::yourTurn(2), "2 sessions finished and waiting for your reply"},
        {I::githubUnseen(1, Tone::bad), "1 GitHub update you haven't seen"},
        {I::ciRunning(2, std::nullopt), "2 of your GitHub pipelines running"},
        {I::ciName(QStringLiteral("web")), "web is running on GitHub"},
        {I::ciRunning(3, QStringLiteral("api")), "api and 2 more running on GitHub"},
        {I::ciRunning(1, QStringLiteral("api")), "api running on GitHub"},
        {I::artwork(), ""},
        {I::equalizer(), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IndicatorView::helpText(c.indicator), QString::fromUtf8(c.help));
        // The tooltip is checked on a built view as well, so the static text and what the widget
        // shows cannot drift apart.
        IndicatorView view(c.indicator, 32, nullptr);
        EXPECT_EQ(view.toolTip(), QString::fromUtf8(c.help));
    }
}

TEST(NotchIndicatorViews, CountsShowFromTwoAndUpdateInPlace)
{
    IndicatorView view(I::needsYou(1), 32, nullptr);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    EXPECT_EQ(view.countText(), QString());
    auto* icon = view.findChild<SymbolView*>();
    ASSERT_TRUE(icon);
    // From 1, which shows no number, to 9 and then 10: the label has to appear and then grow to
    // two digits while the icon widget stays the same.
    view.setIndicator(I::needsYou(9));
    EXPECT_EQ(view.countText(), QStringLiteral("9"));
    view.setIndicator(I::needsYou(10));
    EXPECT_EQ(view.countText(), QStringLiteral("10"));
    EXPECT_EQ(view.findChild<SymbolView*>(), icon); // the same view, updated
    EXPECT_EQ(view.toolTip(), QStringLiteral("10 sessions waiting for you"));
}

TEST(NotchIndicatorViews, NeutralUnseenUpdatesAreAGrayCheck)
{
    // The count stays at 3 throughout, so the tone alone accounts for the change of symbol and
    // colour.
    IndicatorView view(I::githubUnseen(3, Tone::neutral), 32, nullptr);
    auto* symbol = view.findChild<SymbolView*>();
    ASSERT_TRUE(symbol);
    EXPECT_EQ(symbol->name(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(symbol->color(), SystemColor::gray());
    // The symbol pointer found above is used again below, so this also requires the icon to be
    // updated and not replaced.
    view.setIndicator(I::githubUnseen(3, Tone::bad));
    EXPECT_EQ(symbol->name(), QStringLiteral("xmark.circle.fill"));
    EXPECT_EQ(symbol->color(), SystemColor::red());
}

TEST(NotchIndicatorViews, MusicIndicatorsFollowTheNotchHeight)
{
    IndicatorView art(I::artwork(), 32, nullptr);
    ASSERT_TRUE(art.findChild<QWidget*>());
    // At a notch height of 32 the cover is 22 square and the equalizer 18 by 16. Views built
    // without a feed have no music to follow, so the bars rest.
    EXPECT_EQ(art.findChild<QWidget*>()->size(), QSize(22, 22));
    IndicatorView bars(I::equalizer(), 32, nullptr);
    auto* eq = bars.findChild<EqualizerBars*>();
    ASSERT_TRUE(eq);
    EXPECT_EQ(eq->size(), QSize(18, 16));
    // Paused: four flat bars, and no timeline running.
    EXPECT_FALSE(eq->isPlaying());
    EXPECT_FALSE(eq->isAnimating());
}

// The closed notch's cover and equalizer follow the music the feed gives it,
// as everything else it shows of the models.
TEST(NotchCollapsedActivity, TheMusicLineFollowsTheFeed)
{
    // Declared before the view, so it is destroyed after it; the view keeps using the feed it was
    // given.
    NotchFeed feed;
    CollapsedActivity view(&feed);
    view.setContent(NotchActivity::status({I::artwork()}, {I::equalizer()}), 185, 32);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    TestSupport::drainEvents();
    auto* bars = view.findChild<EqualizerBars*>();
    ASSERT_TRUE(bars);
    EXPECT_FALSE(bars->isPlaying());

    QImage cover(8, 8, QImage::Format_RGB32);
    cover.fill(Qt::red);
    // No events are drained between this call and the check: the bars have to follow the feed at
    // once.
    feed.setMusic({cover, true});
    EXPECT_TRUE(bars->isPlaying());
    EXPECT_EQ(view.findChild<EqualizerBars*>(), bars) << "the same view, updated";
    feed.setMusic({std::nullopt, false});
    EXPECT_FALSE(bars->isPlaying());
}

TEST(NotchCollapsedActivity, LeftWingShowsTheFirstIndicatorNearestTheHousing)
{
    Strip strip(NotchActivity::status({I::needsYou(2), I::claude(1)}, {}));
    // The list keeps the activity's order while the positions run the other way: the first entry
    // lies nearest the housing, so it has the larger x.
    const auto left = strip.view.leftIndicators();
    ASSERT_EQ(left.size(), 2);
    // From the outer left edge inwards: the spinner, then the raised hand with 2.
    EXPECT_LT(left[1]->mapTo(&strip.view, QPoint()).x(), left[0]->mapTo(&strip.view, QPoint()).x());
    EXPECT_TRUE(left[1]->findChild<ClaudeSpinner*>());
    EXPECT_EQ(left[1]->countText(), QString());
    EXPECT_EQ(left[0]->countText(), QStringLiteral("2"));
    EXPECT_EQ(left[0]->toolTip(), QStringLiteral("2 sessions waiting for you"));
    viewSnapshot(&strip.view, QStringLiteral("collapsed-needs-you-claude"));
}

TEST(NotchCollapsedActivity, IndicatorViewsAreKeyedByCase)
{
    // Codex starts as the first indicator on the left and becomes the second when a waiting
    // session is put before it. Its widget has to move along with it, found by the kind of
    // indicator and not by its place, and take the new count of 4.
    Strip strip(NotchActivity::status({I::codex(1)}, {I::githubUnseen(2, Tone::good)}));
    IndicatorView* codex = strip.view.leftIndicators().first();
    strip.view.setContent(
        NotchActivity::status({I::needsYou(1), I::codex(4)}, {I::githubUnseen(2, Tone::good)}), 185, 32);
    ASSERT_EQ(strip.view.leftIndicators().size(), 2);
    EXPECT_EQ(strip.view.leftIndicators().at(1), codex);
    EXPECT_EQ(codex->countText(), QStringLiteral("4"));
}

TEST(NotchCollapsedActivity, FinishedTurnBanner)
{
    // A session without a title is shown by its name; further down the same session gets a title,
    // which takes the name's place in the banner.
    AgentSession s;
    s.name = QStringLiteral("quorbel-api");
    s.tool = AgentSession::Tool::codex;
    Strip strip(NotchActivity::finished(s));
    EXPECT_EQ(texts(&strip.view), (QStringList {QStringLiteral("Done"), QStringLiteral("quorbel-api")}));
    auto* badge = strip.view.findChild<ToolBadge*>();
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->tool(), AgentSession::Tool::codex);
    EXPECT_EQ(badge->toolTip(), QStringLiteral("Codex"));
    EXPECT_EQ(strip.view.findChild<SymbolView*>()->color(), SystemColor::green());
    // Housing, left wing for the icons, right wing for the text, and the edges: 185 + 54 + 150 +
    // 12 = 401.
    EXPECT_EQ(strip.view.width(), 185 + 54 + 150 + 12);
    viewSnapshot(&strip.view, QStringLiteral("collapsed-finished-codex"));

    s.title = QStringLiteral("Fix the flaky login test");
    s.tool = AgentSession::Tool::claude;
    Strip titled(NotchActivity::finished(s));
    EXPECT_EQ(texts(&titled.view), (QStringList {QStringLiteral("Done"), QStringLiteral("Fix the flaky login test")}));
    viewSnapshot(&titled.view, QStringLiteral("collapsed-finished-claude"));
}

TEST(NotchCollapsedActivity, GitHubBanners)
{
    // With a person given, the second line is built from the name and the last part of the
    // repository, so "ana" and "me/app" give "by ana · app"; a review request says "from" instead.
    // Without a person the line reads the same as the event's context.
    const struct
    {
        GitHubEvent::Kind kind;
        std::optional<QString> by;
        const char* title;
        const char* context;
        const char* symbol;
    } cases[] = {
        {GitHubEvent::Kind::approved, QStringLiteral("ana"), "Approved", "by ana · app", "hand.thumbsup.fill"},
        {GitHubEvent::Kind::checksFailed, std::nullopt, "Checks failed", "app · main", "xmark.circle.fill"},
        {GitHubEvent::Kind::reviewRequested, QStringLiteral("bo"), "Review requested", "from bo · app", "eye.fill"},
        {GitHubEvent::Kind::closed, std::nullopt, "Closed", "app · main", "xmark.octagon"},
        {GitHubEvent::Kind::pushPassed, std::nullopt, "CI passed", "app · main", "checkmark.circle.fill"},
    };
    for (const auto& c : cases) {
        GitHubEvent e;
        e.kind = c.kind;
        e.by = c.by;
        e.repo = QStringLiteral("me/app");
        e.branch = QStringLiteral("main");
        e.context = QStringLiteral("app · main");
        Strip strip(NotchActivity::github(e));
        EXPECT_EQ(texts(&strip.view), (QStringList {QString::fromUtf8(c.title), QString::fromUtf8(c.context)}));
        EXPECT_EQ(strip.view.findChild<SymbolView*>()->name(), QString::fromUtf8(c.symbol));
        viewSnapshot(&strip.view, QStringLiteral("collapsed-github-") + QString::fromUtf8(c.symbol));
    }
}

// One banner, made with the view, serves every banner in turn; the indicators
// come and go around it.
TEST(NotchCollapsedActivity, OneBannerFilledInForEachEvent)
{
    AgentSession s;
    s.name = QStringLiteral("quorbel-api");
    s.tool = AgentSession::Tool::codex;
    // Shown before the view's first turn of the loop, when it prepares its banner off screen.
    CollapsedActivity view(nullptr);
    view.setContent(NotchActivity::finished(s), 185, 32);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    TestSupport::drainEvents();
    EXPECT_EQ(texts(&view), (QStringList {QStringLiteral("Done"), QStringLiteral("quorbel-api")}));
    // These containers and labels are taken from the first banner. The steps below compare against
    // them to show that later banners fill in the same widgets.
    QWidget* icons = view.bannerIcons();
    QWidget* lines = view.bannerLines();
    const QList<Text*> made = view.findChildren<Text*>();

    GitHubEvent e;
    e.kind = GitHubEvent::Kind::checksFailed;
    e.repo = QStringLiteral("me/app");
    e.branch = QStringLiteral("main");
    e.context = QStringLiteral("app · main");
    // The sequence goes from banner to banner, to plain indicators, back to a banner, to nothing,
    // and to a banner again, so that both hiding and showing again are covered. In the indicator
    // step "2" is the one text expected, because a single unseen update shows no number.
    const struct
    {
        NotchActivity activity;
        QStringList texts;
        const char* symbol; // none: no banner
        bool badge;
    } steps[] = {
        {NotchActivity::github(e), {QStringLiteral("Checks failed"), QStringLiteral("app · main")}, "xmark.circle.fill",
            false},
        {NotchActivity::status({I::needsYou(2)}, {I::githubUnseen(1, Tone::bad)}), {QStringLiteral("2")}, nullptr,
            false},
        {NotchActivity::finished(s), {QStringLiteral("Done"), QStringLiteral("quorbel-api")}, "checkmark.circle.fill",
            true},
        {NotchActivity::none(), {}, nullptr, false},
        {NotchActivity::github(e), {QStringLiteral("Checks failed"), QStringLiteral("app · main")}, "xmark.circle.fill",
            false},
    };
    for (const auto& step : steps) {
        view.setContent(step.activity, 185, 32);
        TestSupport::drainEvents();
        const char* symbol = step.symbol ? step.symbol : "";
        EXPECT_EQ(texts(&view), step.texts) << symbol;
        EXPECT_EQ(icons->isVisibleTo(&view), step.symbol != nullptr) << symbol;
        EXPECT_EQ(lines->isVisibleTo(&view), step.symbol != nullptr) << symbol;
        // The hidden banner may still hold the last event's contents, so its symbol and labels are
        // compared just for steps that show it.
        if (!step.symbol)
            continue;
        EXPECT_EQ(view.bannerIcons(), icons);
        EXPECT_EQ(icons->findChild<SymbolView*>()->name(), QString::fromUtf8(symbol));
        // A session's banner shows the tool badge and a GitHub banner the host mark. Both widgets
        // exist all the time, and one of the two is hidden.
        EXPECT_EQ(icons->findChild<ToolBadge*>()->isVisibleTo(&view), step.badge) << symbol;
        EXPECT_EQ(icons->findChild<HostMark*>()->isVisibleTo(&view), !step.badge) << symbol;
        // A label created after the first banner would be missing from the recorded list and fail
        // here.
        for (Text* t : lines->findChildren<Text*>())
            EXPECT_TRUE(made.contains(t)) << symbol;
    }
}

TEST(NotchCollapsedActivity, LongPipelineNameIsCutInTheMiddle)
{
    const QString name = QStringLiteral("quorbel-very-long-repository-name");
    Strip strip(NotchActivity::status({I::claude(1)}, {I::ciRunning(3, name)}));
    const auto right = strip.view.rightIndicators();
    ASSERT_EQ(right.size(), 1);
    // Two texts: the pipeline's name, and "+2" for the other two of the three running.
    QStringList shown = texts(right.first());
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1], QStringLiteral("+2"));
    auto* label = right.first()->findChildren<Text*>().first();
    EXPECT_LE(label->width(), 80);
    // Asks for the line as laid out at the label's real width, since the cut is made to fit that
    // width. The start and the end of the name both have to survive around the ellipsis.
    const QString drawn = label->displayedLines(label->width()).first();
    EXPECT_TRUE(drawn.contains(QChar(0x2026))) << drawn.toStdString();
    EXPECT_TRUE(drawn.startsWith(QStringLiteral("qu")));
    EXPECT_TRUE(drawn.endsWith(QStringLiteral("me")));
    viewSnapshot(&strip.view, QStringLiteral("collapsed-ci-running-label"));

    // Three indicators on each side, drawn for the snapshot alone; nothing is asserted about them.
    Strip many(NotchActivity::status({I::needsYou(3), I::claude(2), I::codex(1)},
        {I::githubUnseen(12, Tone::bad), I::ciRunning(2, std::nullopt), I::equalizer()}));
    viewSnapshot(&many.view, QStringLiteral("collapsed-full-wings"));
}

namespace {

// Joins the fixture to gtest. NotchFixture's constructor has already built the controller on one
// display by the time this constructor's body runs.
class NotchViewTest : public ::testing::Test, public NotchFixture
{
protected:
    NotchViewTest()
    {
        // The second display is set up before start(), so that the controller starts with both. It
        // lies to the right of the first, from x = 1920 up to 3200.
        screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080), FakeScreens::display(2, 1920, 0, 1280, 1024)});
        c().start();
    }
    NotchPanelController& c() { return *controller; }
    // The cast is not checked: d has to be a display with a panel, whose content is a NotchView.
    NotchView* view(DisplayID d) { return static_cast<NotchView*>(c().panels().at(d)->content()); }
};

} // namespace

TEST_F(NotchViewTest, ClosedNotchIsAPlainStripAroundTheHousing)
{
    NotchView* v = view(1);
    // Jumps to the end of running animations, so that current() gives the resting shape and not a
    // frame on the way.
    v->finishAnimations();
    EXPECT_FALSE(v->isOpen());
    EXPECT_EQ(v->current().size, QSizeF(197, 32));
    EXPECT_EQ(v->current().topRadius, 6);
    EXPECT_EQ(v->current().bottomRadius, 10);
    EXPECT_EQ(v->current().shadowOpacity, 0);
    // Hung from the panel's top edge, centred on it (the panel is centred on the notch).
    EXPECT_EQ(v->shapeRectInView(), QRectF((688 - 197) / 2.0, 0, 197, 32));
    EXPECT_TRUE(v->collapsedActivity()->isHidden());
    // The content is not built until the notch is first opened. After closing it still exists but
    // is hidden, as the next test shows.
    EXPECT_FALSE(v->expandedContent());
    viewSnapshot(v, QStringLiteral("notch-closed"));
}

TEST_F(NotchViewTest, OpeningOnOneDisplayLeavesTheOtherClosed)
{
    // x = 2000 lies on display 2, and the keyboard toggle opens the notch on the display that has
    // the pointer.
    screens.setPointer(QPointF(2000, 500));
    c().toggleFromKeyboard();
    ASSERT_EQ(c().activeDisplay(), 2u);
    c().setTab(Tab::agents);
    NotchView* open = view(2);
    NotchView* closed = view(1);
    EXPECT_TRUE(open->isOpen());
    EXPECT_TRUE(open->isAnimating());
    // Waits for the real animation here instead of jumping to its end, so the spring itself has to
    // come to rest at exactly the target size.
    TestSupport::waitUntil([&] { return !open->isAnimating(); });
    EXPECT_EQ(open->current().size, QSizeF(640, 280));
    EXPECT_EQ(open->current().topRadius, 14);
    EXPECT_EQ(open->current().bottomRadius, 28);
    EXPECT_NEAR(open->current().shadowOpacity, 0.45, 1e-9);
    EXPECT_FALSE(closed->isOpen());
    EXPECT_EQ(closed->current().size, QSizeF(197, 32));
    ASSERT_TRUE(open->expandedContent());
    EXPECT_FALSE(closed->expandedContent());
    open->finishAnimations();
    viewSnapshot(open, QStringLiteral("notch-open-agents"));

    // Closing springs back; the open content fades out.
    c().collapse();
    open->finishAnimations();
    EXPECT_EQ(open->current().size, QSizeF(197, 32));
    // The shape is already at rest. The content goes away by a fade of its own, which has to be
    // waited for separately.
    TestSupport::waitUntil([&] { return open->expandedContent()->isHidden(); });
    EXPECT_TRUE(open->expandedContent()->isHidden());
}

TEST_F(NotchViewTest, OpenedAgainWhileTheContentFadesOutShowsTheContent)
{
    screens.setPointer(QPointF(900, 500));
    c().toggleFromKeyboard();
    NotchView* v = view(1);
    v->finishAnimations();
    ASSERT_TRUE(v->expandedContent());
    ASSERT_FALSE(v->expandedContent()->isHidden());

    // Closed, and opened again within the content's fade-out.
    c().collapse();
    // Called straight after collapse(), with no turn of the event loop between, so the fade-out
    // cannot have finished. If its end still hid the content, the open notch would be left empty.
    c().toggleFromKeyboard();
    ASSERT_TRUE(v->isOpen());
    // The wait below ends on either outcome, hidden content or a fade-in that has finished, and
    // the expectation after it tells which one came.
    QWidget* content = v->expandedContent();
    // Whichever fade runs last decides: a finished fade-in leaves the effect off.
    TestSupport::waitUntil(
        [&] { return content->isHidden() || !content->graphicsEffect() || !content->graphicsEffect()->isEnabled(); });
    EXPECT_FALSE(content->isHidden());
}

TEST_F(NotchViewTest, TabBarSitsAtBothEndsAroundTheHousing)
{
    c().toggleFromKeyboard();
    NotchView* v = view(1);
    v->finishAnimations();
    ExpandedContent* content = v->expandedContent();
    ASSERT_TRUE(content);
    TestSupport::drainEvents();
    // The size for the Music tab, on which the notch opens here; the agents and CI tabs make it
    // taller.
    EXPECT_EQ(content->size(), QSize(640, 196));
    // Gives a widget's rectangle in the content's coordinates, so that widgets with different
    // parents can be compared.
    const auto x = [&](QWidget* w) { return QRect(w->mapTo(content, QPoint()), w->size()); };
    const QRect housing = x(content->housingBlock());
    // The gap for the housing has 16 more than its 185, which keeps the tab buttons clear of it.
    // The tolerance of 1 below allows for QRect's whole-number centre.
    EXPECT_EQ(housing.width(), 185 + 16);
    EXPECT_NEAR(housing.center().x(), 320, 1);
    EXPECT_EQ(x(content->tabButton(Tab::nowPlaying)).left(), 24);
    EXPECT_LT(x(content->tabButton(Tab::nowPlaying)).right(), x(content->tabButton(Tab::agents)).left());
    EXPECT_LE(x(content->tabButton(Tab::agents)).right(), housing.left());
    EXPECT_GE(x(content->tabButton(Tab::prs)).left(), housing.right());
    // QRect::right() is left + width - 1, so a button ending 24 from the edge gives 640 - 24 - 1 =
    // 615.
    EXPECT_EQ(x(content->tabButton(Tab::shelf)).right(), 640 - 24 - 1);
    for (Tab t : {Tab::nowPlaying, Tab::agents, Tab::prs, Tab::ci, Tab::shelf})
        EXPECT_EQ(x(content->tabButton(t)).height() <= 32, true);
    // No update: no capsule.
    EXPECT_TRUE(content->updateButton()->isHidden());
    viewSnapshot(content, QStringLiteral("tab-bar-music"));
}

TEST_F(NotchViewTest, TabButtonsShowSelectionAndHoverAndSwitchTabs)
{
    c().toggleFromKeyboard();
    NotchView* v = view(1);
    v->finishAnimations();
    ExpandedContent* content = v->expandedContent();
    TabButton* music = content->tabButton(Tab::nowPlaying);
    TabButton* ci = content->tabButton(Tab::ci);
    // Music is the tab the notch opens on, so it has the filled capsule; an unselected tab that is
    // not pointed at has a fully transparent one.
    EXPECT_TRUE(music->isSelected());
    EXPECT_EQ(music->capsuleColor(), SystemColor::white(0.16));
    EXPECT_EQ(music->titleColor(), SystemColor::white());
    EXPECT_EQ(ci->capsuleColor().alpha(), 0);
    EXPECT_EQ(ci->titleColor(), SystemColor::secondary());

    // The pointer over "CI", in panel coordinates.
    TestSupport::drainEvents();
    const QPointF inPanel = QPointF(ci->mapTo(v, QPoint(5, 5)));
    // Screen coordinates run upwards here while widget coordinates run downwards, so y is taken
    // off the frame's upper edge. On this display that edge is 1080, and a point 10 down in the
    // panel becomes 1070.
    const QRectF frame = c().panel()->frameInScreen();
    // Goes through the fake event monitors and sends the widget no Qt mouse event, so the hover
    // has to be worked out from the pointer's place.
    move(QPointF(frame.left() + inPanel.x(), frame.top() + frame.height() - inPanel.y()));
    EXPECT_TRUE(ci->isHovering());
    EXPECT_EQ(ci->capsuleColor(), SystemColor::white(0.08));

    // The click has to reach the controller, whose tab then decides the selected button, the view
    // shown and the notch's target size.
    QTest::mouseClick(ci, Qt::LeftButton);
    EXPECT_EQ(c().tab(), Tab::ci);
    EXPECT_TRUE(ci->isSelected());
    EXPECT_FALSE(music->isSelected());
    EXPECT_EQ(content->tabView()->objectName(), QStringLiteral("tab-CI"));
    // The CI tab is taller.
    EXPECT_EQ(v->target().size, QSizeF(640, 280));

    c().collapse();
    // The pointer has not moved since the hover, so closing alone has to end it.
    EXPECT_FALSE(ci->isHovering());
}

TEST_F(NotchViewTest, DotsFollowUnseenEvents)
{
    GitHubEvent failed;
    failed.kind = GitHubEvent::Kind::checksFailed;
    GitHubEvent approved;
    approved.kind = GitHubEvent::Kind::approved;
    GitHubEvent pushPassed;
    pushPassed.kind = GitHubEvent::Kind::pushPassed;
    models->ci.setUnseenForTesting({failed, approved, pushPassed});
    // Two unseen events belong to pull requests, and the failure decides the dot's colour over the
    // approval. The passed push counts for the CI tab alone.
    EXPECT_EQ(ExpandedContent::dot(c(), Tab::prs), SystemColor::red());
    EXPECT_EQ(ExpandedContent::dot(c(), Tab::ci), SystemColor::green());
    EXPECT_EQ(ExpandedContent::dot(c(), Tab::agents), std::nullopt);
    EXPECT_EQ(ExpandedContent::badge(c(), Tab::agents), 0);
    // With nothing unseen the dots go away, which is an empty optional and not some neutral
    // colour.
    models->ci.setUnseenForTesting({});
    EXPECT_EQ(ExpandedContent::dot(c(), Tab::prs), std::nullopt);
    EXPECT_EQ(ExpandedContent::dot(c(), Tab::ci), std::nullopt);
}

TEST(NotchTabButton, BadgeAndDot)
{
    TabButton button(QStringLiteral("Agents"));
    button.setAttribute(Qt::WA_DontShowOnScreen);
    // The arguments are selected, the badge's count and the dot's colour. A count of 3 adds a
    // second text to the button.
    button.setState(false, 3, std::nullopt);
    button.show();
    TestSupport::drainEvents();
    EXPECT_EQ(texts(&button), (QStringList {QStringLiteral("Agents"), QStringLiteral("3")}));
    viewSnapshot(&button, QStringLiteral("tab-button-badge"));
    // A count of 0 hides the badge, so the title is the one text left.
    button.setState(true, 0, SystemColor::orange());
    EXPECT_EQ(texts(&button), QStringList {QStringLiteral("Agents")});
    EXPECT_EQ(button.dot(), SystemColor::orange());
    viewSnapshot(&button, QStringLiteral("tab-button-selected-dot"));
}

TEST_F(NotchViewTest, RightClickOnTheOpenNotchOffersSettingsAndQuit)
{
    c().toggleFromKeyboard();
    NotchView* v = view(1);
    // Away from any row: the Music tab with nothing playing.
    QMenu* menu = RightClickMenu::open(v, v->mapToGlobal(QPoint(100, 150)));
    ASSERT_TRUE(menu);
    QStringList titles;
    for (QAction* a : menu->actions())
        titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(titles, (QStringList {QStringLiteral("Settings…"), QStringLiteral("-"), QStringLiteral("Quit Quorbel")}));
    // Triggers the entry directly, so what it does is tested apart from how the menu is shown.
    menu->actions().first()->trigger();
    EXPECT_EQ(models->settingsOpened, 1);
    // The settings window would lie under the open notch: it closed first and
    // let go of the keyboard it was opened with.
    EXPECT_FALSE(c().isExpanded());
    EXPECT_FALSE(c().pinnedByKeyboard());
    menu->actions().last()->trigger();
    EXPECT_EQ(models->quits, 1);
    // Closed before the second part, so that the popup found there has to be the one the real
    // right click opened.
    menu->close();

    // A real right click lands on the notch view through the widgets above it:
    // the press, then the context-menu event the window system sends with it.
    QWidget* inner = v->childAt(QPoint(100, 150));
    // childAt() gives the innermost child under the point, or null when there is none and the view
    // itself gets the events.
    QWidget* target = inner ? inner : v;
    const QPoint at = target->mapFrom(v, QPoint(100, 150));
    // Built with both local and global positions, because the event is sent straight to the target
    // and nothing maps it on the way.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(target->mapToGlobal(at)), Qt::RightButton,
        Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QContextMenuEvent fromMouse(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &fromMouse);
    QMenu* shown = nullptr;
    // The menu may come up after the event has been handled, so the active popup is waited for.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return shown != nullptr;
    }));
    EXPECT_EQ(shown->actions().first()->text(), QStringLiteral("Settings…"));
    shown->close();

    // Without actions given, the menu is empty: nothing to offer.
    EXPECT_TRUE(NotchMenu::items({}).isEmpty());
}

TEST_F(NotchViewTest, DroppedFilesGoToTheShelf)
{
    c().toggleFromKeyboard();
    NotchView* v = view(1);
    QTemporaryDir files;
    // A real file on disk, in a folder that lasts until the end of the test.
    const QString parked = files.filePath(QStringLiteral("a.txt"));
    ASSERT_TRUE(TestSupport::writeFile(parked, "x"));
    QMimeData mime;
    // One local file and one web address in the same drop: the drop is accepted, and just the file
    // ends up on the shelf.
    mime.setUrls({QUrl::fromLocalFile(parked), QUrl(QStringLiteral("https://example.com"))});
    // The event keeps a bare pointer to the mime data, which therefore has to outlive it.
    QDragEnterEvent enter(QPoint(300, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(v, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(c().isDropTargeted());
    // Entering marks the notch as a drop target; the drop has to clear that mark again, as no
    // leave event follows it.
    QDropEvent drop(QPointF(300, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(v, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(c().isDropTargeted());
    TestSupport::drainEvents();
    EXPECT_EQ(c().tab(), Tab::shelf);
    ASSERT_EQ(models->shelf.items().size(), 1);
    EXPECT_EQ(models->shelf.items().first().url, QUrl::fromLocalFile(parked));

    QMimeData text;
    text.setText(QStringLiteral("just text"));
    // Plain text carries no file to park, so the drag is turned down on entering.
    QDragEnterEvent other(QPoint(300, 50), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(v, &other);
    EXPECT_FALSE(other.isAccepted());
}
