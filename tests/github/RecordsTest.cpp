// Runs and pushes, pull-request records and their readers.
#include "github/GitHubActions.h"
#include "github/GitHubClient.h"

#include "FakeGitHub.h"
#include "QtPrinters.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using Outcome = GitHubPush::Outcome;

namespace {

// Dates set by hand in these tests are offsets from this fixed UTC instant, so results that depend
// on age or order don't vary with the clock.
const QDateTime kRecordsT0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Repository and commit together decide which push a run joins. With the defaults left alone, runs
// share acme/app and "abc" and so fall into one push; a case that wants several pushes has to pass
// its own sha or repo.
GitHubRun recordsRun(const QString& workflow, const QString& status, std::optional<QString> conclusion, int minutes = 0,
    const QString& sha = QStringLiteral("abc"), const QString& repo = QStringLiteral("acme/app"))
{
    // The counter lives as long as the process, so no two runs get the same id, and the URL built
    // from the id is unique too. OutcomeSummaryAndLink relies on that to tell from a URL which run
    // a push links to.
    static qint64 next = 1;
    GitHubRun r;
    r.id = next++;
    r.repo = repo;
    r.workflow = workflow;
    r.title = QStringLiteral("Fix login");
    r.branch = QStringLiteral("main");
    // The word goes through the real parser, so cases can be written with GitHub's own spelling. A
    // misspelled word doesn't stop the test here; it turns into Status::other.
    r.status = GitHubRun::statusFrom(status);
    // With no conclusion given, the field stays unset. That differs from an unknown word, which is
    // parsed into Conclusion::other.
    if (conclusion)
        r.conclusion = GitHubRun::conclusionFrom(*conclusion);
    r.url = QUrl(QStringLiteral("https://github.com/%1/actions/runs/%2").arg(repo).arg(r.id));
    r.created = kRecordsT0.addSecs(minutes * 60);
    r.updated = r.created;
    r.actor = QStringLiteral("ann");
    r.headSHA = sha;
    return r;
}

// A null conclusion builds a completed run that has none, a state the outcome rules must handle
// apart from success. The runs are created at minute 0, so age doesn't separate them.
GitHubRun recordsDone(const QString& workflow, const char* conclusion)
{
    return recordsRun(workflow, QStringLiteral("completed"),
        conclusion ? std::optional(QString::fromLatin1(conclusion)) : std::nullopt);
}

GitHubRun recordsRunning(const QString& workflow)
{
    return recordsRun(workflow, QStringLiteral("in_progress"), std::nullopt);
}

// Groups the runs and returns the single push they should form. A non-void function can't use
// ASSERT_EQ, so a wrong count is recorded and the test goes on; value(0) then gives a default push
// for an empty list where indexing would go out of range.
GitHubPush recordsPush(QList<GitHubRun> runs)
{
    const QList<GitHubPush> pushes = GitHubTabLists::group(runs);
    EXPECT_EQ(pushes.size(), 1);
    return pushes.value(0);
}

} // namespace

