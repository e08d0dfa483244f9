// The model: polling on an injected clock, applying polls, derived lists,
// merging and notifications, against the fake GitHub where a poll goes out.
#include "github/GitHubActions.h"

#include "github/GitPushWatcher.h"
#include "platform/Dispatch.h"
#include "platform/Notifier.h"

#include "GitHubTestKit.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeNotifier.h"

#include <QJsonArray>
#include <QMutex>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

using Reply = FakeGitHub::Reply;
using Refresh = GitHubActions::Refresh;
using Tick = GitHubActions::Tick;
using K = GitHubEvent::Kind;
// Named, so that a braced list of logins cannot also read as a copy of a kit.
using Logins = QList<std::pair<QString, QString>>;

namespace {

// A GitHubKit with a model on top, in which the test controls what the model depends on: clock,
// timers, the random draw, the fix title, the notifier and the client's configuration. Call make
// before settle or advance, since both use ci. A second make replaces the model, and references to
// the former one are then dead.
struct ModelKit : GitHubKit
{
    using GitHubKit::GitHubKit;

    // Builds the model on the kit's defaults, so stored choices have to be set before this call if
    // the model is to read them. With adjust a test changes the client's configuration before the
    // model takes it, for example to send the client to another address.
    GitHubActions& make(const std::function<void(GitHubClient::Config&)>& adjust = {})
    {
        GitHubActions::Services s;
        s.defaults = &defaults;
        s.notifier = &notifier;
        s.clock = &timers.clock;
        // Notes each delay before passing it to the fake timers. A test can then wait until a
        // certain delay, such as 60'000, has been armed, which tells it that the answer before
        // that delay has been handled.
        s.after = [this](int ms, std::function<void()> fn) {
            armedMs.append(ms);
            return timers.after(ms, std::move(fn));
        };
        // The value decides whether a full tick also looks for repositories again: with the
        // default of 1 it does not, with 0 it does. A fixed value keeps the schedule the same in
        // each run.
        s.drawOneInTen = [this] { return draw; };
        s.fixTitle = [this] {
            ++fixTitles;
            return fixTitle;
        };
        s.client = config();
        if (adjust)
            adjust(*s.client);
        ci = std::make_unique<GitHubActions>(s);
        return *ci;
    }

    // Lets the poll in flight (and any that follows at once) come back.
    bool settle()
    {
        return TestSupport::waitUntil([&] { return !ci->isRefreshing(); });
    }

    // Moves the clock, fires the timers due and lets the polls they start come back.
    void advance(double seconds)
    {
        timers.advance(seconds);
        // This waits for polls. Tests of the notifications check wait in addition for the delay
        // that the check arms next or for the number of requests, as its answer comes back
        // separately.
        EXPECT_TRUE(settle());
        TestSupport::drainEvents();
    }

    void answerPulls(const FakeGitHub::PollAnswer& answer)
    {
        // The JSON is built once and captured by value, because the handler stays in use after
        // answer is gone. A query that does not begin with "query {", such as a mutation, is
        // declined with nullopt and gets no list of pull requests.
        const QJsonObject json = FakeGitHub::pollAnswer(answer);
        github.setGraphQL([json](const FakeGitHub::Request& r) -> std::optional<Reply> {
            if (r.graphQLQuery().startsWith(QLatin1String("query {")))
                return Reply::json(json);
            return std::nullopt;
        });
    }

    FakeNotifier notifier;
    QList<int> armedMs; // every timer the model armed
    int draw = 1;
    QString fixTitle = QStringLiteral("Fix with Claude");
    int fixTitles = 0; // how often the fix title was asked for
    // Declared last, so the model is destroyed before the notifier and the other members it was
    // given pointers to.
    std::unique_ptr<GitHubActions> ci;
};

// Pull requests are dated at this moment and runs a few seconds after it. Tests express age as an
// offset from it, such as 30 days for the edge between recent and older.
const QDateTime kModelT0 = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate);

// A pull request with nothing in its way: clean, mergeable and, with the default author, the
// user's own. Tests change just the field they are about. Repository, number and branch are the
// same each time, so the id alone tells two of them apart, and two of them count once where
// branches are counted.
PullRequest modelPR(const char* id, const char* author = "me")
{
    PullRequest p;
    p.id = QString::fromLatin1(id);
    p.repo = QStringLiteral("acme/app");
    p.number = 7;
    p.title = QStringLiteral("Fix login");
    p.url = QUrl(QStringLiteral("https://github.com/acme/app/pull/7"));
    p.branch = QStringLiteral("fix-login");
    p.author = QString::fromLatin1(author);
    p.login = QStringLiteral("me");
    p.mergeState = PullRequest::MergeState::clean;
    p.mergeable = PullRequest::Mergeable::mergeable;
    p.updated = kModelT0;
    return p;
}

// The id also sets the age: a run is created id seconds after kModelT0, so run 5 is four seconds
// newer than run 1. Without a conclusion the field stays empty, as it is for a run that is still
// queued or in progress.
GitHubRun modelRun(qint64 id, const char* sha, const char* status, const char* conclusion = nullptr,
    const char* actor = "me", const char* repo = "acme/app", const char* branch = "main")
{
    GitHubRun r;
    r.id = id;
    r.repo = QString::fromLatin1(repo);
    r.workflow = QStringLiteral("CI");
    r.title = QStringLiteral("Tidy up");
    r.branch = QString::fromLatin1(branch);
    r.status = GitHubRun::statusFrom(QString::fromLatin1(status));
    if (conclusion)
        r.conclusion = GitHubRun::conclusionFrom(QString::fromLatin1(conclusion));
    r.url = QUrl(QStringLiteral("https://github.com/%1/actions/runs/%2").arg(r.repo).arg(id));
    r.created = kModelT0.addSecs(id);
    r.updated = r.created;
    r.actor = QString::fromLatin1(actor);
    r.headSHA = QString::fromLatin1(sha);
    return r;
}

// Lists the repository of each run once, in the order first met, before the runs are moved into
// the result. The default login me matches the default author and actor of modelPR and modelRun,
// so what these build belongs to the user unless a test says otherwise; an empty set stands for a
// poll that knows no login.
GitHubClient::Result modelResult(QList<GitHubRun> runs, QSet<QString> logins = {QStringLiteral("me")})
{
    QStringList repos;
    for (const auto& r : runs)
        if (!repos.contains(r.repo))
            repos.append(r.repo);
    return {std::move(runs), repos, std::move(logins), std::nullopt};
}

// The three arguments are the open pull requests, the closed or merged ones, and the logins whose
// answer is missing. That last set matters: a pull request absent while a login is in it counts as
// unknown, not as gone.
GitHubClient::PullRequests modelPulls(QList<PullRequest> open, QList<PullRequest> done = {}, QSet<QString> failed = {})
{
    return {std::move(open), std::move(done), std::move(failed), {}};
}

// Reads the kinds back from the titles in the order of delivery. The first head found in a title
// wins and the comparison minds upper and lower case. A title that matches no head is skipped, so
// the result can be shorter than the list of notifications.
QList<K> kinds(const FakeNotifier& notifier)
{
    QList<K> out;
    for (const auto& r : notifier.delivered) {
        const QString t = r.title;
        // The headline after the symbol tells the kind back.
        static const QList<std::pair<const char*, K>> heads {{"Checks passed", K::checksPassed},
            {"Checks failed", K::checksFailed}, {"Approved", K::approved}, {"requested changes", K::changesRequested},
            {"Changes requested", K::changesRequested}, {"reviewed", K::reviewed}, {"New review", K::reviewed},
            {"asked for your review", K::reviewRequested}, {"Review requested", K::reviewRequested},
            {"Merge conflicts", K::conflicts}, {"Merged", K::merged}, {"Closed", K::closed},
            {"CI passed", K::pushPassed}, {"CI failed", K::pushFailed}};
        for (const auto& [head, kind] : heads) {
            if (t.contains(QLatin1String(head))) {
                out.append(kind);
                break;
            }
        }
    }
    return out;
}

// The model's change signals, one per group of its published state.
const std::pair<const char*, void (GitHubActions::*)()> kGroups[]
    = {{"runs", &GitHubActions::runsChanged}, {"pullRequests", &GitHubActions::pullRequestsChanged},
        {"alerts", &GitHubActions::alertsChanged}, {"merges", &GitHubActions::mergesChanged},
        {"filters", &GitHubActions::filtersChanged}, {"running", &GitHubActions::runningChanged}};

// Hears every group of a model.
struct GroupSpies
{
    explicit GroupSpies(GitHubActions& ci)
    {
        // The spies stand in the order of kGroups, so spies[i] belongs to the group named by
        // kGroups[i]. They count from here on, which is why tests make them after the polls that
        // only set the scene.
        for (const auto& group : kGroups)
            spies.push_back(std::make_unique<QSignalSpy>(&ci, group.second));
    }
    int total() const
    {
        int n = 0;
        for (const auto& spy : spies)
            n += int(spy->count());
        return n;
    }
    std::vector<std::unique_ptr<QSignalSpy>> spies;
};

} // namespace

// MARK: Polling

