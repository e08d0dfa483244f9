// The detail pane's building blocks and its Checks and Reviews sections: what
// they say for each state of the records, and the views of that.
#include "review_views/DetailSections.h"
#include "review_views/DetailPieces.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/TabPieces.h"
#include "ui/Text.h"

#include "PrTabsKit.h"
#include "QtPrinters.h"

#include <QTest>

#include <gtest/gtest.h>

using Check = GitHubClient::PRDetail::Check;
using S = Check::State;
using DetailSections::TagText;
using TestSupport::visibleTexts;

namespace {

// Forty characters, as long as a hex SHA-1. It is both the default commit of review() and the head
// that reviewedPR() sets, so a review counts as current unless a test passes another commit.
const QString kReviewedHead = QString(40, u'd');

// Without a `url` the check holds an empty optional rather than an empty QUrl, which is how the
// tests describe a check that has no page to open.
Check check(const QString& name, S state, const char* url = nullptr)
{
    return {name, state, url ? std::optional(QUrl(QString::fromLatin1(url))) : std::nullopt};
}

GitHubClient::PRDetail detailOf(const QList<Check>& checks)
{
    GitHubClient::PRDetail d;
    d.base = QStringLiteral("main");
    d.checks = checks;
    return d;
}

// The id is put together from author and state, for example "R-bobAPPROVED", so two reviews by one
// author in the same state would share it. The state goes through reviewStateFrom(), so tests
// write the upper-case spelling and cover that conversion too.
PullRequest::Review review(const char* author, const char* state, std::optional<QString> commit = kReviewedHead)
{
    return {QStringLiteral("R-") + QString::fromLatin1(author) + QString::fromLatin1(state),
        QString::fromLatin1(author), PullRequest::reviewStateFrom(QString::fromLatin1(state)), commit};
}

// The login is "ann", so a review written by "ann" is the user's own and its tag begins with
// "You". Any other author is shown by name.
PullRequest reviewedPR(const QList<PullRequest::Review>& reviews, bool requested = false)
{
    PullRequest pr;
    pr.id = QStringLiteral("PR_1");
    pr.login = QStringLiteral("ann");
    pr.headSHA = kReviewedHead;
    pr.reviews = reviews;
    pr.reviewRequested = requested;
    return pr;
}

} // namespace

TEST(DetailSections, ChecksShowTheFailingAndRunningAndSumUpTheRest)
{
    QList<Check> twelve;
    for (int i = 0; i < 12; ++i)
        twelve << check(QStringLiteral("job %1").arg(i), S::passed);
    // The failed and the running check come first so that the expected rows can name them as
    // mixed[0] and mixed[1]. The rest is one passed and two skipped, which gives "✓ 1 passed", "2
    // skipped" and, over all five, "All 5".
    const QList<Check> mixed {check(QStringLiteral("build"), S::failed), check(QStringLiteral("queued"), S::running),
        check(QStringLiteral("lint"), S::passed), check(QStringLiteral("docs"), S::skipped),
        check(QStringLiteral("e2e"), S::skipped)};

    struct Case
    {
        const char* what;
        // No detail means two things: with `loading` set the section says "Loading…", without it
        // the load has failed and it reads "No checks", the same as a detail whose list is empty.
        std::optional<GitHubClient::PRDetail> detail;
        bool loading;
        bool all;
        DetailSections::Checks expected;
    } cases[] = {
        {"not loaded yet", std::nullopt, true, false, {{}, {}, {}, QStringLiteral("Loading…")}},
        {"failed to load", std::nullopt, false, false, {{}, {}, {}, QStringLiteral("No checks")}},
        {"loaded without checks", detailOf({}), false, false, {{}, {}, {}, QStringLiteral("No checks")}},
        {"twelve passed", detailOf(twelve), false, false,
            {{}, {{QStringLiteral("✓ 12 passed"), Palette::green()}}, QStringLiteral("All 12"), {}}},
        {"twelve passed, all shown", detailOf(twelve), false, true, {twelve, {}, QStringLiteral("Less"), {}}},
        {"failing and running first", detailOf(mixed), false, false,
            {{mixed[0], mixed[1]},
                {{QStringLiteral("✓ 1 passed"), Palette::green()}, {QStringLiteral("2 skipped"), Palette::gray()}},
                QStringLiteral("All 5"), {}}},
        {"all of them", detailOf(mixed), false, true, {mixed, {}, QStringLiteral("Less"), {}}},
    };
    // The row's description is printed with a mismatch, since the line number alone would not tell
    // which case failed.
    for (const Case& c : cases)
        EXPECT_EQ(DetailSections::checks(c.detail, c.loading, c.all), c.expected) << c.what;
}

