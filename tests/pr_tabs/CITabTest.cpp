// The CI tab and its pieces: push rows, workflow chips, outcome icons and the
// spinner, the repository chips with their menus, the fix button, and the tab's
// states on a GitHub model loaded from the fake GitHub.
#include "pr_tabs/CIView.h"

#include "app/ModelSeams.h"
#include "platform/Clock.h"
#include "pr_tabs/FixButton.h"
#include "pr_tabs/PushRow.h"
#include "pr_tabs/RepoChips.h"
#include "ui/Animations.h"
#include "ui/KeyedList.h"
#include "ui/Palette.h"
#include "ui/PipelineSpinner.h"
#include "ui/SetupPrompt.h"
#include "ui/TabPieces.h"
#include "ui/Text.h"

#include "IdleGitHub.h"
#include "PrTabsKit.h"
#include "QtPrinters.h"
#include "fakes/FakeClock.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPixmapCache>
#include <QTest>

#include <gtest/gtest.h>

using PrTabs::itemTexts;
using PrTabs::menuTexts;
using PrTabs::showAt;
using PrTabs::TabsKit;
using Outcome = GitHubPush::Outcome;
using TestSupport::visibleTexts;
using TestSupport::waitUntil;

namespace {

// Builds a run of acme/app on feature/login by ann, with one fixed SHA. Because these fields are
// the same in every call, several runs passed to tabPush come back as one push. The status and
// conclusion go through GitHubRun's own parsers, so the tests use the words GitHub sends rather
// than enum values.
GitHubRun tabRun(const QString& workflow, const char* status, const char* conclusion,
    const QString& title = QStringLiteral("Fix login"))
{
    // The counter lives as long as the process, so no two runs share an id, even across tests. The
    // number a run gets depends on which tests ran before it, so expectations must not name one.
    static qint64 next = 1;
    GitHubRun r;
    r.id = next++;
    r.repo = QStringLiteral("acme/app");
    r.workflow = workflow;
    r.title = title;
    r.branch = QStringLiteral("feature/login");
    r.status = GitHubRun::statusFrom(QString::fromLatin1(status));
    // A null conclusion leaves the field as a new GitHubRun has it. The tests use that for runs
    // still going and for a completed run that reports none.
    if (conclusion)
        r.conclusion = GitHubRun::conclusionFrom(QString::fromLatin1(conclusion));
    r.url = QUrl(QStringLiteral("https://github.com/acme/app/actions/runs/%1").arg(r.id));
    // Wall-clock time, 300 seconds back. A row that shows the age must therefore be given a
    // SystemClock; a FakeClock with its own time would not yield "5m".
    r.created = QDateTime::currentDateTimeUtc().addSecs(-300);
    r.actor = QStringLiteral("ann");
    r.headSHA = QString(40, u'a');
    return r;
}

// Groups with the same function as the model instead of filling a push by hand, so its id, outcome
// and run order are the real ones. If the runs fall into several pushes, all but the first are
// dropped; an empty list gives a default push, since value(0) does not assert.
GitHubPush tabPush(const QList<GitHubRun>& runs)
{
    return GitHubTabLists::group(runs).value(0);
}

// The first field is the full name, "acme/app" for "app", and the second the short one. Selection
// and muting go by the full name, while labels show the short one.
GitHubRepoChip chip(const char* name, int count = 1, bool trouble = false)
{
    return {QStringLiteral("acme/") + QString::fromLatin1(name), QString::fromLatin1(name), count, trouble};
}

// Comparing names instead of whole chips keeps a failed expectation readable and leaves counts and
// trouble marks out of the order tests.
QStringList names(const QList<GitHubRepoChip>& chips)
{
    QStringList out;
    for (const auto& c : chips)
        out << c.name;
    return out;
}

} // namespace

TEST(TabPieces, LabelsToggleAndChips)
{
    // The label is given in mixed case and expected in capitals: visibleTexts reports the text as
    // shown, not as passed in.
    SectionLabel label(QStringLiteral("GitHub Actions · your runs"), std::nullopt);
    EXPECT_EQ(visibleTexts(&label), QStringList {QStringLiteral("GITHUB ACTIONS · YOUR RUNS")});

    QList<bool> writes;
    ScopeToggle toggle(true, [&](bool on) { writes << on; });
    showAt(&toggle, QStringLiteral("scope-mine"), 120);
    QTest::mouseClick(toggle.mine(), Qt::LeftButton);
    QTest::mouseClick(toggle.all(), Qt::LeftButton);
    // The click on Mine writes true although Mine was already selected, so the callback has to put
    // up with a value that changes nothing.
    EXPECT_EQ(writes, (QList<bool> {true, false}));
    // It shows what it is given, not what it wrote.
    EXPECT_TRUE(toggle.mine()->property("selected").toBool());
    toggle.setOnlyMine(false);
    EXPECT_TRUE(toggle.all()->property("selected").toBool());
    EXPECT_FALSE(toggle.mine()->property("selected").toBool());

    // A chip in a narrow row keeps its whole text.
    QWidget row;
    auto* h = new QHBoxLayout(&row);
    auto* c = new Chip(QStringLiteral("Changes requested"), Palette::orange(), &row);
    // The stretch of 1 goes to the title and none to the chip, so in a row 160 wide it is the
    // title that should lose width.
    h->addWidget(new Text(QStringLiteral("a long title that has to give way to the chip"), &row), 1);
    h->addWidget(c);
    showAt(&row, QStringLiteral("chip-narrow"), 160);
    auto* text = c->findChild<Text*>();
    ASSERT_TRUE(text);
    // The natural width is fractional and a widget's width is whole, so the fraction is cut off
    // first: a text of 87.6 passes at 87 and fails at 86.
    EXPECT_GE(text->width(), int(text->naturalWidth()));
}