TEST(GitHubActionsPolling, TheScheduleOfQuietRepositories)
{
    ModelKit kit;
    // The clone and both answers are in place before the model is switched on, since switching it
    // on starts the first poll at once.
    kit.clone(QStringLiteral("acme/app"));
    kit.runs(QStringLiteral("acme/app"), {});
    kit.answerPulls({});
    GitHubActions& ci = kit.make();
    EXPECT_EQ(ci.armedTick(), std::nullopt);
    ci.setEnabled(true);
    ci.setEnabled(true); // no second start
    EXPECT_TRUE(ci.isRefreshing());
    ASSERT_TRUE(kit.settle());
    // The start-up poll rediscovered (asked gh), read the runs and, never having
    // fetched them, the pull requests.
    EXPECT_FALSE(kit.tools.calls(QStringLiteral("gh")).isEmpty());
    EXPECT_EQ(kit.github.requests("GET", QStringLiteral("/repos/acme/app/actions/runs")).size(), 1);
    EXPECT_EQ(kit.github.graphQLRequests().size(), 1);
    EXPECT_TRUE(ci.isLoaded());

    // Pull requests every 30 s, runs of all repositories every 120 s.
    QList<Tick> ticks;
    // Each pass moves the clock by exactly the delay that is armed, so the tick fires when it is
    // due. Four ticks of 30 s make 120 s: three ask for pull requests alone, the fourth is a full
    // poll. With the start-up poll that comes to 1 + 1 = 2 requests for runs and 1 + 4 = 5
    // pull-request queries.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(ci.armedTick());
        ticks.append(*ci.armedTick());
        kit.advance(ci.armedTick()->ms / 1000.0);
    }
    const Tick pr {30'000, Refresh::pullRequestPoll()};
    // In a Refresh the first value asks for rediscovery and the second names the repositories to
    // read, nullopt meaning all of them.
    const Tick full {30'000, Refresh {false, std::nullopt, false}};
    EXPECT_EQ(ticks, (QList<Tick> {pr, pr, pr, full}));
    EXPECT_EQ(kit.github.requests("GET", QStringLiteral("/repos/acme/app/actions/runs")).size(), 2);
    EXPECT_EQ(kit.github.graphQLRequests().size(), 5);
    // One full tick in ten rediscovers.
    kit.draw = 0;
    // These three steps fire the three pull-request ticks that come before the next full one. The
    // full tick is left armed and just its request is looked at, so the rediscovery itself does
    // not run.
    kit.advance(30);
    kit.advance(30);
    kit.advance(30);
    ASSERT_TRUE(ci.armedTick());
    EXPECT_EQ(ci.armedTick()->request, (Refresh {true, std::nullopt, false}));
}

TEST(GitHubActionsPolling, SignedOutOrUnansweredPullRequestsKeepTheNormalPace)
{
    // No account, or GitHub not answering the pull-request query: the next poll
    // still waits its 30 s instead of asking again every second.
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "GitHub does not answer" : "signed out");
        ModelKit kit(signedIn
                ? QList<std::pair<QString, QString>> {{QStringLiteral("ann"), QStringLiteral("tok-ann-111111")}}
                : QList<std::pair<QString, QString>> {});
        kit.github.setGraphQL([](const FakeGitHub::Request&) -> std::optional<Reply> { return Reply::error(502); });
        GitHubActions& ci = kit.make();
        ci.setEnabled(true);
        ASSERT_TRUE(kit.settle());
        ASSERT_TRUE(ci.armedTick());
        // Pull requests that were never fetched are wanted at once, as the start-up poll of the
        // test above shows. In both cases here they stay unfetched, so the model must not take
        // that alone as a reason for an early tick; the failed attempt has to count for the pace.
        EXPECT_EQ(*ci.armedTick(), (Tick {30'000, Refresh::pullRequestPoll()}));
        if (!signedIn) {
            EXPECT_EQ(ci.error(), QStringLiteral("Sign in with the GitHub CLI (gh auth login) to see Actions runs."));
        }
    }
}

namespace {

FakeGitHub::PRSpec failurePR(const QString& id, qint64 number)
{
    FakeGitHub::PRSpec spec;
    spec.id = id;
    spec.repo = QStringLiteral("acme/app");
    spec.number = number;
    return spec;
}

// The lines of one logging category, caught while it lives.
class GitHubLogLines
{
public:
    GitHubLogLines()
    {
        // The lines and the former handler are static, because a message handler is a plain
        // function without an object. So just one of these objects may live at a time: a second
        // would store record itself as the former handler, and record would then call itself
        // without end. Clearing here keeps the lines of one case out of the next.
        s_lines.clear();
        s_previous = qInstallMessageHandler(&GitHubLogLines::record);
    }
    ~GitHubLogLines() { qInstallMessageHandler(s_previous); }
    QStringList lines() const
    {
        // Hands out a copy made under the lock, so the caller can go through the lines while other
        // threads keep logging.
        QMutexLocker locked(&s_lock);
        return s_lines;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        // Keeps warnings of this one category; the context may come without a category, hence the
        // null check before the comparison. Each message, kept or not, goes on to the former
        // handler, and does so after the lock is released.
        if (context.category && qstrcmp(context.category, "app.quorbel.github") == 0 && type == QtWarningMsg) {
            QMutexLocker locked(&s_lock);
            s_lines.append(message);
        }
        s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_lock;
    static inline QStringList s_lines;
};

// One failure of the pull-request poll, and the line it comes to.
struct PollFailure
{
    const char* name;
    std::optional<Reply> reply; // none: refused, or another server
    QString api; // empty: the fake GitHub
    QString error; // the line, or its start when `startsOnly`
    bool startsOnly = false;
};

// A good poll lists PR_A; GitHub then fails twice as `c` says; then it lists PR_B.
void checkPollFailure(const PollFailure& c)
{
    // Made before the kit and destroyed after it, so it hears the lines of each model that lives
    // in this function.
    GitHubLogLines log;
    ModelKit kit;
    kit.clone(QStringLiteral("acme/app"));
    kit.runs(QStringLiteral("acme/app"), {});
    // The good poll lists PR_A; then GitHub fails twice; then it lists PR_B.
    std::atomic<int> phase {0};
    FakeGitHub::PollAnswer first;
    first.open = {FakeGitHub::pullRequestNode(failurePR(QStringLiteral("PR_A"), 1))};
    FakeGitHub::PollAnswer last;
    last.open = {FakeGitHub::pullRequestNode(failurePR(QStringLiteral("PR_B"), 2))};
    const QJsonObject firstJson = FakeGitHub::pollAnswer(first);
    const QJsonObject lastJson = FakeGitHub::pollAnswer(last);
    const std::optional<Reply> failing = c.reply;
    // The phase is read at each request, so the test goes from good to failing and back without
    // changing the handler: 0 lists PR_A, 1 fails, 2 lists PR_B. Where a case has no reply, phase
    // 1 answers 500; the cases with another address meet this until their model is rebuilt.
    kit.github.setGraphQL([&phase, firstJson, lastJson, failing](const FakeGitHub::Request&) -> std::optional<Reply> {
        if (phase == 0)
            return Reply::json(firstJson);
        if (phase == 2)
            return Reply::json(lastJson);
        return failing.value_or(Reply::error(500));
    });
    GitHubActions& ci = kit.make();
    ci.setEnabled(true);
    ASSERT_TRUE(kit.settle());
    ASSERT_EQ(ci.pullRequests().size(), 1);
    EXPECT_EQ(ci.pullRequestsError(), std::nullopt);

    phase = 1;
    // With neither a reply nor an address, the case is a refused connection: the fake stops
    // listening, so the polls below find nobody at its port.
    if (!c.reply && c.api.isEmpty())
        kit.github.setListening(false);
    QSignalSpy changed(&ci, &GitHubActions::pullRequestsChanged);
    // Two polls fail in the same way, so that the count of log lines further down can show that a
    // repeated failure is logged once.
    for (int poll = 0; poll < 2; ++poll) {
        ci.refreshForTesting(Refresh::pullRequestPoll());
        ASSERT_TRUE(kit.settle());
        TestSupport::drainEvents();
    }
    // Elsewhere only now: the runs came from the fake GitHub before.
    if (!c.api.isEmpty()) {
        // The address is part of the configuration that a model takes when it is made, so another
        // address needs another model. The old one is switched off, left to finish and destroyed
        // first. From then on ci refers to nothing, which is why the checks below go through
        // kit.ci.
        ci.setEnabled(false);
        ASSERT_TRUE(kit.settle());
        kit.ci.reset();
        GitHubActions& elsewhere = kit.make([&](GitHubClient::Config& config) { config.api = QUrl(c.api); });
        elsewhere.setEnabled(true);
        ASSERT_TRUE(kit.settle());
        // The start-up poll of the new model was its first failure and this is the second, so
        // these cases also fail twice before the log is counted.
        elsewhere.refreshForTesting(Refresh::pullRequestPoll());
        ASSERT_TRUE(kit.settle());
        TestSupport::drainEvents();
    }
    GitHubActions& model = *kit.ci;
    ASSERT_TRUE(model.pullRequestsError().has_value());
    // Where startsOnly is set, the message goes on after the given start and the test leaves the
    // rest open; the other cases must match to the last character.
    if (c.startsOnly)
        EXPECT_TRUE(model.pullRequestsError()->startsWith(c.error)) << model.pullRequestsError()->toStdString();
    else
        EXPECT_EQ(model.pullRequestsError(), c.error);
    EXPECT_FALSE(model.pullRequestsError()->contains(u'\n'));
    EXPECT_TRUE(model.isLoaded());
    // The log holds the same text that the model gives as its error, compared as a whole line. Two
    // failures in a row have to leave it there exactly once.
    EXPECT_EQ(log.lines().count(*model.pullRequestsError()), 1) << log.lines().join(u'|').toStdString();
    // A rebuilt model has never had a good answer, so it has no last good list to keep, and the
    // case ends here.
    if (!c.api.isEmpty())
        return;
    // The last good list stays; the change was told once.
    ASSERT_EQ(model.pullRequests().size(), 1);
    EXPECT_EQ(model.pullRequests().first().id, QStringLiteral("PR_A"));
    EXPECT_GE(changed.count(), 1);

    phase = 2;
    // Needed after the refused case, where the fake had stopped listening. One good answer then
    // has to do two things: clear the error and replace the list, so PR_A goes because the new
    // answer holds PR_B alone.
    kit.github.setListening(true);
    model.refreshForTesting(Refresh::pullRequestPoll());
    ASSERT_TRUE(kit.settle());
    TestSupport::drainEvents();
    EXPECT_EQ(model.pullRequestsError(), std::nullopt);
    ASSERT_EQ(model.pullRequests().size(), 1);
    EXPECT_EQ(model.pullRequests().first().id, QStringLiteral("PR_B"));
}

} // namespace

// A pull-request poll that fails is said as a failure, why in one line, beside
// the last good list; the next good poll clears it. Each failure is logged once
// until it changes.
TEST(GitHubActionsPolling, AFailedPullRequestPollIsKeptAsTheTabsErrorBesideTheLastGoodList)
{
    // Answers the TLS handshake with plain HTTP, as a proxy or a captive portal would.
    QTcpServer plain;
    // Port 0 lets the system pick a free port, which serverPort gives back for the address below.
    // This keeps test runs on one machine from colliding.
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
        while (QTcpSocket* socket = plain.nextPendingConnection()) {
            socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            // Closes once the written answer has gone out. The socket is deleted on its
            // disconnected signal and not right here, because the answer may still be waiting to
            // be sent.
            socket->disconnectFromHost();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    const QString https = QStringLiteral("https://127.0.0.1:%1").arg(plain.serverPort());

    // Well-formed JSON that carries errors in place of data. The message in it has to reach the
    // user's line word for word, after the words that say who said it.
    const auto graphQLError = Reply::json(QJsonObject {{QStringLiteral("errors"),
        QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("RATE_LIMITED")},
            {QStringLiteral("message"), QStringLiteral("API rate limit exceeded for user ID 1.")}}}}});
    const QString prefix = QStringLiteral("Couldn't load pull requests: ");
    // A row with a reply fails at the fake GitHub, a row with an address fails at that address,
    // and the refused row has neither. Both kinds of rate limit, a 403 with nothing remaining and
    // a 429, come to the same line, while a 403 without that header is not covered here.
    const PollFailure cases[] = {
        {"503", Reply::error(503), {}, prefix + QStringLiteral("GitHub returned 503.")},
        {"refused", std::nullopt, {}, prefix + QStringLiteral("Connection refused")},
        {"rate limit spent", Reply::error(403).withHeader("X-RateLimit-Remaining", "0"), {},
            prefix + QStringLiteral("GitHub rate limit reached; retrying later.")},
        {"secondary rate limit", Reply::error(429), {},
            prefix + QStringLiteral("GitHub rate limit reached; retrying later.")},
        {"a GraphQL error", graphQLError, {},
            prefix + QStringLiteral("GitHub said: API rate limit exceeded for user ID 1.")},
        {"a token GitHub refuses", Reply::error(401), {}, prefix + QStringLiteral("GitHub returned 401.")},
        {"not JSON", Reply {200, {{"Content-Type", "application/json"}}, "<html>busy</html>"}, {},
            prefix + QStringLiteral("GitHub sent an unreadable answer.")},
        {"TLS", std::nullopt, https, prefix + QStringLiteral("SSL handshake failed"), true},
        {"a name that does not resolve", std::nullopt, QStringLiteral("http://api.github.invalid"),
            prefix + QStringLiteral("Host api.github.invalid not found"), true},
    };
    for (const PollFailure& c : cases) {
        SCOPED_TRACE(c.name);
        checkPollFailure(c);
    }
}

TEST(GitHubActionsPolling, SignedOutThePullRequestsSaySoInTheirOwnWords)
{
    // An empty list of accounts means signed out. The one cause gives two sentences, since the
    // runs and the pull requests keep separate errors and each says what the user is missing
    // there.
    ModelKit kit(Logins {});
    GitHubActions& ci = kit.make();
    ci.setEnabled(true);
    ASSERT_TRUE(kit.settle());
    EXPECT_EQ(ci.pullRequestsError(),
        QStringLiteral("Sign in with the GitHub CLI (gh auth login) to see your pull requests."));
    EXPECT_EQ(ci.error(), QStringLiteral("Sign in with the GitHub CLI (gh auth login) to see Actions runs."));
}

// Of two accounts, the one GitHub fails is named; the other's pull requests show.
TEST(GitHubActionsPolling, OneAccountFailingNamesItsPullRequests)
{
    ModelKit kit(Logins {{QStringLiteral("ann"), QStringLiteral("tok-ann-111111")},
        {QStringLiteral("bob"), QStringLiteral("tok-bob-222222")}});
    FakeGitHub::PollAnswer anns;
    anns.open = {FakeGitHub::pullRequestNode(failurePR(QStringLiteral("PR_A"), 1))};
    const QJsonObject json = FakeGitHub::pollAnswer(anns);
    // The accounts are told apart by the token sent with the request. PR_A can therefore come from
    // ann's answer alone, and the 502 belongs to bob.
    kit.github.setGraphQL([json](const FakeGitHub::Request& r) -> std::optional<Reply> {
        return r.token() == QLatin1String("tok-ann-111111") ? Reply::json(json) : Reply::error(502);
    });
    GitHubActions& ci = kit.make();
    ci.setEnabled(true);
    ASSERT_TRUE(kit.settle());
    EXPECT_EQ(ci.pullRequestsError(), QStringLiteral("Couldn't load bob's pull requests: GitHub returned 502."));
    ASSERT_EQ(ci.pullRequests().size(), 1);
    EXPECT_EQ(ci.pullRequests().first().id, QStringLiteral("PR_A"));
}

TEST(GitHubActionsPolling, FastWhileSomethingRunsButNotForMutedOrStuckRuns)
{
    // The delay is 30'000 in each of these rows, so it cannot tell the fast pace from the normal
    // one. What does is the request of the armed tick, checked at the end of the loop: a full poll
    // when fast, pull requests alone when not.
    const struct
    {
        const char* name;
        GitHubRun run;
        bool muted;
        int next;
    } cases[] = {
        {"a run in progress", modelRun(1, "a", "in_progress"), false, 30'000},
        {"a run of a muted repository", modelRun(1, "a", "in_progress"), true, 30'000 /* then a pull-request poll */},
        {"queued for two days",
            [] {
                GitHubRun r = modelRun(1, "a", "queued");
                r.created = kModelT0.addDays(-2);
                return r;
            }(),
            false, 30'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelKit kit;
        GitHubActions& ci = kit.make();
        // Muting has to come before the poll is applied, because applying it arms the next tick
        // and the schedule must already leave this repository out.
        if (c.muted)
            ci.mute(QStringLiteral("acme/app"));
        ci.applyForTesting(modelResult({c.run}), modelPulls({}));
        ASSERT_TRUE(ci.armedTick());
        EXPECT_EQ(ci.armedTick()->ms, c.next);
        // daysTo counts calendar days. The run made one second after kModelT0 gives 0 and is
        // fresh; the one created two days earlier gives 2 and is taken as stuck.
        const bool fast = !c.muted && c.run.created.daysTo(kModelT0) < 1;
        // Fast: a full poll every 30 s; settled: the pull-request poll at 30 s, the full one later.
        EXPECT_EQ(ci.armedTick()->request, (fast ? Refresh {false, std::nullopt, false} : Refresh::pullRequestPoll()));
    }
}

TEST(GitHubActionsPolling, OnePollInFlightAndQueuedRequestsMerge)
{
    // Outlives the fake GitHub, whose handler reads it.
    std::atomic<bool> hold {true};
    ModelKit kit;
    // Declared after the kit, so it runs before the kit is destroyed. If an assertion ends the
    // test early, this lifts hold; otherwise the handler would loop on while the fake GitHub is
    // taken down.
    const auto release = qScopeGuard([&hold] { hold = false; });
    kit.clone(QStringLiteral("acme/app"));
    kit.runs(QStringLiteral("acme/app"), {});
    kit.answerPulls({});
    // Keeps each request waiting until hold drops, which keeps the poll in flight for as long as
    // the test needs. It does not run on the test's own thread, or the lines that lower hold would
    // never be reached. After that nullopt leaves the answer to what the kit has prepared.
    kit.github.setHandler([&hold](const FakeGitHub::Request&) -> std::optional<Reply> {
        while (hold)
            QThread::msleep(5);
        return std::nullopt;
    });
    GitHubActions& ci = kit.make();
    ci.setEnabled(true);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !kit.github.requests().isEmpty(); }));
    // Requests that arrive during a poll become one. Repositories are joined, {a} and {b} giving
    // {a, b}, and rediscovery is kept once any of them asks for it. The third request covers all
    // repositories, which swallows the set, but it must not take back the rediscovery asked for
    // before.
    ci.refreshForTesting({false, QSet<QString> {QStringLiteral("a")}, false});
    ci.refreshForTesting({true, QSet<QString> {QStringLiteral("b")}, false});
    EXPECT_EQ(ci.queuedRefresh(), (Refresh {true, QSet<QString> {QStringLiteral("a"), QStringLiteral("b")}, false}));
    ci.refreshForTesting({false, std::nullopt, false});
    EXPECT_EQ(ci.queuedRefresh(), (Refresh {true, std::nullopt, false}));
    EXPECT_EQ(kit.github.requests().size(), 1);
    hold = false;
    ASSERT_TRUE(kit.settle());
    // The queued request ran right after, instead of a scheduled tick.
    EXPECT_EQ(ci.queuedRefresh(), std::nullopt);
    // One request comes from the poll that was held and one from the queued refresh: three calls
    // made during the poll led to a single further poll.
    EXPECT_EQ(kit.github.requests("GET", QStringLiteral("/repos/acme/app/actions/runs")).size(), 2);
}

TEST(GitHubActionsPolling, SwitchingOffDropsThePollInFlight)
{
    // Outlives the fake GitHub, whose handler reads it.
    std::atomic<bool> hold {true};
    ModelKit kit;
    kit.clone(QStringLiteral("acme/app"));
    // The fake has a run ready to hand out, so an answer that was taken over after the switch
    // would show up as a run in the list or as a signal.
    FakeGitHub::RunSpec failed;
    failed.created = kit.now();
    kit.runs(QStringLiteral("acme/app"), {failed});
    kit.github.setHandler([&hold](const FakeGitHub::Request&) -> std::optional<Reply> {
        while (hold)
            QThread::msleep(5);
        return std::nullopt;
    });
    GitHubActions& ci = kit.make();
    const GroupSpies published(ci);
    ci.setEnabled(true);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !kit.github.requests().isEmpty(); }));
    // The order is the point: the model is switched off while the request is held, and the answer
    // is let go afterwards. It comes back to a model that is off, which has to drop it and stay as
    // it was before: not loaded, no signal sent and no tick armed.
    ci.setEnabled(false);
    hold = false;
    ASSERT_TRUE(kit.settle());
    TestSupport::drainEvents();
    EXPECT_FALSE(ci.isLoaded());
    EXPECT_TRUE(ci.runs().isEmpty());
    EXPECT_EQ(published.total(), 0);
    EXPECT_EQ(ci.armedTick(), std::nullopt);
    EXPECT_TRUE(kit.notifier.delivered.isEmpty());
    // Nothing is left to fire: the notifications check went with it.
    kit.github.clearRequests();
    // Ten minutes go past the 30 s tick and the first notifications check 5 s after the start, so
    // a timer left over from before the switch would send a request here.
    kit.timers.advance(600);
    TestSupport::drainEvents();
    EXPECT_TRUE(kit.github.requests().isEmpty());
}

