// The PRs tab and its pieces: the row's texts, the trailing control, the merge
// button's two clicks, the confirmation for someone else's pull request, and
// the tab's states on a GitHub model loaded from the fake GitHub.
#include "pr_tabs/MergeAlert.h"

#include "app/ModelSeams.h"
#include "pr_tabs/MergeButton.h"
#include "pr_tabs/PullRequestRow.h"
#include "pr_tabs/PullRequestsView.h"
#include "pr_tabs/RepoChips.h"
#include "ui/KeyedList.h"
#include "ui/Palette.h"
#include "ui/SetupPrompt.h"
#include "ui/TabPieces.h"
#include "ui/Text.h"

#include "IdleGitHub.h"
#include "PrTabsKit.h"
#include "QtPrinters.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace PullRequestRowLayout;
using PrTabs::itemTexts;
using PrTabs::showAt;
using PrTabs::TabsKit;
using TestSupport::visibleTexts;
using TestSupport::waitUntil;
using TK = Trailing::Kind;

namespace {

// The commit that tabPR uses as its head. A review made on this value is up to date, while one
// made on another commit counts as outdated.
const QString kHead = QString(40, u'd');

// The baseline the table tests start from: the user's own pull request, green, mergeable and
// clean, so its trailing control is the merge button. A test changes only the fields its case is
// about. Changing these defaults shifts the expected results of many cases at once.
PullRequest tabPR(const QString& title = QStringLiteral("Add login"))
{
    PullRequest pr;
    pr.id = QStringLiteral("PR_1");
    pr.repo = QStringLiteral("acme/app");
    pr.number = 12;
    pr.title = title;
    pr.url = QUrl(QStringLiteral("https://github.com/acme/app/pull/12"));
    pr.branch = QStringLiteral("feature/login");
    pr.checks = PullRequest::Checks::success;
    pr.mergeable = PullRequest::Mergeable::mergeable;
    pr.mergeState = PullRequest::MergeState::clean;
    // The signed-in user and the author are the same here, which makes the pull request the user's
    // own. Tests that need someone else's change the author and leave the login alone.
    pr.login = QStringLiteral("ann");
    pr.author = QStringLiteral("ann");
    pr.headSHA = kHead;
    pr.updated = QDateTime::currentDateTimeUtc().addSecs(-120);
    return pr;
}

// Someone else's pull request, with the user's own review (on the head or an older commit).
PullRequest reviewed(const char* state, bool outdated, bool requested = false)
{
    // Only the author changes, so the login stays ann and the review below, also by ann, counts as
    // the user's own.
    PullRequest pr = tabPR();
    pr.author = QStringLiteral("bob");
    pr.reviewRequested = requested;
    // One review, given as its id, reviewer, state and commit. With outdated set, the commit
    // differs from headSHA, which is how a review becomes older than the head. The state goes
    // through reviewStateFrom, so the callers write GitHub's own words, such as CHANGES_REQUESTED.
    pr.reviews = {{QStringLiteral("R1"), QStringLiteral("ann"),
        PullRequest::reviewStateFrom(QString::fromLatin1(state)), outdated ? QString(40, u'0') : kHead}};
    return pr;
}

// A GitHub-shaped pull request for the fake GitHub's poll.
FakeGitHub::PRSpec served(
    const QString& id, qint64 number, const QString& author, const QString& repo = QStringLiteral("acme/app"))
{
    // Sets only what tells one pull request from another. Checks, merge state, draft and the rest
    // keep the fake's defaults unless the test overrides them before calling setPullRequests.
    FakeGitHub::PRSpec s;
    s.id = id;
    s.repo = repo;
    s.number = number;
    s.title = QStringLiteral("Change %1").arg(number);
    // The branch name follows from the number, so a test can push a matching branch: number 1
    // gives topic-1, which the fix test relies on.
    s.branch = QStringLiteral("topic-%1").arg(number);
    s.author = author;
    // A higher number means an older pull request, which fixes the order of the rows. Number 1 is
    // one minute old, and number 300 is 300 × 60 = 18,000 seconds, or five hours, still recent
    // enough to be listed.
    s.updated = QDateTime::currentDateTimeUtc().addSecs(-60 * number);
    return s;
}

} // namespace