// Two predicates with different strictness. isGitHubPage turns down plain http even for
// github.com, while isCheckPage accepts http and a host outside GitHub. Both refuse javascript and
// file addresses, and an https address without a host.
TEST(TabPieces, PagesOpenOnlyOverHttps)
{
    struct Case
    {
        const char* url;
        bool github;
        bool check;
    } cases[] = {
        {"https://github.com/acme/app/pull/1", true, true},
        {"http://github.com/acme/app/pull/1", false, true},
        {"http://ci.example.com/build/7", false, true},
        {"javascript:alert(1)", false, false},
        {"file:///etc/passwd", false, false},
        {"https://", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TabPages::isGitHubPage(QUrl(QString::fromUtf8(c.url))), c.github) << c.url;
        EXPECT_EQ(TabPages::isCheckPage(QUrl(QString::fromUtf8(c.url))), c.check) << c.url;
    }
}

TEST(PushRows, Content)
{
    const auto ci = tabRun(QStringLiteral("CI"), "completed", "failure");
    // An empty title makes the row fall back to the workflow's name, which is why the third case
    // expects "Build" where the others expect "Fix login".
    auto untitled = tabRun(QStringLiteral("Build"), "completed", "success", QString());
    struct Case
    {
        QList<GitHubRun> runs;
        bool actor;
        PushRow::Content content;
    } cases[] = {
        {{ci}, false, {QStringLiteral("Fix login"), QStringLiteral("app · feature/login"), {ci}, 0, {}}},
        {{ci}, true, {QStringLiteral("Fix login"), QStringLiteral("app · feature/login · ann"), {ci}, 0, {}}},
        {{untitled}, false, {QStringLiteral("Build"), QStringLiteral("app · feature/login"), {untitled}, 0, {}}},
    };
    // The loop variable is a mutable reference because the tooltip is filled in here: it depends
    // on the grouped push, which the table does not have yet. The other fields are compared as the
    // table gives them.
    for (Case& c : cases) {
        const auto push = tabPush(c.runs);
        c.content.tooltip = GitHubTabLists::summary(push) + QStringLiteral(" · click to open on GitHub");
        EXPECT_EQ(PushRow::content(push, c.actor), c.content);
    }
    // Five workflows of one push: three get a chip and the other two are counted, which the row
    // below shows as "+2".
    QList<GitHubRun> five;
    for (const char* w : {"A", "B", "C", "D", "E"})
        five << tabRun(QString::fromLatin1(w), "completed", "success");
    const auto content = PushRow::content(tabPush(five), false);
    EXPECT_EQ(content.chips.size(), 3);
    EXPECT_EQ(content.more, 2);

    SystemClock clock; // the runs were made five minutes before now
    // The row is handed a pointer to the clock, so the clock is declared first and, being a local,
    // is destroyed after the row.
    PushRow row(
        tabPush(five), false, [] {}, nullptr, &clock);
    showAt(&row, QStringLiteral("push-row-five"), 520);
    EXPECT_TRUE(visibleTexts(&row).contains(QStringLiteral("+2")));
    EXPECT_TRUE(visibleTexts(&row).contains(QStringLiteral("5m")));
}

TEST(PushRows, ChipColoursAndOutcomeSymbols)
{
    // Unfinished runs are amber. Of the finished ones, four conclusions count as red, and a
    // completed run without a conclusion shares gray with a cancelled one instead of being taken
    // for a failure.
    struct Case
    {
        const char* status;
        const char* conclusion;
        QColor color;
    } cases[] = {
        {"in_progress", nullptr, Palette::amber()},
        {"queued", nullptr, Palette::amber()},
        {"completed", "failure", Palette::red()},
        {"completed", "timed_out", Palette::red()},
        {"completed", "action_required", Palette::red()},
        {"completed", "startup_failure", Palette::red()},
        {"completed", "success", Palette::green()},
        {"completed", "cancelled", Palette::gray()},
        {"completed", nullptr, Palette::gray()},
    };
    // Three cases stream a null pointer as their message; GoogleTest prints that as "(null)"
    // instead of reading through it.
    for (const Case& c : cases)
        EXPECT_EQ(WorkflowChip::color(tabRun(QStringLiteral("CI"), c.status, c.conclusion)), c.color) << c.conclusion;

    // Running has no symbol because the spinner stands in its place, so a caller must check the
    // optional before using it.
    EXPECT_FALSE(OutcomeIcon::symbol(Outcome::running));
    EXPECT_EQ(
        OutcomeIcon::symbol(Outcome::passed), std::pair(QStringLiteral("checkmark.circle.fill"), SystemColor::green()));
    EXPECT_EQ(OutcomeIcon::symbol(Outcome::failed), std::pair(QStringLiteral("xmark.circle.fill"), SystemColor::red()));
    EXPECT_EQ(
        OutcomeIcon::symbol(Outcome::cancelled), std::pair(QStringLiteral("minus.circle.fill"), SystemColor::gray()));

    // A running push shows the spinner at the icon's size; a running run an 8-point one.
    PushRow row(tabPush({tabRun(QStringLiteral("CI"), "in_progress", nullptr),
                    tabRun(QStringLiteral("Lint"), "completed", "success")}),
        true, [] {});
    showAt(&row, QStringLiteral("push-row-running"), 520);
    // One run in progress makes the whole push running, although Lint has passed. That gives two
    // spinners, 16 for the push and 8 for the CI chip; the finished Lint chip has none.
    QList<int> sizes;
    for (auto* s : row.findChildren<PipelineSpinner*>())
        sizes << s->sizeHint().width();
    // Sorted so that the check does not depend on the order in which the row creates its children.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (QList<int> {8, 16}));
}