TEST(GitHubActionsPolling, APollStillRunningWhenTheModelGoesUsesNothingItWasLent)
{
    // Outlives the fake GitHub, whose handler reads it.
    std::atomic<bool> hold {true};
    ModelKit kit;
    kit.clone(QStringLiteral("acme/app"));
    FakeGitHub::RunSpec run;
    run.created = kit.now();
    kit.runs(QStringLiteral("acme/app"), {run});
    kit.github.setHandler([&hold](const FakeGitHub::Request&) -> std::optional<Reply> {
        while (hold)
            QThread::msleep(5);
        return std::nullopt;
    });
    // Settings and a clock that go with the model, as an application's do when it quits.
    auto defaults = std::make_unique<UserDefaults>(kit.dir.filePath(QStringLiteral("lent.json")));
    auto clock = std::make_unique<FakeClock>(kit.now());
    GitHubActions::Services s;
    s.defaults = defaults.get();
    s.clock = clock.get();
    s.notifier = &kit.notifier;
    s.client = kit.config();
    // The client's configuration has pointers of its own to settings and clock. Both must be the
    // lent ones; with the kit's, which live on, the poll could use them after the model is gone
    // and the test would not notice.
    s.client->defaults = defaults.get();
    s.client->clock = clock.get();
    auto ci = std::make_unique<GitHubActions>(s);
    ci->setEnabled(true);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !kit.github.requests().isEmpty(); }));
    // The model goes before the clock and the settings it was built on. The request is still held
    // at this point, so the poll outlives all three.
    ci.reset();
    clock.reset();
    defaults.reset();
    // The poll reads the clock for its runs and stores the repository's account
    // after the answer: with what was lent gone, the sanitizers see any use.
    hold = false;
    // Waits for the worker threads, since there is no model left to ask. The poll has to run to
    // its end inside the test, so that a use of the destroyed objects happens while it is being
    // watched.
    EXPECT_TRUE(Dispatch::utility().waitForDone(20000));
}

TEST(GitHubActionsPolling, NotificationsAtMostEveryMinuteAndAChangeFetchesPullRequests)
{
    ModelKit kit;
    kit.answerPulls({});
    const QString path = QStringLiteral("/notifications");
    const auto asked = [&] { return kit.github.requests("GET", path).size(); };
    kit.github.setReply("GET", path,
        Reply::json(QJsonArray {FakeGitHub::notification(QStringLiteral("PullRequest"), kit.now().addSecs(-600))}));
    GitHubActions& ci = kit.make();
    ci.setEnabled(true);
    ASSERT_TRUE(kit.settle());
    // The start-up poll does not ask for notifications; the first check comes 5 s later, which is
    // why the count is 0 here and 1 after the next step.
    EXPECT_EQ(asked(), 0);
    kit.advance(5);
    // The first answer sets the baseline; the next check is a minute later.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return kit.armedMs.contains(60'000); }));
    EXPECT_EQ(asked(), 1);
    // Steps of 59 s and 1 s close in on the minute: nothing may go out at 59 s, and the request
    // has to go out at 60 s. The reply is exchanged in between, so the second check sees a
    // notification dated now where the first saw one ten minutes old.
    kit.advance(59);
    EXPECT_EQ(asked(), 1);
    // Taken right before the step, so that the ordinary pull-request polls of the past minute are
    // not mistaken for the fetch that the notification causes.
    const int pullsBefore = kit.github.graphQLRequests().size();
    kit.github.setReply("GET", path,
        Reply::json(QJsonArray {FakeGitHub::notification(QStringLiteral("PullRequest"), kit.now())})
            .withHeader("X-Poll-Interval", "90"));
    kit.advance(1);
    // A newer pull-request notification: the pull requests are fetched at once; GitHub asked for 90 s.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return kit.armedMs.contains(90'000); }));
    ASSERT_TRUE(kit.settle());
    EXPECT_EQ(asked(), 2);
    EXPECT_GT(kit.github.graphQLRequests().size(), pullsBefore);
    // The header has replaced the minute by 90 s. The same two steps show it: nothing after 89 s,
    // a third request after one more.
    kit.advance(89);
    EXPECT_EQ(asked(), 2);
    kit.advance(1);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return asked() == 3; }));
}