// The cases pin how a conventional prefix is dropped. A scope stays as "parser: ", but a ticket
// goes entirely when the branch already names it in either letter case. An unknown type such as
// "feature" is left alone, and "fix: " stays whole because cutting it would leave no title. A "!"
// and empty brackets go with the prefix.
TEST(PullRequestRowTexts, ShortTitles)
{
    struct Case
    {
        const char* title;
        const char* branch;
        const char* shortTitle;
    } cases[] = {
        {"feat(parser): add streaming", "main", "parser: add streaming"},
        {"fix(ABC-123): crash on start", "abc-123-crash", "crash on start"},
        {"fix(ABC-123): crash on start", "main", "ABC-123: crash on start"},
        {"[ABC-123] Crash on start", "feature/abc-123", "Crash on start"},
        {"[ABC-123] Crash on start", "main", "[ABC-123] Crash on start"},
        {"Fix: typo", "main", "typo"},
        {"feature: x", "main", "feature: x"},
        {"FEAT!: loud", "main", "loud"},
        {"chore(): tidy", "main", "tidy"},
        {"fix: ", "main", "fix: "},
        {"ABC-9: start", "abc-9", "start"},
        {"refactor(core)!:\tsplit  ", "main", "core: split"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shortTitle(QString::fromUtf8(c.title), QString::fromUtf8(c.branch)), QString::fromUtf8(c.shortTitle))
            << c.title;
}

// The user's own review on the current head comes before the team's decision. If the head has
// moved, the words say so, unless the user was asked again: then the old review is ignored and
// only the team's decision, if there is one, is left to show.
TEST(PullRequestRowTexts, ReviewWordsAndDetails)
{
    PullRequest approvedByTeam = tabPR();
    // There is no review by the user here, so the plain "approved" can only come from the
    // decision.
    approvedByTeam.reviewDecision = PullRequest::ReviewDecision::approved;
    // Outdated and requested again, with an approving decision on top. The result must be the
    // decision's "approved", not "changed since your review" and not "you commented".
    PullRequest reRequested = reviewed("COMMENTED", true, true);
    reRequested.reviewDecision = PullRequest::ReviewDecision::approved;
    struct Case
    {
        PullRequest pr;
        std::optional<QString> words;
    } cases[] = {
        {tabPR(), std::nullopt},
        {approvedByTeam, QStringLiteral("approved")},
        {reviewed("APPROVED", false), QStringLiteral("approved by you")},
        {reviewed("CHANGES_REQUESTED", false), QStringLiteral("you requested changes")},
        {reviewed("COMMENTED", false), QStringLiteral("you commented")},
        {reviewed("APPROVED", true), QStringLiteral("changed since your review")},
        // Asked again after the head moved: the review no longer speaks for the user.
        {reRequested, QStringLiteral("approved")},
        {reviewed("COMMENTED", true, true), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reviewWords(c.pr), c.words) << c.pr.reviews.size();

    // The detail line joins its parts with a middle dot and leaves out the absent ones. With no
    // author, no repository and no review words, only the branch remains.
    EXPECT_EQ(details(tabPR(), std::nullopt, false), QStringLiteral("feature/login"));
    // With everything present the order is repository, branch, author, review words. The
    // repository loses its owner, so acme/app becomes app, and a bot's author loses its "app/"
    // prefix.
    EXPECT_EQ(details(reviewed("APPROVED", false), QStringLiteral("app/dependabot"), true),
        QStringLiteral("app · feature/login · dependabot · approved by you"));
    EXPECT_EQ(details(tabPR(), QStringLiteral("bob"), true), QStringLiteral("app · feature/login · bob"));
    EXPECT_EQ(PullRequestRow::tooltip(tabPR()),
        QStringLiteral("Add login\n\nClick for details · Ctrl-click to open #12 on GitHub"));
    // A title of a megabyte: its start, cut, and the hint whole.
    PullRequest huge = tabPR();
    // The phrase has 17 characters, so 60,000 copies make 1,020,000, far more than a tooltip
    // should ever lay out.
    huge.title = QStringLiteral("Retry the upload ").repeated(60'000);
    const QString tip = PullRequestRow::tooltip(huge);
    // The bound covers the cut title and the hint together. Without the cut, the tooltip would be
    // as long as the title.
    EXPECT_LE(tip.size(), 2 * Text::pageCharacters);
    EXPECT_TRUE(tip.startsWith(QStringLiteral("Retry the upload Retry")));
    // The ellipsis stands before the hint, which shows that the title is cut first and the hint
    // added afterwards. Cutting the joined text would lose the hint.
    EXPECT_TRUE(tip.endsWith(QStringLiteral("\u2026\n\nClick for details · Ctrl-click to open #12 on GitHub")));
}

// The verdict counts only once a review is done, and it is matched exactly: "Approve" with a
// capital falls back to "comment" in blue, as an unknown verdict would. A failed review shows
// fixed words, not its error text.
TEST(PullRequestRowTexts, AIReviewWordsAndChecksIcons)
{
    struct Case
    {
        AIReview review;
        const char* word;
        QColor color;
    } cases[] = {
        {{AIReview::State::done, QStringLiteral("approve"), {}}, "approve", Palette::green()},
        {{AIReview::State::done, QStringLiteral("request_changes"), {}}, "request changes", Palette::orange()},
        {{AIReview::State::done, QStringLiteral("comment"), {}}, "comment", Palette::blue()},
        {{AIReview::State::done, QStringLiteral("Approve"), {}}, "comment", Palette::blue()},
        {{AIReview::State::failed, {}, QStringLiteral("boom")}, "review failed", Palette::orange()},
        {{AIReview::State::queued, {}, {}}, "queued", Palette::purple()},
        {{AIReview::State::reviewing, {}, {}}, "reviewing", Palette::purple()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(claudeWord(c.review), QString::fromUtf8(c.word));
        EXPECT_EQ(claudeColor(c.review), c.color) << c.word;
    }

    // Pending and expected checks have no symbol. Missing checks and an unrecognised state such as
    // NEUTRAL share the plain pull request symbol, so neither is shown as a pass or a failure.
    const struct
    {
        std::optional<QString> checks;
        std::optional<QString> symbol;
    } icons[] = {
        {QStringLiteral("PENDING"), std::nullopt},
        {QStringLiteral("EXPECTED"), std::nullopt},
        {QStringLiteral("FAILURE"), QStringLiteral("xmark.circle.fill")},
        {QStringLiteral("ERROR"), QStringLiteral("xmark.circle.fill")},
        {QStringLiteral("SUCCESS"), QStringLiteral("checkmark.circle.fill")},
        {std::nullopt, QStringLiteral("arrow.triangle.pull")},
        {QStringLiteral("NEUTRAL"), QStringLiteral("arrow.triangle.pull")},
    };
    // The text goes through PullRequest::checksFrom first, so the table covers both the reading of
    // GitHub's words and the choice of symbol. A missing value skips the parsing and is passed on
    // as missing.
    for (const auto& i : icons)
        EXPECT_EQ(
            PullRequestRow::checksSymbol(i.checks ? std::optional(PullRequest::checksFrom(*i.checks)) : std::nullopt),
            i.symbol)
            << i.checks.value_or(QStringLiteral("none")).toStdString();

    // A waiting pull request carries the clock badge over its checks icon.
    PullRequest pending = tabPR(QStringLiteral("feat(ui): a title long enough to be cut at the end of the row"));
    // Pending checks have no symbol of their own, yet the "checks" widget must still be there,
    // because the badge is placed against its corner.
    pending.checks = PullRequest::Checks::pending;
    PullRequestRow row(
        {pending, QStringLiteral("app/renovate"), true, true, AIReview {AIReview::State::queued, {}, {}}}, [] {});
    showAt(&row, QStringLiteral("pr-row-waiting"), 420);
    auto* badge = row.findChild<QWidget*>(QStringLiteral("waiting"));
    ASSERT_TRUE(badge);
    EXPECT_TRUE(badge->isVisible());
    auto* checks = row.findChild<QWidget*>(QStringLiteral("checks"));
    // Both corners must be in the row's coordinates to be compared, so the icon's bottom right is
    // mapped out of its own widget first.
    const QPoint corner = checks->mapTo(&row, QPoint(checks->width(), checks->height()));
    // QRect::bottomRight is one pixel short of the true corner in each direction, hence the added
    // (1, 1). The badge reaches 4 pixels past the icon to the right and 3 below it: an icon ending
    // at (20, 24) needs a badge ending at (24, 27).
    EXPECT_EQ(badge->geometry().bottomRight() + QPoint(1, 1), corner + QPoint(4, 3));
    EXPECT_TRUE(visibleTexts(&row).contains(QStringLiteral("\u2726 queued")));
    EXPECT_TRUE(visibleTexts(&row).contains(QStringLiteral("app · feature/login · renovate")));
}

// Each case sets up more than one possible answer, so the table pins which one wins. Conflicts
// beat a review request, a merge under way beats conflicts, and the decision "changes requested"
// beats the draft chip.
TEST(PullRequestsTab, TheTrailingControl)
{
    PullRequest conflicting = tabPR();
    conflicting.mergeable = PullRequest::Mergeable::conflicting;
    // Asked for review as well, so that the Conflicts chip has to win over the review request
    // rather than merely be the only candidate.
    conflicting.reviewRequested = true;
    PullRequest requested = tabPR();
    requested.reviewRequested = true;
    // Blocked, so the merge button can't be what the row falls back to when no review is offered.
    // The expected result is then the purple chip.
    requested.mergeState = PullRequest::MergeState::blocked;
    PullRequest draft = tabPR();
    draft.isDraft = true;
    draft.reviewDecision = PullRequest::ReviewDecision::changesRequested;
    PullRequest plainDraft = tabPR();
    plainDraft.isDraft = true;
    PullRequest blocked = tabPR();
    blocked.mergeState = PullRequest::MergeState::blocked;
    // The user's approval is on an older commit and the merge is blocked. With reviews offered,
    // the row asks for a new review although nobody requested one.
    PullRequest outdated = reviewed("APPROVED", true);
    outdated.mergeState = PullRequest::MergeState::blocked;
    const PullRequestsView::Reviews none;
    // The three values are the AI review, if there is one, whether the last review is stale, and
    // whether reviews are offered at all. A queued review takes the trailing place even when the
    // user was asked to review.
    const PullRequestsView::Reviews queued {AIReview {AIReview::State::queued, {}, {}}, false, true};
    const PullRequestsView::Reviews stale {std::nullopt, true, true};
    // Differs from the one above only in the last flag. On the blocked pull request that flag
    // alone turns the review button into no control at all.
    const PullRequestsView::Reviews staleNoClaude {std::nullopt, true, false};
    struct Case
    {
        const char* name;
        PullRequest pr;
        PullRequestsView::RowFacts facts;
        Trailing trailing;
    } cases[] = {
        {"conflicting and asked to review", conflicting, {false, false, none},
            Trailing::chip(QStringLiteral("Conflicts"), Palette::red())},
        {"conflicting while merging", conflicting, {true, false, none}, Trailing::of(TK::merge)},
        {"asked, review queued", requested, {false, false, queued}, Trailing::of(TK::claude)},
        {"asked, stale review", requested, {false, false, stale}, Trailing::of(TK::review)},
        {"stale review alone asks for one", blocked, {false, false, stale}, Trailing::of(TK::review)},
        {"stale review, no claude", blocked, {false, false, staleNoClaude}, Trailing::of(TK::nothing)},
        {"outdated own review, reviews offered", outdated, {false, false, {std::nullopt, false, true}},
            Trailing::of(TK::review)},
        {"asked, nothing offered", requested, {false, false, none},
            Trailing::chip(QStringLiteral("Review requested"), Palette::purple())},
        {"waiting, no review needed", tabPR(), {false, true, none}, Trailing::of(TK::nothing)},
        {"mergeable", tabPR(), {false, false, none}, Trailing::of(TK::merge)},
        {"draft with changes requested", draft, {false, false, none},
            Trailing::chip(QStringLiteral("Changes requested"), Palette::orange())},
        {"draft", plainDraft, {false, false, none}, Trailing::chip(QStringLiteral("Draft"), Palette::gray())},
        {"blocked", blocked, {false, false, none}, Trailing::of(TK::nothing)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PullRequestsView::trailing(c.pr, c.facts), c.trailing) << c.name;
}

// The cases fix an order of decisions: not loaded gives loading, whatever else is set; then a
// recent list, with the detail in its place if one is open; then setup when GitHub isn't
// connected; then the list for older ones alone; then the error; and empty last. Three older pull
// requests without a connection therefore give setup, not the list.
TEST(PullRequestsTab, ContentRulesAndTexts)
{
    using C = PullRequestsView::Content;
    struct Case
    {
        bool loaded, ready, recent;
        int older;
        bool detail;
        bool error;
        C content;
    } cases[] = {
        {false, true, true, 0, true, false, C::loading},
        {false, true, false, 0, false, true, C::loading},
        {true, false, false, 3, false, false, C::setup},
        {true, false, false, 0, false, true, C::setup},
        {true, false, true, 0, false, false, C::list},
        {true, true, false, 0, false, false, C::empty},
        // A poll that failed is no "none".
        {true, true, false, 0, false, true, C::error},
        // The last good list stays, with the failure above it.
        {true, true, false, 3, false, true, C::list},
        {true, true, true, 0, false, true, C::list},
        {true, true, true, 0, true, true, C::detail},
        {true, true, false, 3, false, false, C::list},
        {true, true, true, 0, true, false, C::detail},
        {true, true, true, 0, false, false, C::list},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PullRequestsView::content(c.loaded, c.ready, c.recent, c.older, c.detail, c.error), c.content);
    // The count decides between singular and plural, so both 3 and 1 are checked.
    EXPECT_EQ(PullRequestsView::olderLink(3), QStringLiteral("3 older open PRs on GitHub \u2192"));
    EXPECT_EQ(PullRequestsView::olderLink(1), QStringLiteral("1 older open PR on GitHub \u2192"));
    // Both flags on name the user's own pull requests and the muted repositories. Both off give
    // the plain title, which makes no mention of either.
    EXPECT_EQ(
        PullRequestsView::emptyTitle(true, true), QStringLiteral("No pull requests of yours outside muted repos"));
    EXPECT_EQ(PullRequestsView::emptyTitle(false, false), QStringLiteral("No open pull requests"));
}

// The label, the help and whether the button is shown at all are worked out from the pull request
// and from what the model says is waiting, so they can be checked in a table without a widget or a
// click.
TEST(MergeControls, LabelsTooltipsAndWhetherTheButtonBelongs)
{
    TestSupport::IdleGitHub idle;
    GitHubActions& ci = idle.ci;
    PullRequest squash = tabPR();
    // The merge method shapes both the armed text, "Squash & merge?", and the help. Pull requests
    // without one read "Merge" or "merge".
    squash.mergeMethod = QStringLiteral("SQUASH");
    PullRequest running = tabPR();
    running.checks = PullRequest::Checks::pending;
    PullRequest risky = tabPR();
    risky.checks = PullRequest::Checks::failure;
    // Unstable together with failed checks is the case where merging is possible but deserves a
    // warning, hence "Merge anyway?" once the button is armed.
    risky.mergeState = PullRequest::MergeState::unstable;
    // Copied from the running one, so its checks are still pending. Only auto-merge sets them
    // apart, and it turns the button from starting a merge into stopping the wait.
    PullRequest auto_ = running;
    auto_.autoMergeEnabled = true;
    auto_.mergeMethod = QStringLiteral("REBASE");
    using L = MergeButton::Label;
    // A default QColor is invalid, and the labels in this table are expected to carry exactly
    // that: no colour set by the label itself, armed or not.
    const QColor none;
    struct Case
    {
        const char* name;
        PullRequest pr;
        bool compact, armed;
        L label;
        QString help;
    } cases[] = {
        {"own, green", squash, true, false,
            {QStringLiteral("arrow.triangle.merge"), none, false, QStringLiteral("Merge"), false},
            QStringLiteral("Squash and merge #12 on GitHub, as you usually do in app")},
        {"own, green, armed", squash, true, true, {std::nullopt, none, false, QStringLiteral("Squash & merge?"), false},
            {}},
        {"running, compact", running, true, false,
            {QStringLiteral("arrow.triangle.merge"), none, false, QStringLiteral("Merge"), true},
            QStringLiteral("Merge #12 as soon as its checks pass")},
        {"running", running, false, false,
            {QStringLiteral("arrow.triangle.merge"), none, false, QStringLiteral("Merge when green"), false}, {}},
        {"running, armed", running, false, true,
            {std::nullopt, none, false, QStringLiteral("Merge when green?"), false}, {}},
        {"risky, armed", risky, true, true, {std::nullopt, none, false, QStringLiteral("Merge anyway?"), false},
            QStringLiteral("Some checks failed, but none that app requires: merge #12 anyway")},
        {"auto-merge", auto_, false, false,
            {QStringLiteral("clock"), none, false, QStringLiteral("Merges when green"), false},
            QStringLiteral("GitHub merges it (rebase and merge) once its checks pass. Click to stop.")},
        {"auto-merge, compact", auto_, true, false,
            {QStringLiteral("clock"), none, false, QStringLiteral("Waiting"), false}, {}},
        {"auto-merge, armed", auto_, true, true, {std::nullopt, none, false, QStringLiteral("Stop waiting?"), false},
            {}},
    };
    // A compact running button reads "Merge", just as a ready one does. Only the last flag of the
    // label tells the two apart, so the comparison has to cover the whole label and not just its
    // text.
    for (const Case& c : cases) {
        EXPECT_EQ(MergeButton::label(c.pr, ci, c.compact, c.armed), c.label) << c.name;
        // An empty help in the table means that this case doesn't check it, not that the button
        // has none.
        if (!c.help.isEmpty()) {
            EXPECT_EQ(MergeButton::help(c.pr, ci), c.help) << c.name;
        }
    }
    // Now the app does the waiting instead of GitHub. The pull request itself is unchanged, so the
    // new help and the "Waiting" label come from the model's list of ids.
    ci.setMergeWhenGreen({running.id});
    EXPECT_EQ(MergeButton::help(running, ci),
        QStringLiteral("Quorbel merges it (merge) once its checks pass, while it's running. Click to stop."));
    EXPECT_EQ(MergeButton::label(running, ci, true, false).text, QStringLiteral("Waiting"));
    EXPECT_TRUE(MergeButton::shows(running, ci));
    // Cleared so that the later check on the running pull request depends on its pending checks
    // alone, not on the wait set up above.
    ci.setMergeWhenGreen({});

    PullRequest blocked = tabPR();
    blocked.mergeState = PullRequest::MergeState::blocked;
    // A blocked pull request offers no merge. Once auto-merge is on, as set below, the button is
    // shown all the same, since it is then the way to stop the wait.
    EXPECT_FALSE(MergeButton::shows(blocked, ci));
    EXPECT_TRUE(MergeButton::shows(tabPR(), ci));
    EXPECT_TRUE(MergeButton::shows(running, ci));
    blocked.autoMergeEnabled = true;
    EXPECT_TRUE(MergeButton::shows(blocked, ci));
}

// First the card's texts, which are plain functions of the pull request, then what clicks and keys
// on the shown card do. The counters make sure that each action runs exactly one callback, once.
TEST(MergeControls, TheConfirmationCard)
{
    PullRequest pr
        = tabPR(QStringLiteral("A title so long that it must stay on one line however long it gets, and it goes on"));
    // The "app/" prefix marks a bot and must not reach the title or the explanation.
    pr.author = QStringLiteral("app/dependabot");
    pr.mergeMethod = QStringLiteral("SQUASH");
    EXPECT_EQ(MergeAlert::title(pr), QStringLiteral("Merge dependabot's pull request?"));
    EXPECT_EQ(MergeAlert::explanation(pr),
        QStringLiteral("It isn't yours. Squash and merge merges it on GitHub for"
                       " everyone, so make sure dependabot expects it."));
    EXPECT_EQ(MergeAlert::mergeTitle(pr), QStringLiteral("Squash and merge"));
    pr.mergeMethod = QStringLiteral("MERGE");
    // Pending checks now decide the button's title: it says "Merge when green" whatever the method
    // is, since nothing is merged at the moment of the click.
    pr.checks = PullRequest::Checks::pending;
    pr.author = QStringLiteral("bob");
    EXPECT_EQ(MergeAlert::mergeTitle(pr), QStringLiteral("Merge when green"));
    EXPECT_EQ(MergeAlert::title(pr), QStringLiteral("Merge bob's pull request?"));

    int cancels = 0;
    int merges = 0;
    MergeAlert alert(
        pr, [&] { ++cancels; }, [&] { ++merges; });
    showAt(&alert, QStringLiteral("merge-alert"), 560, 330);
    // The overlay is 560 wide while the card stays within 420, so part of the dimmed layer remains
    // free for a click that cancels.
    EXPECT_LE(alert.card()->width(), 420);
    // The limit is read from the text widget, as the long title would otherwise wrap and push the
    // buttons down.
    EXPECT_EQ(alert.card()->findChild<Text*>(QStringLiteral("prTitle"))->lineLimit(), 1);
    // A click on the card's text does nothing; one on the dimmed layer cancels.
    QTest::mouseClick(alert.card()->findChild<Text*>(QStringLiteral("explanation")), Qt::LeftButton);
    EXPECT_EQ(cancels, 0);
    QTest::mouseClick(&alert, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(cancels, 1);
    QTest::keyClick(&alert, Qt::Key_Escape);
    EXPECT_EQ(cancels, 2);
    QTest::keyClick(&alert, Qt::Key_Return);
    // Return must not confirm, so a key pressed out of habit can't merge someone else's work. Only
    // a click on the merge button does.
    EXPECT_EQ(merges, 0);
    QTest::mouseClick(alert.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 3);
    QTest::mouseClick(alert.mergeButton(), Qt::LeftButton);
    EXPECT_EQ(merges, 1);
    // Still three: merging runs its own callback and doesn't report a cancel as well.
    EXPECT_EQ(cancels, 3);
}

// A detail pane that stands in for the real one.
class FakeDetail final : public QWidget
{
public:
    // Keeps the pull request and the way back in public fields, so a test can see which one the
    // tab opened and leave the pane by calling back() without a button.
    FakeDetail(const PullRequest& pr, std::function<void()> back, QWidget* parent)
        : QWidget(parent)
        , pr(pr)
        , back(std::move(back))
    {
        setObjectName(QStringLiteral("detail"));
    }
    PullRequest pr;
    // Given by the tab. Calling it clears the notch's detail id and brings the list back.
    std::function<void()> back;
};

// Holds the id of the open detail in memory, in place of the real notch. The tab both reads it
// and, when a row is clicked, writes it.
class FakePRNotch final : public PullRequestsNotch
{
public:
    std::optional<QString> prDetailID() const override { return id; }
    // The value is stored before the signal goes out, because a listener reads prDetailID() again.
    // The signal is sent even when the value is the same.
    void setPrDetailID(const std::optional<QString>& value) override
    {
        id = value;
        Q_EMIT prDetailChanged();
    }
    // Public on purpose: reading it checks what the tab wrote, and assigning it directly changes
    // the id without sending the signal. That suits only a view that doesn't exist yet.
    std::optional<QString> id;
};

// The tab on a model loaded from the fake GitHub, signed in as ann.
class PRTabTest : public ::testing::Test
{
protected:
    // Runs before each test, so each one starts with one repository and a working sign-in. Nothing
    // is polled here: a test sets its pull requests on the kit first and then calls tabs.load().
    PRTabTest()
    {
        AgentsTest::cleanHome();
        tabs.kit.repository(QStringLiteral("acme/app"));
        // Together with the login below this makes GitHub count as connected. Without both, a tab
        // with nothing to list shows the setup prompt instead of "none".
        environment.gh = DevEnvironment::Tool {
            QStringLiteral("gh"), QStringLiteral("GitHub CLI"), QStringLiteral("/usr/bin/gh"), true};
        environment.ghLogins = {QStringLiteral("ann")};
    }

    // The callbacks write into the fixture, which is how tests see opened links and setup clicks.
    // They hold a pointer to it, so a view must not outlive its fixture; the views here are locals
    // of the test body and go first.
    PullRequestsView::Services services()
    {
        PullRequestsView::Services s;
        // Looks the environment up at the moment of the call and returns a copy, so a change in
        // the test is seen the next time the view asks.
        s.environment = [this] { return environment; };
        s.open = [this](const QUrl& url) { opened << url; };
        s.openSetup = [this] { ++setups; };
        // Delays go to the fake clock, so an armed button ends only when a test calls
        // timers.advance. No test waits for real seconds.
        s.after = [this](int ms, std::function<void()> fn) { return timers.after(ms, std::move(fn)); };
        // Checked once, when the services are made. A test must therefore set withDetail before it
        // calls view(); changing it later has no effect on a view that already exists. Without a
        // detail, a row click opens GitHub.
        if (withDetail)
            s.detail = [](const PullRequest& pr, std::function<void()> back, QWidget* parent) -> QWidget* {
                // The parent comes from the tab, so Qt's ownership deletes the pane with it and
                // tests must not.
                return new FakeDetail(pr, std::move(back), parent);
            };
        return s;
    }
    // Each call makes a new tab on the same model and notch. Tests call it again to pick up
    // changed services, and the returned pointer owns the tab.
    std::unique_ptr<PullRequestsView> view()
    {
        auto v = std::make_unique<PullRequestsView>(*tabs.ci, *tabs.fixer, notch, services());
        // The running test's name goes into the name given to showAt, so the tests don't share
        // one.
        showAt(v.get(),
            QStringLiteral("prs-") + QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()),
            560, 330);
        return v;
    }
    // Finds a pull request as the model read it from the fake, not as the test specified it. It
    // searches only the recent ones, so an older one isn't found. A missing id fails the test but
    // doesn't stop it, and the caller goes on with an empty pull request.
    PullRequest listed(const QString& id) const
    {
        for (const PullRequest& pr : tabs.ci->recentPullRequests())
            if (pr.id == id)
                return pr;
        ADD_FAILURE() << "not listed: " << id.toStdString();
        return {};
    }
    // The changes the fake GitHub was asked to make. Tests count them to show that a merge was
    // sent exactly once, or not at all.
    QList<FakeGitHub::Request> mutations() const { return tabs.kit.mutations(); }

    TabsKit tabs;
    FakeTimers timers;
    FakePRNotch notch;
    DevEnvironment environment;
    QList<QUrl> opened;
    int setups = 0;
    bool withDetail = false;
};

TEST_F(PRTabTest, LoadingSetupAndEmpty)
{
    // A new model that has never been loaded, since that is what the loading state depends on. The
    // fixer works on the model, so it is made anew for this one.
    tabs.ci = std::make_unique<GitHubActions>(tabs.kit.services());
    tabs.fixer = std::make_unique<CIFixer>(
        ModelSeams::fixer(*tabs.ci, *tabs.agents.agents), tabs.fixing.services(tabs.kit.defaults, tabs.workspace));
    auto v = view();
    EXPECT_EQ(v->shown(), PullRequestsView::Content::loading);
    v.reset();

    // Loaded while no view exists, so the next view starts from a finished poll that found no pull
    // requests.
    tabs.kit.load(*tabs.ci);
    // No GitHub CLI and no logins. With nothing listed either, the tab asks for setup rather than
    // claiming there are no pull requests.
    environment = {};
    v = view();
    EXPECT_EQ(v->shown(), PullRequestsView::Content::setup);
    auto* prompt = qobject_cast<SetupPrompt*>(v->contentView());
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(visibleTexts(prompt).contains(QStringLiteral("Connect GitHub to see your pull requests")));
    QTest::mouseClick(prompt->button(), Qt::LeftButton);
    EXPECT_EQ(setups, 1);

    environment.gh = DevEnvironment::Tool {
        QStringLiteral("gh"), QStringLiteral("GitHub CLI"), QStringLiteral("/usr/bin/gh"), true};
    environment.ghLogins = {QStringLiteral("ann")};
    v = view();
    EXPECT_EQ(v->shown(), PullRequestsView::Content::empty);
    EXPECT_TRUE(visibleTexts(v.get()).contains(QStringLiteral("No pull requests of yours")));
    EXPECT_TRUE(visibleTexts(v.get()).contains(QStringLiteral("Across every account the GitHub CLI is signed in to")));
    // With no pull requests and nothing muted the chips have nothing to offer. The scope control
    // stays, so the user can still switch away from "mine".
    EXPECT_FALSE(v->chips());
    ASSERT_TRUE(v->scope());

    // With muted repositories the chips come back for their menu.
    tabs.ci->mute(QStringLiteral("acme/old"));
    tabs.ci->mute(QStringLiteral("acme/older"));
    // The model's change reaches the tab on a later turn of the event loop, so the new title and
    // chips can be seen only after this.
    TestSupport::drainEvents();
    EXPECT_TRUE(visibleTexts(v.get()).contains(QStringLiteral("No pull requests of yours outside muted repos")));
    ASSERT_TRUE(v->chips());
    EXPECT_TRUE(visibleTexts(v->chips()).contains(QStringLiteral("2 muted")));
    showAt(v.get(), QStringLiteral("prs-empty-muted"), 560, 330);
}

// A poll that could not read the pull requests says so, in one line: beside
// the last good list, or in place of "none" when there is none; never "none".
TEST_F(PRTabTest, AFailedPollSaysWhyInOneLineBesideTheLastGoodList)
{
    tabs.kit.setPullRequests({served(QStringLiteral("PR_mine"), 1, QStringLiteral("ann"))});
    tabs.load();
    auto v = view();
    ASSERT_EQ(v->shown(), PullRequestsView::Content::list);
    EXPECT_EQ(v->errorLine(), nullptr);
    // The runs' part of the poll succeeds, as its last value, the error, is empty. Whatever the
    // tab reports below can therefore only come from the pull requests' part.
    const GitHubClient::Result runs {{}, {QStringLiteral("acme/app")}, {QStringLiteral("ann")}, std::nullopt};
    // Long enough to need its one line cut.
    const QString why = QStringLiteral("Couldn't load pull requests: GitHub said: ") + QString(300, u'x');
    // No pull requests plus a reason stands for a failed read. That is different from an empty
    // result, which would mean GitHub answered with none and would clear the list.
    tabs.ci->applyForTesting(runs, std::nullopt, why);
    TestSupport::drainEvents();
    ASSERT_EQ(v->shown(), PullRequestsView::Content::list);
    ASSERT_NE(v->errorLine(), nullptr);
    EXPECT_EQ(v->errorLine()->text(), why);
    // Two line heights leave room for padding around one line, but not for 300 characters wrapped
    // over several.
    EXPECT_LE(v->errorLine()->height(), 2 * v->errorLine()->fontMetrics().height());
    EXPECT_EQ(v->rows().size(), 1);
    showAt(v.get(), QStringLiteral("prs-failed-with-list"), 560, 330);

    // The next good poll clears it.
    GitHubClient::PullRequests polled;
    // The same list is sent back as a success, so the row count stays at one and only the error
    // line may change.
    polled.open = tabs.ci->pullRequests();
    tabs.ci->applyForTesting(runs, polled);
    TestSupport::drainEvents();
    EXPECT_EQ(v->errorLine(), nullptr);
    EXPECT_EQ(v->rows().size(), 1);

    // Nothing listed yet: the failure, not "none".
    tabs.ci->applyForTesting(runs, GitHubClient::PullRequests {});
    // The successful empty poll just before removed the last good list. Without that step the tab
    // would keep its row, and this failure would show as a line above it instead of filling the
    // tab.
    tabs.ci->applyForTesting(runs, std::nullopt, QStringLiteral("Couldn't load pull requests: GitHub returned 503."));
    TestSupport::drainEvents();
    EXPECT_EQ(v->shown(), PullRequestsView::Content::error);
    ASSERT_NE(v->errorLine(), nullptr);
    EXPECT_EQ(v->errorLine()->text(), QStringLiteral("Couldn't load pull requests: GitHub returned 503."));
    EXPECT_FALSE(visibleTexts(v.get()).contains(QStringLiteral("No pull requests of yours")));
    ASSERT_TRUE(v->scope());
    showAt(v.get(), QStringLiteral("prs-failed"), 560, 330);
    tabs.ci->applyForTesting(runs, GitHubClient::PullRequests {});
    TestSupport::drainEvents();
    EXPECT_EQ(v->shown(), PullRequestsView::Content::empty);
}

// The runs' own failure (signed out: "Actions runs") is the CI tab's, never the PRs tab's words.
TEST_F(PRTabTest, TheRunsFailureStaysInTheCITab)
{
    tabs.load();
    // Nothing read, and an error of the runs' own. It differs from the pull requests' message only
    // in its ending, so mixing up the two would be easy to miss by eye.
    const GitHubClient::Result signedOut {
        {}, {}, {}, QStringLiteral("Sign in with the GitHub CLI (gh auth login) to see Actions runs.")};
    tabs.ci->applyForTesting(signedOut, std::nullopt,
        QStringLiteral("Sign in with the GitHub CLI (gh auth login) to see your pull requests."));
    auto v = view();
    EXPECT_EQ(v->shown(), PullRequestsView::Content::error);
    // Taken once, so that the check for the right message and the search for the wrong one look at
    // the same texts. The loop below searches inside each text, because the runs' words could also
    // appear as part of a longer one.
    const QStringList texts = visibleTexts(v.get());
    EXPECT_TRUE(
        texts.contains(QStringLiteral("Sign in with the GitHub CLI (gh auth login) to see your pull requests.")))
        << texts.join(u'|').toStdString();
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains(QLatin1String("Actions runs"))) << text.toStdString();
}

TEST_F(PRTabTest, ThreeHundredPullRequestsMakeRowsOnlyNearWhatIsInSightAndNoStyleSheets)
{
    QList<FakeGitHub::PRSpec> specs;
    // Counting from 1 makes PR_1 the newest and PR_300 the oldest, which the checks at both ends
    // of the list depend on.
    for (int i = 1; i <= 300; ++i)
        specs << served(QStringLiteral("PR_%1").arg(i), i, QStringLiteral("ann"));
    tabs.kit.setPullRequests(specs);
    tabs.load();
    auto v = view();
    ASSERT_EQ(v->shown(), PullRequestsView::Content::list);
    ASSERT_TRUE(v->list());
    // The list knows all 300 keys, while widgets exist only for the rows near the visible part.
    // Keys and rows must not be taken for one another.
    ASSERT_EQ(v->list()->keys().size(), 300);
    // A screenful and a little more, newest first.
    const QList<PullRequestRow*> first = v->rows();
    // The lower bound catches a list that makes too few rows to fill the tab, the upper one a list
    // that makes them all. The exact number depends on the row height, so it isn't pinned.
    EXPECT_GE(first.size(), 5);
    EXPECT_LE(first.size(), 30);
    EXPECT_EQ(first.first()->content().pr.id, QStringLiteral("PR_1"));
    EXPECT_EQ(PrTabs::styledBySheets(v.get()), QStringList {});

    // Scrolled to the end, the last rows are made and the first ones are gone.
    v->list()->ensureVisible(QStringLiteral("PR_300"));
    TestSupport::drainEvents();
    // Asked for again, because scrolling drops the earlier rows and the pointers in the first list
    // can't be used any more.
    const QList<PullRequestRow*> last = v->rows();
    EXPECT_LE(last.size(), 30);
    EXPECT_EQ(last.last()->content().pr.id, QStringLiteral("PR_300"));
    // A row that isn't made has no button, so mergeButton returns null for it even though the pull
    // request is still listed.
    EXPECT_FALSE(v->mergeButton(QStringLiteral("PR_1")));
    EXPECT_TRUE(v->mergeButton(QStringLiteral("PR_300")));
    // A row may be made a little outside the visible part. A visible region with some height shows
    // that the last one was really scrolled into sight.
    EXPECT_TRUE(last.last()->visibleRegion().boundingRect().height() > 0);
    EXPECT_EQ(PrTabs::styledBySheets(v.get()), QStringList {});
}

TEST_F(PRTabTest, ListsThePullRequestsWithTheirControls)
{
    FakeGitHub::PRSpec mine = served(QStringLiteral("PR_mine"), 1, QStringLiteral("ann"));
    FakeGitHub::PRSpec theirs = served(QStringLiteral("PR_bob"), 2, QStringLiteral("bob"));
    // This request for ann is what becomes "Review requested" on bob's row. The blocked state
    // below keeps the merge button from being an alternative.
    theirs.requestedReviewers = {QStringLiteral("ann")};
    theirs.mergeState = QStringLiteral("BLOCKED");
    // The one pull request from a second repository. It makes the rows name their repository and
    // is the one the filter removes later.
    FakeGitHub::PRSpec draft = served(QStringLiteral("PR_draft"), 3, QStringLiteral("ann"), QStringLiteral("acme/web"));
    draft.isDraft = true;
    FakeGitHub::PRSpec conflict = served(QStringLiteral("PR_conflict"), 4, QStringLiteral("ann"));
    conflict.mergeable = QStringLiteral("CONFLICTING");
    conflict.mergeState = QStringLiteral("DIRTY");
    tabs.kit.setPullRequests({mine, theirs, draft, conflict});
    tabs.load();
    // By default the tab lists only the user's own, which would hide bob's.
    tabs.ci->setPrOnlyMine(false);
    auto v = view();
    ASSERT_EQ(v->shown(), PullRequestsView::Content::list);
    ASSERT_EQ(v->rows().size(), 4);

    EXPECT_EQ(v->trailingOf(QStringLiteral("PR_mine")), Trailing::of(TK::merge));
    EXPECT_TRUE(v->mergeButton(QStringLiteral("PR_mine")));
    EXPECT_EQ(
        v->trailingOf(QStringLiteral("PR_bob")), Trailing::chip(QStringLiteral("Review requested"), Palette::purple()));
    EXPECT_EQ(v->trailingOf(QStringLiteral("PR_draft")), Trailing::chip(QStringLiteral("Draft"), Palette::gray()));
    EXPECT_EQ(
        v->trailingOf(QStringLiteral("PR_conflict")), Trailing::chip(QStringLiteral("Conflicts"), Palette::red()));
    // Two repositories: every row names its repository; only bob's names its author.
    for (PullRequestRow* row : v->rows()) {
        EXPECT_TRUE(row->content().showsRepo);
        // The user's own rows carry no author, since naming it would only repeat who is signed in.
        EXPECT_EQ(row->content().author.has_value(), row->content().pr.id == QLatin1String("PR_bob"));
    }
    EXPECT_TRUE(visibleTexts(v.get()).contains(QStringLiteral("Review requested")));

    // Mine: only the user's own, from one repository once web is filtered out.
    QTest::mouseClick(v->scope()->mine(), Qt::LeftButton);
    EXPECT_TRUE(tabs.ci->prOnlyMine());
    // Bob's is gone and mine, draft and conflict remain. The click shows in the rows at once,
    // whereas the filter set straight on the model below needs the events drained first.
    EXPECT_EQ(v->rows().size(), 3);
    tabs.ci->setPrFilter(QStringLiteral("acme/app"));
    TestSupport::drainEvents();
    // The draft in acme/web is filtered out, leaving mine and conflict. With a single repository
    // left, the rows stop naming it.
    ASSERT_EQ(v->rows().size(), 2);
    for (PullRequestRow* row : v->rows())
        EXPECT_FALSE(row->content().showsRepo);
    showAt(v.get(), QStringLiteral("prs-mine-filtered"), 560, 330);
}

// However many of what it shows change in one turn, the tab refreshes once, on the next.
TEST_F(PRTabTest, ChangesInOneTurnRefreshTheTabOnce)
{
    tabs.kit.setPullRequests({served(QStringLiteral("PR_mine"), 1, QStringLiteral("ann")),
        served(QStringLiteral("PR_bob"), 2, QStringLiteral("bob"))});
    tabs.load();
    // Must come before view(), or the tab would have no detail pane to show at the end.
    withDetail = true;
    auto v = view();
    ASSERT_EQ(v->shown(), PullRequestsView::Content::list);
    // Building and showing the tab refreshes it too, so the test counts from here and not from
    // zero.
    const int before = v->refreshCount();

    tabs.ci->setPrOnlyMine(false);
    tabs.ci->setPrFilter(QStringLiteral("acme/app"));
    // Set and cleared within the same turn, so the one refresh that follows must find no
    // confirmation. It works from the state at that time, not from each change in turn.
    tabs.ci->setConfirmingMerge(listed(QStringLiteral("PR_bob")));
    tabs.ci->setConfirmingMerge(std::nullopt);
    notch.setPrDetailID(QStringLiteral("PR_bob"));
    // Nothing has happened yet: the changes only schedule a refresh. Code that reads the tab right
    // after changing the model still sees the old content.
    EXPECT_EQ(v->refreshCount(), before);
    EXPECT_EQ(v->shown(), PullRequestsView::Content::list);

    QCoreApplication::processEvents();
    // Five changes, one refresh, which already shows their combined result: the detail of bob's
    // pull request.
    EXPECT_EQ(v->refreshCount(), before + 1);
    ASSERT_EQ(v->shown(), PullRequestsView::Content::detail);
    auto* detail = dynamic_cast<FakeDetail*>(v->contentView());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->pr.id, QStringLiteral("PR_bob"));
    TestSupport::drainEvents();
    // Draining the rest catches a second refresh that was queued behind the first and would have
    // come too late for the check above.
    EXPECT_EQ(v->refreshCount(), before + 1);
}

TEST_F(PRTabTest, RowClicksOpenTheDetailOrGitHub)
{
    tabs.kit.setPullRequests({served(QStringLiteral("PR_mine"), 1, QStringLiteral("ann"))});
    tabs.load();
    auto v = view();
    ASSERT_EQ(v->rows().size(), 1);
    const PullRequest pr = listed(QStringLiteral("PR_mine"));

    // Without the detail pane a click opens the pull request on GitHub.
    QTest::mouseClick(v->rows()[0], Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl> {pr.url});
    EXPECT_FALSE(notch.id);

    withDetail = true;
    // A new tab is needed, as the old one was given its services without a detail pane.
    v = view();
    QTest::mouseClick(v->rows()[0], Qt::LeftButton, Qt::ControlModifier);
    // One link from the first click and one from this. Ctrl-click goes to GitHub even with a
    // detail pane and leaves the notch's id alone.
    EXPECT_EQ(opened.size(), 2);
    EXPECT_FALSE(notch.id);
    EXPECT_EQ(v->shown(), PullRequestsView::Content::list);

    QTest::mouseClick(v->rows()[0], Qt::LeftButton);
    // The click stores the id in the notch, and the content follows from it. The tab shows the
    // detail at once, without waiting for the next turn.
    EXPECT_EQ(notch.id, pr.id);
    ASSERT_EQ(v->shown(), PullRequestsView::Content::detail);
    auto* detail = dynamic_cast<FakeDetail*>(v->contentView());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->pr.id, pr.id);
    // The tab returns to its list in this call, so the pane isn't used again afterwards.
    detail->back();
    EXPECT_FALSE(notch.id);
    EXPECT_EQ(v->shown(), PullRequestsView::Content::list);

    // An identifier that names no listed pull request shows the list.
    notch.setPrDetailID(QStringLiteral("PR_gone"));
    QCoreApplication::processEvents(); // the tab follows on the next turn
    // The id stays set in the notch, but a detail is shown only for a pull request that is listed.
    // One that disappears after a poll therefore can't leave the tab on an empty pane.
    EXPECT_EQ(v->shown(), PullRequestsView::Content::list);
}

TEST_F(PRTabTest, TwoClicksMergeAndTheArmingRunsOut)
{
    tabs.kit.setPullRequests({served(QStringLiteral("PR_mine"), 1, QStringLiteral("ann"))});
    tabs.load();
    auto v = view();
    // The button belongs to its row, and the test holds only a pointer to it. It is valid as long
    // as the row isn't made again.
    MergeButton* button = v->mergeButton(QStringLiteral("PR_mine"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->shown().text, QStringLiteral("Merge"));

    // One click arms; 4 s later it is idle again.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(button->isArmed());
    EXPECT_EQ(button->shown().text, QStringLiteral("Merge?"));
    // Compared by rgb(), which leaves out the alpha, so a button that is partly transparent still
    // counts as green.
    EXPECT_EQ(button->color().rgb(), Palette::green().rgb());
    showAt(v.get(), QStringLiteral("prs-merge-armed"), 560, 330);
    // The fake clock takes seconds here, while the delays are given in milliseconds. At 3.9 of the
    // 4 seconds the button must still be armed, so the next click counts as the second one.
    timers.advance(3.9);
    EXPECT_TRUE(button->isArmed());
    // Armed again meanwhile: the first reset still ends it.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(button->isArmed());
    // The click only starts the request, which reaches the fake GitHub later, so the test waits
    // for it instead of checking at once.
    ASSERT_TRUE(waitUntil([&] { return mutations().size() == 1; }));
    EXPECT_TRUE(mutations().first().graphQLQuery().contains(QLatin1String("mergePullRequest")));
    EXPECT_EQ(mutations().first().variables().value(QLatin1String("id")).toString(), QStringLiteral("PR_mine"));
}

TEST_F(PRTabTest, AReArmingIsEndedByTheEarlierReset)
{
    tabs.kit.setPullRequests({served(QStringLiteral("PR_mine"), 1, QStringLiteral("ann"))});
    tabs.load();
    auto v = view();
    MergeButton* button = v->mergeButton(QStringLiteral("PR_mine"));
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
    // Exactly the 4 seconds of the arming, which is enough to end it. Without a second click
    // nothing is sent.
    timers.advance(4.0);
    EXPECT_FALSE(button->isArmed());
    EXPECT_EQ(button->shown().text, QStringLiteral("Merge"));

    QTest::mouseClick(button, Qt::LeftButton);
    timers.advance(2.0);
    QTest::mouseClick(button, Qt::LeftButton); // merges: the second click within 4 s
    EXPECT_FALSE(button->isArmed());
    // A single mutation over the whole test: the arming that ran out sent nothing, and the two
    // clicks 2 seconds apart sent one merge.
    ASSERT_TRUE(waitUntil([&] { return mutations().size() == 1; }));
}

// A button that goes while armed (the list rebuilt, the pane closed): its
// pending ends run on nothing (the sanitizer sees any use of the gone button).
TEST_F(PRTabTest, AButtonGoneWhileArmedLeavesNoPendingEnd)
{
    tabs.kit.setPullRequests({served(QStringLiteral("PR_mine"), 1, QStringLiteral("ann"))});
    tabs.load();
    // Made without a tab and without a parent, so the test alone owns it and can destroy it at a
    // chosen moment. It still uses the fixture's fake clock for its delays.
    auto button = std::make_unique<MergeButton>(*tabs.ci, tabs.ci->pullRequests().first(), true, nullptr,
        [this](int ms, std::function<void()> fn) { return timers.after(ms, std::move(fn)); });
    QTest::mouseClick(button.get(), Qt::LeftButton);
    timers.advance(4.0);
    ASSERT_FALSE(button->isArmed());
    // Armed a second time after a first arming has run its course, so the button goes away with a
    // fresh end still pending.
    QTest::mouseClick(button.get(), Qt::LeftButton);
    ASSERT_TRUE(button->isArmed());
    button.reset();
    // Well past the 4 seconds, so the pending end comes due after the button is gone. It must
    // neither touch the button nor send a merge.
    timers.advance(10.0);
    TestSupport::drainEvents();
    EXPECT_TRUE(mutations().isEmpty());
}

TEST_F(PRTabTest, SomeoneElsesPullRequestAsksFirst)
{
    FakeGitHub::PRSpec theirs = served(QStringLiteral("PR_bob"), 2, QStringLiteral("bob"));
    theirs.mergeMethod = QStringLiteral("SQUASH");
    tabs.kit.setPullRequests({theirs});
    tabs.load();
    tabs.ci->setPrOnlyMine(false);
    auto v = view();
    MergeButton* button = v->mergeButton(QStringLiteral("PR_bob"));
    ASSERT_TRUE(button);

    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents(); // the tab follows on the next turn
    // The click doesn't arm the button. It puts the pull request into the model as the one to
    // confirm, and the tab builds its alert from that on the next turn.
    EXPECT_FALSE(button->isArmed());
    ASSERT_TRUE(tabs.ci->confirmingMerge());
    ASSERT_TRUE(v->alert());
    // The alert covers the whole tab, so the rows below can't be clicked while the question is
    // open.
    EXPECT_EQ(v->alert()->geometry(), v->rect());
    EXPECT_TRUE(visibleTexts(v->alert()).contains(QStringLiteral("Merge bob's pull request?")));
    showAt(v.get(), QStringLiteral("prs-confirm"), 560, 330);
    QTest::mouseClick(v->alert()->cancelButton(), Qt::LeftButton);
    // Cancelling clears the model at once, while the alert itself goes with the tab's next
    // refresh. That is why the events are drained before the next check.
    EXPECT_FALSE(tabs.ci->confirmingMerge());
    TestSupport::drainEvents();
    EXPECT_FALSE(v->alert());

    // From the menu the same confirmation; its merge button merges.
    std::unique_ptr<QMenu> menu(RightClickMenu::build(v->menu(listed(QStringLiteral("PR_bob"))), nullptr));
    EXPECT_EQ(PrTabs::menuTexts(menu.get()),
        (QStringList {QStringLiteral("Open on GitHub"), QStringLiteral("Squash and merge"), QStringLiteral("---"),
            QStringLiteral("Mute app")}));
    PrTabs::trigger(menu.get(), QStringLiteral("Squash and merge"));
    ASSERT_TRUE(v->alert());
    QTest::mouseClick(v->alert()->mergeButton(), Qt::LeftButton);
    EXPECT_FALSE(tabs.ci->confirmingMerge());
    // Only one mutation, although the confirmation was opened twice: the cancelled one sent
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return mutations().size() == 1; }));
    EXPECT_EQ(mutations().first().variables().value(QLatin1String("method")).toString(), QStringLiteral("SQUASH"));

    // Leaving the tab takes a pending confirmation with it.
    tabs.ci->setConfirmingMerge(listed(QStringLiteral("PR_bob")));
    TestSupport::drainEvents();
    ASSERT_TRUE(v->alert());
    v->hide();
    // Hiding the tab clears the model's state too. Otherwise the question would still be open when
    // the tab is next shown.
    EXPECT_FALSE(tabs.ci->confirmingMerge());
}

