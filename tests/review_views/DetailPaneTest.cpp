// The pull-request detail pane: the order of its sections, its subtitle and its
// review control for each state of the records (tables), and the pane itself on
// the GitHub model, the review engine and the fake GitHub: loading, checks,
// the Claude section without claude, with a verdict, reviewing and failed, the
// one-time line on where a review's data goes, the composer and Escape, and
// "Check out locally" into a real worktree opened in a fake terminal.
#include "review_views/PRDetailView.h"

#include "pr_tabs/MergeButton.h"
#include "review_views/ReviewComposer.h"
#include "reviews/ReviewRecord.h"
#include "settings/Settings.h"
#include "ui/Palette.h"
#include "ui/Text.h"

#include "ReviewsKit.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTest>

using namespace Reviews;
using Part = PRDetailView::Part;
using ActionKind = PRDetailView::ReviewAction::Kind;
using TestSupport::visibleTexts;
using TestSupport::waitUntil;

namespace {

// Used both as the default head of a review and as the head of the pull request, so a review made
// without a head is one of the current commit. Forty zeros stand for an older commit in the
// tables.
const QString kPaneHead = QString(40, u'c');

// The identifier, repository and number are those of the pull request in PaneTest, so that a
// stored review is matched to it. The start time is fixed in UTC and does not depend on when or
// where the test runs.
Review paneReview(State state, const QString& head = kPaneHead)
{
    Review r;
    r.prID = QStringLiteral("PR_12");
    r.repo = QStringLiteral("acme/app");
    r.number = 12;
    r.sessionID = QStringLiteral("0b6d2f9e-31c4-4a57-8a5e-6f3d9c1e2b70");
    r.state = std::move(state);
    r.headSHA = head;
    r.started = QDateTime(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC);
    return r;
}

// The tables use it both to build a review and as the expected result, so the two compare equal
// field by field.
PRDetailView::Verdict paneVerdict(const char* verdict)
{
    return {QString::fromLatin1(verdict), QStringLiteral("Brief."), {}};
}

// The baseline of the tables: claude is available, ann is signed in, there is no review, and the
// line about data has not been seen. Each row then changes only the facts it is about.
PRDetailView::Facts paneFacts()
{
    PRDetailView::Facts f;
    f.pr = EngineKit::pullRequest(QStringLiteral("acme/app"), 12, kPaneHead);
    f.pr.branch = QStringLiteral("feature/login");
    f.claude = true;
    f.logins = {QStringLiteral("ann")};
    return f;
}

} // namespace

// The rows fix two rules. Without a review the checks come first and Claude last, and any review,
// even a queued or failed one, turns the order round. The line on where data goes appears only if
// claude is available, there is no review yet and the line has not been seen.
TEST(DetailPaneContent, SectionsComeInTheOrderOfTheReview)
{
    struct Case
    {
        const char* what;
        std::function<void(PRDetailView::Facts&)> change;
        QList<Part> order;
        bool notice;
    } cases[] = {
        {"no review", [](auto&) {}, {Part::checks, Part::reviews, Part::claude}, true},
        {"no review, the line already seen", [](auto& f) { f.noticeSeen = true; },
            {Part::checks, Part::reviews, Part::claude}, false},
        {"queued", [](auto& f) { f.combined = paneReview(State::queued()); },
            {Part::claude, Part::reviews, Part::checks}, false},
        {"failed", [](auto& f) { f.combined = paneReview(State::failed(QStringLiteral("x"))); },
            {Part::claude, Part::reviews, Part::checks}, false},
        {"no claude, no review", [](auto& f) { f.claude = false; }, {Part::checks, Part::reviews}, false},
        {"no claude, a stored review",
            [](auto& f) {
                // Without claude its section is gone, but a stored review still decides the order,
                // so the reviews come before the checks.
                f.claude = false;
                f.combined = paneReview(State::done(paneVerdict("approve")));
            },
            {Part::reviews, Part::checks}, false},
    };
    for (const Case& c : cases) {
        // Each row gets fresh facts, so no change leaks into the next one.
        PRDetailView::Facts f = paneFacts();
        c.change(f);
        const auto s = DetailFacts::sections(f);
        EXPECT_EQ(s.order, c.order) << c.what;
        EXPECT_EQ(s.notice, c.notice) << c.what;
    }

    // A review of an older head, and a panel's runs.
    PRDetailView::Facts older = paneFacts();
    // The review's head is forty zeros and the pull request's is forty times "c". The mismatch
    // alone marks the review as one of an older commit.
    older.combined = paneReview(State::done(paneVerdict("approve")), QString(40, u'0'));
    EXPECT_TRUE(DetailFacts::sections(older).olderCommit);
    PRDetailView::Facts panel = paneFacts();
    panel.combined = paneReview(State::reviewing());
    panel.combined->panel = QList<ReviewProfile> {};
    // Both runs have to come through although their states differ, and as the combined review has
    // the current head it does not count as older.
    panel.runs = {paneReview(State::reviewing()), paneReview(State::queued())};
    EXPECT_EQ(DetailFacts::sections(panel).runs.size(), 2);
    EXPECT_FALSE(DetailFacts::sections(panel).olderCommit);

    // The start button names the repository's default reviewers.
    PRDetailView::Facts named = paneFacts();
    ReviewProfile a;
    // The blanks around the name are trimmed and the second profile has no name, which gives
    // "Security + Untitled" after "Review · ". Without default reviewers the title is just
    // "Review".
    a.name = QStringLiteral(" Security ");
    ReviewProfile b;
    named.defaults = {a, b};
    EXPECT_EQ(DetailFacts::sections(named).startTitle, QStringLiteral("Review · Security + Untitled"));
    EXPECT_EQ(DetailFacts::sections(paneFacts()).startTitle, QStringLiteral("Review"));
}