TEST(GitHubActionsPolling, AHostilePollIntervalNeitherSpeedsUpNorStopsTheNotificationsCheck)
{
    // The wait is held between 60 s and 600 s. Values below that, negative ones and nan come to
    // 60'000 ms, huge ones to 600'000 ms. 1e308 is far beyond what an int of milliseconds can
    // hold, so the limit has to be applied before the value is converted.
    const struct
    {
        const char* header;
        int nextMs;
    } cases[] = {{"1e308", 600'000}, {"-5", 60'000}, {"nan", 60'000}, {"1e9", 600'000}, {"0.001", 60'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        ModelKit kit;
        kit.answerPulls({});
        const QString path = QStringLiteral("/notifications");
        const auto asked = [&] { return kit.github.requests("GET", path).size(); };
        kit.github.setReply("GET", path, Reply::json(QJsonArray {}).withHeader("X-Poll-Interval", c.header));
        GitHubActions& ci = kit.make();
        ci.setEnabled(true);
        ASSERT_TRUE(kit.settle());
        kit.advance(5);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return kit.armedMs.contains(c.nextMs); }));
        EXPECT_EQ(asked(), 1);
        // Nothing more until then, and then exactly one more.
        kit.advance(c.nextMs / 1000 - 1);
        EXPECT_EQ(asked(), 1);
        kit.advance(1);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return asked() == 2; }));
    }
}