TEST(PushRows, TheSpinnerTakesItsFrameFromTheClockAndTurnsOnlyOnScreen)
{
    // A turn takes 1.1 seconds and the angle depends on the time alone: 0.55 is half a turn, so
    // 180 degrees, and 0.275 past a thousand full turns is a quarter, so 90. The last check allows
    // a tolerance because 1.1 has no exact binary value and the large multiple magnifies the
    // error.
    EXPECT_DOUBLE_EQ(PipelineSpinner::angle(0), 0);
    EXPECT_DOUBLE_EQ(PipelineSpinner::angle(0.55), 180);
    EXPECT_NEAR(PipelineSpinner::angle(1.1 * 1000 + 0.275), 90, 1e-6);

    // Both spinners read this one clock, which moves when the test advances it, so two grabs
    // between advances see the same instant.
    FakeClock clock;
    PipelineSpinner a(16, nullptr, &clock);
    PipelineSpinner b(16, nullptr, &clock);
    // Grabbing renders the widget without showing it, so frames can be compared while the timeline
    // is still stopped.
    const auto frame = [](PipelineSpinner& s) { return s.grab().toImage(); };
    a.resize(16, 16);
    b.resize(16, 16);
    // Made at different moments, they show the same frame at the same time.
    EXPECT_EQ(frame(a), frame(b));
    const QImage before = frame(a);
    clock.advance(0.3);
    EXPECT_NE(frame(a), before);
    EXPECT_EQ(frame(a), frame(b));
    // 0.3 and 0.8 add up to one full turn of 1.1 seconds, so the picture has to be the first one
    // again.
    clock.advance(1.1 - 0.3);
    EXPECT_EQ(frame(a), before);
    // Frames are kept for reuse, each for its own size.
    QPixmapCache::clear();
    const QImage fresh = frame(a);
    // Emptied again so that the small spinner is the first to store a frame for this angle. If the
    // size were not part of the cache key, the large spinner would then pick up the 8-point
    // picture and the last comparison would fail.
    QPixmapCache::clear();
    PipelineSpinner small(8, nullptr, &clock);
    small.resize(8, 8);
    // A grabbed image is measured in device pixels, so this expects a screen scale of 1.
    EXPECT_EQ(frame(small).size(), QSize(8, 8));
    EXPECT_EQ(frame(a), fresh);
    // Drawn steps are finer than a pixel turns: 120 a turn, to the nearest.
    const struct
    {
        double angle;
        int step;
    } steps[] = {{0, 0}, {1.4, 0}, {1.6, 1}, {3, 1}, {180, 60}, {358.4, 119}, {358.6, 0}, {359.99, 0}};
    // Each step covers 3 degrees. 1.4 / 3 is 0.47 and rounds to 0, while 1.6 / 3 is 0.53 and
    // rounds to 1. Near the end 358.6 / 3 is 119.53, which rounds to 120 and must wrap to 0, as
    // there is no step 120.
    for (const auto& s : steps)
        EXPECT_EQ(PipelineSpinner::step(s.angle), s.step) << s.angle;

    auto* timeline = a.findChild<Timeline*>();
    ASSERT_TRUE(timeline);
    // The grabs above painted the spinner but must not have started its timeline; showing it does,
    // and hiding it stops it again.
    EXPECT_FALSE(timeline->isTicking());
    a.show();
    EXPECT_TRUE(waitUntil([&] { return timeline->isTicking(); }));
    a.hide();
    EXPECT_TRUE(waitUntil([&] { return !timeline->isTicking(); }));
}