// The rows fix which fact wins. The user's own review of the current head comes before a review
// posted from the pane and before Claude's verdict, and "posted" comes before the verdict.
// Claude's verdict is offered for posting only when it is finished and of the current head;
// otherwise the composer is offered. A merged pull request gets no control even with a verdict.
TEST(DetailPaneContent, TheReviewControlFollowsTheUsersOwnReviewAndClaudes)
{
    // Builds a change that puts a review by ann, the signed-in user, on a pull request of bob's.
    // An outdated one differs only in its commit, forty zeros in place of the head, and such a
    // review no longer counts as the user's answer.
    const auto own = [](const char* state, bool outdated) {
        return [state, outdated](PRDetailView::Facts& f) {
            f.pr.author = QStringLiteral("bob");
            f.pr.reviews = {{QStringLiteral("R1"), QStringLiteral("ann"),
                PullRequest::reviewStateFrom(QString::fromLatin1(state)), outdated ? QString(40, u'0') : kPaneHead}};
        };
    };
    // The head is captured by value, because the returned function is kept in the table and runs
    // long after this call has ended.
    const auto done = [](const char* verdict, const QString& head) {
        return [verdict, head](
                   PRDetailView::Facts& f) { f.combined = paneReview(State::done(paneVerdict(verdict)), head); };
    };
    // The changes of a row are applied in order to fresh facts. The expected action lists its
    // kind, the text and colour for the user's own review, the verdict to post, and the tooltip of
    // the compose button.
    struct Case
    {
        const char* what;
        std::vector<std::function<void(PRDetailView::Facts&)>> changes;
        PRDetailView::ReviewAction action;
    } cases[] = {
        {"nothing yet", {},
            {ActionKind::compose, {}, {}, std::nullopt, QStringLiteral("Approve, request changes or comment")}},
        {"a verdict of the head", {done("approve", kPaneHead)},
            {ActionKind::postVerdict, {}, {}, paneVerdict("approve"), {}}},
        {"a verdict of an older head", {done("approve", QString(40, u'0'))},
            {ActionKind::compose, {}, {}, std::nullopt, QStringLiteral("Post your review, starting from Claude's")}},
        {"still reviewing", {[](auto& f) { f.combined = paneReview(State::reviewing()); }},
            {ActionKind::compose, {}, {}, std::nullopt, QStringLiteral("Approve, request changes or comment")}},
        {"approved by the user", {own("APPROVED", false), done("request_changes", kPaneHead)},
            {ActionKind::own, QStringLiteral("You approved"), Palette::green(), std::nullopt, {}}},
        {"changes requested by the user", {own("CHANGES_REQUESTED", false)},
            {ActionKind::own, QStringLiteral("You requested changes"), Palette::orange(), std::nullopt, {}}},
        {"commented by the user", {own("COMMENTED", false)},
            {ActionKind::own, QStringLiteral("You commented"), Palette::gray(), std::nullopt, {}}},
        {"the user's review is outdated", {own("APPROVED", true), done("request_changes", kPaneHead)},
            {ActionKind::postVerdict, {}, {}, paneVerdict("request_changes"), {}}},
        {"closed", {[](auto& f) { f.pr.state = PullRequest::State::merged; }, done("approve", kPaneHead)}, {}},
        {"posted from the pane", {done("request_changes", kPaneHead), [](auto& f) { f.posted = true; }},
            {ActionKind::posted, {}, {}, std::nullopt, {}}},
        {"posted, nothing from Claude", {[](auto& f) { f.posted = true; }},
            {ActionKind::posted, {}, {}, std::nullopt, {}}},
        {"posted, and GitHub lists it", {own("APPROVED", false), [](auto& f) { f.posted = true; }},
            {ActionKind::own, QStringLiteral("You approved"), Palette::green(), std::nullopt, {}}},
    };
    for (const Case& c : cases) {
        PRDetailView::Facts f = paneFacts();
        for (const auto& change : c.changes)
            change(f);
        // The whole action is compared, so a text or verdict left over from another kind fails the
        // row as well.
        EXPECT_EQ(DetailFacts::reviewAction(f), c.action) << c.what;
    }
}