TEST(GitHubActionsPolling, ADetectedPushIsWatchedUntilItsRunsAppear)
{
    ModelKit kit;
    const auto clone = kit.clone(QStringLiteral("acme/app"));
    kit.runs(QStringLiteral("acme/app"), {});
    kit.answerPulls({});
    GitHubActions& ci = kit.make();
    ci.setEnabled(true);
    ASSERT_TRUE(kit.settle());
    // Has the watcher take up the clone that the first poll found, so that the push below comes to
    // a watcher that already knows the folder.
    ci.pushWatcher().sync();

    // A real push from the clone: its reflog tells the watcher.
    TestSupport::git(clone.folder,
        {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
            QStringLiteral("second")});
    // Read after the commit and before the push, so this is the commit the watcher has to report.
    const QString sha = *TestSupport::git(clone.folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    TestSupport::git(
        clone.folder, {QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ci.watchedPushes().contains(QStringLiteral("acme/app")); }));
    EXPECT_EQ(ci.watchedPushes().value(QStringLiteral("acme/app")).first, sha);
    // Runs need a moment to appear after a push, so the first poll comes 3 s later and the
    // following ones every 10 s. Each asks for the pushed repository alone instead of all of them.
    EXPECT_EQ(ci.armedTick(), (Tick {3'000, Refresh {false, QSet<QString> {QStringLiteral("acme/app")}, true}}));

    // Until the runs show up: a poll of the watched repository every 10 s.
    kit.advance(3);
    EXPECT_EQ(ci.armedTick(), (Tick {10'000, Refresh {false, QSet<QString> {QStringLiteral("acme/app")}, false}}));
    // The run carries the sha of the push and is still queued. The watch therefore has to end when
    // the runs appear, not when they finish; from there the fast pace for running work takes over.
    FakeGitHub::RunSpec run;
    run.sha = sha;
    run.status = QStringLiteral("queued");
    run.conclusion = std::nullopt;
    run.created = kit.now();
    kit.runs(QStringLiteral("acme/app"), {run});
    const int pulls = kit.github.graphQLRequests().size();
    kit.advance(10);
    // Resolved: a pull-request poll at once, then the normal pace (fast: a run is queued).
    EXPECT_TRUE(ci.watchedPushes().isEmpty());
    EXPECT_GT(kit.github.graphQLRequests().size(), pulls);
    ASSERT_TRUE(ci.armedTick());
    EXPECT_EQ(ci.armedTick()->request, (Refresh {false, std::nullopt, false}));
}

// MARK: Applying polls

TEST(GitHubActionsApply, PullRequestEventsAndTheirNotifications)
{
    ModelKit kit;
    const auto clone = kit.clone(QStringLiteral("acme/app"));
    kit.runs(QStringLiteral("acme/app"), {});
    GitHubActions& ci = kit.make();
    ci.setEnabled(true); // the start-up poll finds the clone: failures can be fixed
    ASSERT_TRUE(kit.settle());
    // The two differ in their author, and so in what counts as news: failing checks for the user's
    // own pull request, a request for review for bob's.
    PullRequest mine = modelPR("A");
    mine.checks = PullRequest::Checks::pending;
    PullRequest theirs = modelPR("B", "bob");
    ci.applyForTesting(modelResult({}), modelPulls({mine, theirs}));
    EXPECT_TRUE(kit.notifier.delivered.isEmpty()); // the first poll tells nothing

    mine.checks = PullRequest::Checks::failure;
    theirs.reviewRequested = true;
    ci.applyForTesting(modelResult({}), modelPulls({mine, theirs}));
    EXPECT_EQ(kinds(kit.notifier), (QList<K> {K::checksFailed, K::reviewRequested}));
    ASSERT_EQ(kit.notifier.delivered.size(), 2);
    // This reference and asked below point into delivered, which is cleared further down, so
    // neither may be used after that.
    const Notifier::Request& failed = kit.notifier.delivered[0];
    EXPECT_TRUE(failed.identifier.startsWith(QLatin1String("gh-")));
    // The part after the prefix is in upper case: raising the whole text and lowering just the
    // prefix again must give back the same identifier.
    EXPECT_EQ(failed.identifier, failed.identifier.toUpper().replace(QLatin1String("GH-"), QLatin1String("gh-")));
    EXPECT_EQ(failed.title, QStringLiteral("\u2717 Checks failed"));
    EXPECT_EQ(failed.subtitle, QStringLiteral("GitHub · app · fix-login"));
    EXPECT_EQ(failed.body, QStringLiteral("#7 Fix login"));
    EXPECT_EQ(failed.userInfo,
        (QVariantMap {{QStringLiteral("url"), QStringLiteral("https://github.com/acme/app/pull/7")},
            {QStringLiteral("repo"), QStringLiteral("acme/app")},
            {QStringLiteral("branch"), QStringLiteral("fix-login")}}));
    EXPECT_TRUE(failed.sound);
    // The category puts the fix action on the notification. It is there because the start-up poll
    // found a clone to work in; the request for review that follows has none. The action's label
    // comes from the fixTitle service.
    EXPECT_EQ(failed.categoryIdentifier, QStringLiteral("ci-failed"));
    ASSERT_EQ(kit.notifier.categories.size(), 1);
    EXPECT_EQ(kit.notifier.categories[0],
        (Notifier::Category {
            QStringLiteral("ci-failed"), {{QStringLiteral("fix"), QStringLiteral("Fix with Claude")}}}));
    const Notifier::Request& asked = kit.notifier.delivered[1];
    EXPECT_EQ(asked.title, QStringLiteral("\u26A0\uFE0E bob asked for your review"));
    EXPECT_TRUE(asked.categoryIdentifier.isEmpty());

    // Newest first; the latest is shown for 6 s after the newest announcement.
    ASSERT_EQ(ci.unseen().size(), 2);
    EXPECT_EQ(ci.unseen()[0].kind, K::reviewRequested);
    EXPECT_EQ(ci.latest()->kind, K::reviewRequested);
    // The two answers differ on purpose: latest goes by time and gives the review request, while
    // unseenAlert gives the failure although it is older.
    EXPECT_EQ(ci.unseenAlert()->kind, K::checksFailed);
    // 5.9 s and then 6.1 s after the announcement lie on both sides of the 6 s. The event leaves
    // latest at that point through a timer, without a new poll.
    kit.timers.advance(5.9);
    EXPECT_TRUE(ci.latest());
    kit.timers.advance(0.2);
    EXPECT_FALSE(ci.latest());

    // Merged elsewhere by its author after asking the user: one merged event.
    theirs.state = PullRequest::State::merged;
    theirs.mergedBy = QStringLiteral("bob");
    mine.checks = PullRequest::Checks::success;
    kit.notifier.delivered.clear();
    ci.applyForTesting(modelResult({}), modelPulls({mine}, {theirs}));
    EXPECT_EQ(kinds(kit.notifier), (QList<K> {K::checksPassed, K::merged}));
    EXPECT_EQ(kit.notifier.delivered[1].title, QStringLiteral("\u2713 Merged by bob"));
    EXPECT_FALSE(kit.notifier.delivered[1].sound);
}

TEST(GitHubActionsApply, APollOfManyFailuresAsksOncePerPollForPermissionAndTheFixTitle)
{
    ModelKit kit;
    kit.clone(QStringLiteral("acme/app"));
    kit.runs(QStringLiteral("acme/app"), {});
    GitHubActions& ci = kit.make();
    ci.setEnabled(true);
    ASSERT_TRUE(kit.settle());
    QList<PullRequest> prs;
    for (int i = 0; i < 40; ++i) {
        // The byte array lives until the end of this statement, which is long enough because
        // modelPR copies the text into a QString of its own.
        PullRequest pr = modelPR(QStringLiteral("PR_%1").arg(i).toLatin1().constData());
        pr.checks = PullRequest::Checks::pending;
        prs << pr;
    }
    ci.applyForTesting(modelResult({}), modelPulls(prs));
    // Earlier polls may have asked already, so the counts are taken here and the checks below look
    // at the difference. Forty failures in one poll may add just one to each.
    const int permissions = kit.notifier.authorizationRequests;
    const int titles = kit.fixTitles;
    for (PullRequest& pr : prs)
        pr.checks = PullRequest::Checks::failure;
    ci.applyForTesting(modelResult({}), modelPulls(prs));
    ASSERT_EQ(kit.notifier.delivered.size(), 40);
    for (const auto& request : kit.notifier.delivered)
        EXPECT_EQ(request.categoryIdentifier, QStringLiteral("ci-failed"));
    EXPECT_EQ(kit.notifier.authorizationRequests, permissions + 1);
    EXPECT_EQ(kit.fixTitles, titles + 1);
    // A poll that announces nothing asks nothing.
    ci.applyForTesting(modelResult({}), modelPulls(prs));
    EXPECT_EQ(kit.notifier.authorizationRequests, permissions + 1);
}

TEST(GitHubActionsApply, PullRequestTable)
{
    // Takes a copy and lets the lambda change it, so a row states what differs from base or theirs
    // and the shared values stay as they are for the next row.
    const auto with = [](PullRequest p, auto change) {
        change(p);
        return p;
    };
    const PullRequest base = modelPR("A");
    const PullRequest theirs = modelPR("B", "bob");
    // Each row is two polls on a new model. The first, before, sets the starting point and tells
    // nothing; the events of the row come from the step to after. The last column lists the ids
    // that remain open afterwards, so a row also shows whether the pull request was kept, as with
    // an account that failed, or dropped.
    const struct
    {
        const char* name;
        QSet<QString> logins;
        QList<PullRequest> before;
        GitHubClient::PullRequests after;
        QList<K> events;
        QStringList listed;
    } cases[] = {
        {"no login: every pull request is the user's", {}, {theirs},
            modelPulls({with(theirs, [](PullRequest& p) { p.checks = PullRequest::Checks::success; })}),
            {K::checksPassed}, {QStringLiteral("B")}},
        {"someone else's checks are not the user's news", {QStringLiteral("me")}, {theirs},
            modelPulls({with(theirs, [](PullRequest& p) { p.checks = PullRequest::Checks::success; })}), {},
            {QStringLiteral("B")}},
        {"conflicting then unknown keeps the conflict, and tells it once", {QStringLiteral("me")},
            {with(base, [](PullRequest& p) { p.mergeable = PullRequest::Mergeable::conflicting; })},
            modelPulls({with(base, [](PullRequest& p) { p.mergeable = PullRequest::Mergeable::unknown; })}), {},
            {QStringLiteral("A")}},
        {"merged by one of the user's logins: nothing", {QStringLiteral("me")},
            {with(theirs, [](PullRequest& p) { p.reviewRequested = true; })},
            modelPulls({},
                {with(theirs,
                    [](PullRequest& p) {
                        p.state = PullRequest::State::merged;
                        p.mergedBy = QStringLiteral("me");
                    })}),
            {}, {}},
        {"never involved: nothing", {QStringLiteral("me")}, {theirs},
            modelPulls({}, {with(theirs, [](PullRequest& p) { p.state = PullRequest::State::closed; })}), {}, {}},
        {"in both lists: handled once, as open", {QStringLiteral("me")}, {base},
            modelPulls({with(base, [](PullRequest& p) { p.checks = PullRequest::Checks::success; })},
                {with(base, [](PullRequest& p) { p.state = PullRequest::State::closed; })}),
            {K::checksPassed}, {QStringLiteral("A")}},
        {"an account that failed keeps its pull requests", {QStringLiteral("me"), QStringLiteral("work")}, {base},
            modelPulls({}, {}, {QStringLiteral("me")}), {}, {QStringLiteral("A")}},
        {"vanished without a trace: nothing", {QStringLiteral("me")}, {base}, modelPulls({}), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelKit kit;
        GitHubActions& ci = kit.make();
        ci.applyForTesting(modelResult({}, c.logins), modelPulls(c.before));
        ci.applyForTesting(modelResult({}, c.logins), c.after);
        // The model keeps the newest event first. Prepending turns that around, so the list reads
        // in the order of the events, as the table does.
        QList<K> got;
        for (const auto& e : ci.unseen())
            got.prepend(e.kind);
        EXPECT_EQ(got, c.events);
        QStringList listed;
        for (const auto& p : ci.pullRequests())
            listed.append(p.id);
        EXPECT_EQ(listed, c.listed);
    }
    // The carried-over conflict is still there for the next change.
    ModelKit kit;
    GitHubActions& ci = kit.make();
    const PullRequest conflicting
        = with(base, [](PullRequest& p) { p.mergeable = PullRequest::Mergeable::conflicting; });
    // Conflicting, unknown, conflicting: the middle poll must not replace what is known. If
    // unknown were stored, the third poll would look like a new conflict and be announced again.
    ci.applyForTesting(modelResult({}), modelPulls({conflicting}));
    ci.applyForTesting(modelResult({}),
        modelPulls({with(base, [](PullRequest& p) { p.mergeable = PullRequest::Mergeable::unknown; })}));
    EXPECT_EQ(ci.pullRequests()[0].mergeable, PullRequest::Mergeable::conflicting);
    ci.applyForTesting(modelResult({}), modelPulls({conflicting}));
    EXPECT_TRUE(ci.unseen().isEmpty());
}

TEST(GitHubActionsApply, PushEvents)
{
    // A push becomes news in the step from unfinished to finished, so a row gives the same run as
    // the first and as the second poll sees it. A run that was already complete in the first poll
    // has made no such step and tells nothing, even when it failed.
    const struct
    {
        const char* name;
        GitHubRun first;
        GitHubRun then;
        bool ownPullRequestOnBranch;
        std::optional<K> event;
    } cases[] = {
        {"failed", modelRun(1, "a", "in_progress"), modelRun(1, "a", "completed", "failure"), false, K::pushFailed},
        {"passed", modelRun(1, "a", "in_progress"), modelRun(1, "a", "completed", "success"), false, K::pushPassed},
        {"cancelled tells nothing", modelRun(1, "a", "in_progress"), modelRun(1, "a", "completed", "cancelled"), false,
            std::nullopt},
        {"already done when first seen", modelRun(1, "a", "completed", "failure"),
            modelRun(1, "a", "completed", "failure"), false, std::nullopt},
        {"someone else's push", modelRun(1, "a", "in_progress", nullptr, "bob"),
            modelRun(1, "a", "completed", "failure", "bob"), false, std::nullopt},
        {"the branch of the user's own pull request",
            modelRun(1, "a", "in_progress", nullptr, "me", "acme/app", "fix-login"),
            modelRun(1, "a", "completed", "failure", "me", "acme/app", "fix-login"), true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelKit kit;
        GitHubActions& ci = kit.make();
        // nullopt is a poll that brought no pull requests at all. In the last row the user has an
        // open pull request whose branch, fix-login, is also the branch of the run, and the push
        // is then not announced separately.
        const auto pulls = c.ownPullRequestOnBranch ? std::optional(modelPulls({modelPR("A")})) : std::nullopt;
        ci.applyForTesting(modelResult({c.first}), pulls);
        ci.applyForTesting(modelResult({c.then}), pulls);
        ASSERT_EQ(ci.unseen().size(), c.event ? 1 : 0);
        if (c.event) {
            const GitHubEvent& e = ci.unseen()[0];
            EXPECT_EQ(e.kind, *c.event);
            EXPECT_EQ(e.subject, QStringLiteral("Tidy up"));
            EXPECT_EQ(e.context, QStringLiteral("app · main"));
            EXPECT_EQ(e.url, c.then.url);
        }
    }
}

TEST(GitHubActionsApply, AnUnchangedPollPublishesNothing)
{
    ModelKit kit;
    GitHubActions& ci = kit.make();
    const auto result = modelResult({modelRun(1, "a", "completed", "success")});
    const auto pulls = modelPulls({modelPR("A")});
    ci.applyForTesting(result, pulls);
    // Made after the first poll, so the change from empty to filled lists is not counted.
    const GroupSpies published(ci);
    QSignalSpy pullRequests(&ci, &GitHubActions::pullRequestsChanged);
    ci.applyForTesting(result, pulls);
    EXPECT_EQ(published.total(), 0);
    // A copy with one field changed. Its single signal also proves that the silence before was not
    // due to spies that hear nothing.
    auto moved = pulls;
    moved.open[0].checks = PullRequest::Checks::pending;
    ci.applyForTesting(result, moved);
    EXPECT_EQ(pullRequests.count(), 1);
}

TEST(GitHubActionsApply, EachChangeIsSentToTheGroupsThatShowIt)
{
    using Op = std::function<void(ModelKit&, GitHubActions&)>;
    PullRequest mine = modelPR("A");
    mine.checks = PullRequest::Checks::pending;
    const GitHubRun theirRun = modelRun(1, "a", "in_progress", nullptr, "bob");
    // Gives back an operation for the table. The lists are copied into it, because it runs long
    // after this call has returned.
    const auto poll = [=](QList<PullRequest> prs, QList<GitHubRun> runs = {}) {
        return [=](ModelKit&, GitHubActions& ci) { ci.applyForTesting(modelResult(runs), modelPulls(prs)); };
    };
    const auto with = [](PullRequest p, auto change) {
        change(p);
        return p;
    };
    const PullRequest failing = with(mine, [](PullRequest& p) { p.checks = PullRequest::Checks::failure; });
    const struct
    {
        const char* name;
        Op op;
        QStringList sent;
        Op before = {};
    } cases[] = {
        {"a poll that changes nothing", poll({mine}, {theirRun}), {}},
        {"someone else's pull request, outside the user's scope", poll({mine, modelPR("B", "bob")}, {theirRun}),
            {QStringLiteral("pullRequests")}},
        {"someone else's run completes", poll({mine}, {modelRun(1, "a", "completed", "success", "bob")}),
            {QStringLiteral("runs")}},
        {"the user's checks fail", poll({failing}, {theirRun}),
            {QStringLiteral("pullRequests"), QStringLiteral("alerts"), QStringLiteral("running")}},
        {"a filter on a repository without items",
            [](ModelKit&, GitHubActions& ci) { ci.setCiFilter(QStringLiteral("x/y")); }, {QStringLiteral("filters")}},
        {"scope of the CI tab", [](ModelKit&, GitHubActions& ci) { ci.setOnlyMine(false); },
            {QStringLiteral("runs"), QStringLiteral("filters")}},
        {"a merge to confirm", [=](ModelKit&, GitHubActions& ci) { ci.setConfirmingMerge(mine); },
            {QStringLiteral("merges")}},
        {"the latest event goes", [](ModelKit& kit, GitHubActions&) { kit.timers.advance(6); },
            {QStringLiteral("alerts")}, poll({failing}, {theirRun})},
        {"the PRs tab seen", [](ModelKit&, GitHubActions& ci) { ci.markSeen(true); }, {QStringLiteral("alerts")},
            poll({failing}, {theirRun})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelKit kit;
        GitHubActions& ci = kit.make();
        // Each case starts from the same poll: the user's pull request with pending checks and
        // bob's run in progress. What a case sends is therefore the difference to this state, or
        // to the one that before adds to it.
        poll({mine}, {theirRun})(kit, ci);
        kit.timers.advance(7); // the running label's freshness fades
        if (c.before)
            c.before(kit, ci);
        const GroupSpies published(ci);
        c.op(kit, ci);
        // The names are gathered by walking the spies, so they come in the order of kGroups and
        // the expected lists must be written in that order. A group may speak at most once per
        // operation, however many of its values have changed.
        QStringList sent;
        for (size_t i = 0; i < published.spies.size(); ++i) {
            EXPECT_LE(published.spies[i]->count(), 1) << kGroups[i].first;
            if (published.spies[i]->count())
                sent.append(QString::fromLatin1(kGroups[i].first));
        }
        EXPECT_EQ(sent, c.sent);
    }
}

// MARK: Derived lists

TEST(GitHubActionsLists, ScopeMutingFiltersChipsAndCounts)
{
    ModelKit kit;
    GitHubActions& ci = kit.make();
    auto pr = [](const char* id, const char* repo, const char* author, int daysAgo) {
        PullRequest p = modelPR(id, author);
        p.repo = QString::fromLatin1(repo);
        p.updated = kModelT0.addDays(-daysAgo);
        return p;
    };
    PullRequest exactly30 = pr("OLD", "acme/app", "me", 30);
    PullRequest failing = pr("F", "acme/lib", "me", 1);
    failing.checks = PullRequest::Checks::failure;
    // The numbers below follow from these lists. Mine-only leaves F and A as recent, OLD as older,
    // and two of the three runs; with everyone's shown there are three recent pull requests, B
    // being the third, and three runs.
    const QList<PullRequest> open {pr("A", "acme/app", "me", 1), pr("B", "acme/app", "bob", 2), failing, exactly30};
    const QList<GitHubRun> runs {modelRun(1, "a", "completed", "success"),
        modelRun(2, "b", "completed", "failure", "me", "acme/lib"),
        modelRun(3, "c", "completed", "success", "bob", "acme/web")};
    ci.applyForTesting(modelResult(runs), modelPulls(open));

    // Mine only (the default): bob's pull request and run are out; exactly 30 days is older.
    QStringList shown;
    for (const auto& p : ci.recentPullRequests())
        shown.append(p.id);
    EXPECT_EQ(shown, QStringList({QStringLiteral("F"), QStringLiteral("A")})); // failing checks need the user first
    EXPECT_EQ(ci.olderPullRequestCount(), 1);
    // A chip holds the repository, its short name, its count and whether something there is in
    // trouble. acme/lib stands first because of its failing checks. acme/app counts 1, since B is
    // bob's and OLD is past the 30 days.
    EXPECT_EQ(ci.prChips(),
        (QList<GitHubRepoChip> {{QStringLiteral("acme/lib"), QStringLiteral("lib"), 1, true},
            {QStringLiteral("acme/app"), QStringLiteral("app"), 1, false}}));
    EXPECT_EQ(ci.pushes().size(), 2);
    EXPECT_EQ(ci.ciChips(),
        (QList<GitHubRepoChip> {{QStringLiteral("acme/lib"), QStringLiteral("lib"), 1, true},
            {QStringLiteral("acme/app"), QStringLiteral("app"), 1, false}}));

    ci.setPrOnlyMine(false);
    EXPECT_EQ(ci.recentPullRequests().size(), 3);
    // A choice is written to the defaults as soon as it is made, and under this key a model made
    // later reads it back.
    EXPECT_EQ(kit.defaults.object(QStringLiteral("ci.prOnlyMine")), QVariant(false));
    ci.setOnlyMine(false);
    EXPECT_EQ(ci.pushes().size(), 3);

    // A filter on a repository without items is kept but not applied.
    ci.setCiFilter(QStringLiteral("acme/none"));
    EXPECT_EQ(ci.ciFilterShown(), std::nullopt);
    EXPECT_EQ(ci.pushes().size(), 3);
    EXPECT_EQ(kit.defaults.string(QStringLiteral("ci.ciFilter")), QStringLiteral("acme/none"));
    ci.setCiFilter(QStringLiteral("acme/web"));
    EXPECT_EQ(ci.ciFilterShown(), QStringLiteral("acme/web"));
    EXPECT_EQ(ci.pushes().size(), 1);
    EXPECT_EQ(ci.ciChips().size(), 3); // chips count before the filter

    ci.setPrFilter(QStringLiteral("acme/app"));
    // A and B remain. F belongs to acme/lib, and OLD is in the right repository but too old for
    // this list.
    EXPECT_EQ(ci.recentPullRequests().size(), 2);

    // Muting clears that tab's filter, its chips, items and unseen events; the list is stored sorted.
    GitHubEvent event;
    event.repo = QStringLiteral("acme/web");
    ci.setUnseenForTesting({event});
    ci.mute(QStringLiteral("acme/web"));
    ci.mute(QStringLiteral("acme/app"));
    EXPECT_EQ(ci.ciFilter(), std::nullopt);
    EXPECT_EQ(ci.prFilter(), std::nullopt);
    EXPECT_FALSE(kit.defaults.hasStoredValue(QStringLiteral("ci.ciFilter")));
    EXPECT_TRUE(ci.unseen().isEmpty());
    EXPECT_EQ(kit.defaults.stringList(QStringLiteral("ci.mutedRepos")),
        QStringList({QStringLiteral("acme/app"), QStringLiteral("acme/web")}));
    // With acme/app and acme/web muted, the run of acme/lib is left. Unmuting acme/web brings its
    // run back, 1 + 1 = 2, but not the filter that was cleared when it was muted.
    EXPECT_EQ(ci.pushes().size(), 1);
    ci.unmute(QStringLiteral("acme/web"));
    EXPECT_EQ(ci.ciFilter(), std::nullopt); // not brought back
    EXPECT_EQ(ci.pushes().size(), 2);

    // Read back by a new model.
    ModelKit again;
    again.defaults.set(QStringLiteral("ci.mutedRepos"), QStringList {QStringLiteral("x/y")});
    again.defaults.set(QStringLiteral("ci.prOnlyMine"), false);
    again.defaults.set(QStringLiteral("ci.prFilter"), QStringLiteral("x/z"));
    GitHubActions& other = again.make();
    EXPECT_EQ(other.mutedRepos(), QSet<QString> {QStringLiteral("x/y")});
    EXPECT_FALSE(other.prOnlyMine());
    // Nothing was stored for this choice, so it reads as its default, next to three others that
    // were read from the store.
    EXPECT_TRUE(other.onlyMine());
    EXPECT_EQ(other.prFilter(), QStringLiteral("x/z"));
}

// Choices an earlier run stored read back under their keys as they were
// written; a value of another type reads as the choice's default.
TEST(GitHubActionsLists, StoredChoicesReadBackOnlyInTheirOwnTypes)
{
    // The initial values are the defaults that the model has to fall back to. A row that expects
    // {} therefore says that nothing was taken from the stored value.
    struct Choices
    {
        bool prOnlyMine = true;
        bool onlyMine = true;
        QSet<QString> muted;
        std::optional<QString> prFilter;
        std::optional<QString> ciFilter;
        bool operator==(const Choices&) const = default;
    };
    // Takes a pointer to a member, so each row names the one choice that differs from the defaults
    // and the comparison still covers all five.
    const auto with = [](auto field, auto value) {
        Choices c;
        c.*field = value;
        return c;
    };
    const QString web = QStringLiteral("acme/web");
    const struct
    {
        const char* name;
        const char* key;
        // The variant keeps the type it was stored with, and the type decides: false is taken as a
        // switch, while 0 and the text NO are not. A list of muted repositories with one number in
        // it is dropped as a whole instead of being read in part.
        QVariant stored;
        Choices read;
    } cases[] = {
        {"nothing stored", "ci.other", {}, {}},
        {"everyone's pull requests", "ci.prOnlyMine", false, with(&Choices::prOnlyMine, false)},
        {"everyone's runs", "ci.onlyMine", false, with(&Choices::onlyMine, false)},
        {"a switch as text", "ci.onlyMine", QStringLiteral("NO"), {}},
        {"a switch as a number", "ci.prOnlyMine", 0, {}},
        {"a pull request filter", "ci.prFilter", web, with(&Choices::prFilter, std::optional(web))},
        {"a CI filter", "ci.ciFilter", web, with(&Choices::ciFilter, std::optional(web))},
        {"a filter as a number", "ci.ciFilter", 7, {}},
        {"a filter as a list", "ci.prFilter", QStringList {web}, {}},
        {"muted, as the file reads back", "ci.mutedRepos", QVariantList {web, QStringLiteral("acme/app")},
            with(&Choices::muted, QSet<QString> {web, QStringLiteral("acme/app")})},
        {"muted with a number among them", "ci.mutedRepos", QVariantList {web, 3}, {}},
        {"muted as one text", "ci.mutedRepos", web, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelKit kit;
        kit.defaults.set(QString::fromLatin1(c.key), c.stored);
        const GitHubActions& ci = kit.make();
        EXPECT_EQ((Choices {ci.prOnlyMine(), ci.onlyMine(), ci.mutedRepos(), ci.prFilter(), ci.ciFilter()}), c.read);
    }
}

TEST(GitHubActionsLists, Chips)
{
    using Chip = GitHubRepoChip;
    struct Item
    {
        QString repo;
        bool trouble;
    };
    const QList<Item> items {{QStringLiteral("a/zeta"), false}, {QStringLiteral("a/alpha"), false},
        {QStringLiteral("a/alpha"), false}, {QStringLiteral("b/beta"), true}, {QStringLiteral("a/cur"), false},
        {QStringLiteral("a/Alpha2"), false}};
    // The repository given last, a/cur, comes first, then the one in trouble. The rest follow as
    // alpha, Alpha2, zeta, where plain character order would put Alpha2 before alpha. The two
    // items of a/alpha share one chip with a count of 2.
    const auto chips = GitHubTabLists::chips<Item>(
        items, [](const Item& i) { return i.repo; }, [](const Item& i) { return i.trouble; }, QStringLiteral("a/cur"));
    EXPECT_EQ(chips,
        (QList<Chip> {{QStringLiteral("a/cur"), QStringLiteral("cur"), 1, false},
            {QStringLiteral("b/beta"), QStringLiteral("beta"), 1, true},
            {QStringLiteral("a/alpha"), QStringLiteral("alpha"), 2, false},
            {QStringLiteral("a/Alpha2"), QStringLiteral("Alpha2"), 1, false},
            {QStringLiteral("a/zeta"), QStringLiteral("zeta"), 1, false}}));
    // A filter is shown as active only when one of the chips has its repository. This keeps a tab
    // from going empty over a repository that has no items at the moment.
    EXPECT_EQ(GitHubTabLists::shownFilter(QStringLiteral("a/zeta"), chips), QStringLiteral("a/zeta"));
    EXPECT_EQ(GitHubTabLists::shownFilter(QStringLiteral("a/none"), chips), std::nullopt);
}

TEST(GitHubActionsLists, Order)
{
    // The ages run against the expected order on purpose: the draft is as new as can be and ends
    // up last, while the conflicting one is 7 minutes old and comes first. What needs the user
    // goes before what is new.
    const auto pr = [](const char* id, int minutesAgo, auto change) {
        PullRequest p = modelPR(id, "bob");
        p.updated = kModelT0.addSecs(-60 * minutesAgo);
        change(p);
        return p;
    };
    const auto plain = [](PullRequest&) {};
    // A review by the user with the commit it was made for. As the pull request's head is always
    // "head" here, a review of "head" is current and one of "old" is outdated.
    const auto myReview = [](const char* commit) {
        return [commit](PullRequest& p) {
            p.headSHA = QStringLiteral("head");
            p.reviews = {{QStringLiteral("R"), QStringLiteral("me"), PullRequest::ReviewState::commented,
                QString::fromLatin1(commit)}};
        };
    };
    const QList<PullRequest> prs {
        pr("plain-new", 1, plain),
        pr("draft", 0, [](PullRequest& p) { p.isDraft = true; }),
        pr("reviewed-failing", 0,
            [&](PullRequest& p) {
                myReview("head")(p);
                p.checks = PullRequest::Checks::failure;
            }),
        pr("running", 5, [](PullRequest& p) { p.checks = PullRequest::Checks::pending; }),
        pr("requested-draft", 9,
            [](PullRequest& p) {
                p.isDraft = true;
                p.reviewRequested = true;
            }),
        pr("outdated", 8, myReview("old")),
        pr("conflicting", 7, [](PullRequest& p) { p.mergeable = PullRequest::Mergeable::conflicting; }),
        pr("plain-old", 3, plain),
    };
    QStringList order;
    for (const auto& p : GitHubTabLists::ordered(prs))
        order.append(p.id);
    // The first three wait for the user and stand from newest to oldest, 7, 8 and 9 minutes. The
    // failing one comes after the running one, because the user has already reviewed its head.
    // plain-new, 1 minute old, precedes plain-old with 3. A draft sinks to the end unless a review
    // was asked for, as requested-draft shows.
    EXPECT_EQ(order,
        QStringList({QStringLiteral("conflicting"), QStringLiteral("outdated"), QStringLiteral("requested-draft"),
            QStringLiteral("running"), QStringLiteral("reviewed-failing"), QStringLiteral("plain-new"),
            QStringLiteral("plain-old"), QStringLiteral("draft")}));
}

TEST(GitHubActionsLists, RunningCountLabelAndItsFreshness)
{
    ModelKit kit;
    GitHubActions& ci = kit.make();
    PullRequest a = modelPR("A");
    a.checks = PullRequest::Checks::pending;
    PullRequest b = modelPR("B");
    b.checks = PullRequest::Checks::pending; // same repository and branch: counted once
    // This run is on fix-login, the branch of both pull requests, so the three are one piece of
    // work. Together with the run on main that makes 2.
    const GitHubRun onBranch = modelRun(1, "x", "in_progress", nullptr, "me", "acme/app", "fix-login");
    const GitHubRun elsewhere = modelRun(2, "y", "in_progress", nullptr, "me", "acme/app", "main");
    ci.applyForTesting(modelResult({onBranch, elsewhere}), modelPulls({a, b}));
    EXPECT_EQ(ci.myRunningCount(), 2);
    EXPECT_EQ(ci.runningLabel(), QStringLiteral("main"));
    EXPECT_TRUE(ci.runningLabelIsFresh());
    EXPECT_TRUE(ci.myRunningPushes());
    kit.timers.advance(4);
    ci.applyForTesting(modelResult({onBranch, elsewhere}), modelPulls({a, b})); // same label: the 6 s go on
    // 4 + 2.1 = 6.1 s have passed since the label first appeared. If the second poll had started
    // the time anew, just 2.1 s would have passed and the label would still be fresh.
    kit.timers.advance(2.1);
    EXPECT_FALSE(ci.runningLabelIsFresh());

    ci.applyForTesting(modelResult({}), modelPulls({}));
    EXPECT_EQ(ci.myRunningCount(), 0);
    EXPECT_EQ(ci.runningLabel(), std::nullopt);
    EXPECT_FALSE(ci.myRunningPushes());
    // Without a login nothing runs for the user.
    ci.applyForTesting(modelResult({elsewhere}, {}), std::nullopt);
    EXPECT_FALSE(ci.myRunningPushes());
}

TEST(GitHubActionsLists, FailedPushOfABranch)
{
    ModelKit kit;
    GitHubActions& ci = kit.make();
    // The ids set the age, so the newest push on main is the one still in progress. The lookup has
    // to go past it to the last push that failed. When the failed run is missing from the next
    // poll, the unfinished one alone gives no answer.
    const GitHubRun older = modelRun(1, "old", "completed", "failure", "bob");
    const GitHubRun latest = modelRun(5, "new", "in_progress", nullptr, "bob");
    ci.mute(QStringLiteral("acme/app")); // muting does not hide it from the fixer
    ci.applyForTesting(modelResult({latest, older}), std::nullopt);
    const auto push = ci.failedPush(QStringLiteral("acme/app"), QStringLiteral("main"));
    ASSERT_TRUE(push);
    EXPECT_EQ(push->id, QStringLiteral("acme/app@old"));
    EXPECT_EQ(ci.failedPush(QStringLiteral("acme/app"), QStringLiteral("other")), std::nullopt);
    ci.applyForTesting(modelResult({latest}), std::nullopt);
    EXPECT_EQ(ci.failedPush(QStringLiteral("acme/app"), QStringLiteral("main")), std::nullopt);
}

// MARK: Merging

TEST(GitHubActionsMerging, MergeNowThenGoneFromTheList)
{
    ModelKit kit(Logins {{QStringLiteral("me"), QStringLiteral("tok-me-123456")}});
    // GitHub still lists the pull request as open for a while after the merge.
    FakeGitHub::PRSpec listed;
    listed.id = QStringLiteral("A");
    listed.author = QStringLiteral("me");
    listed.repo = QStringLiteral("acme/app");
    FakeGitHub::PollAnswer stillOpen;
    stillOpen.open = {FakeGitHub::pullRequestNode(listed)};
    const QJsonObject poll = FakeGitHub::pollAnswer(stillOpen);
    kit.github.setGraphQL([poll](const FakeGitHub::Request& r) -> std::optional<Reply> {
        if (r.graphQLQuery().contains(QLatin1String("mergePullRequest")))
            return Reply::json(FakeGitHub::mutationAnswer(QStringLiteral("mergePullRequest")));
        return Reply::json(poll);
    });
    GitHubActions& ci = kit.make();
    ci.client().discover();
    ci.setEnabled(true);
    ASSERT_TRUE(kit.settle());
    const PullRequest pr = modelPR("A");
    ci.applyForTesting(modelResult({}), modelPulls({pr}));
    // The user's own pull requests and those of bots are merged without a question, bots being
    // recognised in both spellings, with [bot] at the end and with app/ in front. Bob's, written
    // by another person, has to be confirmed.
    EXPECT_FALSE(ci.needsMergeConfirmation(pr));
    EXPECT_TRUE(ci.needsMergeConfirmation(modelPR("B", "bob")));
    EXPECT_FALSE(ci.needsMergeConfirmation(modelPR("C", "dependabot[bot]")));
    EXPECT_FALSE(ci.needsMergeConfirmation(modelPR("D", "app/renovate")));

    ci.merge(pr);
    ci.merge(pr); // a second click sends nothing more
    EXPECT_EQ(ci.merges().value(pr.id), GitHubActions::MergeStatus::merging());
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return ci.merges().value(pr.id) == GitHubActions::MergeStatus::merged(); }));
    // Polls and merges are both GraphQL requests, so the mutation is counted by its name. Two
    // clicks were made and one request may go out.
    int merges = 0;
    for (const auto& r : kit.github.graphQLRequests())
        merges += r.graphQLQuery().contains(QLatin1String("mergePullRequest")) ? 1 : 0;
    EXPECT_EQ(merges, 1);
    ASSERT_TRUE(kit.settle()); // the pull-request poll that follows at once
    EXPECT_EQ(ci.pullRequests().size(), 1); // shown as merged for 2.5 s
    kit.timers.advance(2.5);
    // The pull request and its status leave together when the 2.5 s are over, without waiting for
    // a poll that no longer lists it.
    EXPECT_TRUE(ci.pullRequests().isEmpty());
    EXPECT_TRUE(ci.recentPullRequests().isEmpty());
    EXPECT_FALSE(ci.merges().contains(pr.id));
    // GitHub still lists it for a while: it stays out, and no merged event follows.
    ci.applyForTesting(modelResult({}), modelPulls({pr}));
    EXPECT_TRUE(ci.pullRequests().isEmpty());
    PullRequest merged = pr;
    merged.state = PullRequest::State::merged;
    ci.applyForTesting(modelResult({}), modelPulls({}, {merged}));
    EXPECT_TRUE(ci.unseen().isEmpty());
}

TEST(GitHubActionsMerging, WhenGreenThroughGitHubOrTheWaitList)
{
    // Outlives the fake GitHub, whose handler reads it.
    std::atomic<bool> refuseAutoMerge {true};
    ModelKit kit(Logins {{QStringLiteral("me"), QStringLiteral("tok-me-123456")}});
    // One handler answers all three kinds of query: auto-merge, refused or accepted as the flag
    // says at that moment, a direct merge, and the poll, which lists nothing. Lowering the flag
    // later turns the second half of the test around without a new handler.
    kit.github.setGraphQL([&refuseAutoMerge](const FakeGitHub::Request& r) -> std::optional<Reply> {
        const QString q = r.graphQLQuery();
        if (q.contains(QLatin1String("enablePullRequestAutoMerge")))
            return Reply::json(refuseAutoMerge
                    ? FakeGitHub::errorAnswer(
                        QStringLiteral("Auto merge is not allowed"), QStringLiteral("enablePullRequestAutoMerge"))
                    : FakeGitHub::mutationAnswer(QStringLiteral("enablePullRequestAutoMerge")));
        if (q.contains(QLatin1String("mergePullRequest")))
            return Reply::json(FakeGitHub::mutationAnswer(QStringLiteral("mergePullRequest")));
        return Reply::json(FakeGitHub::pollAnswer({}));
    });
    GitHubActions& ci = kit.make();
    // The model is not switched on in this test, so no start-up poll has looked for accounts. It
    // is done by hand here, to have an account ready for the merge request.
    ci.client().discover();
    // Pending and blocked, so it cannot be merged now, and in a repository that allows auto-merge,
    // so the model turns to GitHub first and falls back to waiting when that is refused.
    PullRequest pending = modelPR("A");
    pending.checks = PullRequest::Checks::pending;
    pending.mergeState = PullRequest::MergeState::blocked;
    pending.autoMergeAllowed = true;
    ci.applyForTesting(modelResult({}), modelPulls({pending}));

    // GitHub refuses auto-merge: the model waits and merges itself; no failure shown.
    ci.merge(pending);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ci.mergeWhenGreen().contains(QStringLiteral("A")); }));
    EXPECT_FALSE(ci.merges().contains(QStringLiteral("A")));
    EXPECT_EQ(kit.defaults.stringList(QStringLiteral("ci.mergeWhenGreen")), QStringList({QStringLiteral("A")}));

    // Missing from one poll: still waiting.
    ci.applyForTesting(modelResult({}), modelPulls({}));
    EXPECT_TRUE(ci.mergeWhenGreen().contains(QStringLiteral("A")));
    // Green and clean: merged by the first poll that shows it.
    PullRequest green = pending;
    green.checks = PullRequest::Checks::success;
    green.mergeState = PullRequest::MergeState::clean;
    ci.applyForTesting(modelResult({}), modelPulls({green}));
    // The wait ends when the merge starts, not when it is done. A further poll that comes in the
    // meantime finds nothing on the list and so cannot merge a second time.
    EXPECT_FALSE(ci.mergeWhenGreen().contains(QStringLiteral("A")));
    EXPECT_EQ(ci.merges().value(QStringLiteral("A")), GitHubActions::MergeStatus::merging());
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return ci.merges().value(QStringLiteral("A")) == GitHubActions::MergeStatus::merged(); }));

    // A waiting pull request whose checks fail is given up, and the user is told.
    PullRequest waiting = modelPR("W");
    waiting.checks = PullRequest::Checks::pending;
    waiting.mergeState = PullRequest::MergeState::blocked;
    ci.applyForTesting(modelResult({}), modelPulls({waiting}));
    ci.merge(waiting); // no auto-merge in this repository: the wait list
    // Checked without waiting: where auto-merge is not allowed there is no request to be refused
    // first, so the pull request is on the list as soon as merge returns.
    EXPECT_TRUE(ci.mergeWhenGreen().contains(QStringLiteral("W")));
    kit.notifier.delivered.clear();
    waiting.checks = PullRequest::Checks::failure;
    ci.applyForTesting(modelResult({}), modelPulls({waiting}));
    EXPECT_FALSE(ci.mergeWhenGreen().contains(QStringLiteral("W")));
    bool told = false;
    for (const auto& r : kit.notifier.delivered)
        told = told
            || (r.title.contains(QLatin1String("Stopped waiting to merge"))
                && r.body.contains(QLatin1String("checks failed")));
    EXPECT_TRUE(told);

    // Closed elsewhere while missing from the open list: given up as well.
    ci.setMergeWhenGreen({QStringLiteral("C")});
    PullRequest closed = modelPR("C");
    closed.state = PullRequest::State::closed;
    ci.applyForTesting(modelResult({}), modelPulls({}, {closed}));
    EXPECT_TRUE(ci.mergeWhenGreen().isEmpty());

    // Auto-merge accepted: the spinner stays until GitHub reports it on the pull request.
    refuseAutoMerge = false;
    PullRequest autoMerging = pending;
    autoMerging.id = QStringLiteral("M");
    ci.applyForTesting(modelResult({}), modelPulls({autoMerging}));
    ci.merge(autoMerging);
    EXPECT_EQ(ci.merges().value(QStringLiteral("M")), GitHubActions::MergeStatus::merging());
    ci.applyForTesting(modelResult({}), modelPulls({autoMerging}));
    EXPECT_EQ(ci.merges().value(QStringLiteral("M")), GitHubActions::MergeStatus::merging());
    autoMerging.autoMergeEnabled = true;
    ci.applyForTesting(modelResult({}), modelPulls({autoMerging}));
    EXPECT_FALSE(ci.merges().contains(QStringLiteral("M")));
}

TEST(GitHubActionsMerging, AWaitingPullRequestGoneFromThePollIsDroppedAfterAFewPollsAndTheUserIsTold)
{
    // Two accounts, so that a poll can report one of them as failed while the other has answered.
    ModelKit kit(Logins {{QStringLiteral("me"), QStringLiteral("tok-me-123456")},
        {QStringLiteral("work"), QStringLiteral("tok-work-654321")}});
    kit.github.setGraphQL([](const FakeGitHub::Request& r) -> std::optional<Reply> {
        if (r.graphQLQuery().contains(QLatin1String("mergePullRequest")))
            return Reply::json(FakeGitHub::mutationAnswer(QStringLiteral("mergePullRequest")));
        return Reply::json(FakeGitHub::pollAnswer({}));
    });
    GitHubActions& ci = kit.make();
    ci.client().discover();
    PullRequest pending = modelPR("W");
    pending.checks = PullRequest::Checks::pending;
    pending.mergeState = PullRequest::MergeState::blocked;
    ci.applyForTesting(modelResult({}), modelPulls({pending}));
    ci.merge(pending); // no auto-merge in this repository: the wait list
    ASSERT_EQ(ci.mergeWhenGreen(), QSet<QString> {QStringLiteral("W")});
    const auto told = [&] {
        QStringList out;
        for (const auto& r : kit.notifier.delivered)
            if (r.title.contains(QLatin1String("Stopped waiting to merge")))
                out << r.body;
        return out;
    };

    // Gone for a poll or two, and polls in which an account did not answer: still waiting.
    const int shortAbsence = GitHubActions::mergeWaitAbsentPolls - 1;
    for (int i = 0; i < shortAbsence; ++i)
        ci.applyForTesting(modelResult({}), modelPulls({}));
    // The count already stands one short of the limit. If a poll with a failed account were
    // counted, this one would end the wait.
    ci.applyForTesting(modelResult({}), modelPulls({}, {}, {QStringLiteral("work")}));
    EXPECT_EQ(ci.mergeWhenGreen(), QSet<QString> {QStringLiteral("W")});
    EXPECT_TRUE(told().isEmpty());
    // Back, then gone again: the count starts over.
    ci.applyForTesting(modelResult({}), modelPulls({pending}));
    // If the poll that showed the pull request had not set the count back, the first of these
    // polls would already drop it.
    for (int i = 0; i < shortAbsence; ++i)
        ci.applyForTesting(modelResult({}), modelPulls({}));
    EXPECT_EQ(ci.mergeWhenGreen(), QSet<QString> {QStringLiteral("W")});

    // One poll more: dropped, stored so, and the user told which one and why.
    ci.applyForTesting(modelResult({}), modelPulls({}));
    EXPECT_TRUE(ci.mergeWhenGreen().isEmpty());
    EXPECT_TRUE(kit.defaults.stringList(QStringLiteral("ci.mergeWhenGreen")).isEmpty());
    // Number and title are still known from the time it was listed, so the message can say which
    // pull request is meant.
    EXPECT_EQ(told(), QStringList {QStringLiteral("#7 Fix login: it no longer shows among your open pull requests.")});

    // Back open and green later: nothing is merged without a new click.
    PullRequest green = pending;
    green.checks = PullRequest::Checks::success;
    green.mergeState = PullRequest::MergeState::clean;
    ci.applyForTesting(modelResult({}), modelPulls({green}));
    TestSupport::drainEvents();
    EXPECT_TRUE(ci.merges().isEmpty());
    // The polls in this test are handed to the model without any network traffic, so a request of
    // any kind here would be a merge that nobody asked for.
    EXPECT_TRUE(kit.github.graphQLRequests().isEmpty());
}

TEST(GitHubActionsMerging, AWaitFromAnEarlierRunEndsAtTheFirstCompletePollThatLacksIt)
{
    ModelKit kit(Logins {{QStringLiteral("me"), QStringLiteral("tok-me-123456")}});
    // Stored before make, because the model reads the list when it is built. It then waits for two
    // pull requests it has never seen itself, of which it knows nothing but the id.
    kit.defaults.set(QStringLiteral("ci.mergeWhenGreen"), QStringList {QStringLiteral("GONE"), QStringLiteral("HERE")});
    GitHubActions& ci = kit.make();
    PullRequest here = modelPR("HERE");
    here.checks = PullRequest::Checks::pending;
    here.mergeState = PullRequest::MergeState::blocked;
    // A poll in which an account did not answer proves nothing.
    ci.applyForTesting(modelResult({}), modelPulls({here}, {}, {QStringLiteral("me")}));
    EXPECT_EQ(ci.mergeWhenGreen().size(), 2);
    ci.applyForTesting(modelResult({}), modelPulls({here}));
    // The grace of several polls is for pull requests this model has seen listed. GONE never was,
    // so the first poll in which each account answered is enough to end its wait.
    EXPECT_EQ(ci.mergeWhenGreen(), QSet<QString> {QStringLiteral("HERE")});
    ASSERT_EQ(kit.notifier.delivered.size(), 1);
    // The identifier is made from the id. The body has to do without number and title, since they
    // were not stored and no poll has supplied them.
    EXPECT_EQ(kit.notifier.delivered.first().identifier, QStringLiteral("gh-wait-GONE"));
    EXPECT_EQ(kit.notifier.delivered.first().body,
        QStringLiteral(
            "A pull request you asked to merge when green: it no longer shows among your open pull requests."));
    // The one still listed keeps the usual grace once seen.
    ci.applyForTesting(modelResult({}), modelPulls({}));
    EXPECT_EQ(ci.mergeWhenGreen(), QSet<QString> {QStringLiteral("HERE")});
}

TEST(GitHubActionsMerging, ADirectMergeThatFailsKeepsItsMessage)
{
    ModelKit kit(Logins {{QStringLiteral("me"), QStringLiteral("tok-me-123456")}});
    kit.github.setGraphQL([](const FakeGitHub::Request&) -> std::optional<Reply> {
        // The request itself succeeds, but its data is null, so nothing confirms that anything was
        // done. The model has to take the missing confirmation for a failure, for the merge as
        // well as for the review below.
        return Reply::json(QJsonObject {{QStringLiteral("data"), QJsonValue(QJsonValue::Null)}});
    });
    GitHubActions& ci = kit.make();
    ci.client().discover();
    const PullRequest pr = modelPR("A");
    ci.applyForTesting(modelResult({}), modelPulls({pr}));
    ci.merge(pr);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return ci.merges().value(pr.id).kind == GitHubActions::MergeStatus::Kind::failed; }));
    EXPECT_EQ(ci.merges().value(pr.id).message, QStringLiteral("GitHub didn't confirm the merge."));
    EXPECT_EQ(ci.pullRequests().size(), 1);

    // Two layers: the outer one is empty until the callback has run, the inner one is the error
    // and is empty on success. Waiting for the outer one keeps "no answer yet" apart from "no
    // error".
    std::optional<std::optional<QString>> posted;
    ci.postReview(pr, QStringLiteral("APPROVE"), QString(), [&](std::optional<QString> error) { posted = error; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return posted.has_value(); }));
    EXPECT_EQ(*posted, QStringLiteral("GitHub didn't confirm the review."));
}