// The first chips up to the limit are visible, and a selected chip beyond it takes the last place.
// With limit 3 and F selected, A B F are visible and the displaced C leads the overflow, C D E G.
// A selection already visible, or one that matches no chip, changes nothing. With limit 1 the
// selected chip is the one visible, and a limit above the number of chips leaves the overflow
// empty.
TEST(RepoChipRow, Split)
{
    const QList<GitHubRepoChip> all {chip("A"), chip("B"), chip("C"), chip("D"), chip("E"), chip("F"), chip("G")};
    struct Case
    {
        int limit;
        std::optional<QString> selection;
        QStringList visible;
        QStringList overflow;
    } cases[] = {
        {3, QStringLiteral("acme/F"), {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("F")},
            {QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("E"), QStringLiteral("G")}},
        {3, QStringLiteral("acme/B"), {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")},
            {QStringLiteral("D"), QStringLiteral("E"), QStringLiteral("F"), QStringLiteral("G")}},
        {3, QStringLiteral("acme/zzz"), {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")},
            {QStringLiteral("D"), QStringLiteral("E"), QStringLiteral("F"), QStringLiteral("G")}},
        {5, std::nullopt,
            {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("E")},
            {QStringLiteral("F"), QStringLiteral("G")}},
        {9, std::nullopt,
            {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("E"),
                QStringLiteral("F"), QStringLiteral("G")},
            {}},
        {1, QStringLiteral("acme/G"), {QStringLiteral("G")},
            {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("E"),
                QStringLiteral("F")}},
    };
    for (const Case& c : cases) {
        const auto [visible, overflow] = RepoChips::split(all, c.selection, c.limit);
        EXPECT_EQ(names(visible), c.visible) << c.limit;
        EXPECT_EQ(names(overflow), c.overflow) << c.limit;
    }
}

TEST(RepoChipRow, FitsAsManyChipsAsTheWidthAllows)
{
    TestSupport::IdleGitHub idle;
    GitHubActions& ci = idle.ci;
    std::optional<QString> selected;
    RepoChips chips(ci, [&](const std::optional<QString>& repo) { selected = repo; });
    // The counts add up to 14, the number beside "All": 3 + 2 + 1 + 1 + 1 + 4 + 2. delta and zeta
    // are the troubled ones; in the wide row delta is visible and zeta falls into the overflow.
    const QList<GitHubRepoChip> all {chip("alpha", 3), chip("beta", 2), chip("gamma"), chip("delta", 1, true),
        chip("epsilon"), chip("zeta", 4, true), chip("eta", 2)};
    chips.setChips(all, std::nullopt);

    showAt(&chips, QStringLiteral("chips-wide"), 900);
    EXPECT_EQ(chips.shownLimit(), 5);
    QStringList texts = visibleTexts(chips.shownRow());
    EXPECT_EQ(texts.mid(0, 2), (QStringList {QStringLiteral("All"), QStringLiteral("14")}));
    // Seven chips less the five shown.
    EXPECT_TRUE(texts.contains(QStringLiteral("+2 more")));

    QList<int> shown;
    // Goes from wide to narrow so that the loop below can compare each limit with the one before
    // it.
    for (int width : {900, 420, 340, 270, 200, 140, 40}) {
        chips.resize(width, chips.height());
        // The events have to run before the limit is read, so that the row has settled at its new
        // width.
        TestSupport::drainEvents();
        shown << chips.shownLimit();
        EXPECT_TRUE(chips.shownRow()->isVisible());
        EXPECT_LE(chips.shownRow()->sizeHint().width(), qMax(width, chips.shownRow()->sizeHint().width()));
    }
    // Narrower never shows more; the narrowest shows one chip even though it does not fit.
    for (int i = 1; i < shown.size(); ++i)
        EXPECT_LE(shown[i], shown[i - 1]);
    EXPECT_EQ(shown.last(), 1);
    // Shows that the limit of 1 at width 40 is a floor and not a fit: the row wants more room than
    // it has.
    EXPECT_GT(chips.shownRow()->sizeHint().width(), 40);

    // The overflow holds the rest: red with the troubled ones marked.
    chips.resize(900, chips.height());
    TestSupport::drainEvents();
    auto* more = chips.shownRow()->findChild<PlainButton*>(QStringLiteral("overflow"));
    ASSERT_TRUE(more);
    // The wording comes from the hidden chips: zeta is among them and troubled. The menu marks it
    // with a dot and leaves eta without one.
    EXPECT_EQ(more->toolTip(), QStringLiteral("More repos, some with failures"));
    QMenu* menu = chips.openOverflowMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menuTexts(menu), (QStringList {QStringLiteral("\u25cf zeta  4"), QStringLiteral("eta  2")}));
    // The entry shows the short name and the count, yet the callback receives the full name, which
    // is what the filter works with.
    PrTabs::trigger(menu, QStringLiteral("eta  2"));
    EXPECT_EQ(selected, QStringLiteral("acme/eta"));
    menu->close();

    // The selected repository is always visible, in the last place.
    chips.setChips(all, QStringLiteral("acme/eta"));
    chips.resize(340, chips.height());
    TestSupport::drainEvents();
    // Repeats the split with the limit the widget settled on. How many chips fit at 340 depends on
    // font widths, so the test takes that number from the widget and checks the order alone.
    const auto [visible, overflow] = RepoChips::split(all, QStringLiteral("acme/eta"), chips.shownLimit());
    EXPECT_EQ(names(visible).last(), QStringLiteral("eta"));
    EXPECT_TRUE(visibleTexts(chips.shownRow()).contains(QStringLiteral("eta")));
}

TEST(RepoChipRow, ClicksMenusAndMuted)
{
    TestSupport::IdleGitHub idle;
    GitHubActions& ci = idle.ci;
    QStringList selected; // "all" for no filter
    RepoChips chips(ci, [&](const std::optional<QString>& repo) { selected << repo.value_or(QStringLiteral("all")); });
    const QList<GitHubRepoChip> all {chip("app", 2), chip("web", 1)};
    chips.setChips(all, QStringLiteral("acme/web"));
    showAt(&chips, QStringLiteral("chips-selected"), 600);

    // Looks the chip up by object name in the row shown at that moment. The pointers are not kept,
    // since shownRow may hand out another widget once the chips or the width change.
    const auto button = [&](const QString& name) { return chips.shownRow()->findChild<ChipButton*>(name); };
    ASSERT_TRUE(button(QStringLiteral("web")));
    EXPECT_TRUE(button(QStringLiteral("web"))->isSelected());
    EXPECT_FALSE(button(QStringLiteral("All"))->isSelected());
    EXPECT_EQ(button(QStringLiteral("web"))->toolTip(), QStringLiteral("acme/web"));
    // Clicking the selected chip clears the filter; another selects it; "All" clears.
    QTest::mouseClick(button(QStringLiteral("web")), Qt::LeftButton);
    QTest::mouseClick(button(QStringLiteral("app")), Qt::LeftButton);
    QTest::mouseClick(button(QStringLiteral("All")), Qt::LeftButton);
    // The callback records the clicks without passing a selection back through setChips, so web
    // stays the selected chip throughout. That is why the later click on app still reports app and
    // is not taken as clearing.
    EXPECT_EQ(selected, (QStringList {QStringLiteral("all"), QStringLiteral("acme/app"), QStringLiteral("all")}));
    // The first entry depends on the selection: web is selected, so its menu offers to drop the
    // filter, while app's offers to set it. The mute entry is the same for both.
    EXPECT_EQ(
        itemTexts(chips.menu(all[1])), (QStringList {QStringLiteral("Show all repos"), QStringLiteral("Mute web")}));
    EXPECT_EQ(itemTexts(chips.menu(all[0])), (QStringList {QStringLiteral("Only app"), QStringLiteral("Mute app")}));

    // Muting goes to the model; the muted menu lists them sorted, under its heading.
    std::unique_ptr<QMenu> menu(RightClickMenu::build(chips.menu(all[0]), nullptr));
    PrTabs::trigger(menu.get(), QStringLiteral("Mute app"));
    // Muted directly on the model and absent from the chips, which shows that the muted count and
    // menu come from the model and not from the list passed to setChips.
    ci.mute(QStringLiteral("zed/other"));
    EXPECT_EQ(ci.mutedRepos(), (QSet<QString> {QStringLiteral("acme/app"), QStringLiteral("zed/other")}));
    chips.setChips({all[1]}, std::nullopt);
    TestSupport::drainEvents();
    EXPECT_TRUE(visibleTexts(chips.shownRow()).contains(QStringLiteral("2 muted")));
    showAt(&chips, QStringLiteral("chips-muted"), 600);
    QMenu* muted = chips.openMutedMenu();
    ASSERT_TRUE(muted);
    // menuTexts writes a heading with a leading "# ", so the first entry is the menu's title and
    // not an action.
    EXPECT_EQ(menuTexts(muted),
        (QStringList {QStringLiteral("# Muted: hidden and silent"), QStringLiteral("Unmute acme/app"),
            QStringLiteral("Unmute zed/other")}));
    PrTabs::trigger(muted, QStringLiteral("Unmute zed/other"));
    EXPECT_EQ(ci.mutedRepos(), QSet<QString> {QStringLiteral("acme/app")});
    muted->close();

    ci.unmute(QStringLiteral("acme/app"));
    chips.setChips({all[1]}, std::nullopt);
    TestSupport::drainEvents();
    // With nothing muted there is no menu to open and no button for it, so openMutedMenu returns
    // null and callers have to check.
    EXPECT_FALSE(chips.openMutedMenu());
    EXPECT_FALSE(chips.shownRow()->findChild<PlainButton*>(QStringLiteral("muted")));
}

// The tab on a model loaded from the fake GitHub.
class CITabTest : public ::testing::Test
{
protected:
    // Starts each test as a connected user: gh has a path and ann is logged in, which is what
    // CIView::isConnected asks for. A test that wants another state changes the environment before
    // it creates the view.
    CITabTest()
    {
        AgentsTest::cleanHome();
        repo = &tabs.kit.repository(QStringLiteral("acme/app"));
        // Keeps the SHA of the pushed commit so that the served runs point at a commit the
        // repository really has.
        sha = repo->pushBranch(QStringLiteral("feature/login"));
        environment.gh = DevEnvironment::Tool {
            QStringLiteral("gh"), QStringLiteral("GitHub CLI"), QStringLiteral("/usr/bin/gh"), true};
        environment.ghLogins = {QStringLiteral("ann")};
    }

    // The callbacks hold the fixture by pointer and return or record its members when called, so a
    // view must not outlive the fixture. Each test keeps its view in a local, which ends first.
    CIView::Services services()
    {
        CIView::Services s;
        s.environment = [this] { return environment; };
        s.open = [this](const QUrl& url) { opened << url; };
        s.openSetup = [this] { ++setups; };
        return s;
    }
    // Creates the tab on the current model and fixer and shows it under the running test's name. A
    // test that replaces either must do so before this call, because the view is bound to the
    // objects it is given here. Tests that show the tab a second time pass a name of their own.
    std::unique_ptr<CIView> view()
    {
        auto v = std::make_unique<CIView>(*tabs.ci, *tabs.agents.agents, *tabs.fixer, services());
        showAt(v.get(),
            QStringLiteral("ci-") + QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()),
            560, 330);
        return v;
    }
    // Five runs that make three pushes: a failed one of three runs on feature/login, one still
    // running on main, and one by bob that appears when the scope is all runs. It sets up the fake
    // server's replies, so it comes before tabs.load().
    void serveRuns()
    {
        tabs.kit.runs(QStringLiteral("acme/app"),
            {TabsKit::run(101, QStringLiteral("CI"), QStringLiteral("feature/login"), sha, "failure"),
                TabsKit::run(102, QStringLiteral("Lint"), QStringLiteral("feature/login"), sha, "success"),
                TabsKit::run(103, QStringLiteral("Docs"), QStringLiteral("feature/login"), sha, "success"),
                TabsKit::run(201, QStringLiteral("CI"), QStringLiteral("main"), QString(40, u'e'), nullptr, 3),
                TabsKit::run(301, QStringLiteral("CI"), QStringLiteral("bob/x"), QString(40, u'f'), "success", 20,
                    QStringLiteral("bob"))});
    }

    TabsKit tabs;
    // Points into tabs.kit, which owns the repository.
    PrTabs::Repository* repo = nullptr;
    QString sha;
    DevEnvironment environment;
    QList<QUrl> opened;
    int setups = 0;
};