// Six reviews shrink to two. Bob's approval replaces his comment but keeps the place of his first
// review. Cat has only a pending review and eve only a dismissed one, so neither appears. Dan's
// later pending review does not displace the changes he requested.
TEST(DetailSections, LatestReviewsOnePerAuthorInTheOrderOfTheirFirst)
{
    const auto latest = DetailSections::latestReviews(
        {review("bob", "COMMENTED"), review("cat", "PENDING"), review("dan", "CHANGES_REQUESTED"),
            review("bob", "APPROVED"), review("eve", "DISMISSED"), review("dan", "PENDING")});
    ASSERT_EQ(latest.size(), 2);
    EXPECT_EQ(latest[0].author, QStringLiteral("bob"));
    EXPECT_EQ(latest[0].state, PullRequest::ReviewState::approved);
    EXPECT_EQ(latest[1].author, QStringLiteral("dan"));
    EXPECT_EQ(latest[1].state, PullRequest::ReviewState::changesRequested);
}

TEST(DetailSections, ReviewTagsSayWhoWhatAndWhetherItIsOutdated)
{
    // Differs from kReviewedHead, so a review of it was made before the current head and its tag
    // gets "· before new commits".
    const QString old = QString(40, u'0');
    struct Case
    {
        const char* what;
        PullRequest pr;
        // The user's own request comes ahead of the reviews. An outdated approval turns gray
        // instead of green, so the colour follows the commit as well as the state. A review with
        // no commit has nothing to compare with the head and keeps its usual tag.
        QList<TagText> tags;
    } cases[] = {
        {"none", reviewedPR({}), {}},
        {"pending and dismissed do not count", reviewedPR({review("bob", "PENDING"), review("cat", "DISMISSED")}), {}},
        {"only requested", reviewedPR({}, true), {{QStringLiteral("You: requested"), Palette::purple()}}},
        {"comment then approval", reviewedPR({review("bob", "COMMENTED"), review("bob", "APPROVED")}),
            {{QStringLiteral("bob: approved"), Palette::green()}}},
        {"changes requested", reviewedPR({review("bob", "CHANGES_REQUESTED")}),
            {{QStringLiteral("bob: changes requested"), Palette::orange()}}},
        {"the user's own approval of an older commit", reviewedPR({review("ann", "APPROVED", old)}),
            {{QStringLiteral("You: approved · before new commits"), Palette::gray()}}},
        {"a review without a commit is not outdated", reviewedPR({review("bob", "COMMENTED", std::nullopt)}),
            {{QStringLiteral("bob: commented"), Palette::gray()}}},
        {"requested and reviewed", reviewedPR({review("bob", "APPROVED")}, true),
            {{QStringLiteral("You: requested"), Palette::purple()},
                {QStringLiteral("bob: approved"), Palette::green()}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DetailSections::reviewTags(c.pr), c.tags) << c.what;
}

TEST(DetailPieces, CheckChipsOpenTheirPageOrNothing)
{
    // Shared by all the chips, so after the loop it holds every address that was opened, in the
    // order of the clicks.
    QList<QUrl> opened;
    const auto open = [&](const QUrl& url) { opened << url; };
    struct Case
    {
        Check check;
        const char* symbol;
        QColor color;
        const char* help;
    } cases[] = {
        {check(QStringLiteral("build"), S::failed, "https://ci.example/1"), "xmark", Palette::red(), "Open build"},
        {check(QStringLiteral("lint"), S::passed, "http://ci.example/2"), "checkmark", Palette::green(), "Open lint"},
        {check(QStringLiteral("e2e"), S::running), "circle.dotted", Palette::amber(), "e2e"},
        {check(QStringLiteral("docs"), S::skipped), "minus", Palette::gray(), "docs"},
        // Not a web page: shown, never opened.
        {check(QStringLiteral("odd"), S::failed, "javascript:alert(1)"), "xmark", Palette::red(), "odd"},
        {check(QStringLiteral("file"), S::failed, "file:///etc/passwd"), "xmark", Palette::red(), "file"},
    };
    for (const Case& c : cases) {
        // The tool tip tells beforehand what a click does: "Open build" where the page can be
        // opened, the bare name "e2e" where it can't.
        DetailPane::CheckChip chip(c.check, open);
        EXPECT_EQ(DetailPane::CheckChip::symbol(c.check.state), QString::fromLatin1(c.symbol));
        EXPECT_EQ(DetailPane::CheckChip::color(c.check.state), c.color);
        EXPECT_EQ(chip.toolTip(), QString::fromLatin1(c.help));
        // The chip is not in a layout and is not shown, so it is given its natural size by hand.
        // mouseClick() without a position aims at the widget's centre, which depends on that size.
        chip.resize(chip.sizeHint());
        QTest::mouseClick(&chip, Qt::LeftButton);
    }
    // Six clicks, two addresses: just the https and the http page reach `open`. The chips without
    // an address and those with another scheme add nothing.
    EXPECT_EQ(opened,
        (QList<QUrl> {QUrl(QStringLiteral("https://ci.example/1")), QUrl(QStringLiteral("http://ci.example/2"))}));
}

TEST(DetailPieces, SectionsAndActionButtonsLookAndAct)
{
    QWidget pane;
    pane.setObjectName(QStringLiteral("detail_pieces"));
    auto* column = Stack::v(&pane, 9);
    QList<QUrl> opened;
    int flips = 0;
    GitHubClient::PRDetail detail = detailOf({check(QStringLiteral("build"), S::failed, "https://ci.example/1"),
        check(QStringLiteral("integration tests (ubuntu-latest, node 20)"), S::running),
        check(QStringLiteral("lint"), S::passed), check(QStringLiteral("types"), S::passed),
        check(QStringLiteral("docs"), S::skipped)});
    // Built from the same data functions that the table tests above check, so this test covers the
    // step from that data to widgets. Passing false for `all` gives the summed-up form with its
    // "All 5" button.
    column->addWidget(new DetailPane::Section(QStringLiteral("Checks"),
        DetailSections::checksView(
            DetailSections::checks(detail, false, false), [&](const QUrl& u) { opened << u; }, [&] { ++flips; },
            nullptr)));
    // Ann is the user, and her review is of an older commit while a new review is requested from
    // her. She therefore appears twice: first as "You: requested", then with her outdated verdict
    // after bob's.
    column->addWidget(new DetailPane::Section(QStringLiteral("Reviews"),
        DetailSections::reviewsView(
            DetailSections::reviewTags(
                reviewedPR({review("bob", "APPROVED"), review("ann", "CHANGES_REQUESTED", QString(40, u'0'))}, true)),
            nullptr)));
    // An empty list of tags still makes a view, which says "None yet", so the section is not left
    // with a bare title.
    column->addWidget(new DetailPane::Section(QStringLiteral("Nothing"), DetailSections::reviewsView({}, nullptr)));
    int clicks = 0;
    auto* fix = new DetailPane::ActionButton(
        QStringLiteral("Check out locally"), QStringLiteral("arrow.down.to.line"), [&] { ++clicks; });
    // Aligned left so that the button keeps its own width; without an alignment the layout would
    // stretch it across the column.
    column->addWidget(fix, 0, Qt::AlignLeft);
    // Has to come before the checks below, which read visible texts and the chips' laid-out
    // positions.
    PrTabs::showAt(&pane, QStringLiteral("detail-pieces"), 400, 0, QStringLiteral("reviews"));

    // The section titles are passed as "Checks", "Reviews" and "Nothing" but shown in capitals.
    // Lint and types make up the "✓ 2 passed", docs the "1 skipped".
    EXPECT_EQ(visibleTexts(&pane),
        (QStringList {QStringLiteral("CHECKS"), QStringLiteral("build"),
            QStringLiteral("integration tests (ubuntu-latest, node 20)"), QStringLiteral("✓ 2 passed"),
            QStringLiteral("1 skipped"), QStringLiteral("All 5"), QStringLiteral("REVIEWS"),
            QStringLiteral("You: requested"), QStringLiteral("bob: approved"),
            QStringLiteral("You: changes requested · before new commits"), QStringLiteral("NOTHING"),
            QStringLiteral("None yet"), QStringLiteral("Check out locally")}));
    // The chips wrap within the 400 points.
    for (QWidget* w : pane.findChildren<QWidget*>(QStringLiteral("check")))
        EXPECT_LE(w->mapTo(&pane, QPoint(w->width(), 0)).x(), 400);
    auto* toggle = pane.findChild<PlainButton*>(QStringLiteral("allChecks"));
    ASSERT_TRUE(toggle);
    toggle->click();
    // The button only reports the click. Which checks are listed follows from the `all` argument
    // of checks(), so whoever owns the view has to build it again to show the change.
    EXPECT_EQ(flips, 1);
    QTest::mouseClick(fix, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}