TEST_F(PRTabTest, MenusOfWaitingAndFailingPullRequests)
{
    FakeGitHub::PRSpec waiting = served(QStringLiteral("PR_wait"), 1, QStringLiteral("ann"));
    // With auto-merge on and checks pending, GitHub is already waiting to merge this one, so its
    // menu offers to stop that instead of starting it.
    waiting.autoMergeEnabled = true;
    waiting.checks = QStringLiteral("PENDING");
    FakeGitHub::PRSpec green = served(QStringLiteral("PR_green"), 2, QStringLiteral("ann"));
    green.checks = QStringLiteral("PENDING");
    // Blocked as well as pending. The menu still offers to merge when green, because pending
    // checks can be waited for.
    green.mergeState = QStringLiteral("BLOCKED");
    tabs.kit.setPullRequests({waiting, green});
    tabs.load();
    auto v = view();
    EXPECT_EQ(itemTexts(v->menu(listed(QStringLiteral("PR_wait")))),
        (QStringList {QStringLiteral("Open on GitHub"), QStringLiteral("Don't merge when green"), QStringLiteral("---"),
            QStringLiteral("Mute app")}));
    EXPECT_EQ(itemTexts(v->menu(listed(QStringLiteral("PR_green")))),
        (QStringList {QStringLiteral("Open on GitHub"), QStringLiteral("Merge when green"), QStringLiteral("---"),
            QStringLiteral("Mute app")}));
    // A waiting pull request that needs no review has no trailing control, and its row wears the badge.
    EXPECT_EQ(v->trailingOf(QStringLiteral("PR_wait")), Trailing::of(TK::nothing));
    for (PullRequestRow* row : v->rows()) {
        if (row->content().pr.id == QLatin1String("PR_wait")) {
            EXPECT_TRUE(row->content().waitsToMerge);
        }
    }

    std::unique_ptr<QMenu> menu(RightClickMenu::build(v->menu(listed(QStringLiteral("PR_green"))), nullptr));
    PrTabs::trigger(menu.get(), QStringLiteral("Open on GitHub"));
    EXPECT_EQ(opened, QList<QUrl> {listed(QStringLiteral("PR_green")).url});
    PrTabs::trigger(menu.get(), QStringLiteral("Mute app"));
    // The menu shows the short name "app", but what gets muted is the full acme/app, so a
    // repository of the same name under another owner isn't affected.
    EXPECT_TRUE(tabs.ci->mutedRepos().contains(QStringLiteral("acme/app")));
}

