// A review's Claude sign-in before the run: an access token that would run out
// during the review is refreshed first, outside the sandbox, by the account's
// own claude (the kit's fake, which records the refresh and writes the
// account's file as claude does), and the run gets a copy of the fresh one.
#include "reviews/ReviewSignIn.h"

#include "ReviewsKit.h"

#include "reviews/PRReviews.h"

#include <sys/stat.h>

using namespace Reviews;

namespace {

constexpr qint64 kHourMs = 3600 * 1000;

QByteArray signIn(const QByteArray& access, const QByteArray& refresh, const QByteArray& expiresAt)
{
    return R"({"claudeAiOauth":{"accessToken":")" + access + R"(","refreshToken":")" + refresh + R"(","expiresAt":)"
        + expiresAt + R"(,"scopes":["user:inference","user:profile"],"subscriptionType":"pro"}})";
}

// refresh.sh: writes `credentials` where the refreshing claude keeps its sign-in, then exits with `status`.
QString refreshWrites(const QByteArray& credentials, int status = 0)
{
    return QStringLiteral("printf '%s' '%1' > \"${CLAUDE_CONFIG_DIR:-$HOME/.claude}/.credentials.json\"\nstatus=%2\n")
        .arg(QString::fromUtf8(credentials))
        .arg(status);
}

void setRefresh(const QString& claude, const QString& script)
{
    const QString file = QFileInfo(claude).path() + QStringLiteral("/claude-answers/refresh.sh");
    QFile::remove(file);
    if (!script.isEmpty())
        TestSupport::writeFile(file, script.toUtf8());
}

// What a refresh was told: nothing of the pull request, in its arguments, its
// environment or its folder's name, and an empty folder of its own.
void expectNothingOfThePullRequest(const FakeRefresh& refresh, const Review& review, const QString& folder)
{
    EXPECT_EQ(refresh.arguments, ReviewSignIn::arguments());
    EXPECT_TRUE(refresh.files.isEmpty()) << refresh.files.join(u' ').toStdString();
    EXPECT_EQ(refresh.folder, folder);
    const QString told = refresh.arguments.join(u'\n') + refresh.environment.join(u'\n') + refresh.folder;
    for (const QString& text : {review.headSHA.value_or(QStringLiteral("no-head")), review.repo,
             QStringLiteral("Change %1").arg(review.number), QStringLiteral("change-%1").arg(review.number),
             QStringLiteral("tok-ann-1")})
        EXPECT_FALSE(told.contains(text)) << text.toStdString();
    EXPECT_TRUE(refresh.environment.contains(QStringLiteral("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1")));
}

} // namespace