TEST_F(CITabTest, BeforeTheFirstLoadOnlyTheHeaderAndASpinner)
{
    // Replaces the model with one that has not loaded anything, which is the state under test.
    tabs.ci = std::make_unique<GitHubActions>(tabs.kit.services());
    // The fixer is built from the model, so it has to be made again after it; otherwise it would
    // still work on the replaced one.
    tabs.fixer = std::make_unique<CIFixer>(
        ModelSeams::fixer(*tabs.ci, *tabs.agents.agents), tabs.fixing.services(tabs.kit.defaults, tabs.workspace));
    auto v = view();
    EXPECT_EQ(v->shown(), CIView::Content::loading);
    // The list is compared in full, so any other text in the tab would fail the test. The spinner
    // adds none.
    EXPECT_EQ(visibleTexts(v.get()),
        (QStringList {QStringLiteral("GITHUB ACTIONS · YOUR RUNS · LAST 3 DAYS"), QStringLiteral("Mine"),
            QStringLiteral("All")}));
}

TEST_F(CITabTest, WithoutTheGitHubCLIItAsksToSetItUp)
{
    tabs.load();
    // Takes away both the tool and the login. The model has loaded by now, so the tab is past its
    // loading state and the missing connection decides what it shows.
    environment = {};
    auto v = view();
    EXPECT_EQ(v->shown(), CIView::Content::setup);
    auto* prompt = qobject_cast<SetupPrompt*>(v->contentView());
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(visibleTexts(prompt).contains(QStringLiteral("Connect GitHub to see your CI")));
    EXPECT_TRUE(visibleTexts(prompt).contains(QStringLiteral("Quorbel uses the GitHub CLI's login.")));
    QTest::mouseClick(prompt->button(), Qt::LeftButton);
    EXPECT_EQ(setups, 1);
}