TEST_F(PRTabTest, AFailingPullRequestOffersTheFix)
{
    // The repository that the fixture's constructor added, acme/app. The branch is pushed there
    // for real, so the fix has a commit to check out.
    auto& repo = *tabs.kit.repositories.front();
    const QString sha = repo.pushBranch(QStringLiteral("topic-1"));
    // The failed run shares its repository, branch and commit with the pull request below. That
    // ties it to the pull request and gives the fix something to work on.
    tabs.kit.runs(QStringLiteral("acme/app"),
        {TabsKit::run(101, QStringLiteral("CI"), QStringLiteral("topic-1"), sha, "failure")});
    FakeGitHub::PRSpec failing = served(QStringLiteral("PR_fail"), 1, QStringLiteral("ann"));
    failing.checks = QStringLiteral("FAILURE");
    // Replaces the fake's default head with the pushed commit, so that the run and the pull
    // request speak of the same one.
    failing.headSHA = sha;
    tabs.kit.setPullRequests({failing});
    tabs.load();
    auto v = view();
    const PullRequest pr = listed(QStringLiteral("PR_fail"));
    EXPECT_EQ(itemTexts(v->menu(pr)),
        (QStringList {QStringLiteral("Open on GitHub"), QStringLiteral("Merge"),
            QStringLiteral("Fix in a new worktree"), QStringLiteral("---"), QStringLiteral("Mute app")}));
    std::unique_ptr<QMenu> menu(RightClickMenu::build(v->menu(pr), nullptr));
    PrTabs::trigger(menu.get(), QStringLiteral("Fix in a new worktree"));
    // The launch is recorded during the click, before its work is finished. The test therefore
    // sees it start first and then waits for the list to become empty.
    EXPECT_FALSE(tabs.fixer->launching().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return tabs.fixer->launching().isEmpty(); }));
    // An empty launching list alone could also mean a launch that failed. The worktree shows that
    // it went through.
    EXPECT_EQ(tabs.fixer->worktrees().size(), 1);
}