TEST(DetailPaneContent, TheSubtitleNamesTheBranchSizeAndSomeoneElsesAuthor)
{
    // The parts are joined by " · ": the repository without its owner, the branch, the author and
    // the size. "→ main" and the size appear only once the detail is known.
    PullRequest pr = paneFacts().pr;
    pr.author = QStringLiteral("bob");
    // Only the number of files varies, to check the plural: "1 file", but "0 files" and "2 files".
    const auto detail = [](int files) { return GitHubClient::PRDetail {QStringLiteral("main"), 12, 3, files, {}}; };
    EXPECT_EQ(
        DetailFacts::subtitle(pr, std::nullopt, {QStringLiteral("ann")}), QStringLiteral("app · feature/login · bob"));
    EXPECT_EQ(DetailFacts::subtitle(pr, detail(1), {QStringLiteral("ann")}),
        QStringLiteral("app · feature/login → main · bob · +12 −3 in 1 file"));
    // With no known logins the author is left out, as the pane cannot tell whether it is someone
    // else.
    EXPECT_EQ(
        DetailFacts::subtitle(pr, detail(0), {}), QStringLiteral("app · feature/login → main · +12 −3 in 0 files"));
    // Here bob is the signed-in user, so his own name is not shown.
    EXPECT_EQ(DetailFacts::subtitle(pr, detail(2), {QStringLiteral("bob")}),
        QStringLiteral("app · feature/login → main · +12 −3 in 2 files"));
    // An empty author adds no part and leaves no stray separator at the end.
    pr.author.clear();
    EXPECT_EQ(DetailFacts::subtitle(pr, std::nullopt, {QStringLiteral("ann")}), QStringLiteral("app · feature/login"));
}

namespace {

// The pane on the GitHub model, the engine and the fake GitHub, with pull
// request #12 of bob's in acme/app (a real clone) that ann sees.
class PaneTest : public ::testing::Test
{
protected:
    // The repository is a reference into the kit, so the kit must be declared, and thereby
    // constructed, before it.
    PaneTest()
        : repo(kit.tabs.kit.repository(QStringLiteral("acme/app")))
    {
        // The published commit's real hash goes into the pull request's data below. Stored reviews
        // and the checkout test compare against this same head.
        head = kit.publishPull(repo, 12, QStringLiteral("feature/login"));
        spec.id = QStringLiteral("PR_12");
        spec.repo = QStringLiteral("acme/app");
        spec.number = 12;
        spec.title = QStringLiteral("Sign in with a passkey");
        spec.branch = QStringLiteral("feature/login");
        spec.headSHA = head;
        spec.author = QStringLiteral("bob");
        spec.checks = QStringLiteral("FAILURE");
        spec.updated = QDateTime::currentDateTimeUtc().addSecs(-300);
        kit.tabs.kit.setPullRequests({spec});
        kit.tabs.kit.runs(QStringLiteral("acme/app"), {});
    }
    // The pane has to go first. Some members that its callbacks write to, such as `editing` and
    // `backs`, are declared after it and would otherwise be destroyed before it, and a callback
    // during its destruction would reach dead objects.
    ~PaneTest() override { pane.reset(); }