TEST(GitHubActionsTokens, TheAccountThatReadTheRepository)
{
    ModelKit kit({{QStringLiteral("ann"), QStringLiteral("tok-ann-111111")},
        {QStringLiteral("me"), QStringLiteral("tok-me-123456")}});
    kit.clone(QStringLiteral("acme/app"));
    kit.runs(QStringLiteral("acme/app"), {});
    GitHubActions& ci = kit.make();
    // Before anything is read, no account is tied to the repository. The two client calls then run
    // directly, without the model's schedule. Ann, the first of the two accounts, can read the
    // repository, so her token is the one kept for it, while a repository that was not read has
    // none.
    EXPECT_EQ(ci.token(QStringLiteral("acme/app")), std::nullopt);
    ci.client().discover();
    ci.client().fetch(std::nullopt);
    EXPECT_EQ(ci.token(QStringLiteral("acme/app")), QStringLiteral("tok-ann-111111"));
    EXPECT_EQ(ci.token(QStringLiteral("acme/other")), std::nullopt);
}

TEST(GitHubActionsFolders, TheCurrentRepository)
{
    ModelKit kit;
    const auto clone = kit.clone(QStringLiteral("acme/app"));
    GitHubActions& ci = kit.make();
    ci.setCurrentFolder(std::nullopt);
    ci.setCurrentFolder(QDir::homePath() + QStringLiteral("/Documents/x"));
    EXPECT_EQ(ci.currentRepo(), std::nullopt);
    ci.setCurrentFolder(clone.folder);
    // A folder seen for the first time is looked up in the background, so the test has to wait. On
    // the return to it below, the answer must be there with no wait at all.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ci.currentRepo() == QStringLiteral("acme/app"); }));
    ci.setCurrentFolder(kit.dir.path()); // not a clone
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !ci.currentRepo(); }));
    ci.setCurrentFolder(clone.folder); // known: at once
    EXPECT_EQ(ci.currentRepo(), QStringLiteral("acme/app"));
}