TEST_F(PRTabTest, OlderPullRequestsLinkToGitHub)
{
    FakeGitHub::PRSpec old = served(QStringLiteral("PR_old"), 1, QStringLiteral("ann"));
    // At 40 and 60 days both fall outside the recent ones, so they are counted for the link but
    // get no rows.
    old.updated = QDateTime::currentDateTimeUtc().addDays(-40);
    FakeGitHub::PRSpec older = served(QStringLiteral("PR_older"), 2, QStringLiteral("ann"));
    older.updated = QDateTime::currentDateTimeUtc().addDays(-60);
    tabs.kit.setPullRequests({old, older});
    tabs.load();
    // Assigned directly, without the signal, since no tab is listening yet. The tab reads it when
    // it is built.
    notch.id = QStringLiteral("PR_old");
    withDetail = true;
    auto v = view();
    // Nothing recent, two older: the list layout with the link alone; the detail of an older one is not shown.
    ASSERT_EQ(v->shown(), PullRequestsView::Content::list);
    EXPECT_TRUE(v->rows().isEmpty());
    ASSERT_TRUE(v->olderButton());
    EXPECT_TRUE(visibleTexts(v->olderButton()).contains(QStringLiteral("2 older open PRs on GitHub \u2192")));
    QTest::mouseClick(v->olderButton(), Qt::LeftButton);
    // The link leads to the user's general list of pull requests, as it stands for several and not
    // for one.
    EXPECT_EQ(opened, QList<QUrl> {QUrl(QStringLiteral("https://github.com/pulls"))});
}
