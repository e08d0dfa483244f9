// An AI review through the application's real object graph: a pull request
// from the fake GitHub, reviewed by a fake claude in the real sandbox in a
// worktree of the user's clone, its verdict stored and announced, and its
// session resumed in the user's terminal.
#include "github/GitHubActions.h"
#include "reviews/PRReviews.h"
#include "reviews/ReviewRecord.h"
#include "settings/Settings.h"
#include "terminals/EnvironmentCheck.h"

#include "AppHarness.h"
#include "GitHubRoadKit.h"
#include "QtPrinters.h"
#include "ReviewsKit.h"

#include <gtest/gtest.h>

using TestSupport::waitUntil;

TEST(ReviewRoads, AReviewOfAPullRequestIsStoredAnnouncedAndResumedInATerminal)
{
    GitHubRoad::Kit road;
    TestSupport::AppHarness harness;
    harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
    road.useRecently(harness.timers.clock.now().addSecs(-3600));
    const QString sha = road.pullRequestToReview(harness.timers.clock.now()).headSHA;

    harness.start();
    AppAssembly& app = *harness.app;
    ASSERT_TRUE(waitUntil([&] { return app.ci().isLoaded() && !app.ci().isRefreshing(); }));
    ASSERT_TRUE(waitUntil([&] { return app.reviews().claudePath().has_value(); }));
    ASSERT_EQ(app.ci().pullRequests().size(), 1);
    const PullRequest pr = app.ci().pullRequests().first();

    road.reviewApproves();
    app.reviews().start(pr, std::nullopt, PRReviews::ProfileChoice::automatic());
    ASSERT_TRUE(waitUntil([&] {
        return app.reviews().runs().value(QStringLiteral("PR_R")).state.kind == PRReviews::Review::State::Kind::done;
    })) << app.reviews().runs().value(QStringLiteral("PR_R")).state.message.toStdString();
    const PRReviews::Review review = app.reviews().runs().value(QStringLiteral("PR_R"));
    // In a worktree of the pull request's head, with no GitHub token: Quorbel read GitHub before.
    ASSERT_TRUE(review.folder.has_value());
    EXPECT_EQ(PrTabs::git(*review.folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), sha);
    const QList<Reviews::FakeRun> runs = Reviews::fakeRuns(5);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_FALSE(runs[0].environment.join(u' ').contains(QLatin1String("tok-ann-1")));

    // Stored, and announced once under the pull request's identifier.
    EXPECT_EQ(ReviewRecord::decodeStored(ReviewRecord::storedRuns.read(harness.defaults)).value(QStringLiteral("PR_R")),
        review);
    ASSERT_EQ(harness.notifier.delivered.size(), 1);
    EXPECT_EQ(harness.notifier.delivered[0].identifier, QStringLiteral("review-PR_R"));
    EXPECT_EQ(harness.notifier.delivered[0].title, QStringLiteral("#5 reviewed: Approve"));
    EXPECT_EQ(harness.notifier.delivered[0].body, QStringLiteral("Retries are bounded."));

    // Resumed in the user's terminal, in the worktree, as the same GitHub account.
    app.reviews().openInTerminal(QStringLiteral("PR_R"));
    EXPECT_EQ(road.terminal.cwd(QStringLiteral("x-terminal-emulator")), *review.folder);
    const auto calls = road.kit.tools.calls(QStringLiteral("x-terminal-emulator"));
    ASSERT_EQ(calls.size(), 1);
    const QString command = TestSupport::posixTextOf(calls[0].last());
    // The gh that the installed-tools check found on the login shell's PATH, which knows --user.
    EXPECT_TRUE(command.contains(QStringLiteral("GH_TOKEN=\"$('") + road.kit.tools.path(QStringLiteral("gh"))
        + QStringLiteral("' auth token --hostname 'github.com' --user 'ann' 2>/dev/null)\" '")
        + *app.reviews().claudePath() + QStringLiteral("' --resume ") + review.sessionID))
        << command.toStdString();
}

