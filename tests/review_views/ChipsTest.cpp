// The review chips, the review detail and the "Review with…" menu: what each
// review state shows, every menu entry for each set of repository defaults and
// what it starts, and the review controls of the PRs tab's rows.
#include "review_views/ReviewChips.h"

#include "pr_tabs/PullRequestsView.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Text.h"

#include "ReviewsKit.h"

#include <QMenu>

using namespace Reviews;
using TestSupport::visibleTexts;

namespace {

// The name is read as UTF-8 and the id as Latin-1, so a test can use names outside ASCII but only
// plain ids. With the arguments left out, the profile has no skills and uses Sonnet.
ReviewProfile chipProfile(
    const char* id, const char* name, QStringList skills = {}, ReviewModel model = ReviewModel::sonnet)
{
    ReviewProfile p;
    p.id = QString::fromLatin1(id);
    p.name = QString::fromUtf8(name);
    p.skills = std::move(skills);
    p.model = model;
    return p;
}

// PR, number, session and head are the same in every sample, so two reviews differ only in state,
// profile and model. Without a profile the texts name the model alone, as in "By Claude Sonnet".
Review chipReview(
    State state, std::optional<ReviewProfile> profile = std::nullopt, ReviewModel model = ReviewModel::sonnet)
{
    Review r;
    r.prID = QStringLiteral("PR_12");
    r.repo = QStringLiteral("acme/app");
    r.number = 12;
    r.model = model;
    r.sessionID = QStringLiteral("0b6d2f9e-31c4-4a57-8a5e-6f3d9c1e2b70");
    r.state = std::move(state);
    r.headSHA = QString(40, u'c');
    r.profile = std::move(profile);
    return r;
}

State doneWith(const char* verdict, const char* brief, QList<PRReviews::Issue> issues = {})
{
    return State::done({QString::fromLatin1(verdict), QString::fromUtf8(brief), std::move(issues)});
}

} // namespace

TEST(ReviewChipsTest, EachStateShowsItsSymbolTextColourAndHelp)
{
    // A panel is named by its reviewers instead of by a model. The blank name of the second one
    // must come out as "Untitled", giving "By Security + Untitled".
    Review panel = chipReview(doneWith("approve", "Both agree."));
    panel.panel = QList<ReviewProfile> {chipProfile("A", "Security"), chipProfile("B", "  ")};
    // Each expected content lists symbol, text, colour and help in that order. A running review
    // has no symbol. An unknown verdict falls back to the blue "Comment", and the spaces around "
    // Security " are trimmed in the help.
    struct Case
    {
        Review review;
        ReviewChip::Content content;
    } cases[] = {
        {chipReview(doneWith("approve", "Fine.")),
            {QStringLiteral("sparkle"), QStringLiteral("Approve"), Palette::green(),
                QStringLiteral("Fine.\n\nBy Claude Sonnet. Click to open the PR and post your review.")}},
        {chipReview(doneWith("request_changes", "Broken."), chipProfile("A", " Security "), ReviewModel::opus),
            {QStringLiteral("sparkle"), QStringLiteral("Request changes"), Palette::orange(),
                QStringLiteral("Broken.\n\nBy Security · Claude Opus. Click to open the PR and post your review.")}},
        {chipReview(doneWith("comment", "Notes.")),
            {QStringLiteral("sparkle"), QStringLiteral("Comment"), Palette::blue(),
                QStringLiteral("Notes.\n\nBy Claude Sonnet. Click to open the PR and post your review.")}},
        {chipReview(doneWith("LGTM", "Odd word.")),
            {QStringLiteral("sparkle"), QStringLiteral("Comment"), Palette::blue(),
                QStringLiteral("Odd word.\n\nBy Claude Sonnet. Click to open the PR and post your review.")}},
        {panel,
            {QStringLiteral("sparkle"), QStringLiteral("Approve"), Palette::green(),
                QStringLiteral("Both agree.\n\nBy Security + Untitled. Click to open the PR and post your review.")}},
        {chipReview(State::failed(QStringLiteral("bubblewrap is missing"))),
            {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Review failed"), Palette::orange(),
                QStringLiteral("Review failed: bubblewrap is missing")}},
        {chipReview(State::reviewing()),
            {std::nullopt, QStringLiteral("Reviewing"), Palette::purple(),
                QStringLiteral("Claude Sonnet is reviewing it")}},
        {chipReview(State::queued()),
            {QStringLiteral("clock"), QStringLiteral("Queued"), Palette::purple(),
                QStringLiteral("Starts when one of the two running reviews finishes")}},
    };
    QWidget strip;
    auto* row = Stack::h(&strip, 6);
    int toggles = 0;
    // The content is compared as a value first, then the help once more on a real chip, which
    // shows that the widget passes it on as its tooltip.
    for (const Case& c : cases) {
        EXPECT_EQ(ReviewChip::content(c.review), c.content) << c.content.text.toStdString();
        auto* chip = new ReviewChip(
            c.review, false, [&] { ++toggles; }, &strip);
        EXPECT_EQ(chip->toolTip(), c.content.help);
        row->addWidget(chip);
    }
    // The stretch takes the spare width, so the chips aren't pulled apart to fill the row.
    row->addStretch(1);
    PrTabs::showAt(&strip, QStringLiteral("chips"), 760, 0, QStringLiteral("reviews"));
    // All chips share one counter, so a count of exactly 1 means that a single click called the
    // callback once and that building and showing the chips called it never.
    strip.findChildren<ReviewChip*>().first()->click();
    EXPECT_EQ(toggles, 1);
}

