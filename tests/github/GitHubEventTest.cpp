/*
 * Checks how GitHub events are worded, ranked and compared, how they are derived from two
 * snapshots of a pull request, and how GitHubActions filters and sums up its unseen list. make()
 * builds bare events for the wording and list tests, and setUnseenForTesting puts them straight
 * into that list. eventSnapshot() is the common starting point for the snapshot tables, whose rows
 * change a few fields of a copy and name the events they expect. The time is handed to the
 * functions as an argument, so the snapshot results don't depend on the clock.
 */
#include "github/GitHubEvent.h"
#include "github/GitHubActions.h"

#include "IdleGitHub.h"
#include "QtPrinters.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using K = GitHubEvent::Kind;
using T = GitHubEvent::Tone;

namespace {

// Subject, url and date keep their defaults, since wording and tone are checked without them.
// Leaving out by gives an event without a person, which selects the plain headline.
GitHubEvent make(K kind, std::optional<QString> by = std::nullopt)
{
    GitHubEvent e;
    e.kind = kind;
    e.repo = QStringLiteral("octo/widgets");
    e.branch = QStringLiteral("main");
    e.context = QStringLiteral("widgets · main");
    e.by = std::move(by);
    return e;
}

} // namespace

TEST(GitHubEvent, ToneHeadlineAndShortContextByKind)
{
    const QString ann = QStringLiteral("ann");
    const struct
    {
        K kind;
        T tone;
        // Headline when by is nullopt; it also labels the row in failure output.
        const char* plain;
        // Headline when by is ann. Kinds such as closed and conflicts don't mention a person, so
        // both columns are then equal.
        const char* withBy;
        // With a person, the name and the repository replace repository and branch. A request
        // comes "from" somebody, while the reviews and the merge are "by" somebody. Kinds that
        // don't mention a person keep the plain form.
        const char* shortWithBy;
    } cases[] = {
        {K::checksPassed, T::good, "Checks passed", "Checks passed", "widgets · main"},
        {K::checksFailed, T::bad, "Checks failed", "Checks failed", "widgets · main"},
        {K::approved, T::good, "Approved", "Approved by ann", "by ann · widgets"},
        {K::changesRequested, T::warning, "Changes requested", "ann requested changes", "by ann · widgets"},
        {K::reviewed, T::warning, "New review", "ann reviewed", "by ann · widgets"},
        {K::reviewRequested, T::warning, "Review requested", "ann asked for your review", "from ann · widgets"},
        {K::conflicts, T::warning, "Merge conflicts", "Merge conflicts", "widgets · main"},
        {K::merged, T::good, "Merged", "Merged by ann", "by ann · widgets"},
        {K::closed, T::neutral, "Closed", "Closed", "widgets · main"},
        {K::pushPassed, T::good, "CI passed", "CI passed", "widgets · main"},
        {K::pushFailed, T::bad, "CI failed", "CI failed", "widgets · main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(GitHubEvent::tone(c.kind), c.tone);
        EXPECT_EQ(make(c.kind).headline(), QString::fromUtf8(c.plain));
        EXPECT_EQ(make(c.kind, ann).headline(), QString::fromUtf8(c.withBy));
        EXPECT_EQ(make(c.kind).shortContext(), QStringLiteral("widgets · main"));
        // The middle dot isn't ASCII, so the expected text has to be decoded as UTF-8; Latin-1
        // would turn it into two characters.
        EXPECT_EQ(make(c.kind, ann).shortContext(), QString::fromUtf8(c.shortWithBy));
    }
}

TEST(GitHubEvent, RepoNameAndIdentity)
{
    GitHubEvent e = make(K::closed);
    // The name is the last part of the path that isn't empty: "octo/widgets/" gives "widgets"
    // despite its trailing slash. A lone slash has no such part and comes back whole, and an empty
    // string stays empty.
    const struct
    {
        const char* repo;
        const char* name;
    } cases[]
        = {{"octo/widgets", "widgets"}, {"widgets", "widgets"}, {"octo/widgets/", "widgets"}, {"/", "/"}, {"", ""}};
    for (const auto& c : cases) {
        e.repo = QString::fromUtf8(c.repo);
        EXPECT_EQ(e.repoName(), QString::fromUtf8(c.name)) << c.repo;
    }
    // Two events of the same change are different events.
    EXPECT_FALSE(make(K::merged) == make(K::merged));
    // A copy keeps the identity of its source. The alert test below relies on this when it
    // compares an event from the list with the one it put in.
    const GitHubEvent copy = e;
    EXPECT_TRUE(copy == e);
    // Raw 3 is the highest tone. 4 and -1 lie outside the range and give nullopt instead of a
    // value that matches no enumerator.
    EXPECT_EQ(GitHubEvent::toneFromRaw(3), T::bad);
    EXPECT_EQ(GitHubEvent::toneFromRaw(4), std::nullopt);
    EXPECT_EQ(GitHubEvent::toneFromRaw(-1), std::nullopt);
    // Tones compare by urgency, so reordering the enumerators changes behaviour. When several
    // events are unseen, the more urgent tone is reported: approved with closed gives neutral in
    // the test below.
    EXPECT_LT(T::good, T::neutral);
    EXPECT_LT(T::warning, T::bad);
}

// The argument picks the tab: true drops the pull request kinds, here approved and conflicts, and
// false drops the push kind, here pushFailed. So one event is left in the first half and two in
// the second, in their old order.
TEST(GitHubActions, MarkSeenDropsOneTabsKindsAndPublishesOnlyOnChange)
{
    TestSupport::IdleGitHub idle;
    GitHubActions& ci = idle.ci;
    QSignalSpy spy(&ci, &GitHubActions::alertsChanged);
    ci.setUnseenForTesting({make(K::pushFailed), make(K::approved), make(K::conflicts)});
    // Filling the list may emit the signal as well, so the spy is emptied to count just what
    // markSeen publishes.
    spy.clear();
    ci.markSeen(true);
    ASSERT_EQ(ci.unseen().size(), 1);
    EXPECT_EQ(ci.unseen()[0].kind, K::pushFailed);
    EXPECT_EQ(spy.count(), 1);
    // That tab has nothing left to drop, so the second call must not emit again and the count
    // stays at 1.
    ci.markSeen(true);
    EXPECT_EQ(spy.count(), 1);

    // Starts over with all three events, because the first half has removed two of them.
    ci.setUnseenForTesting({make(K::pushFailed), make(K::approved), make(K::conflicts)});
    ci.markSeen(false);
    ASSERT_EQ(ci.unseen().size(), 2);
    EXPECT_EQ(ci.unseen()[0].kind, K::approved);
    EXPECT_EQ(ci.unseen()[1].kind, K::conflicts);
}

TEST(GitHubActions, TonesAndAlert)
{
    TestSupport::IdleGitHub idle;
    GitHubActions& ci = idle.ci;
    // An empty list has neither a tone nor an alert, which is different from the neutral tone.
    EXPECT_EQ(ci.unseenTone(), std::nullopt);
    EXPECT_EQ(ci.unseenAlert(), std::nullopt);

    // approved is good and closed is neutral, so neutral wins. Both belong to the pull request
    // tab, which is why asking for the push tab with false gives nullopt.
    ci.setUnseenForTesting({make(K::approved), make(K::closed)});
    EXPECT_EQ(ci.unseenTone(), T::neutral);
    EXPECT_EQ(ci.unseenTone(false), std::nullopt);
    EXPECT_EQ(ci.unseenTone(true), T::neutral);

    ci.setUnseenForTesting({make(K::approved), make(K::reviewed)});
    EXPECT_EQ(ci.unseenAlert(), std::nullopt); // "reviewed" never raises the alert

    // Kept in variables because equality goes by identity: a fresh make(K::pushFailed) would not
    // equal the event in the list.
    const GitHubEvent requested = make(K::reviewRequested);
    const GitHubEvent pushFailed = make(K::pushFailed);
    const GitHubEvent checksFailed = make(K::checksFailed);
    ci.setUnseenForTesting({requested, pushFailed, checksFailed});
    // pushFailed wins over requested, which stands first but is a mere warning, and over
    // checksFailed, which is just as bad but stands later.
    EXPECT_EQ(ci.unseenAlert(), pushFailed);
    // Each tab has a bad event of its own: pushFailed answers for false and checksFailed for true.
    EXPECT_EQ(ci.unseenTone(false), T::bad);
    EXPECT_EQ(ci.unseenTone(true), T::bad);
}

namespace {

// State, checks, reviews, decision and mergeable stay at their defaults, so a row that sets one of
// them shows exactly that change. The author is "me", one of the logins handed to changes().
PullRequest eventSnapshot()
{
    PullRequest pr;
    pr.id = QStringLiteral("PR_1");
    pr.repo = QStringLiteral("octo/widgets");
    pr.number = 12;
    pr.title = QStringLiteral("Fix login");
    pr.url = QUrl(QStringLiteral("https://github.com/octo/widgets/pull/12"));
    pr.branch = QStringLiteral("fix-login");
    pr.author = QStringLiteral("me");
    pr.login = QStringLiteral("me");
    pr.updated = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    return pr;
}

// The state goes through reviewStateFrom, so rows use GitHub's spelling, such as
// CHANGES_REQUESTED. An empty author is passed on as an empty string, and the row without an
// author expects nullopt from it.
PullRequest::Review eventReview(const char* id, const char* author, const char* state)
{
    return {QString::fromLatin1(id), QString::fromLatin1(author),
        PullRequest::reviewStateFrom(QString::fromLatin1(state)), std::nullopt};
}

// Holds what differs between rows; the fields that follow from the snapshot are checked in the
// loop with fixed values.
struct EventExpected
{
    K kind;
    std::optional<QString> by;
};

} // namespace

TEST(GitHubEvent, ChangesBetweenTwoSnapshots)
{
    // Both logins are the user's own, so a review by "me-work" gives no event even though the pull
    // request belongs to "me".
    const QSet<QString> me {QStringLiteral("me"), QStringLiteral("me-work")};
    // Ten minutes later than the snapshot's own updated time, so an event dated from the snapshot
    // instead of this argument would fail.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'800'000'600, Qt::UTC);
    // Starts from a fresh snapshot on each call, so no row inherits the changes of another.
    const auto edit = [](auto change) {
        PullRequest p = eventSnapshot();
        change(p);
        return p;
    };
    const PullRequest open = eventSnapshot();
    const QString ann = QStringLiteral("ann");
    const struct
    {
        const char* name;
        PullRequest from;
        PullRequest to;
        // Expected events in their order; an empty list means the step must stay silent.
        QList<EventExpected> events;
    } cases[] = {
        {"identical", open, open, {}},
        {"merged without merger", open, edit([](PullRequest& p) { p.state = PullRequest::State::merged; }),
            {{K::merged, std::nullopt}}},
        {"merged by ann", open, edit([](PullRequest& p) {
             p.state = PullRequest::State::merged;
             p.mergedBy = QStringLiteral("ann");
         }),
            {{K::merged, ann}}},
        {"closed to merged", edit([](PullRequest& p) { p.state = PullRequest::State::closed; }),
            edit([](PullRequest& p) { p.state = PullRequest::State::merged; }), {}},
        {"merged to merged", edit([](PullRequest& p) { p.state = PullRequest::State::merged; }),
            edit([](PullRequest& p) { p.state = PullRequest::State::merged; }), {}},
        {"closed", open, edit([](PullRequest& p) { p.state = PullRequest::State::closed; }),
            {{K::closed, std::nullopt}}},
        {"checks passed", open, edit([](PullRequest& p) { p.checks = PullRequest::Checks::success; }),
            {{K::checksPassed, std::nullopt}}},
        {"checks failed", edit([](PullRequest& p) { p.checks = PullRequest::Checks::pending; }),
            edit([](PullRequest& p) { p.checks = PullRequest::Checks::failure; }), {{K::checksFailed, std::nullopt}}},
        {"failure to error", edit([](PullRequest& p) { p.checks = PullRequest::Checks::failure; }),
            edit([](PullRequest& p) { p.checks = PullRequest::Checks::error; }), {}},
        {"success to absent", edit([](PullRequest& p) { p.checks = PullRequest::Checks::success; }), open, {}},
        {"to pending", open, edit([](PullRequest& p) { p.checks = PullRequest::Checks::pending; }), {}},
        {"an approval and the decision: one event, with its reviewer", open, edit([](PullRequest& p) {
             // The review and the decision tell of the same approval. The review's event remains
             // because it knows the reviewer, and the decision adds no second one.
             p.reviews = {eventReview("R1", "ann", "APPROVED")};
             p.reviewDecision = PullRequest::ReviewDecision::approved;
         }),
            {{K::approved, ann}}},
        {"the decision alone", open,
            edit([](PullRequest& p) { p.reviewDecision = PullRequest::ReviewDecision::approved; }),
            {{K::approved, std::nullopt}}},
        {"changes requested by decision", open,
            edit([](PullRequest& p) { p.reviewDecision = PullRequest::ReviewDecision::changesRequested; }),
            {{K::changesRequested, std::nullopt}}},
        {"own reviews, pending and dismissed tell nothing", open, edit([](PullRequest& p) {
             p.reviews = {eventReview("R1", "me-work", "APPROVED"), eventReview("R2", "ann", "PENDING"),
                 eventReview("R3", "ann", "DISMISSED")};
         }),
            {}},
        {"a review without author", open, edit([](PullRequest& p) { p.reviews = {eventReview("R1", "", "APPROVED")}; }),
            {{K::approved, std::nullopt}}},
        {"several reviews, oldest first, before the decision",
            edit([](PullRequest& p) { p.reviews = {eventReview("R0", "bob", "COMMENTED")}; }), edit([](PullRequest& p) {
                // R0 is in both snapshots and stays silent; R1 and R2 are new, although bob also
                // wrote R0.
                p.reviews = {eventReview("R0", "bob", "COMMENTED"), eventReview("R1", "ann", "COMMENTED"),
                    eventReview("R2", "bob", "CHANGES_REQUESTED")};
                // None of the new reviews is an approval, so the decision isn't covered by one and
                // adds its own event, without a person.
                p.reviewDecision = PullRequest::ReviewDecision::approved;
            }),
            {{K::reviewed, ann}, {K::changesRequested, QStringLiteral("bob")}, {K::approved, std::nullopt}}},
        {"conflicts appear", open, edit([](PullRequest& p) { p.mergeable = PullRequest::Mergeable::conflicting; }),
            {{K::conflicts, std::nullopt}}},
        {"conflicts stay", edit([](PullRequest& p) { p.mergeable = PullRequest::Mergeable::conflicting; }),
            edit([](PullRequest& p) { p.mergeable = PullRequest::Mergeable::conflicting; }), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<GitHubEvent> events = GitHubEvent::changes(c.from, c.to, me, at);
        // A wrong count ends the whole test, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(events.size(), c.events.size());
        for (qsizetype i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, c.events[i].kind);
            EXPECT_EQ(events[i].by, c.events[i].by);
            EXPECT_EQ(events[i].subject, QStringLiteral("#12 Fix login"));
            EXPECT_EQ(events[i].context, QStringLiteral("widgets · fix-login"));
            EXPECT_EQ(events[i].url, c.to.url);
            EXPECT_EQ(events[i].date, at);
            EXPECT_EQ(events[i].repo, QStringLiteral("octo/widgets"));
            EXPECT_EQ(events[i].branch, QStringLiteral("fix-login"));
        }
    }
    // Index 1 is the merge without a merger, so a row inserted above it would break this check.
    // value(0) gives a default event when the list is empty, where operator[] would read out of
    // bounds.
    const auto merged = GitHubEvent::changes(open, cases[1].to, me, at);
    EXPECT_EQ(merged.value(0).headline(), QStringLiteral("Merged"));
}

// A request is reported when a pull request turns from not asked to asked. Without an earlier
// snapshot that turn can't be seen and its age decides: updated 1 hour ago counts as new, 25 hours
// ago as old.
TEST(GitHubEvent, ReviewRequests)
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'900'000'000, Qt::UTC);
    PullRequest asked = eventSnapshot();
    // The event names the pull request's author as the one who asks, so ann is expected in by.
    asked.author = QStringLiteral("ann");
    asked.reviewRequested = true;
    PullRequest notAsked = asked;
    notAsked.reviewRequested = false;
    // Takes the record by value, so the shared ones stay unchanged. 3600 puts the update one hour
    // before at.
    const auto updated = [&](PullRequest p, qint64 secondsAgo) {
        p.updated = at.addSecs(-secondsAgo);
        return p;
    };
    PullRequest closed = asked;
    closed.state = PullRequest::State::closed;
    // 60 seconds is recent enough to be reported, so the row tests the missing author alone: the
    // event still comes, but without a name.
    PullRequest anonymous = updated(asked, 60);
    anonymous.author.clear();
    const struct
    {
        const char* name;
        PullRequest on;
        // nullopt means the pull request wasn't known before, and reaches reviewRequest as a null
        // pointer.
        std::optional<PullRequest> before;
        std::optional<EventExpected> event;
    } cases[] = {
        {"first seen, updated 25 h ago", updated(asked, 25 * 3600), std::nullopt, std::nullopt},
        {"first seen, updated 1 h ago", updated(asked, 3600), std::nullopt,
            EventExpected {K::reviewRequested, QStringLiteral("ann")}},
        {"seen before without a request, whatever its age", updated(asked, 90 * 86400), notAsked,
            EventExpected {K::reviewRequested, QStringLiteral("ann")}},
        {"already asked before", updated(asked, 60), asked, std::nullopt},
        {"closed", updated(closed, 60), std::nullopt, std::nullopt},
        {"not asked", updated(notAsked, 60), std::nullopt, std::nullopt},
        {"author unknown", anonymous, std::nullopt, EventExpected {K::reviewRequested, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = GitHubEvent::reviewRequest(c.on, c.before ? &*c.before : nullptr, at);
        // Ends the test on a mismatch, so that c.event surely holds a value when it is read below.
        ASSERT_EQ(e.has_value(), c.event.has_value());
        if (e) {
            EXPECT_EQ(e->kind, c.event->kind);
            EXPECT_EQ(e->by, c.event->by);
        }
    }
}
