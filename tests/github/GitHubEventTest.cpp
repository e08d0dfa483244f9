#include "github/GitHubEvent.h"
#include "github/GitHubActions.h"

#include "QtPrinters.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using K = GitHubEvent::Kind;
using T = GitHubEvent::Tone;

namespace {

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
        const char* plain;
        const char* withBy;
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
        EXPECT_EQ(make(c.kind, ann).shortContext(), QString::fromUtf8(c.shortWithBy));
    }
}

TEST(GitHubEvent, RepoNameAndIdentity)
{
    GitHubEvent e = make(K::closed);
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
    const GitHubEvent copy = e;
    EXPECT_TRUE(copy == e);
    EXPECT_EQ(GitHubEvent::toneFromRaw(3), T::bad);
    EXPECT_EQ(GitHubEvent::toneFromRaw(4), std::nullopt);
    EXPECT_EQ(GitHubEvent::toneFromRaw(-1), std::nullopt);
    EXPECT_LT(T::good, T::neutral);
    EXPECT_LT(T::warning, T::bad);
}

TEST(GitHubActions, MarkSeenDropsOneTabsKindsAndPublishesOnlyOnChange)
{
    GitHubActions ci;
    QSignalSpy spy(&ci, &GitHubActions::changed);
    ci.setUnseenForTesting({make(K::pushFailed), make(K::approved), make(K::conflicts)});
    spy.clear();
    ci.markSeen(true);
    ASSERT_EQ(ci.unseen().size(), 1);
    EXPECT_EQ(ci.unseen()[0].kind, K::pushFailed);
    EXPECT_EQ(spy.count(), 1);
    ci.markSeen(true);
    EXPECT_EQ(spy.count(), 1);

    ci.setUnseenForTesting({make(K::pushFailed), make(K::approved), make(K::conflicts)});
    ci.markSeen(false);
    ASSERT_EQ(ci.unseen().size(), 2);
    EXPECT_EQ(ci.unseen()[0].kind, K::approved);
    EXPECT_EQ(ci.unseen()[1].kind, K::conflicts);
}

TEST(GitHubActions, TonesAndAlert)
{
    GitHubActions ci;
    EXPECT_EQ(ci.unseenTone(), std::nullopt);
    EXPECT_EQ(ci.unseenAlert(), std::nullopt);

    ci.setUnseenForTesting({make(K::approved), make(K::closed)});
    EXPECT_EQ(ci.unseenTone(), T::neutral);
    EXPECT_EQ(ci.unseenTone(false), std::nullopt);
    EXPECT_EQ(ci.unseenTone(true), T::neutral);

    ci.setUnseenForTesting({make(K::approved), make(K::reviewed)});
    EXPECT_EQ(ci.unseenAlert(), std::nullopt); // "reviewed" never raises the alert

    const GitHubEvent requested = make(K::reviewRequested);
    const GitHubEvent pushFailed = make(K::pushFailed);
    const GitHubEvent checksFailed = make(K::checksFailed);
    ci.setUnseenForTesting({requested, pushFailed, checksFailed});
    EXPECT_EQ(ci.unseenAlert(), pushFailed);
    EXPECT_EQ(ci.unseenTone(false), T::bad);
    EXPECT_EQ(ci.unseenTone(true), T::bad);
}