TEST(ReviewChipsTest, TheDetailOfEachStateAndItsButtons)
{
    // The three issues cover the forms of a location: file and line give "path:88", a file alone
    // gives its path, and a line without a file gives no location text at all.
    const QList<PRReviews::Issue> issues {
        {QStringLiteral("high"), QStringLiteral("src/server/handlers/authentication/session_tokens.cpp"), 88,
            QStringLiteral("The session token is written to the log on every refresh.")},
        {QStringLiteral("medium"), QStringLiteral("README.md"), std::nullopt,
            QStringLiteral("The setup steps are stale.")},
        {QStringLiteral("low"), std::nullopt, 7, QStringLiteral("A line without a file has no location.")}};
    const ReviewProfile security = chipProfile("A", "Security", {QStringLiteral("review-pr"), QStringLiteral("owasp")});
    // Both lists are ordered: texts holds everything visible from first to last, and links holds
    // the titles in the order in which they are clicked below.
    struct Case
    {
        const char* name;
        Review review;
        QStringList texts;
        QStringList links;
    } cases[] = {
        {"queued", chipReview(State::queued()),
            {QStringLiteral("Queued: at most two reviews run at once."), QStringLiteral("Cancel")},
            {QStringLiteral("Cancel")}},
        {"reviewing", chipReview(State::reviewing(), security, ReviewModel::opus),
            {QStringLiteral("Security · Claude Opus is reading the PR."), QStringLiteral("Cancel")},
            {QStringLiteral("Cancel")}},
        {"failed", chipReview(State::failed(QStringLiteral("Claude didn't return a verdict"))),
            {QStringLiteral("Claude didn't return a verdict"), QStringLiteral("Retry"), QStringLiteral("Dismiss")},
            {QStringLiteral("Retry"), QStringLiteral("Dismiss")}},
        {"done", chipReview(doneWith("request_changes", "The token leaks into the logs.", issues), security),
            {QStringLiteral("Security · Claude Sonnet"), QStringLiteral("The token leaks into the logs."),
                QStringLiteral("src/server/handlers/authentication/session_tokens.cpp:88"),
                QStringLiteral("The session token is written to the log on every refresh."),
                QStringLiteral("README.md"), QStringLiteral("The setup steps are stale."),
                QStringLiteral("A line without a file has no location."), QStringLiteral("Open in terminal"),
                QStringLiteral("Review again"), QStringLiteral("Dismiss")},
            {QStringLiteral("Open in terminal"), QStringLiteral("Review again"), QStringLiteral("Dismiss")}},
        {"done, standard", chipReview(doneWith("approve", "Fine.")),
            {QStringLiteral("Fine."), QStringLiteral("Open in terminal"), QStringLiteral("Review again"),
                QStringLiteral("Dismiss")},
            {QStringLiteral("Open in terminal"), QStringLiteral("Review again"), QStringLiteral("Dismiss")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so each case starts with an empty record and can't pass on the
        // calls of the one before.
        QStringList called;
        // The callbacks are matched by position: retry, cancel, terminal, dismiss. Swapping two of
        // them would still compile, and only the recorded words would tell.
        ReviewDetail detail(c.review,
            {[&] { called << QStringLiteral("retry"); }, [&] { called << QStringLiteral("cancel"); },
                [&] { called << QStringLiteral("terminal"); }, [&] { called << QStringLiteral("dismiss"); }},
            false);
        // The case name becomes part of a plain name: "done, standard" loses its comma and gets a
        // hyphen for the space, giving "detail-done-standard".
        PrTabs::showAt(&detail,
            QStringLiteral("detail-") + QString::fromLatin1(c.name).replace(u',', QString()).replace(u' ', u'-'), 360,
            0, QStringLiteral("reviews"));
        EXPECT_EQ(visibleTexts(&detail), c.texts);
        for (const QString& title : c.links) {
            // The link is dereferenced on the next line, so a missing one has to end the test here
            // instead of crashing it.
            ASSERT_TRUE(detail.link(title)) << title.toStdString();
            detail.link(title)->click();
        }
        // "Retry" and "Review again" are two titles for the same callback; which one is shown
        // depends on whether the review failed or finished.
        const QHash<QString, QString> action {{QStringLiteral("Cancel"), QStringLiteral("cancel")},
            {QStringLiteral("Retry"), QStringLiteral("retry")},
            {QStringLiteral("Review again"), QStringLiteral("retry")},
            {QStringLiteral("Dismiss"), QStringLiteral("dismiss")},
            {QStringLiteral("Open in terminal"), QStringLiteral("terminal")}};
        // Built from the titles in click order, so a finished review expects terminal, retry,
        // dismiss. This checks that each link calls its own callback, once, and no other.
        QStringList expected;
        for (const QString& title : c.links)
            expected << action.value(title);
        EXPECT_EQ(called, expected);
    }

    // The reviewer's skills in its help; a long path is cut at its start, so the line stays visible.
    EXPECT_EQ(ReviewDetail::reviewerLine(chipReview(doneWith("approve", "x"), security))->second,
        QStringLiteral("Skills: review-pr, owasp"));
    // A profile without skills still gets a help text, a general sentence in place of the list.
    EXPECT_EQ(ReviewDetail::reviewerLine(chipReview(doneWith("approve", "x"), chipProfile("B", "Plain")))->second,
        QStringLiteral("Reviewed with this profile's instructions"));
    // A failed review has no reviewer line, even when a profile is set.
    EXPECT_EQ(ReviewDetail::reviewerLine(chipReview(State::failed(QStringLiteral("x")), security)), std::nullopt);
    // The callbacks stay empty because nothing is clicked in this one.
    ReviewDetail narrow(chipReview(doneWith("approve", "x", issues)), {}, true);
    // The height is asked for at this same width, since wrapped text needs more height the
    // narrower it gets.
    narrow.resize(260, narrow.heightForWidth(260));
    narrow.show();
    // The label's width is read below, so pending layout events have to be handled first.
    TestSupport::drainEvents();
    Text* place = narrow.findChild<Text*>(QStringLiteral("location"));
    ASSERT_TRUE(place);
    // With no lines at all, value(0) gives an empty string, so the check below fails cleanly
    // instead of reading past the end.
    const QString shown = place->displayedLines(place->width()).value(0);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("…")) && shown.endsWith(QStringLiteral("session_tokens.cpp:88")))
        << shown.toStdString();
    EXPECT_EQ(ReviewDetail::severityColor(QStringLiteral("high")), Palette::red());
    EXPECT_EQ(ReviewDetail::severityColor(QStringLiteral("medium")), Palette::orange());
    // A severity outside the known words gets gray instead of an error.
    EXPECT_EQ(ReviewDetail::severityColor(QStringLiteral("critical")), Palette::gray());
}