    PRDetailView::Services services()
    {
        PRDetailView::Services s;
        s.open = [this](const QUrl& url) { opened << url; };
        s.setEditing = [this](bool on) { editing << on; };
        s.takeKeyboard = [this] { ++keyboard; };
        // The delayed callback is dropped and never runs. A composer that has posted therefore
        // does not close by itself in these tests; they close it with setComposing(false).
        s.after = [](int, std::function<void()>) { return std::make_shared<Dispatch::WorkItem>(); };
        s.showProfiles = [this](const std::optional<QString>& id) { profilesShown << id; };
        s.settings = &settings;
        s.workspace = &kit.tabs.workspace;
        // The checkout finds git and the terminal along it, as the application's does.
        s.program = ProgramEnvironment::current();
        // Looked up at each call, so the pane sees the sessions of that moment and not those of
        // when it was made.
        s.sessions = [this] { return kit.tabs.agents.agents->sessions(); };
        s.merge.shows = [this](const PullRequest& pr) { return MergeButton::shows(pr, *kit.tabs.ci); };
        // The delay function is copied into the capture, since `s` is a local that is gone when
        // the button is made. It must already have been set at this point.
        s.merge.make = [this, after = s.after](const PullRequest& pr, QWidget* parent) {
            return new MergeButton(*kit.tabs.ci, pr, false, parent, after);
        };
        // The cast holds only because `make` above creates a MergeButton. The two have to change
        // together.
        s.merge.follow
            = [](QWidget* control, const PullRequest& pr) { static_cast<MergeButton*>(control)->setPullRequest(pr); };
        return s;
    }
    // Loads the models; the list holds everyone's pull requests (#12 is bob's).
    void load()
    {
        // #12 is not by the signed-in user, so the "only mine" filter must be off before show()
        // looks it up in the list.
        kit.load();
        kit.tabs.ci->setPrOnlyMine(false);
    }
    PullRequest listed() const
    {
        for (const PullRequest& pr : kit.tabs.ci->recentPullRequests())
            if (pr.id == spec.id)
                return pr;
        // A function that returns a value cannot use the ASSERT macros, so it records the failure
        // and returns an empty pull request.
        ADD_FAILURE() << "#12 is not listed";
        return {};
    }
    // Makes the pane on the loaded models and waits for its detail.
    PRDetailView& show(const QString& snapshot = {})
    {
        // The new pane is built before the assignment destroys the old one, so for a moment both
        // exist. A test that needs the old one gone first calls pane.reset() before this.
        pane = std::make_unique<PRDetailView>(
            listed(), *kit.tabs.ci, *kit.reviews, kit.profiles, *kit.tabs.fixer, [this] { ++backs; }, services());
        EXPECT_TRUE(waitUntil([&] { return !pane->isLoading(); }));
        if (!snapshot.isEmpty()) {
            shoot(snapshot);
        } else {
            // Even without a snapshot the pane must be shown, because the helpers below only find
            // visible texts and buttons. Draining the events lets a rebuild that is still queued
            // finish before a test looks at the pane.
            pane->resize(640, 240);
            pane->show();
            TestSupport::drainEvents();
        }
        return *pane;
    }
    void shoot(const QString& name)
    {
        PrTabs::showAt(pane.get(), QStringLiteral("pane-") + name, 640, 240, QStringLiteral("reviews"));
    }
    QStringList texts() const { return visibleTexts(pane.get()); }
    // Lists only visible sections, in the order of the child tree, which is what the tests take as
    // the order of the sections.
    QStringList sectionTitles() const
    {
        QStringList out;
        for (auto* s : pane->findChildren<DetailPane::Section*>())
            if (s->isVisible())
                out << s->title();
        return out;
    }
    // Gives null when no visible button has this title, so a test can also use it to check that a
    // button is gone. The pointer should not be kept over a rebuild of the pane.
    DetailPane::ActionButton* action(const QString& title) const
    {
        for (auto* b : pane->findChildren<DetailPane::ActionButton*>())
            if (b->title() == title && b->isVisible())
                return b;
        return nullptr;
    }
    // The button once it is on the screen: a row rebuilt after a change (a
    // finished checkout) shows its new buttons on the next turn of the event loop.
    DetailPane::ActionButton* shownAction(const QString& title) const
    {
        // The search runs again on each turn and keeps its last result. When the wait runs out the
        // result is null, which the callers assert on.
        DetailPane::ActionButton* found = nullptr;
        waitUntil([&] { return (found = action(title)) != nullptr; });
        return found;
    }

    // The order of declaration matters: the settings are built on the kit's defaults, and the
    // repository refers into the kit, so the kit comes first.
    EngineKit kit;
    Settings settings {kit.tabs.kit.defaults};
    PrTabs::Repository& repo;
    QString head;
    FakeGitHub::PRSpec spec;
    std::unique_ptr<PRDetailView> pane;
    QList<QUrl> opened;
    QList<bool> editing;
    int keyboard = 0;
    int backs = 0;
    QList<std::optional<QString>> profilesShown;
};

} // namespace