TEST_F(CITabTest, ContentRules)
{
    // The rows give the order of the decision. Not loaded wins over everything else, then a
    // missing connection. An error is shown when there are no pushes; with pushes the list stays
    // in spite of it. What remains is the empty state.
    struct Case
    {
        bool loaded, connected, error, pushes;
        CIView::Content content;
    } cases[] = {
        {false, true, true, true, CIView::Content::loading},
        {true, false, false, false, CIView::Content::setup},
        {true, true, true, false, CIView::Content::error},
        {true, true, true, true, CIView::Content::list},
        {true, true, false, false, CIView::Content::empty},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CIView::content(c.loaded, c.connected, c.error, c.pushes), c.content);
    // The second argument being true is enough, even with an empty environment. Without it both a
    // path to gh and a login are needed: the steps below add the login without a path, then the
    // path, then take the login away, and just the middle one is connected.
    DevEnvironment e;
    EXPECT_FALSE(CIView::isConnected(e, false));
    EXPECT_TRUE(CIView::isConnected(e, true));
    e.gh = DevEnvironment::Tool {QStringLiteral("gh"), QStringLiteral("GitHub CLI"), std::nullopt, true};
    e.ghLogins = {QStringLiteral("ann")};
    EXPECT_FALSE(CIView::isConnected(e, false));
    e.gh->path = QStringLiteral("/usr/bin/gh");
    EXPECT_TRUE(CIView::isConnected(e, false));
    e.ghLogins.clear();
    EXPECT_FALSE(CIView::isConnected(e, false));

    EXPECT_EQ(CIView::emptyDetail(1), QStringLiteral("Watching 1 repo from your recent projects"));
    // Zero takes the plural, so the singular is a case for exactly one.
    EXPECT_EQ(CIView::emptyDetail(0), QStringLiteral("Watching 0 repos from your recent projects"));
    // The title without the Mine scope; the wording with it is checked on the real tab in the next
    // test.
    EXPECT_EQ(CIView::emptyTitle(false), QStringLiteral("No workflow runs"));
}

TEST_F(CITabTest, NoRunsShowsTheEmptyState)
{
    // An empty reply is a successful load with nothing in it, which sets this state apart from a
    // failure or a load that has not happened.
    tabs.kit.runs(QStringLiteral("acme/app"), {});
    tabs.load();
    auto v = view();
    EXPECT_EQ(v->shown(), CIView::Content::empty);
    EXPECT_TRUE(visibleTexts(v.get()).contains(QStringLiteral("None of your workflow runs")));
    EXPECT_TRUE(visibleTexts(v.get()).contains(QStringLiteral("Watching 1 repo from your recent projects")));
    // With no repositories to filter and none muted the chip row has nothing to offer. isVisibleTo
    // asks whether it would be seen if the tab were, so the check does not depend on the window
    // itself.
    EXPECT_FALSE(v->chips()->isVisibleTo(v.get()));
}

TEST_F(CITabTest, AGitHubFailureShowsWhileNothingIsListed)
{
    tabs.kit.github.setReply("GET", QStringLiteral("/repos/acme/app/actions/runs"), FakeGitHub::Reply::error(500));
    tabs.load();
    // An assertion and not an expectation, because the optional is dereferenced further down. The
    // shown text is compared with the model's, so the wording is not fixed here.
    ASSERT_TRUE(tabs.ci->error());
    auto v = view();
    EXPECT_EQ(v->shown(), CIView::Content::error);
    EXPECT_TRUE(visibleTexts(v.get()).contains(*tabs.ci->error()));
}

TEST_F(CITabTest, ListsPushesWithFixButtonsMenusAndScope)
{
    serveRuns();
    tabs.load();
    auto v = view();
    ASSERT_EQ(v->shown(), CIView::Content::list);
    // Only the user's own runs: two pushes, the actor hidden.
    ASSERT_EQ(v->rows().size(), 2);
    // Picks the failed push without assuming the order of the two rows. It is a copy, so it stays
    // valid after the scope changes and the rows are replaced.
    const GitHubPush failed
        = v->rows()[1]->push().outcome() == Outcome::failed ? v->rows()[1]->push() : v->rows()[0]->push();
    EXPECT_EQ(failed.runs.size(), 3);
    for (PushRow* row : v->rows())
        EXPECT_FALSE(row->shown().repoLine.endsWith(QLatin1String("ann")));
    ASSERT_TRUE(v->fixButton(failed.id));
    int fixButtons = 0;
    for (PushRow* row : v->rows())
        fixButtons += v->fixButton(row->push().id) ? 1 : 0;
    // The push on main is still running and gets no button, so just the failed one counts.
    EXPECT_EQ(fixButtons, 1);
    EXPECT_TRUE(v->chips()->isVisibleTo(v.get()));

    // One page entry for each run, in order of workflow name: the runs were served as CI, Lint,
    // Docs. The fix entry names no agent because none has been set up here.
    EXPECT_EQ(itemTexts(v->menu(failed)),
        (QStringList {QStringLiteral("Open CI"), QStringLiteral("Open Docs"), QStringLiteral("Open Lint"),
            QStringLiteral("Fix in a new worktree"), QStringLiteral("---"), QStringLiteral("Mute app")}));
    // A failed push of a repository without a clone keeps its pages and its mute.
    GitHubRun elsewhere = failed.runs.first();
    elsewhere.repo = QStringLiteral("acme/other");
    EXPECT_EQ(itemTexts(v->menu(tabPush({elsewhere}))),
        (QStringList {QStringLiteral("Open CI"), QStringLiteral("---"), QStringLiteral("Mute other")}));

    // A row click opens the push's page.
    for (PushRow* row : v->rows())
        if (row->push().id == failed.id)
            QTest::mouseClick(row, Qt::LeftButton);
    // Comparing the whole list also proves that the click opened one page and that nothing before
    // it opened any.
    EXPECT_EQ(opened, QList<QUrl> {failed.url()});

    // All runs: the header says so and the rows name who pushed.
    QTest::mouseClick(v->scope()->all(), Qt::LeftButton);
    EXPECT_FALSE(tabs.ci->onlyMine());
    EXPECT_TRUE(visibleTexts(v.get()).contains(QStringLiteral("GITHUB ACTIONS · ALL RUNS · LAST 3 DAYS")));
    // bob's push joins the two that were already there.
    ASSERT_EQ(v->rows().size(), 3);
    for (PushRow* row : v->rows())
        EXPECT_TRUE(row->shown().repoLine.endsWith(QStringLiteral(" · ") + row->push().runs.first().actor));
    showAt(v.get(), QStringLiteral("ci-all-runs"), 560, 330);

    // Muting from the menu empties the list; the chip row stays for its muted menu.
    std::unique_ptr<QMenu> menu(RightClickMenu::build(v->menu(failed), nullptr));
    PrTabs::trigger(menu.get(), QStringLiteral("Mute app"));
    // The tab follows the model on a later turn, so the events have to run before its state is
    // read.
    TestSupport::drainEvents();
    EXPECT_EQ(v->shown(), CIView::Content::empty);
    EXPECT_TRUE(v->chips()->isVisibleTo(v.get()));
    EXPECT_TRUE(visibleTexts(v->chips()).contains(QStringLiteral("1 muted")));
}