namespace {

// Holds two stored profiles and one PR of acme/app. The menu is built from the live profile store,
// so each change of a default shows in the next call of items().
class ReviewWithTest : public ::testing::Test
{
protected:
    ReviewWithTest()
    {
        // The repository and its empty list of runs are set up before load().
        kit.tabs.kit.repository(QStringLiteral("acme/app"));
        kit.tabs.kit.runs(QStringLiteral("acme/app"), {});
        kit.load();
        // The member is a copy of the stored profile, so a changed name reaches the store only
        // through update(). The copy's id is what the tests later pass to setDefault() and
        // remove().
        security = kit.profiles.add();
        security.name = QStringLiteral("Security");
        kit.profiles.update(security);
        speed = kit.profiles.add();
        // A blank name is stored as it is; the menus must show "Untitled" for it.
        speed.name = QStringLiteral("   ");
        speed.model = ReviewModel::opus;
        kit.profiles.update(speed);
    }
    QList<MenuItem> items()
    {
        return ReviewWith::items(
            pr, *kit.reviews, kit.profiles, [this](const std::optional<QString>& id) { shown << id; });
    }
    QStringList texts() { return PrTabs::itemTexts(items()); }
    // Builds a fresh menu from the current defaults and triggers the entry with this title, those
    // in the submenu included. The menu has no parent, so the pointer has to free it.
    bool run(const QString& title)
    {
        std::unique_ptr<QMenu> menu(RightClickMenu::build(items(), nullptr));
        return PrTabs::trigger(menu.get(), title);
    }