TEST_F(PaneTest, LoadingThenFailingAndRunningChecksAndTheHeader)
{
    // One check for each outcome the pane treats differently: failed, queued, passed and skipped.
    // Only the failed one has a page.
    kit.tabs.kit.setDetail(spec.id,
        {QStringLiteral("main"), 120, 14, 3,
            {{QStringLiteral("build"), QStringLiteral("COMPLETED"), QStringLiteral("FAILURE"),
                 QStringLiteral("https://ci.example/1")},
                {QStringLiteral("e2e"), QStringLiteral("QUEUED"), std::nullopt, std::nullopt},
                {QStringLiteral("lint"), QStringLiteral("COMPLETED"), QStringLiteral("SUCCESS"), std::nullopt},
                {QStringLiteral("docs"), QStringLiteral("COMPLETED"), QStringLiteral("SKIPPED"), std::nullopt}}});
    load();
    // Built by hand because show() waits until loading is over, and this part looks at the pane
    // before that.
    pane = std::make_unique<PRDetailView>(
        listed(), *kit.tabs.ci, *kit.reviews, kit.profiles, *kit.tabs.fixer, [this] { ++backs; }, services());
    // Before the detail arrives (it comes back on a later turn of the event loop).
    ASSERT_TRUE(pane->isLoading());
    pane->resize(640, 240);
    pane->show();
    EXPECT_TRUE(texts().contains(QStringLiteral("Loading…")));
    EXPECT_EQ(pane->findChild<Text*>(QStringLiteral("subtitle"))->text(), QStringLiteral("app · feature/login · bob"));
    EXPECT_GE(keyboard, 1);
    TestSupport::saveSnapshot(pane.get(), QStringLiteral("reviews-pane-loading"));

    ASSERT_TRUE(waitUntil([&] { return !pane->isLoading(); }));
    shoot(QStringLiteral("checks"));
    EXPECT_EQ(pane->findChild<Text*>(QStringLiteral("number"))->text(), QStringLiteral("#12"));
    EXPECT_EQ(pane->findChild<Text*>(QStringLiteral("title"))->text(), QStringLiteral("Sign in with a passkey"));
    EXPECT_EQ(pane->findChild<Text*>(QStringLiteral("subtitle"))->text(),
        QStringLiteral("app · feature/login → main · bob · +120 −14 in 3 files"));
    const QStringList shown = texts();
    // The failed and the queued check are named, while the passed and the skipped one are only
    // counted. That is why "lint" must be absent until all four are shown.
    for (const char* t : {"build", "e2e", "✓ 1 passed", "1 skipped", "All 4", "None yet"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(t))) << t << " in " << shown.join(u'|').toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("lint")));
    EXPECT_EQ(
        sectionTitles(), (QStringList {QStringLiteral("Checks"), QStringLiteral("Reviews"), QStringLiteral("Claude")}));

    // "All 4" shows every check; a chip opens its page; GitHub opens the pull request.
    pane->findChild<PlainButton*>(QStringLiteral("allChecks"))->click();
    ASSERT_TRUE(waitUntil([&] { return texts().contains(QStringLiteral("Less")); }));
    EXPECT_TRUE(texts().contains(QStringLiteral("lint")));
    for (auto* chip : pane->findChildren<DetailPane::CheckChip*>())
        chip->click();
    // All four chips were clicked but only one address was opened: a check without a page does
    // nothing.
    EXPECT_EQ(opened, QList<QUrl> {QUrl(QStringLiteral("https://ci.example/1"))});
    auto* github = pane->findChild<PlainButton*>(QStringLiteral("github"));
    EXPECT_EQ(github->toolTip(), QStringLiteral("Open #12 on GitHub"));
    github->click();
    EXPECT_EQ(opened.last(), QUrl(QStringLiteral("https://github.com/acme/app/pull/12")));
    pane->findChild<PlainButton*>(QStringLiteral("back"))->click();
    EXPECT_EQ(backs, 1);
}

TEST_F(PaneTest, WithoutClaudeThereIsNoClaudeSectionAndNoChecksSaysSo)
{
    // An empty environment has no claude in it. It has to be set before load().
    kit.environment = DevEnvironment {};
    load();
    show(QStringLiteral("no-claude"));
    EXPECT_EQ(sectionTitles(), (QStringList {QStringLiteral("Checks"), QStringLiteral("Reviews")}));
    EXPECT_TRUE(texts().contains(QStringLiteral("No checks")));
    // The user's own review does not depend on claude, so its button stays.
    EXPECT_TRUE(action(QStringLiteral("Review on GitHub")));
}

TEST_F(PaneTest, TheFirstReviewIsPrecededByWhereItsDataGoesOnce)
{
    load();
    show(QStringLiteral("start"));
    EXPECT_TRUE(texts().contains(PRDetailView::dataNotice()));
    EXPECT_TRUE(texts().contains(QStringLiteral("A brief and a verdict, from a read-only agent. Nothing is posted.")));
    auto* start = pane->findChild<ReviewButton*>();
    ASSERT_TRUE(start);
    EXPECT_EQ(start->title(), QStringLiteral("Review"));

    // The "With…" menu holds the Review with… entries; its last one opens the window.
    auto* with = pane->findChild<PlainButton*>(QStringLiteral("with"));
    ASSERT_TRUE(with);
    // Opened by code just below the button, as its click would do, to get hold of the menu and
    // read its entries.
    QMenu* menu = RightClickMenu::open(with, with->mapToGlobal(QPoint(0, with->height())));
    ASSERT_TRUE(menu);
    EXPECT_EQ(PrTabs::menuTexts(menu),
        (QStringList {QStringLiteral("Standard review · Sonnet (default)"), QStringLiteral("Standard review · Opus"),
            QStringLiteral("---"), QStringLiteral("Review profiles…")}));
    ASSERT_TRUE(PrTabs::trigger(menu, QStringLiteral("Review profiles…")));
    menu->close();
    // One call without an identifier: the window opens with no particular profile chosen.
    EXPECT_EQ(profilesShown, QList<std::optional<QString>> {std::nullopt});

    // Marked seen (with the first review), the pane shown no longer says it.
    settings.setReviewsDataNoticeSeen(true);
    // The open pane reacts to the changed setting. The pane made after it shows that a new one
    // reads the stored value too.
    EXPECT_TRUE(waitUntil([&] { return !texts().contains(PRDetailView::dataNotice()); }));
    show();
    EXPECT_FALSE(texts().contains(PRDetailView::dataNotice()));
}