TEST(GitHubActionsFolders, ALookupThatEndsAfterTheUserMovedOnChangesNothing)
{
    ModelKit kit;
    const auto left = kit.clone(QStringLiteral("acme/old"));
    const auto current = kit.clone(QStringLiteral("acme/app"));
    // git answers for the folder the user left only once the test lets it.
    const QString git = QStandardPaths::findExecutable(QStringLiteral("git"));
    ASSERT_FALSE(git.isEmpty());
    // The file whose appearance lets the held git call go on. A file works across the process
    // boundary, where a flag in the test would not.
    const QString gate = kit.dir.filePath(QStringLiteral("answer-old"));
    const QString passOn = QStringLiteral("exec ") + TestSupport::FakeTools::quoted(git) + QStringLiteral(" \"$@\"");
    // Two rules: a call for the folder that was left loops until the gate file exists, then goes
    // on to the real git; any other call goes there at once. The two lookups thus end in the
    // reverse of the order in which they were started. Calling git by its full path keeps the fake
    // from calling itself.
    kit.tools.add(QStringLiteral("git"),
        {{{QStringLiteral("-C"), left.folder}, "", 0,
             QStringLiteral("while [ ! -e ") + TestSupport::FakeTools::quoted(gate)
                 + QStringLiteral(" ]; do sleep 0.01; done; ") + passOn},
            {{}, "", 0, passOn}});
    GitHubActions& ci = kit.make();
    ci.setCurrentFolder(left.folder);
    ci.setCurrentFolder(current.folder);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ci.currentRepo() == QStringLiteral("acme/app"); }));

    ASSERT_TRUE(TestSupport::writeFile(gate, {}));
    // The late answer has to be in before the check means anything: first the worker threads
    // finish the lookup, then the drained events bring its result to the model. Looking earlier
    // would pass no matter how the model treats the answer.
    ASSERT_TRUE(Dispatch::utility().waitForDone(20000));
    TestSupport::drainEvents();
    EXPECT_EQ(ci.currentRepo(), QStringLiteral("acme/app"));
    // The answer is kept: back in that folder, its repository is current at once.
    ci.setCurrentFolder(left.folder);
    EXPECT_EQ(ci.currentRepo(), QStringLiteral("acme/old"));
}