    EngineKit kit;
    PullRequest pr = EngineKit::pullRequest(QStringLiteral("acme/app"), 12, QString(40, u'c'));
    ReviewProfile security;
    ReviewProfile speed;
    // One element for each time "Review profiles…" is triggered: the id it passes on, or nullopt
    // when there is no default to point to.
    QList<std::optional<QString>> shown;
};

} // namespace

// The steps build on each other: each starts from the defaults that the one before left, so they
// can't be reordered.
TEST_F(ReviewWithTest, EveryEntryForEachSetOfDefaults)
{
    // Texts write a submenu as "title > [entries]" and a separator as "---". Only the last part of
    // "acme/app" is shown in the title.
    const QString defaultFor = QStringLiteral("Default for app > [Security, Untitled]");
    // No default: the standard review is the default.
    EXPECT_EQ(texts(),
        (QStringList {QStringLiteral("Standard review · Sonnet (default)"), QStringLiteral("Standard review · Opus"),
            QStringLiteral("---"), QStringLiteral("Security · Sonnet"), QStringLiteral("Untitled · Opus"), defaultFor,
            QStringLiteral("---"), QStringLiteral("Review profiles…")}));
    ASSERT_TRUE(run(QStringLiteral("Review profiles…")));
    EXPECT_EQ(shown, QList<std::optional<QString>> {std::nullopt});

    // One default for every repository: its entry is marked.
    kit.profiles.setDefault(speed.id, true);
    EXPECT_EQ(texts(),
        (QStringList {QStringLiteral("Standard review · Sonnet"), QStringLiteral("Standard review · Opus"),
            QStringLiteral("---"), QStringLiteral("Security · Sonnet"), QStringLiteral("Untitled · Opus (default)"),
            QStringLiteral("Default for app > [Security, Untitled ✓]"), QStringLiteral("---"),
            QStringLiteral("Review profiles…")}));
    ASSERT_TRUE(run(QStringLiteral("Review profiles…")));
    // With a single default the window is opened on that profile, where it got nullopt before.
    EXPECT_EQ(shown.last(), speed.id);

    // Two defaults of the repository's own: a panel entry, nothing marked, and the way back.
    kit.profiles.setDefault(security.id, true, pr.repo);
    EXPECT_EQ(texts(),
        (QStringList {QStringLiteral("Default reviewers: Security + Untitled"), QStringLiteral("---"),
            QStringLiteral("Standard review · Sonnet"), QStringLiteral("Standard review · Opus"), QStringLiteral("---"),
            QStringLiteral("Security · Sonnet"), QStringLiteral("Untitled · Opus"),
            QStringLiteral("Default for app > [Security ✓, Untitled ✓, ---, Same as every repo]"),
            QStringLiteral("---"), QStringLiteral("Review profiles…")}));
    ASSERT_TRUE(run(QStringLiteral("Same as every repo")));
    // Going back removes the repository's entry altogether, so it follows the general defaults
    // again.
    EXPECT_FALSE(kit.profiles.repoDefaults().contains(pr.repo));

    // Switched off for this repository while it reviews every other: an empty entry, "Same as every repo".
    ASSERT_TRUE(run(QStringLiteral("Untitled")));
    // A missing entry would also read as an empty list here. That the entry exists shows in the
    // submenu below, which offers a way back only for a repository with its own entry.
    EXPECT_EQ(kit.profiles.repoDefaults().value(pr.repo), QStringList());
    EXPECT_EQ(texts().first(), QStringLiteral("Standard review · Sonnet (default)"));
    EXPECT_TRUE(texts().contains(QStringLiteral("Default for app > [Security, Untitled, ---, Same as every repo]")));

    // Without defaults anywhere the way back is the standard review.
    kit.profiles.setDefault(speed.id, false);
    // The repository's empty entry is still there, so the way back stays and only its wording
    // changes.
    EXPECT_TRUE(texts().contains(QStringLiteral("Default for app > [Security, Untitled, ---, Standard review]")));

    // No stored profiles: the two standard entries and the window.
    kit.profiles.remove(security.id);
    kit.profiles.remove(speed.id);
    EXPECT_EQ(texts(),
        (QStringList {QStringLiteral("Standard review · Sonnet (default)"), QStringLiteral("Standard review · Opus"),
            QStringLiteral("---"), QStringLiteral("Review profiles…")}));
}