// A poll changes the pull requests, their runs and merges, and the reviews in
// one turn: the pane rebuilds once for all of them.
TEST_F(PaneTest, WhatChangesInOneTurnRebuildsThePaneOnce)
{
    load();
    PRDetailView& shown = show();
    // show() has drained the events, so the rebuilds of the opening are already in this count.
    const int before = shown.refreshes();
    // The signals follow one another without a return to the event loop, which makes them one
    // turn. Waiting between them would allow a rebuild for each.
    Q_EMIT kit.tabs.ci->pullRequestsChanged();
    Q_EMIT kit.tabs.ci->mergesChanged();
    Q_EMIT kit.tabs.ci->runsChanged();
    Q_EMIT kit.reviews->runsChanged();
    Q_EMIT kit.profiles.profilesChanged();
    settings.setReviewsDataNoticeSeen(true);
    ASSERT_TRUE(waitUntil([&] { return shown.refreshes() > before; }));
    // A second rebuild that was wrongly queued gets its chance to run here, before the count is
    // compared.
    TestSupport::drainEvents();
    EXPECT_EQ(shown.refreshes(), before + 1);
    EXPECT_FALSE(texts().contains(PRDetailView::dataNotice()));
}

TEST_F(PaneTest, AVerdictOfTheHeadOffersToPostItAndShowsWhatItWouldPost)
{
    // The head passed in is the published one and not the default of paneReview. With the default
    // the review would be of another commit, and the pane would offer the composer in place of
    // posting the verdict.
    Review done
        = paneReview(State::done({QStringLiteral("approve"), QStringLiteral("Small, tested, safe."),
                         {{QStringLiteral("low"), QStringLiteral("src/login.ts"), 4, QStringLiteral("A typo.")}}}),
            head);
    // Written before load(), so that the review is already stored when the models are loaded.
    ReviewRecord::storedRuns.write(kit.tabs.kit.defaults, ReviewRecord::encodeStored({{done.key(), done}}));
    load();
    show(QStringLiteral("verdict"));
    EXPECT_EQ(
        sectionTitles(), (QStringList {QStringLiteral("Claude"), QStringLiteral("Reviews"), QStringLiteral("Checks")}));
    const QStringList shown = texts();
    for (const char* t : {"Approve", "Small, tested, safe.", "src/login.ts:4", "A typo.", "Open in terminal",
             "Review again", "Dismiss", "Approve…"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(t))) << t << " in " << shown.join(u'|').toStdString();
    EXPECT_FALSE(shown.contains(PRDetailView::dataNotice()));

    // Arming shows the exact text; the way back hides it.
    ASSERT_TRUE(pane->verdictButton());
    pane->verdictButton()->choose();
    ASSERT_TRUE(pane->preview()->isVisible());
    // The preview holds the heading and the brief only. The issue about the typo is shown in the
    // pane but is not part of what one click posts.
    EXPECT_EQ(pane->findChild<Text*>(QStringLiteral("previewText"))->text(),
        QStringLiteral("## \u2705 Verdict: Approved\n\nSmall, tested, safe."));
    shoot(QStringLiteral("verdict-armed"));
    pane->verdictButton()->cancel();
    EXPECT_FALSE(pane->preview()->isVisible());

    // Dismiss removes the review; the pane goes back to the start.
    for (auto* b : pane->findChildren<PlainButton*>(QStringLiteral("link")))
        if (b->property("title").toString() == QLatin1String("Dismiss")) {
            // The links share one object name and differ only in their title property. The loop
            // must end after the click, as removing the review can rebuild the pane and with it
            // the links still in this list.
            b->click();
            break;
        }
    ASSERT_TRUE(
        waitUntil([&] { return pane->findChild<ReviewButton*>() && texts().contains(QStringLiteral("Review")); }));
    EXPECT_EQ(
        sectionTitles(), (QStringList {QStringLiteral("Checks"), QStringLiteral("Reviews"), QStringLiteral("Claude")}));
}