// The rows fix an order of precedence for the outcome: a failure beats a running run, running
// beats cancelled, and cancelled beats passed. The link follows a similar order: a failed run,
// then a running one, then the workflow named exactly "CI", then the first by name. So cancelled
// "lint" with successful "build" gives a cancelled push that links to "build".
TEST(Pushes, OutcomeSummaryAndLink)
{
    const struct
    {
        const char* name;
        QList<GitHubRun> runs;
        Outcome outcome;
        const char* summary;
        // Kept apart from the outcome because the two can disagree: a failed "lint" beside a
        // running "build" is already Outcome::failed, yet the push is still active.
        bool active;
        const char* linkWorkflow;
    } cases[] = {
        {"a failure while another still runs",
            {recordsDone(QStringLiteral("lint"), "failure"), recordsRunning(QStringLiteral("build"))}, Outcome::failed,
            "Failed: lint", true, "lint"},
        {"cancelled while another runs",
            {recordsDone(QStringLiteral("lint"), "cancelled"), recordsRunning(QStringLiteral("build"))},
            Outcome::running, "Running", true, "build"},
        {"cancelled and success",
            {recordsDone(QStringLiteral("lint"), "cancelled"), recordsDone(QStringLiteral("build"), "success")},
            Outcome::cancelled, "Cancelled", false, "build"},
        {"no conclusion at all",
            {recordsDone(QStringLiteral("build"), nullptr), recordsDone(QStringLiteral("test"), nullptr)},
            Outcome::passed, "Passed (2 checks)", false, "build"},
        {"timed out", {recordsDone(QStringLiteral("build"), "timed_out")}, Outcome::failed, "Failed: build", false,
            "build"},
        {"action required", {recordsDone(QStringLiteral("build"), "action_required")}, Outcome::failed, "Failed: build",
            false, "build"},
        {"startup failure", {recordsDone(QStringLiteral("build"), "startup_failure")}, Outcome::failed, "Failed: build",
            false, "build"},
        {"skipped and neutral pass",
            {recordsDone(QStringLiteral("a"), "skipped"), recordsDone(QStringLiteral("b"), "neutral")}, Outcome::passed,
            "Passed (2 checks)", false, "a"},
        {"one run passed", {recordsDone(QStringLiteral("Build"), "success")}, Outcome::passed, "Build passed", false,
            "Build"},
        {"three runs passed, the CI run links",
            {recordsDone(QStringLiteral("Deploy"), "success"), recordsDone(QStringLiteral("CI"), "success"),
                recordsDone(QStringLiteral("Build"), "success")},
            Outcome::passed, "Passed (3 checks)", false, "CI"},
        {"ci in lower case is no CI run",
            {recordsDone(QStringLiteral("ci"), "success"), recordsDone(QStringLiteral("build"), "success")},
            Outcome::passed, "Passed (2 checks)", false, "build"},
        {"failures listed by workflow name",
            {recordsDone(QStringLiteral("lint"), "failure"), recordsDone(QStringLiteral("build"), "failure")},
            Outcome::failed, "Failed: build, lint", false, "build"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GitHubPush p = recordsPush(c.runs);
        EXPECT_EQ(p.outcome(), c.outcome);
        EXPECT_EQ(GitHubTabLists::summary(p), QString::fromUtf8(c.summary));
        EXPECT_EQ(p.isActive(), c.active);
        QString linked;
        // Turns the push's URL back into a workflow name, since the generated ids in the URLs
        // can't be written into the table. If no run matches, the name stays empty and the
        // comparison below fails.
        for (const auto& r : p.runs)
            if (r.url == p.url())
                linked = r.workflow;
        EXPECT_EQ(linked, QString::fromUtf8(c.linkWorkflow));
    }
}

TEST(Pushes, GroupingAndOrder)
{
    // Two repositories on one commit are two pushes; active pushes first, then newest.
    const QList<GitHubRun> runs {
        recordsRun(
            QStringLiteral("b"), QStringLiteral("completed"), QStringLiteral("success"), 5, QStringLiteral("old")),
        recordsRun(
            QStringLiteral("a"), QStringLiteral("completed"), QStringLiteral("success"), 1, QStringLiteral("old")),
        recordsRun(
            QStringLiteral("a"), QStringLiteral("completed"), QStringLiteral("success"), 30, QStringLiteral("new")),
        recordsRun(QStringLiteral("a"), QStringLiteral("queued"), std::nullopt, 2, QStringLiteral("new"),
            QStringLiteral("acme/other")),
    };
    // The queued run of acme/other was created at minute 2 but comes before acme/app@new from
    // minute 30, because being active outranks age. The two finished pushes then follow by date,
    // minute 30 before the "old" commit.
    const QList<GitHubPush> pushes = GitHubTabLists::group(runs);
    // Stops the test on a wrong count, since the lines below index the list directly.
    ASSERT_EQ(pushes.size(), 3);
    EXPECT_EQ(pushes[0].id, QStringLiteral("acme/other@new"));
    EXPECT_EQ(pushes[1].id, QStringLiteral("acme/app@new"));
    EXPECT_EQ(pushes[2].id, QStringLiteral("acme/app@old"));
    // Inside a push: by workflow name; created is the earliest run's.
    EXPECT_EQ(pushes[2].runs[0].workflow, QStringLiteral("a"));
    // The push holds runs from minutes 5 and 1, and "b" from minute 5 came first in the input. The
    // expected 60 seconds therefore show that the date is the minimum and not that of the first
    // run received.
    EXPECT_EQ(pushes[2].created(), kRecordsT0.addSecs(60));

    // One poll's runs: not completed first, then newest first; equal keys keep their order.
    QList<GitHubRun> poll {recordsDone(QStringLiteral("x"), "success"), recordsRunning(QStringLiteral("y")),
        recordsRun(QStringLiteral("z"), QStringLiteral("completed"), QStringLiteral("success"), 10)};
    // Sorts the list in place. Here "y" is as old as "x" but still running, so it moves to the
    // front; "z" from minute 10 then precedes "x" from minute 0.
    GitHubTabLists::orderPollRuns(poll);
    EXPECT_EQ(poll[0].workflow, QStringLiteral("y"));
    EXPECT_EQ(poll[1].workflow, QStringLiteral("z"));
    EXPECT_EQ(poll[2].workflow, QStringLiteral("x"));
}

// The newest item decides the label. It gives its repository name without the owner, unless
// several items share one repository; then its branch says more and is used, with the repository
// name as fallback when the branch is empty. For main at minute 0 and fix-login at minute 1, both
// in acme/widgets, the label is "fix-login".
TEST(Pushes, RunningLabel)
{
    using Item = GitHubTabLists::LabelItem;
    const auto at = [](int m) { return kRecordsT0.addSecs(m * 60); };
    const struct
    {
        const char* name;
        QList<Item> items;
        // No items means no label at all, which is not the same as an empty label.
        std::optional<QString> label;
    } cases[] = {
        {"none", {}, std::nullopt},
        {"one item", {{QStringLiteral("acme/widgets"), QStringLiteral("main"), at(0)}}, QStringLiteral("widgets")},
        {"two of one repository: the newer branch",
            {{QStringLiteral("acme/widgets"), QStringLiteral("main"), at(0)},
                {QStringLiteral("acme/widgets"), QStringLiteral("fix-login"), at(1)}},
            QStringLiteral("fix-login")},
        {"newer branch empty",
            {{QStringLiteral("acme/widgets"), QStringLiteral("main"), at(0)},
                {QStringLiteral("acme/widgets"), QStringLiteral(""), at(1)}},
            QStringLiteral("widgets")},
        {"two repositories",
            {{QStringLiteral("acme/widgets"), QStringLiteral("main"), at(2)},
                {QStringLiteral("acme/gears"), QStringLiteral("main"), at(1)}},
            QStringLiteral("widgets")},
        {"ties: the first wins",
            {{QStringLiteral("acme/a"), QStringLiteral("x"), at(1)},
                {QStringLiteral("acme/b"), QStringLiteral("y"), at(1)}},
            QStringLiteral("a")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GitHubTabLists::runningLabel(c.items), c.label) << c.name;
}

// Covers the two merge questions a record answers from its own fields: whether it can be merged
// now, and whether it could be merged once its checks pass. In these rows the two are never true
// together; pending or expected checks move a clean pull request from the first to the second.
TEST(PullRequestRecord, DerivedFacts)
{
    // The starting point is an open, clean pull request without checks. Fields not set here keep
    // the defaults of the record, so changing those defaults can change the meaning of the rows
    // below.
    PullRequest base;
    base.state = PullRequest::State::open;
    base.mergeState = PullRequest::MergeState::clean;
    // Copies the base by value before applying the change, so each row differs from it just in the
    // fields its lambda sets and no change reaches another row.
    const auto with = [&](auto change) {
        PullRequest p = base;
        change(p);
        return p;
    };
    const struct
    {
        const char* name;
        PullRequest pr;
        bool canMerge;
        bool canMergeWhenGreen;
    } cases[] = {
        {"no checks, clean", base, true, false},
        {"checks passed, unstable", with([](PullRequest& p) {
             p.checks = PullRequest::Checks::success;
             // An unstable merge state doesn't prevent merging when the checks have passed, in
             // contrast to the blocked row below.
             p.mergeState = PullRequest::MergeState::unstable;
         }),
            true, false},
        {"has hooks", with([](PullRequest& p) { p.mergeState = PullRequest::MergeState::hasHooks; }), true, false},
        {"blocked", with([](PullRequest& p) { p.mergeState = PullRequest::MergeState::blocked; }), false, false},
        {"pending checks", with([](PullRequest& p) { p.checks = PullRequest::Checks::pending; }), false, true},
        {"expected checks", with([](PullRequest& p) { p.checks = PullRequest::Checks::expected; }), false, true},
        {"pending and conflicting", with([](PullRequest& p) {
             // Pending checks alone would allow merging when green, as an earlier row shows. The
             // conflict is what rules it out, because passing checks don't resolve a conflict.
             p.checks = PullRequest::Checks::pending;
             p.mergeable = PullRequest::Mergeable::conflicting;
         }),
            false, false},
        {"pending and behind", with([](PullRequest& p) {
             p.checks = PullRequest::Checks::pending;
             // Waiting for checks doesn't bring a branch up to date, so being behind rules out
             // merging when green even though nothing conflicts.
             p.mergeState = PullRequest::MergeState::behind;
         }),
            false, false},
        {"pending and dirty", with([](PullRequest& p) {
             p.checks = PullRequest::Checks::pending;
             // Here the merge state alone reports the problem: mergeable is left at its default,
             // so this row tests a different field from the conflicting one.
             p.mergeState = PullRequest::MergeState::dirty;
         }),
            false, false},
        {"pending, changes requested", with([](PullRequest& p) {
             p.checks = PullRequest::Checks::pending;
             // The merge state is still clean in this row, so the reviewer's decision has to be
             // looked at in its own right.
             p.reviewDecision = PullRequest::ReviewDecision::changesRequested;
         }),
            false, false},
        {"draft", with([](PullRequest& p) { p.isDraft = true; }), false, false},
        {"merged", with([](PullRequest& p) { p.state = PullRequest::State::merged; }), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.pr.canMerge(), c.canMerge);
        EXPECT_EQ(c.pr.canMergeWhenGreen(), c.canMergeWhenGreen);
    }
    // A pull request without checks has neither failed nor running ones. Missing checks are a
    // third case and must not be read as the opposite of either answer.
    EXPECT_FALSE(base.checksFailed());
    EXPECT_FALSE(base.checksRunning());
    // An error counts as failed just as a failure does.
    EXPECT_TRUE(with([](PullRequest& p) { p.checks = PullRequest::Checks::error; }).checksFailed());

    // The name is the part after the slash. With nothing behind the slash, as in "name/", the part
    // before it is used, and an empty repository gives an empty name.
    for (const auto& [repo, name] : {std::pair {"owner/name", "name"}, {"name/", "name"}, {"", ""}}) {
        PullRequest p;
        p.repo = QString::fromUtf8(repo);
        EXPECT_EQ(p.repoName(), QString::fromUtf8(name)) << repo;
    }
}

// Finds the login's own review of somebody else's pull request. Pending and dismissed reviews are
// passed over, so an older comment still shows through a later pending review. The review's
// commit, compared with the head, then decides between current and outdated.
TEST(PullRequestRecord, MyReview)
{
    using MyReview = PullRequest::MyReview;
    // The id is made from the state, for example "RAPPROVED". Left out, the commit is "head",
    // which equals the headSHA set in the loop below; passing std::nullopt instead builds a review
    // that names no commit.
    const auto review
        = [](const char* author, const char* state, std::optional<QString> commit = QStringLiteral("head")) {
              return PullRequest::Review {QStringLiteral("R") + QString::fromUtf8(state), QString::fromUtf8(author),
                  PullRequest::reviewStateFrom(QString::fromUtf8(state)), std::move(commit)};
          };
    const struct
    {
        const char* name;
        QString author;
        QList<PullRequest::Review> reviews;
        // Unset means there is no review of mine to show, which the table expects for other
        // people's reviews and for my own pull request alike.
        std::optional<MyReview> mine;
    } cases[] = {
        {"none", QStringLiteral("bob"), {}, std::nullopt},
        {"pending and dismissed only", QStringLiteral("bob"), {review("me", "PENDING"), review("me", "DISMISSED")},
            std::nullopt},
        {"commented on an older commit, then pending", QStringLiteral("bob"),
            {review("me", "COMMENTED", QStringLiteral("old")), review("me", "PENDING")},
            MyReview {MyReview::Kind::outdated, PullRequest::ReviewState::commented}},
        {"approved on the head", QStringLiteral("bob"), {review("me", "APPROVED")},
            MyReview {MyReview::Kind::current, PullRequest::ReviewState::approved}},
        {"no commit given counts as current", QStringLiteral("bob"), {review("me", "APPROVED", std::nullopt)},
            MyReview {MyReview::Kind::current, PullRequest::ReviewState::approved}},
        {"someone else's review", QStringLiteral("bob"), {review("carol", "APPROVED")}, std::nullopt},
        {"my own pull request", QStringLiteral("me"), {review("me", "COMMENTED")}, std::nullopt},
    };
    for (const auto& c : cases) {
        PullRequest pr;
        pr.login = QStringLiteral("me");
        pr.author = c.author;
        // Matches the default commit of the review helper. A review on "old" differs from it and
        // is therefore outdated, while one without a commit can't be shown to be old and counts as
        // current.
        pr.headSHA = QStringLiteral("head");
        pr.reviews = c.reviews;
        EXPECT_EQ(pr.myReview(), c.mine) << c.name;
    }
}

// One list mixes good, damaged and sparse nodes. The parser has to drop the unusable ones singly
// and keep the rest in order, and fill the gaps of a sparse node with defaults.
TEST(PullRequestRecord, ReadingNodes)
{
    FakeGitHub::PRSpec spec;
    spec.reviews = {{QStringLiteral("R1"), QStringLiteral("carol"), QStringLiteral("APPROVED"), QStringLiteral("c1")}};
    // The same login is passed to the parser below, and this match is what makes reviewRequested
    // true for the first record.
    spec.requestedReviewers = {QStringLiteral("me")};
    QJsonObject full = FakeGitHub::pullRequestNode(spec);

    // Qt's JSON objects copy on write, so changing this copy leaves "full" as it was for the
    // variants that follow.
    QJsonObject numberAsDouble = full;
    // JSON has a single number type, so a number may arrive as 12.0. It must still be read as 12.
    numberAsDouble.insert(QStringLiteral("number"), 12.0);
    numberAsDouble.insert(QStringLiteral("id"), QStringLiteral("B"));

    QJsonObject badURL = full;
    badURL.insert(QStringLiteral("url"), QStringLiteral("not a url"));
    QJsonObject plainHttp = full;
    // A pull request's own page must use https, so this node is dropped. Links of checks follow a
    // looser rule, tested in ReadingChecks.
    plainHttp.insert(QStringLiteral("url"), QStringLiteral("http://github.com/a/b/pull/1"));

    // Has the id, number, URL and repository name, while the rest is missing, null or empty. It
    // shows which fields a record can do without and what stands in for them.
    QJsonObject sparse {{QStringLiteral("id"), QStringLiteral("C")}, {QStringLiteral("number"), 3},
        {QStringLiteral("url"), QStringLiteral("https://github.com/a/b/pull/3")},
        {QStringLiteral("repository"),
            QJsonObject {{QStringLiteral("nameWithOwner"), QStringLiteral("a/b")},
                {QStringLiteral("viewerDefaultMergeMethod"), QJsonValue(QJsonValue::Null)}}},
        {QStringLiteral("autoMergeRequest"), QJsonObject {}},
        {QStringLiteral("commits"),
            QJsonObject {{QStringLiteral("nodes"),
                QJsonArray {QJsonObject {{QStringLiteral("commit"),
                    QJsonObject {{QStringLiteral("statusCheckRollup"), QJsonValue(QJsonValue::Null)}}}}}}}},
        {QStringLiteral("reviews"),
            QJsonObject {{QStringLiteral("nodes"),
                QJsonArray {QJsonObject {{QStringLiteral("id"), QStringLiteral("no-state")}},
                    QJsonObject {{QStringLiteral("id"), QStringLiteral("R2")},
                        {QStringLiteral("state"), QStringLiteral("COMMENTED")},
                        {QStringLiteral("author"), QJsonValue(QJsonValue::Null)}}}}}}};

    const QJsonObject block = FakeGitHub::nodes({full, QJsonObject {}, badURL, plainHttp, numberAsDouble, sparse});
    const QDateTime now = kRecordsT0;
    // Six nodes go in. The empty object, the bad URL and the plain http URL fall out, leaving
    // full, numberAsDouble and sparse at indexes 0, 1 and 2.
    const QList<PullRequest> prs = GitHubGraphQL::parsePullRequests(block, QStringLiteral("me"), now);
    ASSERT_EQ(prs.size(), 3);

    const PullRequest& a = prs[0];
    EXPECT_EQ(a.id, spec.id);
    EXPECT_EQ(a.repo, spec.repo);
    EXPECT_EQ(a.number, 1347);
    EXPECT_EQ(a.url, QUrl(QStringLiteral("https://github.com/octo-org/octo-repo/pull/1347")));
    EXPECT_EQ(a.checks, PullRequest::Checks::success);
    EXPECT_EQ(a.mergeable, PullRequest::Mergeable::mergeable);
    EXPECT_EQ(a.updated, spec.updated);
    EXPECT_EQ(a.author, QStringLiteral("octocat"));
    EXPECT_EQ(a.login, QStringLiteral("me"));
    EXPECT_TRUE(a.reviewRequested);
    ASSERT_EQ(a.reviews.size(), 1);
    // The extra parentheses are needed: the preprocessor doesn't treat braces as grouping and
    // would split the macro's arguments at the commas inside them.
    EXPECT_EQ(a.reviews[0],
        (PullRequest::Review {
            QStringLiteral("R1"), QStringLiteral("carol"), PullRequest::ReviewState::approved, QStringLiteral("c1")}));
    EXPECT_FALSE(a.autoMergeEnabled);

    EXPECT_EQ(prs[1].number, 12);

    const PullRequest& c = prs[2];
    // A null rollup means there are no checks, so the field is unset and doesn't become
    // Checks::other.
    EXPECT_EQ(c.checks, std::nullopt);
    EXPECT_TRUE(c.canMerge() == false); // merge state unknown
    // The repository's default merge method was null, and "MERGE" takes its place.
    EXPECT_EQ(c.mergeMethod, QStringLiteral("MERGE"));
    // The node carried an empty autoMergeRequest object. Its presence is what counts as enabled,
    // not anything inside it.
    EXPECT_TRUE(c.autoMergeEnabled);
    EXPECT_EQ(c.updated, now); // no date: counts as just updated
    // A missing state reads as open, whereas a state word the parser doesn't know becomes
    // State::other and is not open.
    EXPECT_EQ(c.state, PullRequest::State::open);
    EXPECT_EQ(c.mergeable, PullRequest::Mergeable::unknown);
    EXPECT_EQ(c.mergeState, PullRequest::MergeState::unknown);
    // The review without a state was dropped on its own; the pull request and its other review
    // stay.
    ASSERT_EQ(c.reviews.size(), 1);
    // GitHub can send a null author, which becomes an empty name and doesn't cost the review its
    // place.
    EXPECT_EQ(c.reviews[0].author, QString());
    EXPECT_FALSE(c.reviewRequested);

    // Unusable blocks read as nothing.
    for (const QJsonValue& bad : {QJsonValue(), QJsonValue(3), QJsonValue(QJsonObject {}),
             QJsonValue(QJsonObject {{QStringLiteral("nodes"), 5}})})
        EXPECT_TRUE(GitHubGraphQL::parsePullRequests(bad, QStringLiteral("me"), now).isEmpty());
}

// The same pull request can be found under two logins. Folding works by id: the first record keeps
// its place and its login, and a review request on a later duplicate is carried over. So A for x,
// B, and A for y with a request become A for x with the request, then B.
TEST(PullRequestRecord, FoldingKeepsTheFirstRecordAndAnyRequest)
{
    PullRequest ax;
    ax.id = QStringLiteral("A");
    ax.login = QStringLiteral("x");
    PullRequest b;
    b.id = QStringLiteral("B");
    // Copied after the id was set, so both records share the id "A" and will be folded.
    PullRequest ay = ax;
    ay.login = QStringLiteral("y");
    ay.reviewRequested = true;
    const QList<PullRequest> folded = GitHubGraphQL::merged({ax, b, ay});
    ASSERT_EQ(folded.size(), 2);
    EXPECT_EQ(folded[0].login, QStringLiteral("x"));
    EXPECT_TRUE(folded[0].reviewRequested);
    EXPECT_EQ(folded[1].id, QStringLiteral("B"));
}

TEST(WorkflowRuns, ReadingAnAnswer)
{
    FakeGitHub::RunSpec spec;
    // The title is cut to its first line that isn't empty, so the leading line breaks must not
    // produce an empty title.
    spec.title = QStringLiteral("\n\nFirst line\nsecond");
    QJsonObject full = FakeGitHub::workflowRun(spec);
    QJsonObject noID = full;
    noID.remove(QStringLiteral("id"));
    QJsonObject noURL = full;
    noURL.remove(QStringLiteral("html_url"));
    QJsonObject fileURL = full;
    fileURL.insert(QStringLiteral("html_url"), QStringLiteral("file:///etc/passwd"));
    // The null triggering_actor makes the reader fall back to "actor", here "bob". The absent
    // status, name, dates and commit exercise the other defaults checked below.
    QJsonObject sparse {{QStringLiteral("id"), 7},
        {QStringLiteral("html_url"), QStringLiteral("https://github.com/a/b/actions/runs/7")},
        {QStringLiteral("conclusion"), QJsonValue(QJsonValue::Null)},
        {QStringLiteral("triggering_actor"), QJsonValue(QJsonValue::Null)},
        {QStringLiteral("actor"), QJsonObject {{QStringLiteral("login"), QStringLiteral("bob")}}}};

    // Serialised to bytes because parseRuns takes the raw body of an answer, so the JSON parsing
    // is tested as well.
    const QByteArray body = QJsonDocument(FakeGitHub::workflowRuns({full, noID, noURL, fileURL, sparse})).toJson();
    const auto runs = GitHubRest::parseRuns(body, QStringLiteral("acme/app"), kRecordsT0);
    ASSERT_TRUE(runs);
    // Of five entries, those without an id, without a URL and with a file URL are dropped. The
    // full one and the sparse one remain, in that order.
    ASSERT_EQ(runs->size(), 2);
    const GitHubRun& a = (*runs)[0];
    EXPECT_EQ(a.id, spec.id);
    EXPECT_EQ(a.repo, QStringLiteral("acme/app")); // the repository asked for
    EXPECT_EQ(a.workflow, QStringLiteral("Build"));
    EXPECT_EQ(a.title, QStringLiteral("First line"));
    EXPECT_EQ(a.status, GitHubRun::Status::completed);
    EXPECT_EQ(a.conclusion, GitHubRun::Conclusion::success);
    EXPECT_EQ(a.created, spec.created);
    EXPECT_EQ(a.actor, QStringLiteral("octocat"));
    EXPECT_EQ(a.headSHA, spec.sha);

    const GitHubRun& b = (*runs)[1];
    EXPECT_EQ(b.workflow, QStringLiteral("Workflow"));
    // With no status given, the run counts as completed. Otherwise a run with missing data would
    // look as if it were still going.
    EXPECT_EQ(b.status, GitHubRun::Status::completed);
    EXPECT_EQ(b.conclusion, std::nullopt);
    EXPECT_EQ(b.created, kRecordsT0);
    EXPECT_EQ(b.updated, kRecordsT0);
    EXPECT_EQ(b.actor, QStringLiteral("bob"));
    // Without a commit, the run's id 7 stands in for it as text. Since pushes are keyed by
    // repository and commit, runs lacking a commit don't collect under one empty key.
    EXPECT_EQ(b.headSHA, QStringLiteral("7"));

    // An answer of the wrong shape gives no result at all. A list entry that isn't an object, as
    // in [1], spoils the whole answer, whereas an object lacking an id is merely skipped.
    for (const char* bad : {"", "[]", "{}", "{\"workflow_runs\": 3}", "{\"workflow_runs\": [1]}", "not json"})
        EXPECT_EQ(GitHubRest::parseRuns(QByteArray(bad), QStringLiteral("a/b"), kRecordsT0), std::nullopt) << bad;
    // An empty list is a valid answer with no runs. Callers can tell it from the unreadable
    // answers above, which give std::nullopt.
    EXPECT_EQ(GitHubRest::parseRuns("{\"workflow_runs\": []}", QStringLiteral("a/b"), kRecordsT0), QList<GitHubRun> {});
}

TEST(PullRequestDetail, ReadingChecks)
{
    // A null status or conclusion leaves the field out of the object altogether, so a case can
    // test a missing field.
    const auto checkRun = [](const char* name, const char* status, const char* conclusion) {
        QJsonObject o {{QStringLiteral("__typename"), QStringLiteral("CheckRun")},
            {QStringLiteral("name"), QString::fromUtf8(name)},
            {QStringLiteral("detailsUrl"), QStringLiteral("https://github.com/a/b/runs/1")}};
        if (status)
            o.insert(QStringLiteral("status"), QString::fromUtf8(status));
        if (conclusion)
            o.insert(QStringLiteral("conclusion"), QString::fromUtf8(conclusion));
        return o;
    };
    const auto status = [](const char* context, const char* state, const char* url) {
        QJsonObject o {{QStringLiteral("__typename"), QStringLiteral("StatusContext")},
            {QStringLiteral("context"), QString::fromUtf8(context)}};
        if (state)
            o.insert(QStringLiteral("state"), QString::fromUtf8(state));
        if (url)
            o.insert(QStringLiteral("targetUrl"), QString::fromUtf8(url));
        return o;
    };
    // The status is looked at before the conclusion: C is in progress and counts as running
    // despite its "SUCCESS", as does H without a status. G completed without a conclusion and D
    // has no state, and both count as failed. The entry of an unknown type is dropped, so eleven
    // entries give ten checks.
    const QJsonArray contexts {checkRun("A", "COMPLETED", "SUCCESS"), checkRun("B", "COMPLETED", "FAILURE"),
        checkRun("C", "IN_PROGRESS", "SUCCESS"), status("D", nullptr, "http://ci.example.com/d"),
        checkRun("E", "COMPLETED", "SKIPPED"), QJsonObject {{QStringLiteral("__typename"), QStringLiteral("Other")}},
        checkRun("F", "COMPLETED", "NEUTRAL"), checkRun("G", "COMPLETED", nullptr), checkRun("H", nullptr, nullptr),
        status("I", "PENDING", "javascript:alert(1)"), status("J", "SUCCESS", nullptr)};
    // Wraps a rollup in the nesting of a whole answer. Deletions are left out on purpose of the
    // expectation below, which reads a missing count as 0.
    const auto answer = [&](const QJsonValue& rollup) {
        return QJsonObject {{QStringLiteral("data"),
            QJsonObject {{QStringLiteral("node"),
                QJsonObject {{QStringLiteral("baseRefName"), QStringLiteral("main")}, {QStringLiteral("additions"), 10},
                    {QStringLiteral("changedFiles"), 2},
                    {QStringLiteral("commits"),
                        QJsonObject {{QStringLiteral("nodes"),
                            QJsonArray {QJsonObject {{QStringLiteral("commit"),
                                QJsonObject {{QStringLiteral("statusCheckRollup"), rollup}}}}}}}}}}}}};
    };
    const auto detail = GitHubGraphQL::parseDetail(
        answer(QJsonObject {{QStringLiteral("contexts"), QJsonObject {{QStringLiteral("nodes"), contexts}}}}));
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->base, QStringLiteral("main"));
    EXPECT_EQ(detail->additions, 10);
    EXPECT_EQ(detail->deletions, 0);
    EXPECT_EQ(detail->files, 2);
    QStringList order;
    for (const auto& c : detail->checks)
        order.append(c.name);
    // Failed (B, D, G), running (C, H, I), passed (A, F, J), skipped (E): each kind in GitHub's order.
    EXPECT_EQ(order,
        QStringList({QStringLiteral("B"), QStringLiteral("D"), QStringLiteral("G"), QStringLiteral("C"),
            QStringLiteral("H"), QStringLiteral("I"), QStringLiteral("A"), QStringLiteral("F"), QStringLiteral("J"),
            QStringLiteral("E")}));
    const auto find = [&](const char* name) {
        for (const auto& c : detail->checks)
            if (c.name == QLatin1String(name))
                return c;
        return GitHubClient::PRDetail::Check {};
    };
    EXPECT_EQ(find("D").url, QUrl(QStringLiteral("http://ci.example.com/d"))); // third-party pages may be plain http
    EXPECT_EQ(find("I").url, std::nullopt); // not a web page
    EXPECT_EQ(find("J").url, std::nullopt);

    // A null rollup is a normal answer for a pull request without checks. It must give a detail
    // with an empty list, not a failed read.
    const auto noChecks = GitHubGraphQL::parseDetail(answer(QJsonValue(QJsonValue::Null)));
    ASSERT_TRUE(noChecks);
    EXPECT_TRUE(noChecks->checks.isEmpty());

    QJsonObject noBase = answer(QJsonValue(QJsonValue::Null));
    // toObject returns a copy, so removing a field deep inside means taking each level out,
    // changing it and putting it back from the inside outwards. Without the two assignments below,
    // the answer would still contain baseRefName.
    QJsonObject data = noBase[QStringLiteral("data")].toObject();
    QJsonObject node = data[QStringLiteral("node")].toObject();
    node.remove(QStringLiteral("baseRefName"));
    data[QStringLiteral("node")] = node;
    noBase[QStringLiteral("data")] = data;
    // The base branch is required: without it there is no detail, although a missing count is
    // tolerated.
    EXPECT_EQ(GitHubGraphQL::parseDetail(noBase), std::nullopt);
    EXPECT_EQ(
        GitHubGraphQL::parseDetail(QJsonObject {{QStringLiteral("data"), QJsonValue(QJsonValue::Null)}}), std::nullopt);
}

TEST(GitHubRun, GitHubsWordsBecomeStatesOnceAtParsing)
{
    using S = GitHubRun::Status;
    using C = GitHubRun::Conclusion;
    // Words must match exactly. Upper case or a trailing space gives Status::other, and such a run
    // isn't treated as completed.
    const std::pair<const char*, S> statuses[] = {{"queued", S::queued}, {"in_progress", S::inProgress},
        {"waiting", S::waiting}, {"requested", S::requested}, {"pending", S::pending}, {"completed", S::completed},
        {"COMPLETED", S::other}, {"completed ", S::other}, {"", S::other}, {"done", S::other}};
    for (const auto& [word, status] : statuses) {
        EXPECT_EQ(GitHubRun::statusFrom(QString::fromLatin1(word)), status) << word;
        GitHubRun run;
        run.status = GitHubRun::statusFrom(QString::fromLatin1(word));
        // Only GitHub's own word for it ends a run.
        EXPECT_EQ(run.isCompleted(), status == S::completed) << word;
    }
    const std::pair<const char*, C> conclusions[] = {{"success", C::success}, {"failure", C::failure},
        {"neutral", C::neutral}, {"cancelled", C::cancelled}, {"skipped", C::skipped}, {"timed_out", C::timedOut},
        {"action_required", C::actionRequired}, {"startup_failure", C::startupFailure}, {"stale", C::stale},
        {"FAILURE", C::other}, {"", C::other}, {"timed out", C::other}};
    for (const auto& [word, conclusion] : conclusions) {
        EXPECT_EQ(GitHubRun::conclusionFrom(QString::fromLatin1(word)), conclusion) << word;
        GitHubRun run;
        run.conclusion = conclusion;
        // These four conclusions make a run a failure. Cancelled, stale and unknown words don't,
        // so a new word from GitHub won't report a failure by itself.
        const bool failure = conclusion == C::failure || conclusion == C::timedOut || conclusion == C::actionRequired
            || conclusion == C::startupFailure;
        EXPECT_EQ(run.isFailure(), failure) << word;
    }
}

TEST(PullRequestRecord, GitHubsWordsBecomeStatesOnceAtParsing)
{
    using P = PullRequest;
    const auto words = [](std::initializer_list<const char*> list) {
        QStringList out;
        for (const char* w : list)
            out.append(QString::fromLatin1(w));
        return out;
    };
    // GitHub's words in the order of each enumeration, then words it does not use.
    const QStringList odd = words({"", "open", "Open ", "SOMETHING_NEW", "\u00c9TAT"});
    // Compares each known word's position with the number of its enumerator, for example "BEHIND"
    // with 0 and "BLOCKED" with 1. Inserting or reordering enumerators therefore means changing
    // the matching list below. The odd words must give the fallback value.
    const auto check = [&](const char* name, const QStringList& known, auto from, auto other) {
        for (int i = 0; i < known.size(); ++i)
            EXPECT_EQ(int(from(known[i])), i) << name << ' ' << known[i].toStdString();
        for (const QString& w : odd)
            EXPECT_EQ(from(w), other) << name << " '" << w.toStdString() << "'";
    };
    check("state", words({"OPEN", "CLOSED", "MERGED"}), &P::stateFrom, P::State::other);
    // "UNKNOWN" is one of GitHub's own words and has its own enumerator. It must stay distinct
    // from "other", which stands for words the parser doesn't recognise.
    check("mergeable", words({"MERGEABLE", "CONFLICTING", "UNKNOWN"}), &P::mergeableFrom, P::Mergeable::other);
    check("merge state", words({"BEHIND", "BLOCKED", "CLEAN", "DIRTY", "DRAFT", "HAS_HOOKS", "UNKNOWN", "UNSTABLE"}),
        &P::mergeStateFrom, P::MergeState::other);
    check("review decision", words({"APPROVED", "CHANGES_REQUESTED", "REVIEW_REQUIRED"}), &P::reviewDecisionFrom,
        P::ReviewDecision::other);
    check("checks", words({"SUCCESS", "FAILURE", "ERROR", "PENDING", "EXPECTED"}), &P::checksFrom, P::Checks::other);
    check("review state", words({"APPROVED", "CHANGES_REQUESTED", "COMMENTED", "PENDING", "DISMISSED"}),
        &P::reviewStateFrom, P::ReviewState::other);

    // A state GitHub adds later is neither open nor mergeable, and its checks do not run.
    PullRequest later;
    later.state = P::stateFrom(u"QUEUED_FOR_MERGE");
    // A clean merge state would permit merging, so the refusal below comes from the unrecognised
    // state alone.
    later.mergeState = P::MergeState::clean;
    EXPECT_FALSE(later.isOpen());
    EXPECT_FALSE(later.canMerge());
    // Reopened so that the unrecognised checks word is tested by itself. It counts as neither
    // running nor failed, and doesn't stop a clean pull request from being merged.
    later.state = P::State::open;
    later.checks = P::checksFrom(u"STARTING");
    EXPECT_FALSE(later.checksRunning());
    EXPECT_FALSE(later.checksFailed());
    EXPECT_TRUE(later.canMerge());
}