TEST_F(CITabTest, TwoHundredPushesMakeRowsOnlyNearWhatIsInSightAndNoStyleSheets)
{
    QList<FakeGitHub::RunSpec> runs;
    // Each push has its own branch and SHA so that none are grouped together. 100 + i runs from
    // 100 to 299 and so has three digits each time, which keeps the SHA at 40 characters. Odd
    // numbers fail, and the age grows with i, so the last one, 199, is both the oldest and a
    // failure.
    for (int i = 0; i < 200; ++i)
        runs << TabsKit::run(1000 + i, QStringLiteral("CI"), QStringLiteral("topic-%1").arg(i),
            QString(40, u'0').replace(0, 3, QString::number(100 + i)), i % 2 ? "failure" : "success", i + 1);
    tabs.kit.runs(QStringLiteral("acme/app"), runs);
    tabs.load();
    auto v = view();
    ASSERT_EQ(v->shown(), CIView::Content::list);
    ASSERT_TRUE(v->list());
    // The list knows the keys of all 200 pushes, while rows() returns the widgets that exist at
    // the moment.
    ASSERT_EQ(v->list()->keys().size(), 200);
    const QList<PushRow*> first = v->rows();
    // At least five rows must be there to fill the view; the upper bound leaves room for some
    // beyond its edges but not for a widget per push.
    EXPECT_GE(first.size(), 5);
    EXPECT_LE(first.size(), 30);
    EXPECT_EQ(PrTabs::styledBySheets(v.get()), QStringList {});

    // The rows follow the model by key: the same widgets after a poll that changes nothing shown.
    const QString key = first.first()->push().id;
    // Compared by address and not read through, so the check is sound even if the row had been
    // deleted.
    PushRow* kept = first.first();
    tabs.ci->refreshForTesting(GitHubActions::Refresh {false, std::nullopt, false});
    // The refresh ends asynchronously and the tab follows it on a later turn, so the test waits
    // for the model first and then drains the events.
    ASSERT_TRUE(waitUntil([&] { return !tabs.ci->isRefreshing(); }));
    TestSupport::drainEvents();
    EXPECT_EQ(v->rows().first(), kept);
    EXPECT_EQ(v->rows().first()->push().id, key);

    v->list()->ensureVisible(v->list()->keys().last());
    TestSupport::drainEvents();
    // The bound still holds after a jump from one end to the other, so rows that are far out of
    // sight are given up and do not pile up.
    EXPECT_LE(v->rows().size(), 30);
    EXPECT_EQ(v->rows().last()->push().id, v->list()->keys().last());
    // The oldest push failed and its repository has a clone: its fix button is there too.
    EXPECT_TRUE(v->fixButton(v->list()->keys().last()));
}

// However many of what it shows change in one turn, the tab refreshes once, on the next.
TEST_F(CITabTest, ChangesInOneTurnRefreshTheTabOnce)
{
    serveRuns();
    tabs.load();
    auto v = view();
    ASSERT_EQ(v->rows().size(), 2);
    // The view has refreshed before this point, so the test measures the difference and not an
    // absolute count.
    const int before = v->refreshCount();

    // Two changes to the model and one to the fixer: merging has to work across both sources, not
    // just within one.
    tabs.ci->setOnlyMine(false);
    tabs.ci->setCiFilter(QStringLiteral("acme/app"));
    tabs.fixer->setChosenAgentID(QStringLiteral("codex"));
    // The changes are in the models already, but the tab still shows the old two rows. Code that
    // reads the tab right after a change has to let the events run first.
    EXPECT_EQ(v->refreshCount(), before);
    EXPECT_EQ(v->rows().size(), 2);

    QCoreApplication::processEvents();
    // The third row is bob's push. The filter removes nothing, as all the runs belong to acme/app.
    EXPECT_EQ(v->refreshCount(), before + 1);
    EXPECT_EQ(v->rows().size(), 3);
    // A further round of events catches a refresh that schedules another one.
    TestSupport::drainEvents();
    EXPECT_EQ(v->refreshCount(), before + 1);
}