TEST_F(PaneTest, APostedReviewIsNotOfferedAgainUntilANewReviewArrives)
{
    const Review done
        = paneReview(State::done({QStringLiteral("request_changes"), QStringLiteral("It leaks."), {}}), head);
    ReviewRecord::storedRuns.write(kit.tabs.kit.defaults, ReviewRecord::encodeStored({{done.key(), done}}));
    load();
    show();
    // Both conditions matter: the word is shown, and there is no control left that could post the
    // verdict again. It reads `pane` at each call, so it also works after the pane was replaced.
    const auto posted = [&] { return texts().contains(QStringLiteral("Posted")) && !pane->verdictButton(); };

    // "Request changes…", "With comments…": the composer posts, and its close leaves the pane at "Posted".
    ASSERT_TRUE(pane->verdictButton());
    pane->verdictButton()->choose();
    pane->verdictButton()->buttons().at(1)->click();
    ASSERT_TRUE(pane->isComposing());
    pane->composer()->post();
    ASSERT_TRUE(waitUntil([&] { return kit.tabs.kit.mutations().size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return pane->composer()->state().kind == ReviewPostState::Kind::posted; }));
    // The delayed close never runs here, so the composer is closed by hand.
    pane->setComposing(false);
    ASSERT_TRUE(waitUntil(posted)) << texts().join(u'|').toStdString();
    // Whatever is left to click posts nothing more.
    if (PostVerdictButton* again = pane->verdictButton())
        again->buttons().first()->click();
    TestSupport::drainEvents();
    // The count after draining the events would include a post started by that click.
    EXPECT_EQ(kit.tabs.kit.mutations().size(), 1);

    // A pane opened again before GitHub lists the review says the same.
    pane.reset();
    show();
    EXPECT_TRUE(posted()) << texts().join(u'|').toStdString();

    // A new review of the pull request is offered again.
    kit.answer(12, verdictLine("approve", "Fixed."));
    kit.reviews->restart(listed(), done);
    ASSERT_TRUE(kit.waitFinished(spec.id));
    ASSERT_TRUE(waitUntil([&] { return pane->verdictButton() && texts().contains(QStringLiteral("Approve…")); }))
        << texts().join(u'|').toStdString();

    // The one-click control: "Approve", then a pane opened again says "Posted".
    pane->verdictButton()->choose();
    pane->verdictButton()->buttons().first()->click();
    // The second mutation overall: the first came from the composer, this one from the one-click
    // control.
    ASSERT_TRUE(waitUntil([&] { return kit.tabs.kit.mutations().size() == 2; }));
    ASSERT_TRUE(waitUntil(posted)) << texts().join(u'|').toStdString();
    pane.reset();
    show();
    EXPECT_TRUE(posted()) << texts().join(u'|').toStdString();
}

TEST_F(PaneTest, AReviewingAndThenAFailedReviewShowTheirState)
{
    load();
    // Holds back the reviewer of #12 until open(12), so that the reviewing state lasts long enough
    // to be checked. The gate must be set before the click that starts the review.
    kit.gate(12, "Segmentation fault\n");
    show();
    pane->findChild<ReviewButton*>()->click();
    ASSERT_TRUE(waitUntil([&] { return kit.kindOf(spec.id) == State::Kind::reviewing; }));
    // The engine changes first and the pane follows on a later turn, so each gets its own wait.
    ASSERT_TRUE(waitUntil([&] { return texts().contains(QStringLiteral("Reviewing")); }));
    EXPECT_TRUE(texts().contains(QStringLiteral("Claude Sonnet is reading the PR.")));
    shoot(QStringLiteral("reviewing"));

    kit.open(12);
    ASSERT_TRUE(kit.waitFinished(spec.id));
    ASSERT_TRUE(waitUntil([&] { return texts().contains(QStringLiteral("Review failed")); }));
    // The output is not a verdict, so the review fails and the output itself is shown as the
    // reason.
    EXPECT_TRUE(texts().contains(QStringLiteral("Segmentation fault")));
    EXPECT_TRUE(texts().contains(QStringLiteral("Retry")));
    shoot(QStringLiteral("failed"));
}