TEST_F(ReviewWithTest, EntriesStartTheReviewersTheyName)
{
    // The gate holds the review until open(12), which this test never calls, so the runs are still
    // there to be inspected.
    kit.gate(12, verdictLine("approve", "Fine."));
    ASSERT_TRUE(run(QStringLiteral("Standard review · Opus")));
    auto runs = kit.reviews->runs(pr.id);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].model, ReviewModel::opus);
    EXPECT_EQ(runs[0].profile, std::nullopt);
    // Dismissing empties the PR's runs, so the size of 1 checked after the next entry counts only
    // what that entry started.
    kit.reviews->dismiss(pr.id);

    ASSERT_TRUE(run(QStringLiteral("Security · Sonnet")));
    runs = kit.reviews->runs(pr.id);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].profile, security);
    kit.reviews->dismiss(pr.id);

    // Without a repository the default applies to all of them, acme/app included.
    kit.profiles.setDefault(security.id, true);
    kit.profiles.setDefault(speed.id, true);
    ASSERT_TRUE(run(QStringLiteral("Default reviewers: Security + Untitled")));
    runs = kit.reviews->runs(pr.id);
    // The panel entry starts one run for each default reviewer, and each run carries a key.
    ASSERT_EQ(runs.size(), 2);
    EXPECT_TRUE(runs[0].runKey && runs[1].runKey);
    kit.reviews->dismiss(pr.id);
}

TEST_F(ReviewWithTest, TheRowsShowTheCurrentReviewOrTheButtonsThatStartOne)
{
    // Without a review: offered, nothing shown; the buttons start one.
    PullRequestsView::Reviews none = ReviewRows::of(pr, *kit.reviews);
    // The values are the review to show, whether one exists for an older head, and whether a
    // review can be started.
    EXPECT_EQ(none, (PullRequestsView::Reviews {std::nullopt, false, true}));
    QStringList opened;
    // With no parent given, the caller owns the returned widget.
    std::unique_ptr<QWidget> controls(ReviewRows::controls(
        pr, none, *kit.reviews, kit.profiles, [](const auto&) {}, [&](const QString& id) { opened << id; }, nullptr));
    auto* start = controls->findChild<ReviewButton*>();
    ASSERT_TRUE(start);
    EXPECT_EQ(start->title(), QStringLiteral("Review"));
    EXPECT_TRUE(controls->findChild<ReviewWithButton*>());
    // Gated before the click, so the review is still running when the row is read again below.
    kit.gate(12, verdictLine("approve", "Fine."));
    start->click();
    ASSERT_EQ(kit.reviews->runs(pr.id).size(), 1);

    // While it runs the row shows its chip, which opens the detail.
    const PullRequestsView::Reviews running = ReviewRows::of(pr, *kit.reviews);
    ASSERT_TRUE(running.shown);
    // This deletes the former controls, so the start button found in them must not be used from
    // here on.
    controls.reset(ReviewRows::controls(
        pr, running, *kit.reviews, kit.profiles, [](const auto&) {}, [&](const QString& id) { opened << id; },
        nullptr));
    // With a review to show, the returned widget is the chip itself. findChild() looks only at
    // descendants and would miss it.
    auto* chip = qobject_cast<ReviewChip*>(controls.get());
    ASSERT_TRUE(chip);
    chip->click();
    EXPECT_EQ(opened, QStringList {pr.id});

    // Its verdict, of an older head: not shown, "Review again" restarts it.
    kit.open(12);
    ASSERT_TRUE(kit.waitFinished(pr.id));
    // Only this copy gets the new head. The finished review still carries the old one of forty
    // "c", and that difference makes it stale.
    PullRequest moved = pr;
    moved.headSHA = QString(40, u'e');
    const PullRequestsView::Reviews stale = ReviewRows::of(moved, *kit.reviews);
    EXPECT_EQ(stale, (PullRequestsView::Reviews {std::nullopt, true, true}));
    controls.reset(ReviewRows::controls(
        moved, stale, *kit.reviews, kit.profiles, [](const auto&) {}, [](const QString&) {}, nullptr));
    ASSERT_TRUE(controls->findChild<ReviewButton*>());
    EXPECT_EQ(controls->findChild<ReviewButton*>()->title(), QStringLiteral("Review again"));
    controls->findChild<ReviewButton*>()->click();
    // The same reviewer again, on the new head.
    ASSERT_EQ(kit.reviews->runs(pr.id).size(), 1);
    // The run must take its head from the PR given to the controls, not from the review it
    // replaces.
    EXPECT_EQ(kit.reviews->runs(pr.id).value(0).headSHA, moved.headSHA);
    kit.reviews->dismiss(pr.id);

    // Without claude nothing is offered.
    kit.environment = DevEnvironment {};
    EXPECT_FALSE(ReviewRows::of(pr, *kit.reviews).offered);
}