TEST(SignInTest, AnAccessTokenThatRunsOutBeforeTheRunCouldEndAsksForARefresh)
{
    using Need = ReviewSignIn::Need;
    constexpr qint64 until = 1'800'000'000'000;
    const struct
    {
        const char* name;
        QByteArray credentials;
        Need need;
    } cases[] = {
        {"fresh", signIn("a", "r", "1800000000001"), Need::nothing},
        {"runs out at the end", signIn("a", "r", "1800000000000"), Need::refresh},
        {"ran out long ago", signIn("a", "r", "1000"), Need::refresh},
        {"negative", signIn("a", "r", "-5"), Need::refresh},
        {"zero, as claude leaves a refused refresh", signIn("", "", "0"), Need::signIn},
        {"no refresh token", R"({"claudeAiOauth":{"accessToken":"a","expiresAt":1}})", Need::signIn},
        {"a refresh token that is no text", R"({"claudeAiOauth":{"accessToken":"a","refreshToken":7,"expiresAt":1}})",
            Need::signIn},
        {"far beyond any date", signIn("a", "r", "1e300"), Need::nothing},
        {"no expiry", R"({"claudeAiOauth":{"accessToken":"a","refreshToken":"r"}})", Need::nothing},
        {"a null expiry", signIn("a", "r", "null"), Need::nothing},
        {"an expiry in words", signIn("a", "r", "\"soon\""), Need::nothing},
        {"no OAuth sign-in", R"({"other":{"expiresAt":1}})", Need::nothing},
        {"OAuth that is no object", R"({"claudeAiOauth":[1]})", Need::nothing},
        {"not JSON", "{\"claudeAiOauth\":{\"expiresAt\":1", Need::nothing},
        {"empty", "", Need::nothing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReviewSignIn::need(c.credentials, until), c.need) << c.name;
}

// One review after another on the default account, each with its own sign-in
// file and refresh: refreshed only when it runs out before the run could end,
// and the run then gets the fresh access token without the refresh token; a
// refresh that leaves it run out fails the review, which then never runs.
TEST(SignInEngine, ARunOutSignInIsRefreshedOutsideFirstAndTheRunGetsTheFreshCopy)
{
    EngineKit kit;
    auto& repo = kit.tabs.kit.repository(QStringLiteral("acme/app"));
    kit.tabs.kit.runs(QStringLiteral("acme/app"), {});
    kit.load();
    const QString file = TestSupport::homeDir() + QStringLiteral("/.claude/.credentials.json");
    const qint64 now = kit.tabs.kit.timers.clock.now().toMSecsSinceEpoch();
    const QByteArray fresh = signIn("sk-ant-oat01-new", "sk-ant-ort01-new", QByteArray::number(now + 8 * kHourMs));
    const QByteArray ranOut = signIn("sk-ant-oat01-old", "sk-ant-ort01-old", QByteArray::number(now - 1000));
    const QByteArray soon = signIn("sk-ant-oat01-old", "sk-ant-ort01-old", QByteArray::number(now + 600'000));
    const QByteArray later = signIn("sk-ant-oat01-old", "sk-ant-ort01-old", QByteArray::number(now + 8 * kHourMs));
    const QString failure
        = QStringLiteral("Claude's sign-in has run out and couldn't be refreshed: run claude once in a terminal");
    enum class Form { file, fifo };
    const struct
    {
        const char* name;
        QByteArray credentials;
        QString refresh; // refresh.sh
        bool refreshes;
        std::optional<QString> failure;
        const char* inside; // the access token the run got, when it ran
        Form form = Form::file;
    } cases[] = {
        {"ran out", ranOut, refreshWrites(fresh), true, std::nullopt, "sk-ant-oat01-new"},
        {"runs out during the run", soon, refreshWrites(fresh), true, std::nullopt, "sk-ant-oat01-new"},
        {"lasts the run", later, refreshWrites(fresh), false, std::nullopt, "sk-ant-oat01-old"},
        {"refresh refused, as claude leaves it", ranOut, refreshWrites(signIn("", "", "0")), true, failure, ""},
        {"refresh fails and changes nothing", ranOut, QStringLiteral("status=1\n"), true, failure, ""},
        {"refresh writes a token that runs out soon", ranOut, refreshWrites(soon), true, failure, ""},
        {"no refresh token", R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-old","expiresAt":1}})", {}, false,
            failure, ""},
        {"an expiry in words", signIn("sk-ant-oat01-old", "sk-ant-ort01-old", "\"soon\""), refreshWrites(fresh), false,
            std::nullopt, "sk-ant-oat01-old"},
        {"not JSON", "{\"claudeAiOauth\":{\"expiresAt\":1,", refreshWrites(fresh), false, std::nullopt, ""},
        {"far too large", signIn("x", "y", "1") + QByteArray(2 * 1024 * 1024, ' '), refreshWrites(fresh), false,
            std::nullopt, ""},
        {"a FIFO", {}, refreshWrites(fresh), false, std::nullopt, "", Form::fifo},
    };
    qint64 number = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++number;
        QFile::remove(file);
        if (c.form == Form::fifo) {
            QDir().mkpath(QFileInfo(file).path());
            ASSERT_EQ(mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        } else {
            TestSupport::writeFile(file, c.credentials);
        }
        setRefresh(kit.claude, c.refresh);
        const qsizetype refreshesBefore = fakeRefreshes(kit.claude).size();
        const QString sha = kit.publishPull(repo, number, QStringLiteral("change-%1").arg(number));
        kit.answer(number, verdictLine("approve", "Fine."));
        kit.reviews->start(EngineKit::pullRequest(QStringLiteral("acme/app"), number, sha), std::nullopt,
            PRReviews::ProfileChoice::automatic());
        const QString key = QStringLiteral("PR_%1").arg(number);
        ASSERT_TRUE(kit.waitFinished(key));
        const Review r = *kit.review(key);

        const QList<FakeRefresh> refreshes = fakeRefreshes(kit.claude).mid(refreshesBefore);
        ASSERT_EQ(refreshes.size(), c.refreshes ? 1 : 0);
        if (c.refreshes) {
            expectNothingOfThePullRequest(refreshes[0], r, kit.reviews->folders().signInFolder(r));
            // The default account's claude finds its folder as the user's own does.
            for (const QString& variable : refreshes[0].environment)
                EXPECT_FALSE(variable.startsWith(QLatin1String("CLAUDE_CONFIG_DIR="))) << variable.toStdString();
            EXPECT_FALSE(QFileInfo::exists(kit.reviews->folders().signInFolder(r)));
        }
        if (c.failure) {
            EXPECT_EQ(r.state, State::failed(*c.failure));
            EXPECT_TRUE(kit.calls(number).isEmpty());
            continue;
        }
        EXPECT_EQ(r.state.kind, State::Kind::done) << r.state.message.toStdString();
        const QList<FakeRun> runs = fakeRuns(number);
        ASSERT_EQ(runs.size(), 1);
        if (*c.inside) {
            EXPECT_TRUE(runs[0].signIn.contains(QLatin1String(c.inside))) << runs[0].signIn.toStdString();
        }
        EXPECT_FALSE(runs[0].signIn.contains(QLatin1String("sk-ant-ort01"))) << runs[0].signIn.toStdString();
    }
}

// A labelled profile's claude refreshes in the profile's folder, and a review
// whose refresh fails there says how to sign in again with that folder.
TEST(SignInEngine, AProfilesSignInIsRefreshedInItsOwnFolder)
{
    EngineKit kit;
    auto& repo = kit.tabs.kit.repository(QStringLiteral("acme/app"));
    kit.tabs.kit.runs(QStringLiteral("acme/app"), {});
    kit.load();
    const QString folder = TestSupport::homeDir() + QStringLiteral("/.claude-work");
    ReviewProfile work = kit.profiles.add();
    work.name = QStringLiteral("Work");
    work.account = QStringLiteral(".claude-work");
    kit.profiles.update(work);
    const qint64 now = kit.tabs.kit.timers.clock.now().toMSecsSinceEpoch();
    const QByteArray fresh = signIn("sk-ant-oat01-work", "sk-ant-ort01-work", QByteArray::number(now + 8 * kHourMs));
    const QByteArray ranOut = signIn("sk-ant-oat01-old", "sk-ant-ort01-old", "1");

    for (const qint64 number : {61, 62}) {
        SCOPED_TRACE(number);
        TestSupport::writeFile(folder + QStringLiteral("/.credentials.json"), ranOut);
        setRefresh(kit.claude, number == 61 ? refreshWrites(fresh) : QStringLiteral("status=1\n"));
        const QString sha = kit.publishPull(repo, number, QStringLiteral("change-%1").arg(number));
        kit.answer(number, verdictLine("approve", "Fine."), {}, QStringLiteral(".claude-work"));
        kit.reviews->start(EngineKit::pullRequest(QStringLiteral("acme/app"), number, sha), std::nullopt,
            PRReviews::ProfileChoice::exactly(work));
        const QString key = QStringLiteral("PR_%1").arg(number);
        ASSERT_TRUE(kit.waitFinished(key));
        ASSERT_EQ(kit.review(key)->profile->account, work.account);
        const QList<FakeRefresh> refreshes = fakeRefreshes(kit.claude);
        ASSERT_EQ(refreshes.size(), number - 60);
        EXPECT_TRUE(refreshes.last().environment.contains(QStringLiteral("CLAUDE_CONFIG_DIR=") + folder));
        const Review r = *kit.review(key);
        if (number == 61) {
            EXPECT_EQ(r.state.kind, State::Kind::done) << r.state.message.toStdString();
            const QList<FakeRun> runs = fakeRuns(number, QStringLiteral(".claude-work"));
            ASSERT_EQ(runs.size(), 1);
            EXPECT_TRUE(runs[0].signIn.contains(QLatin1String("sk-ant-oat01-work"))) << runs[0].signIn.toStdString();
            EXPECT_EQ(TestSupport::readFile(folder + QStringLiteral("/.credentials.json")), fresh);
        } else {
            EXPECT_EQ(r.state,
                State::failed(QStringLiteral("Claude's sign-in for ") + folder
                    + QStringLiteral(" has run out and couldn't be refreshed: run CLAUDE_CONFIG_DIR='") + folder
                    + QStringLiteral("' claude once in a terminal")));
            EXPECT_TRUE(kit.calls(number, QStringLiteral(".claude-work")).isEmpty());
        }
    }
}

// Two reviews of one account start together while its sign-in has run out:
// one refresh, and both runs get the fresh token.
TEST(SignInEngine, TwoReviewsOfOneAccountRefreshItOnce)
{
    EngineKit kit;
    auto& repo = kit.tabs.kit.repository(QStringLiteral("acme/app"));
    kit.tabs.kit.runs(QStringLiteral("acme/app"), {});
    kit.load();
    const qint64 now = kit.tabs.kit.timers.clock.now().toMSecsSinceEpoch();
    TestSupport::writeFile(TestSupport::homeDir() + QStringLiteral("/.claude/.credentials.json"),
        signIn("sk-ant-oat01-old", "sk-ant-ort01-old", "1"));
    // The first refresh holds until both reviews are under way.
    setRefresh(kit.claude,
        QStringLiteral("while [ ! -f \"$gates/refresh.go\" ]; do sleep 0.02; done\n")
            + refreshWrites(signIn("sk-ant-oat01-new", "sk-ant-ort01-new", QByteArray::number(now + 8 * kHourMs))));
    for (const qint64 number : {71, 72}) {
        const QString sha = kit.publishPull(repo, number, QStringLiteral("change-%1").arg(number));
        kit.answer(number, verdictLine("approve", "Fine."));
        kit.reviews->start(EngineKit::pullRequest(QStringLiteral("acme/app"), number, sha), std::nullopt,
            PRReviews::ProfileChoice::automatic());
    }
    // Both checked out (the sign-in comes next), and one refresh waits at its gate.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const auto a = kit.review(QStringLiteral("PR_71"));
        const auto b = kit.review(QStringLiteral("PR_72"));
        return a && b && a->folder && b->folder && !fakeRefreshes(kit.claude).isEmpty();
    }));
    TestSupport::writeFile(QFileInfo(kit.claude).path() + QStringLiteral("/claude-answers/refresh.go"), "go");
    for (const qint64 number : {71, 72}) {
        const QString key = QStringLiteral("PR_%1").arg(number);
        ASSERT_TRUE(kit.waitFinished(key));
        EXPECT_EQ(kit.review(key)->state.kind, State::Kind::done) << kit.review(key)->state.message.toStdString();
        const QList<FakeRun> runs = fakeRuns(number);
        ASSERT_EQ(runs.size(), 1);
        EXPECT_TRUE(runs[0].signIn.contains(QLatin1String("sk-ant-oat01-new"))) << runs[0].signIn.toStdString();
    }
    EXPECT_EQ(fakeRefreshes(kit.claude).size(), 1);
}