TEST_F(PaneTest, EscapeClosesTheComposerThenThePane)
{
    load();
    show();
    // The notch asks before it takes Escape: the pane wants it.
    QKeyEvent ask(QEvent::ShortcutOverride, Qt::Key_Escape, Qt::NoModifier);
    // Qt creates a key event as accepted. Without this line the check below would pass even if the
    // pane ignored the event.
    ask.ignore();
    QApplication::sendEvent(pane.get(), &ask);
    EXPECT_TRUE(ask.isAccepted());

    auto* compose = action(QStringLiteral("Review on GitHub"));
    ASSERT_TRUE(compose);
    EXPECT_EQ(compose->toolTip(), QStringLiteral("Approve, request changes or comment"));
    compose->click();
    ASSERT_TRUE(pane->isComposing());
    // The rest of the pane is only hidden while composing, and it is back as soon as the composer
    // closes.
    EXPECT_FALSE(pane->body()->isVisible());
    shoot(QStringLiteral("composing"));
    EXPECT_EQ(editing, QList<bool> {true});

    // Sent to the editor, where the keyboard is while composing. Escape has to close the composer
    // from there instead of being swallowed by the text field.
    QTest::keyClick(pane->composer()->editor(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !pane->isComposing(); }));
    EXPECT_TRUE(pane->body()->isVisible());
    EXPECT_EQ(editing, (QList<bool> {true, false}));
    // The first Escape must not leave the pane as well. Only the second one, sent to the pane
    // itself, goes back.
    EXPECT_EQ(backs, 0);
    QTest::keyClick(pane.get(), Qt::Key_Escape);
    EXPECT_EQ(backs, 1);
}

TEST_F(PaneTest, CheckingOutOpensTheWorktreeInTheTerminalOrSaysWhyNot)
{
    load();
    show();
    auto* checkout = action(QStringLiteral("Check out locally"));
    ASSERT_TRUE(checkout);
    EXPECT_EQ(
        checkout->toolTip(), QStringLiteral("A worktree of feature/login next to your clone, opened in your terminal"));
    checkout->click();
    // The state changes within the click, before the checkout has done its work in the background.
    EXPECT_EQ(pane->checkout().kind, PRDetailView::CheckoutState::Kind::working);
    ASSERT_TRUE(waitUntil([&] { return pane->checkout().kind != PRDetailView::CheckoutState::Kind::working; }));
    // The default state stands for success: no error is kept, and the button can be used again.
    EXPECT_EQ(pane->checkout(), PRDetailView::CheckoutState {});
    // The slash in the branch name makes a nested folder, so the worktree is "login" inside
    // "feature", in a folder next to the clone.
    const QString folder = repo.clone + QStringLiteral("-worktrees/feature/login");
    EXPECT_EQ(kit.tabs.terminal.cwd(QStringLiteral("x-terminal-emulator")), folder);
    // The worktree stands at the commit published for the pull request and not merely at some
    // commit of the repository.
    EXPECT_EQ(PrTabs::git(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), head);

    // Again: the same worktree, no error.
    auto* again = shownAction(QStringLiteral("Check out locally"));
    ASSERT_TRUE(again);
    again->click();
    ASSERT_TRUE(waitUntil([&] { return pane->checkout().kind != PRDetailView::CheckoutState::Kind::working; }));
    EXPECT_EQ(pane->checkout(), PRDetailView::CheckoutState {});

    // The pull ref gone from the origin, no token: the message takes the button's place.
    PrTabs::git(repo.bare, {QStringLiteral("update-ref"), QStringLiteral("-d"), QStringLiteral("refs/pull/12/head")});
    PrTabs::git(repo.bare, {QStringLiteral("branch"), QStringLiteral("-D"), QStringLiteral("feature/login")});
    PrTabs::git(repo.bare, {QStringLiteral("update-server-info")});
    // A `gh` that fails and an empty token leave no way to get a token, so the fetch cannot
    // succeed by signing in.
    TestSupport::writeFile(kit.tabs.kit.tools.path(QStringLiteral("gh")), "#!/bin/sh\nexit 1\n", true);
    kit.tabs.kit.tokenOnly.clear();
    // The order matters. Prune forgets only worktrees whose folder is gone, and git refuses to
    // delete a branch that a worktree still has checked out.
    QDir(folder).removeRecursively();
    PrTabs::git(repo.clone, {QStringLiteral("worktree"), QStringLiteral("prune")});
    PrTabs::git(repo.clone, {QStringLiteral("branch"), QStringLiteral("-D"), QStringLiteral("feature/login")});
    auto* third = shownAction(QStringLiteral("Check out locally"));
    ASSERT_TRUE(third);
    third->click();
    ASSERT_TRUE(waitUntil([&] { return pane->checkout().kind == PRDetailView::CheckoutState::Kind::failed; }));
    // Only the beginning is compared, as the rest can carry details of the failure.
    EXPECT_TRUE(pane->checkout().message.startsWith(QStringLiteral("Couldn't fetch")))
        << pane->checkout().message.toStdString();
    auto* failed = pane->findChild<Text*>(QStringLiteral("checkoutFailed"));
    ASSERT_TRUE(failed);
    // The tooltip holds the full message, so it can be read even where the label has too little
    // room for it.
    EXPECT_EQ(failed->toolTip(), pane->checkout().message);
    EXPECT_FALSE(action(QStringLiteral("Check out locally")));
    shoot(QStringLiteral("checkout-failed"));
}