// A claude that prints 200 MB before its answer: the review stops at its limit
// and says so; nothing is announced.
TEST(ReviewRoads, AClaudeThatPrintsFarTooMuchFailsItsReviewAndSaysWhy)
{
    GitHubRoad::Kit road;
    TestSupport::AppHarness harness;
    harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
    road.useRecently(harness.timers.clock.now().addSecs(-3600));
    road.pullRequestToReview(harness.timers.clock.now());
    harness.start();
    AppAssembly& app = *harness.app;
    ASSERT_TRUE(waitUntil([&] { return app.ci().isLoaded() && !app.ci().isRefreshing(); }));
    ASSERT_TRUE(waitUntil([&] { return app.reviews().claudePath().has_value(); }));
    ASSERT_EQ(app.ci().pullRequests().size(), 1);

    Reviews::fakeAnswer(road.kit.tools.path(QStringLiteral("claude")), 5,
        Reviews::verdictLine("approve", "Retries are bounded."),
        QStringLiteral("yes '{\"type\":\"assistant\",\"message\":\"0123456789abcdef\"}' | head -c 200000000\n"));
    app.reviews().start(app.ci().pullRequests().first(), std::nullopt, PRReviews::ProfileChoice::automatic());
    ASSERT_TRUE(waitUntil([&] { return !app.reviews().runs().value(QStringLiteral("PR_R")).state.isRunning(); }));
    EXPECT_EQ(app.reviews().runs().value(QStringLiteral("PR_R")).state,
        PRReviews::Review::State::failed(QStringLiteral("Claude printed more than 4 MiB, so the review was stopped")));
    EXPECT_TRUE(harness.notifier.delivered.isEmpty());
}

namespace {

PRReviews::Review storedReview(const QString& prID, qint64 number, const QDateTime& started, const QString& brief)
{
    PRReviews::Review r;
    r.prID = prID;
    r.repo = QStringLiteral("acme/app");
    r.number = number;
    r.title = QStringLiteral("Change %1").arg(number);
    r.sessionID = QStringLiteral("0b6d2f9e-31c4-4a57-8a5e-6f3d9c1e2b7%1").arg(number);
    r.started = started;
    r.state = PRReviews::Review::State::done({QStringLiteral("approve"), brief, {}});
    return r;
}

} // namespace

// Reviews stored by an earlier version with huge answers are kept small from
// the start; those of pull requests the polls no longer list go a month after
// they ran, those of open ones stay.
TEST(ReviewRoads, StoredReviewsStaySmallAndThoseOfClosedPullRequestsGoAfterAMonth)
{
    GitHubRoad::Kit road;
    TestSupport::AppHarness harness;
    harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
    const QDateTime now = harness.timers.clock.now();
    road.useRecently(now.addSecs(-3600));
    road.pullRequestToReview(now);
    QMap<QString, PRReviews::Review> earlier;
    for (const auto& r : {storedReview(QStringLiteral("PR_R"), 5, now.addDays(-40), QString(3'000'000, u'x')),
             storedReview(QStringLiteral("PR_GONE_OLD"), 6, now.addDays(-31), QStringLiteral("Old.")),
             storedReview(QStringLiteral("PR_GONE_NEW"), 7, now.addDays(-10), QStringLiteral("Recent."))})
        earlier.insert(r.key(), r);
    ReviewRecord::storedRuns.write(harness.defaults, ReviewRecord::encodeStored(earlier));
    ASSERT_GT(ReviewRecord::storedRuns.read(harness.defaults).size(), 3'000'000);

    harness.start();
    AppAssembly& app = *harness.app;
    EXPECT_EQ(app.reviews().runs().value(QStringLiteral("PR_R")).state.verdict->brief.size(), ReviewRecord::maxBrief);
    EXPECT_LT(ReviewRecord::storedRuns.read(harness.defaults).size(), 16 * 1024);
    ASSERT_TRUE(waitUntil([&] { return app.ci().isLoaded() && !app.ci().isRefreshing(); }));
    ASSERT_EQ(app.ci().pullRequests().size(), 1);
    const QStringList kept {QStringLiteral("PR_GONE_NEW"), QStringLiteral("PR_R")};
    EXPECT_EQ(app.reviews().runs().keys(), kept);
    EXPECT_EQ(ReviewRecord::decodeStored(ReviewRecord::storedRuns.read(harness.defaults)).keys(), kept);
}