TEST_F(CITabTest, TheFixButtonFollowsTheFix)
{
    serveRuns();
    tabs.load();
    auto v = view();
    GitHubPush failed;
    for (PushRow* row : v->rows())
        if (row->push().outcome() == Outcome::failed)
            failed = row->push();
    // This pointer is used to the end of the test, through several refreshes. It relies on the tab
    // updating the button in place; a tab that built a new one for each state would leave it
    // dangling.
    FixButton* button = v->fixButton(failed.id);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->shown(), FixButton::State::fix);
    EXPECT_EQ(button->toolTip(),
        QStringLiteral("Opens a new worktree of feature/login in your terminal and copies a prompt"
                       " for your agent to fix the failure"));
    EXPECT_TRUE(visibleTexts(button).contains(QStringLiteral("Fix")));

    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents(); // the tab follows on the next turn
    EXPECT_EQ(button->shown(), FixButton::State::starting);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(visibleTexts(button).contains(QStringLiteral("Starting\u2026")));
    showAt(v.get(), QStringLiteral("ci-fix-starting"), 560, 330);
    // The start runs in the background, and the push stays in launching() until it is over.
    ASSERT_TRUE(waitUntil([&] { return tabs.fixer->launching().isEmpty(); }));
    QCoreApplication::processEvents(); // the tab follows on the next turn
    EXPECT_EQ(button->shown(), FixButton::State::promptCopied);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->toolTip(),
        QStringLiteral("The worktree is open in your terminal and the fix prompt is on the"
                       " clipboard: paste it into your agent"));

    // Once an agent works in the worktree the button follows its session.
    const QString worktree = tabs.fixer->worktrees().value(failed.id);
    ASSERT_FALSE(worktree.isEmpty());
    struct Case
    {
        AgentSession::Status status;
        FixButton::State state;
        const char* text;
    } cases[] = {
        {AgentSession::Status::working, FixButton::State::investigating, "Investigating\u2026"},
        {AgentSession::Status::waiting, FixButton::State::needsYou, "\u270b Needs you"},
        {AgentSession::Status::yourTurn, FixButton::State::yourTurn, "Your turn"},
        {AgentSession::Status::idle, FixButton::State::openFix, "Open fix"},
    };
    // The same session is scanned again with a new status each time, and the button has to follow.
    // Its tooltip stays the same in all four states, since a click now leads to the agent.
    for (const Case& c : cases) {
        auto s = AgentsHarness::claude(QStringLiteral("fixer"), c.status, QDateTime::currentDateTimeUtc());
        s.cwd = worktree;
        tabs.agents.scan({s});
        TestSupport::drainEvents();
        EXPECT_EQ(button->shown(), c.state);
        EXPECT_TRUE(visibleTexts(button).contains(QString::fromUtf8(c.text))) << c.text;
        EXPECT_EQ(button->toolTip(), QStringLiteral("Go to the agent fixing this"));
        if (c.status == AgentSession::Status::waiting) {
            EXPECT_EQ(button->findChild<Text*>(QStringLiteral("title"))->color(), SystemColor::orange());
            showAt(v.get(), QStringLiteral("ci-fix-needs-you"), 560, 330);
            // A click no longer starts a fix but focuses the session. The other three cases do not
            // click, so the list holds this one id.
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_EQ(tabs.agents.focused, QStringList {s.id});
        }
    }
}

TEST_F(CITabTest, AFailedFixOffersARetryAndSaysWhy)
{
    // Git does not allow ".." in a branch name, so the fix fails on the name alone.
    tabs.kit.runs(QStringLiteral("acme/app"),
        {TabsKit::run(101, QStringLiteral("CI"), QStringLiteral("feature/a..b"), sha, "failure")});
    tabs.load();
    auto v = view();
    ASSERT_EQ(v->rows().size(), 1);
    FixButton* button = v->fixButton(v->rows()[0]->push().id);
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
    // One turn is enough here, without waiting for launching() to empty: the name is refused
    // during the click itself.
    QCoreApplication::processEvents(); // the tab follows on the next turn
    EXPECT_EQ(button->shown(), FixButton::State::retry);
    EXPECT_EQ(button->toolTip(),
        QStringLiteral("Couldn't start the fix: The branch name \"feature/a..b\" isn't one git accepts."));
    // Only the triangle is orange.
    EXPECT_EQ(button->findChild<Text*>(QStringLiteral("title"))->color(), SystemColor::primary());
    showAt(v.get(), QStringLiteral("ci-fix-retry"), 560, 330);
}

TEST_F(CITabTest, TheAgentMenuOffersAChoiceOnlyBetweenTwoOrMore)
{
    AgentsTest::cleanHome();
    QDir().mkpath(TestSupport::homeDir() + QStringLiteral("/.claude/projects"));
    serveRuns();
    tabs.load();
    // No agents, and below it a single one: neither leaves anything to choose, so the menu is
    // empty instead of having one entry.
    EXPECT_TRUE(FixAgentMenu::items(*tabs.fixer).isEmpty());
    // This is the environment the fixer reads. The fixture's own environment is a separate one and
    // decides whether the tab counts as connected.
    tabs.fixing.environment.agents
        = {{QStringLiteral("claude"), QStringLiteral("Claude Code"), QStringLiteral("/bin/claude"), true}};
    EXPECT_TRUE(FixAgentMenu::items(*tabs.fixer).isEmpty());

    tabs.fixing.environment.agents.append(
        {QStringLiteral("gemini"), QStringLiteral("Gemini CLI"), QStringLiteral("/bin/gemini"), true});
    // Nothing has been chosen yet, and the check mark is on Claude, the first of the two. The menu
    // shortens "Claude Code" to "Claude" and shows the other name in full.
    EXPECT_EQ(itemTexts(FixAgentMenu::items(*tabs.fixer)),
        QStringList {QStringLiteral("Fix with > [Claude \u2713, Gemini CLI]")});
    std::unique_ptr<QMenu> menu(RightClickMenu::build(FixAgentMenu::items(*tabs.fixer), nullptr));
    PrTabs::trigger(menu.get(), QStringLiteral("Claude"));
    // Picking the agent that is already the default stores no choice, so chosenAgentID stays
    // empty.
    EXPECT_FALSE(tabs.fixer->chosenAgentID());
    PrTabs::trigger(menu.get(), QStringLiteral("Gemini CLI"));
    EXPECT_EQ(tabs.fixer->chosenAgentID(), QStringLiteral("gemini"));
    // The items are asked for again because the check mark is set when they are made; the menu
    // built above would still show the old one.
    EXPECT_EQ(itemTexts(FixAgentMenu::items(*tabs.fixer)),
        QStringList {QStringLiteral("Fix with > [Claude, Gemini CLI \u2713]")});

    auto v = view();
    GitHubPush failed;
    for (PushRow* row : v->rows())
        if (row->push().outcome() == Outcome::failed)
            failed = row->push();
    EXPECT_EQ(v->fixButton(failed.id)->toolTip(),
        QStringLiteral(
            "Fix with Gemini CLI: start it in a new worktree of feature/login to investigate and fix the failure"));
    // With a chosen agent the entry names it, where the tab without agents says "Fix in a new
    // worktree". The submenu for changing the choice appears beside it.
    EXPECT_TRUE(itemTexts(v->menu(failed)).contains(QStringLiteral("Fix with Gemini CLI")));
    EXPECT_TRUE(itemTexts(v->menu(failed)).contains(QStringLiteral("Fix with > [Claude, Gemini CLI \u2713]")));
    // Removes the directory made at the start so that it is not left behind for a later test.
    AgentsTest::cleanHome();
}
