/*
 * Exercises how a session registry treats an agent's turn that has just ended: acknowledge it
 * silently, show it as a completion, or also post a desktop notification. Most cases drive a
 * harness whose clock, front application, hosting applications and pane answer are set by the
 * test, feed it scans, and then read back the session status, the acknowledged table and the
 * delivered notifications. Host and pane questions are answered in the background, so those tests
 * poll for the result before they check it. Later cases cover the where-you-look check that
 * acknowledges a waiting session once the user has it in front, along with its timers and its
 * shutdown. The last ones call the pure rules directly and start real child processes to read
 * their environment.
 */
#include "agents/FinishedTurn.h"
#include "agents/Agents.h"

#include "AgentsHarness.h"

#include "platform/ProcessTable.h"
#include "platform/UserDefaults.h"
#include "terminals/TerminalPanes.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace AgentsTest;
using Status = AgentSession::Status;
using Session = AgentSession;
using Pane = Agents::Pane;

namespace {

// Compared as a plain string: a test that sets this both as the front application and among a
// session's hosts puts that session's terminal in front.
const QString terminalApp = QStringLiteral("com.mitchellh.ghostty");

// Holds no state of its own, only static helpers. Each test builds its harness itself, because
// some must set options before the registry is created.
class FinishedTurnTest : public ::testing::Test
{
protected:
    // Runs one turn of `seconds` for a session and returns it as last scanned.
    static Session runTurn(AgentsHarness& h, Session s, double seconds)
    {
        // The turn exists only as a change between two scans, working and then idle. The clock and
        // the session's own stamp move together, so the length comes out as exactly `seconds`.
        s.status = Status::working;
        s.updated = h.clock.now();
        h.scan({s});
        h.clock.advance(seconds);
        s.status = Status::idle;
        s.updated = h.clock.now();
        h.scan({s});
        return s;
    }

    // The stamp lies two hours back so that a first scan does not take the idle session for a
    // freshly finished turn; tests that want yourTurn at first sight use stamps 5 or 60 seconds
    // old. The line break in the summary is there for the notification body to flatten.
    static Session session(AgentsHarness& h, const QString& id)
    {
        Session s = AgentsHarness::claude(id, Status::idle, h.clock.now().addSecs(-7200));
        s.title = QStringLiteral("Parser work");
        s.summary = QStringLiteral("Done.\nAll tests pass");
        return s;
    }
};

// A turn of 19 s is too short to announce even with another application in front. It goes into the
// acknowledged table, which is why the status reads idle and not yourTurn.
TEST_F(FinishedTurnTest, ShortTurnsAreAcknowledgedSilently)
{
    AgentsHarness h;
    h.setFront(QStringLiteral("com.other.app"));
    runTurn(h, session(h, QStringLiteral("a")), 19);
    EXPECT_EQ(h.statusOf(QStringLiteral("claude:a")), Status::idle);
    EXPECT_FALSE(h.agents->lastCompletion().has_value());
    EXPECT_TRUE(h.agents->acknowledgedTable().contains(QStringLiteral("claude:a")));
    EXPECT_TRUE(h.notifier.delivered.isEmpty());
}

TEST_F(FinishedTurnTest, TurnsSeenFinishingElsewhereAreAnnounced)
{
    AgentsHarness h;
    h.setFront(QStringLiteral("com.other.app"));
    h.setHosts(QStringLiteral("claude:a"), {terminalApp});
    const Session s = runTurn(h, session(h, QStringLiteral("a")), 25);
    // With a front application known, the session's hosts are looked up in the background, so the
    // completion arrives some time after the scan has returned.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return h.agents->lastCompletion().has_value(); }));
    EXPECT_EQ(h.statusOf(QStringLiteral("claude:a")), Status::yourTurn);
    Session expected = s;
    // The scan delivered the session as idle, while the completion carries it with the status the
    // registry gave it. The rest must match the scanned session unchanged.
    expected.status = Status::yourTurn;
    EXPECT_EQ(h.agents->lastCompletion()->session, expected);
    // The test's clock has not moved since the turn ended, so the date can be compared for
    // equality.
    EXPECT_EQ(h.agents->lastCompletion()->date, h.clock.now());
    EXPECT_TRUE(h.notifier.delivered.isEmpty()); // under 120 s
}

TEST_F(FinishedTurnTest, LongTurnNotificationTextsAndIdentifier)
{
    AgentsHarness h;
    // Without a front application there is nothing to look up, so the result is there as soon as
    // the scan returns and the test need not wait.
    h.setFront(std::nullopt); // no window manager: announce
    runTurn(h, session(h, QStringLiteral("abc")), 150);
    ASSERT_EQ(h.notifier.delivered.size(), 1);
    const auto& r = h.notifier.delivered[0];
    // Minutes are rounded to the nearest one: 150 s is 2.5 min and reads 3, where 149 s would read
    // 2.
    EXPECT_EQ(r.title, QString::fromUtf8("✓ Claude finished after 3 min"));
    EXPECT_EQ(r.subtitle, QString::fromUtf8("Parser work · abc"));
    // The summary "Done.\nAll tests pass" becomes one line, its line break replaced by a space.
    EXPECT_EQ(r.body, QStringLiteral("Done. All tests pass"));
    EXPECT_EQ(r.userInfo, (QVariantMap {{QStringLiteral("session"), QStringLiteral("claude:abc")}}));
    // The session id together with the second of finishing keeps the notifications of two turns of
    // one session apart.
    EXPECT_EQ(r.identifier, QStringLiteral("agent-claude:abc-") + QString::number(h.clock.now().toSecsSinceEpoch()));
    EXPECT_FALSE(r.sound);
    EXPECT_EQ(h.notifier.authorizationRequests, 1);
}

// A notification needs a turn of at least 120 s, a closed panel, a setting that is not false, and
// permission. The completion shown in the application depends on none of the four.
TEST_F(FinishedTurnTest, NotificationConditions)
{
    struct Case
    {
        const char* name;
        double seconds;
        bool panelOpen;
        // An invalid QVariant, written {} in the table, means the setting is never stored, so the
        // default applies.
        QVariant setting;
        bool granted;
        bool posted;
    };
    // The pair 119 and 120 pins the limit as inclusive. The text "no" is no Boolean, so it counts
    // as unset and the notification is still posted.
    const std::vector<Case> cases = {
        {"119 s", 119, false, {}, true, false},
        {"120 s", 120, false, {}, true, true},
        {"panel open", 300, true, {}, true, false},
        {"setting off", 300, false, false, true, false},
        {"setting on", 300, false, true, true, true},
        {"setting not a Boolean", 300, false, QStringLiteral("no"), true, true},
        {"not authorized", 300, false, {}, false, false},
    };
    for (const auto& c : cases) {
        // Passing false puts off creating the registry until create(), so that the setting is
        // already stored when the registry starts.
        AgentsHarness h(false);
        if (c.setting.isValid())
            h.defaults->set(Settings::Keys::agentNotifications.key(), c.setting);
        h.create();
        h.notifier.granted = c.granted;
        h.panelOpen = c.panelOpen;
        runTurn(h, session(h, QStringLiteral("n")), c.seconds);
        EXPECT_EQ(h.notifier.delivered.size(), c.posted ? 1 : 0) << c.name;
        // Holds for each row, the ones without a notification included: a closed permission or an
        // open panel suppresses the desktop message, not the completion.
        EXPECT_TRUE(h.agents->lastCompletion().has_value()) << c.name;
    }
}

TEST(FinishedNoticeTest, Texts)
{
    // The 900 ms show that the identifier cuts the time to whole seconds: it ends in 1800000000,
    // not in the next second.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'900, QTimeZone::utc());
    Session s = AgentsHarness::claude(QStringLiteral("x"), Status::idle, now);
    s.tool = AgentSession::Tool::codex;
    s.id = QStringLiteral("codex:x");
    s.title.reset();
    // Empty texts must count like missing ones, or the subtitle would hold a lone separator.
    s.name = QStringLiteral("");
    s.cwd = QStringLiteral("");
    s.summary.reset();
    auto n = FinishedTurn::notice(s, 149, now);
    EXPECT_EQ(n.title, QString::fromUtf8("✓ Codex finished after 2 min"));
    EXPECT_EQ(n.subtitle, QStringLiteral(""));
    // A missing summary gives no body at all, which is different from an empty one.
    EXPECT_EQ(n.body, std::nullopt);
    EXPECT_EQ(n.identifier, QStringLiteral("agent-codex:x-1800000000"));
    // 29 s rounds to 0 minutes and the duration is left out; 30 s is half a minute and rounds up
    // to 1.
    EXPECT_EQ(FinishedTurn::notice(s, 29, now).title, QString::fromUtf8("✓ Codex finished"));
    EXPECT_EQ(FinishedTurn::notice(s, 30, now).title, QString::fromUtf8("✓ Codex finished after 1 min"));

    s.name = QStringLiteral("thread");
    s.cwd = QStringLiteral("/work/app/");
    // 250 + 1 + 250 = 501 characters, well over the 160 the body is cut to.
    s.summary = QString(250, u'a') + QStringLiteral("\n") + QString(250, u'b');
    n = FinishedTurn::notice(s, 600, now);
    // With no title the name takes its place, and the folder is given by its last part, "app",
    // despite the trailing slash.
    EXPECT_EQ(n.subtitle, QString::fromUtf8("thread · app"));
    EXPECT_EQ(n.body->size(), 160);
    EXPECT_FALSE(n.body->contains(u'\n'));
}

TEST_F(FinishedTurnTest, CompletionIsShownForItsOwnFullTime)
{
    AgentsHarness h(false);
    // Shortened so that the test can wait out a completion in real time; it has to be set before
    // create().
    h.completionMs = 400;
    h.create();
    h.setFront(std::nullopt);
    runTurn(h, session(h, QStringLiteral("a")), 30);
    ASSERT_TRUE(h.agents->lastCompletion().has_value());
    // Timed from the moment the second completion is set, not from when the turn's run returns.
    QElapsedTimer sinceSecond;
    // The signal can come more than once while the second completion shows. The isValid() check
    // keeps the first start, so later signals do not shorten the measured time.
    QObject::connect(h.agents.get(), &Agents::attentionChanged, [&] {
        const auto& shown = h.agents->lastCompletion();
        if (!sinceSecond.isValid() && shown && shown->session.id == QLatin1String("claude:b"))
            sinceSecond.start();
    });
    runTurn(h, session(h, QStringLiteral("b")), 30);
    ASSERT_TRUE(sinceSecond.isValid());
    ASSERT_EQ(h.agents->lastCompletion()->session.id, QStringLiteral("claude:b"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !h.agents->lastCompletion().has_value(); }));
    // The first completion's clear was cancelled: the second stayed its whole time.
    EXPECT_GE(sinceSecond.elapsed(), 380);
}

// The session has two hosts and only one of them is in front: one match is enough to go on and ask
// which pane shows.
TEST_F(FinishedTurnTest, WatchedInItsOwnTerminal)
{
    AgentsHarness h;
    h.setFront(terminalApp);
    h.setHosts(QStringLiteral("claude:a"), {terminalApp, QStringLiteral("com.other")});
    h.pane = Pane::inFront;
    runTurn(h, session(h, QStringLiteral("a")), 30);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return h.paneQueries.load() == 1; }));
    // A seen turn changes nothing that could be waited for. The pane question has been asked by
    // now, and running the pending events lets its answer take effect before the checks below look
    // for an absence.
    TestSupport::drainEvents();
    EXPECT_EQ(h.statusOf(QStringLiteral("claude:a")), Status::idle);
    EXPECT_TRUE(h.agents->acknowledgedTable().contains(QStringLiteral("claude:a")));
    EXPECT_FALSE(h.agents->lastCompletion().has_value());
    EXPECT_TRUE(h.notifier.delivered.isEmpty());
}

// The right application is in front, but the pane answer says the user is looking elsewhere. The
// turn is then treated as unseen, and at 150 s it is long enough for a notification too.
TEST_F(FinishedTurnTest, TerminalInFrontButAnotherTabShowing)
{
    AgentsHarness h;
    h.setFront(terminalApp);
    h.setHosts(QStringLiteral("claude:a"), {terminalApp});
    h.pane = Pane::elsewhere;
    runTurn(h, session(h, QStringLiteral("a")), 150);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return h.agents->lastCompletion().has_value(); }));
    EXPECT_EQ(h.statusOf(QStringLiteral("claude:a")), Status::yourTurn);
    EXPECT_FALSE(h.agents->acknowledgedTable().contains(QStringLiteral("claude:a")));
    EXPECT_EQ(h.notifier.delivered.size(), 1);
    // Withdrawing the acknowledgement is not a second finished turn.
    h.scan({h.find(QStringLiteral("claude:a")).value()});
    EXPECT_EQ(h.notifier.delivered.size(), 1);
}

// When the pane cannot be told, a turn in the front application counts as seen unless a neighbour
// is hosted there too and the last prompt did not go to this session. The three rows walk through
// that: no neighbour in the application, a neighbour that got the last prompt, and a neighbour
// with the last prompt sent to this session.
TEST_F(FinishedTurnTest, UnsurePaneFallsBackToNeighboursAndLastPrompt)
{
    struct Case
    {
        const char* name;
        bool neighbourInSameApp;
        bool promptedThisOne;
        bool announced;
    };
    for (const auto& c : std::vector<Case> {{"alone", false, false, false},
             {"neighbour in the front app", true, false, true}, {"last prompt went here", true, true, false}}) {
        AgentsHarness h;
        h.setFront(terminalApp);
        h.setHosts(QStringLiteral("claude:a"), {terminalApp});
        h.setHosts(QStringLiteral("claude:n"), {c.neighbourInSameApp ? terminalApp : QStringLiteral("com.else")});
        h.pane = Pane::unknown;
        Session a = session(h, QStringLiteral("a"));
        Session n = session(h, QStringLiteral("n"));
        // Both sessions are listed as idle first, so that the following scans show each start of
        // work as a change, which is what marks where a prompt went.
        h.scan({a, n});
        a.status = Status::working;
        a.updated = h.clock.now();
        h.scan({a, n});
        if (!c.promptedThisOne) {
            // The user's last prompt went to the neighbour.
            n.status = Status::working;
            n.updated = h.clock.now();
            h.scan({a, n});
        }
        // 40 s is long enough not to be acknowledged as a short turn, so the outcome depends on
        // the pane rule alone.
        h.clock.advance(40);
        a.status = Status::idle;
        a.updated = h.clock.now();
        h.scan({a, n});
        ASSERT_TRUE(TestSupport::waitUntil([&] { return h.paneQueries.load() == 1; })) << c.name;
        // Only an announced turn has a visible change to wait for. For the others the pane query
        // and the drained events are all there is before the absence is checked.
        if (c.announced) {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return h.agents->lastCompletion().has_value(); })) << c.name;
        }
        TestSupport::drainEvents();
        EXPECT_EQ(h.agents->lastCompletion().has_value(), c.announced) << c.name;
        EXPECT_EQ(h.statusOf(QStringLiteral("claude:a")), c.announced ? Status::yourTurn : Status::idle) << c.name;
    }
}

// The check has work only while some session is yourTurn. The first half shows that it then asks
// for no hosts at all, the second that a session whose pane is in front becomes idle through an
// acknowledgement.
TEST_F(FinishedTurnTest, WhereYouLookAcknowledgesTheSessionInFront)
{
    AgentsHarness h;
    h.setFront(terminalApp);
    h.setHosts(QStringLiteral("claude:a"), {terminalApp});
    h.setHosts(QStringLiteral("claude:b"), {QStringLiteral("com.else")});
    // No yourTurn session: no background work.
    h.scan(
        {session(h, QStringLiteral("b")), AgentsHarness::claude(QStringLiteral("w"), Status::working, h.clock.now())});
    h.agents->checkWhereYouLook();
    TestSupport::drainEvents();
    EXPECT_FALSE(h.agents->isCheckingWhereYouLook());
    EXPECT_EQ(h.hostQueries.load(), 0);

    h.pane = Pane::inFront;
    // An idle session last updated 5 s ago is yourTurn at first sight, while "b" with its stamp
    // two hours back is not.
    h.scan({session(h, QStringLiteral("b")),
        AgentsHarness::claude(QStringLiteral("a"), Status::idle, h.clock.now().addSecs(-5))});
    ASSERT_EQ(h.statusOf(QStringLiteral("claude:a")), Status::yourTurn);
    h.agents->checkWhereYouLook();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return h.statusOf(QStringLiteral("claude:a")) == Status::idle; }));
    EXPECT_TRUE(h.agents->acknowledgedTable().contains(QStringLiteral("claude:a")));
}

// With an unsure pane, the session is acknowledged only once the terminal has been in front for
// three seconds. On the test's clock the activation is at 0, the check at 2 leaves the session
// alone, and the one at 3.5 acknowledges it.
TEST_F(FinishedTurnTest, WhereYouLookFallbackWaitsThreeSeconds)
{
    AgentsHarness h;
    h.setFront(terminalApp);
    h.setHosts(QStringLiteral("claude:a"), {terminalApp});
    h.pane = Pane::unknown;
    h.scan({AgentsHarness::claude(QStringLiteral("a"), Status::idle, h.clock.now().addSecs(-60))});
    ASSERT_EQ(h.statusOf(QStringLiteral("claude:a")), Status::yourTurn);
    h.agents->applicationActivated(); // the terminal came to the front after the last update
    // The activation starts a pass of its own. It has to end first, or the check below would find
    // it running and do nothing.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !h.agents->isCheckingWhereYouLook(); }));
    h.clock.advance(2);
    h.agents->checkWhereYouLook();
    EXPECT_TRUE(h.agents->isCheckingWhereYouLook());
    h.agents->checkWhereYouLook(); // a pass is running: no second one
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !h.agents->isCheckingWhereYouLook(); }));
    // One query from the activation's pass and one from the first explicit check. The call made
    // during that pass added none.
    EXPECT_EQ(h.hostQueries.load(), 2);
    EXPECT_EQ(h.statusOf(QStringLiteral("claude:a")), Status::yourTurn);
    h.clock.advance(1.5);
    h.agents->checkWhereYouLook();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return h.statusOf(QStringLiteral("claude:a")) == Status::idle; }));
}

// Two timers with separate conditions: the scan repeats while sessions are listed, the look only
// while one of them is an unseen turn in the front application.
TEST_F(FinishedTurnTest, WhereYouLookRunsOnItsTimerOnlyWhileASessionIsYourTurn)
{
    AgentsHarness h(false);
    // Options of the harness are set between its construction with false and create(), which
    // builds the registry with them.
    h.timers = true;
    h.create();
    h.setFront(terminalApp);
    h.setHosts(QStringLiteral("claude:a"), {terminalApp});
    h.pane = Pane::inFront;
    EXPECT_FALSE(h.agents->scansOnTimer());
    EXPECT_FALSE(h.agents->looksOnTimer());
    // A listed session keeps the scan going; it is not your turn: no check.
    h.scan({session(h, QStringLiteral("b"))});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return h.find(QStringLiteral("claude:b")) && h.agents->scansOnTimer(); }));
    EXPECT_FALSE(h.agents->looksOnTimer());

    // A finished turn: checked as it becomes your turn, and seen; nothing repeats after.
    h.setScan({session(h, QStringLiteral("b")),
        AgentsHarness::claude(QStringLiteral("a"), Status::idle, h.clock.now().addSecs(-5))});
    // setScan only changes what the next scan will find. The registry's own timer has to pick it
    // up, so the test waits for the session to be listed before it asks for its status.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return h.find(QStringLiteral("claude:a")).has_value(); }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return h.statusOf(QStringLiteral("claude:a")) == Status::idle; }));
    EXPECT_TRUE(h.agents->acknowledgedTable().contains(QStringLiteral("claude:a")));
    EXPECT_FALSE(h.agents->looksOnTimer());

    // No session left: no scan on a timer either.
    h.setScan({});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return h.agents->sessions().isEmpty(); }));
    TestSupport::drainEvents();
    EXPECT_FALSE(h.agents->scansOnTimer());
}

// The check runs when a session becomes your turn and when another
// application comes to the front, not on a timer: with the repeat far beyond
// the test's wait, a turn finished in front of the user is seen all the same,
// and while the front application hosts no session that is your turn nothing repeats.
TEST_F(FinishedTurnTest, WhereYouLookRunsWhenASessionBecomesYourTurnOrAnApplicationComesToTheFront)
{
    AgentsHarness h(false);
    h.timers = true;
    // Ten minutes, far longer than the test runs: a check seen here was started by an event and
    // not by the repeat.
    h.lookEveryMs = 600000;
    h.create();
    h.setHosts(QStringLiteral("claude:a"), {terminalApp});
    h.setHosts(QStringLiteral("claude:b"), {terminalApp});
    h.pane = Pane::inFront;

    // Its terminal is in front as the turn ends: seen at once.
    h.setFront(terminalApp);
    h.scan({AgentsHarness::claude(QStringLiteral("a"), Status::idle, h.clock.now().addSecs(-5))});
    ASSERT_TRUE(h.find(QStringLiteral("claude:a")).has_value());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return h.statusOf(QStringLiteral("claude:a")) == Status::idle; }));
    EXPECT_TRUE(h.agents->acknowledgedTable().contains(QStringLiteral("claude:a")));

    // Another application is in front as the next one ends: it stays your
    // turn, and nothing looks again until the terminal comes to the front.
    h.setFront(QStringLiteral("com.other.app"));
    // Counted before "b" is listed, so that the wait below can tell that a pass for it has both
    // started and ended.
    const int before = h.hostQueries.load();
    h.setScan({h.find(QStringLiteral("claude:a")).value(),
        AgentsHarness::claude(QStringLiteral("b"), Status::idle, h.clock.now().addSecs(-5))});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return h.find(QStringLiteral("claude:b")).has_value(); }));
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return h.hostQueries.load() > before && !h.agents->isCheckingWhereYouLook(); }));
    EXPECT_EQ(h.statusOf(QStringLiteral("claude:b")), Status::yourTurn);
    EXPECT_FALSE(h.agents->looksOnTimer());
    const int queries = h.hostQueries.load();
    h.setFront(terminalApp);
    TestSupport::drainEvents();
    // Changing the front application in the harness tells the registry nothing. Only
    // applicationActivated() makes it look again.
    EXPECT_EQ(h.hostQueries.load(), queries);
    EXPECT_EQ(h.statusOf(QStringLiteral("claude:b")), Status::yourTurn);
    h.agents->applicationActivated();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return h.statusOf(QStringLiteral("claude:b")) == Status::idle; }));
    EXPECT_FALSE(h.agents->looksOnTimer());
}

// While the front application hosts a session that is your turn and the user
// is not seen looking at it, the check repeats: switching to its tab or pane
// inside the application brings no window to the front. Once it is seen, or
// the application no longer hosts one, the repeat stops.
TEST_F(FinishedTurnTest, WhereYouLookRepeatsWhileTheFrontApplicationHostsAnUnseenTurn)
{
    AgentsHarness h(false);
    h.timers = true;
    h.create();
    h.setFront(terminalApp);
    h.setHosts(QStringLiteral("claude:a"), {terminalApp});
    h.pane = Pane::elsewhere; // another tab of the terminal shows
    h.scan({AgentsHarness::claude(QStringLiteral("a"), Status::idle, h.clock.now().addSecs(-5))});
    ASSERT_TRUE(h.find(QStringLiteral("claude:a")).has_value());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return h.agents->looksOnTimer(); }));
    const int queries = h.hostQueries.load();
    // One further query could belong to a pass already under way; three show that the check really
    // repeats.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return h.hostQueries.load() >= queries + 3; }));
    EXPECT_EQ(h.statusOf(QStringLiteral("claude:a")), Status::yourTurn);

    // The user switches to its tab.
    h.pane = Pane::inFront;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return h.statusOf(QStringLiteral("claude:a")) == Status::idle; }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !h.agents->looksOnTimer(); }));

    // The next turn, unsure which pane shows: the fallback's three seconds
    // after the terminal came to the front are waited for by the repeat.
    const Session first = h.find(QStringLiteral("claude:a")).value();
    h.pane = Pane::unknown;
    h.setHosts(QStringLiteral("claude:c"), {terminalApp});
    h.clock.advance(10);
    // Listed sessions are scanned on the registry's timer.
    h.setScan({first, AgentsHarness::claude(QStringLiteral("c"), Status::idle, h.clock.now().addSecs(-1))});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return h.find(QStringLiteral("claude:c")).has_value(); }));
    ASSERT_EQ(h.statusOf(QStringLiteral("claude:c")), Status::yourTurn);
    h.agents->applicationActivated();
    const int unsure = h.hostQueries.load();
    // The repeats run in real time while the test's clock stands still, so the three seconds
    // cannot pass however many checks are made.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return h.hostQueries.load() >= unsure + 3; }));
    EXPECT_EQ(h.statusOf(QStringLiteral("claude:c")), Status::yourTurn);
    // Exactly three seconds after the activation is enough; the limit is inclusive.
    h.clock.advance(3);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return h.statusOf(QStringLiteral("claude:c")) == Status::idle; }));
}

// A where-you-look pass still running when the registry goes asks the
// desktop's services, which go with the registry's owner: the registry waits
// for it. The pass is held until the registry is gone, or, where the registry
// waits for it, for a moment.
TEST_F(FinishedTurnTest, ARegistryThatGoesWaitsForItsWhereYouLookPass)
{
    AgentsHarness h;
    h.setFront(terminalApp);
    h.setHosts(QStringLiteral("claude:a"), {terminalApp});
    h.scan({AgentsHarness::claude(QStringLiteral("a"), Status::idle, h.clock.now().addSecs(-5))});
    ASSERT_EQ(h.statusOf(QStringLiteral("claude:a")), Status::yourTurn);

    // Guards the flags below, which the pass and the test's thread both use.
    std::mutex lock;
    std::condition_variable changed;
    bool asked = false;
    bool gone = false;
    std::optional<bool> askedAfterTheRegistryWent;
    h.onHostQuery = [&] {
        std::unique_lock held(lock);
        asked = true;
        changed.notify_all();
        // Waiting releases the lock, so the test can see `asked` and go on. If the registry waits
        // for the pass, `gone` is still false when the 300 ms are over; if it does not, `gone` is
        // set in the meantime and is recorded as true.
        changed.wait_for(held, std::chrono::milliseconds(300), [&] { return gone; });
        askedAfterTheRegistryWent = gone;
    };
    h.agents->checkWhereYouLook();
    {
        std::unique_lock held(lock);
        // The registry may only be dropped once the pass is inside its query, otherwise the test
        // would not cover a running pass. The block ends before the reset because the pass needs
        // this lock to finish: holding it there would block both sides.
        ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(10), [&] { return asked; }));
    }
    h.spy.reset();
    h.agents.reset();
    {
        std::lock_guard held(lock);
        gone = true;
        changed.notify_all();
    }
    // The pass's own end, where the registry did not wait for it.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        std::lock_guard held(lock);
        return askedAfterTheRegistryWent.has_value();
    }));
    // The pass writes its result under this lock, so the lock is taken again to read it.
    std::lock_guard held(lock);
    EXPECT_FALSE(*askedAfterTheRegistryWent) << "the pass outlived the registry";
}

// With two waiting sessions in one application and no pane answer, nothing tells which one the
// user sees, so neither is acknowledged, even 10 s after the activation.
TEST_F(FinishedTurnTest, TwoUnsureSessionsInOneApplicationStayYourTurn)
{
    AgentsHarness h;
    h.setFront(terminalApp);
    h.setHosts(QStringLiteral("claude:a"), {terminalApp});
    h.setHosts(QStringLiteral("claude:b"), {terminalApp});
    h.pane = Pane::unknown;
    h.scan({AgentsHarness::claude(QStringLiteral("a"), Status::idle, h.clock.now().addSecs(-60)),
        AgentsHarness::claude(QStringLiteral("b"), Status::idle, h.clock.now().addSecs(-60))});
    h.agents->applicationActivated();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !h.agents->isCheckingWhereYouLook(); }));
    h.clock.advance(10);
    h.agents->checkWhereYouLook();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !h.agents->isCheckingWhereYouLook(); }));
    // Two passes, from the activation and the explicit check, each asking for the hosts of both
    // sessions.
    EXPECT_EQ(h.hostQueries.load(), 4);
    EXPECT_EQ(h.statusOf(QStringLiteral("claude:a")), Status::yourTurn);
    EXPECT_EQ(h.statusOf(QStringLiteral("claude:b")), Status::yourTurn);
}

TEST(MissedWhenUnsureTest, Rules)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const Session s = AgentsHarness::claude(QStringLiteral("s"), Status::idle, now);
    const Session n = AgentsHarness::claude(QStringLiteral("n"), Status::idle, now);
    // Only the neighbour has a host, so the results below come from the neighbour and the last
    // prompt, not from where the session itself runs.
    const auto hosts = [](const Session& x) {
        return x.id == QStringLiteral("claude:n") ? QSet<QString> {QStringLiteral("front")} : QSet<QString> {};
    };
    // The one combination that counts as missed: a neighbour in the front application and no last
    // prompt known for this session. Each line after it takes away one condition: the prompt went
    // here, there is no neighbour, or the neighbour is in another application.
    EXPECT_TRUE(FinishedTurn::missedWhenUnsure(s, {n}, QStringLiteral("front"), std::nullopt, hosts));
    EXPECT_FALSE(FinishedTurn::missedWhenUnsure(s, {n}, QStringLiteral("front"), QStringLiteral("claude:s"), hosts));
    EXPECT_FALSE(FinishedTurn::missedWhenUnsure(s, {}, QStringLiteral("front"), std::nullopt, hosts));
    EXPECT_FALSE(FinishedTurn::missedWhenUnsure(s, {n}, QStringLiteral("other"), std::nullopt, hosts));
}

// Starts a real child with a terminal environment (TERM_PROGRAM among it);
// true once exec has set that up (before, the environment is still ours).
bool startInTerminal(QProcess& child, const QProcessEnvironment& env)
{
    // Replaces the whole environment, so a terminal variable of the shell that runs the tests
    // cannot reach the child and change the result.
    child.setProcessEnvironment(env);
    // Long enough to outlive the checks; the tests end it themselves.
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    if (!child.waitForStarted())
        return false;
    const qint32 pid = qint32(child.processId());
    return TestSupport::waitUntil(
        [&] { return ProcessTable::environment(pid).contains(QStringLiteral("TERM_PROGRAM")); });
}

// Each of the three variables adds one host. The terminal's name and the pane variable are
// translated into application ids, and the bundle identifier is taken as it stands.
TEST(HostAppIDsTest, FromTheProcessEnvironment)
{
    // A real child with a terminal environment.
    QProcess child;
    QProcessEnvironment env;
    env.insert(QStringLiteral("TERM_PROGRAM"), QStringLiteral("WezTerm"));
    env.insert(QStringLiteral("ORCA_AGENT_PANE"), QStringLiteral("p1"));
    env.insert(QStringLiteral("__CFBundleIdentifier"), QStringLiteral("com.example.editor"));
    ASSERT_TRUE(startInTerminal(child, env));
    const qint32 pid = qint32(child.processId());
    // Read while the child lives, since its environment is gone with the process.
    const auto ids = FinishedTurn::hostAppIDs(pid);
    child.kill();
    child.waitForFinished();
    EXPECT_EQ(ids,
        (QSet<QString> {QStringLiteral("com.github.wez.wezterm"), QStringLiteral("com.stablyai.orca"),
            QStringLiteral("com.example.editor")}));

    Session codex = AgentsHarness::claude(QStringLiteral("c"), Status::idle, QDateTime::currentDateTimeUtc());
    codex.tool = AgentSession::Tool::codex;
    // A Codex session has its desktop application as a host even when no process is found for it.
    EXPECT_EQ(FinishedTurn::hostAppIDs(codex, [](const Session&) { return std::optional<qint32>(); }),
        QSet<QString> {QStringLiteral("com.openai.codex")});
    Session noPid = AgentsHarness::claude(QStringLiteral("d"), Status::idle, QDateTime::currentDateTimeUtc());
    noPid.pid.reset();
    // Without a pid there is no environment to read, so the set is empty.
    EXPECT_TRUE(FinishedTurn::hostAppIDs(noPid, {}).isEmpty());
}

// The process a session types into: Claude Code's own process, a Codex
// session's command line found in its folder (asked only for Codex).
TEST(HostAppIDsTest, TheProcessASessionTypesInto)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Session claude = AgentsHarness::claude(QStringLiteral("c"), Status::idle, now);
    Session claudeWithout = claude;
    claudeWithout.pid.reset();
    // Copied with its pid on purpose: the expected 77, and the missing value when the lookup finds
    // nothing, show that a Codex session's own pid is never used instead.
    Session codex = claude;
    codex.tool = Agents::Tool::codex;
    codex.cwd = QStringLiteral("/work/codex");
    struct Case
    {
        const char* name;
        Session session;
        std::optional<qint32> found; // what the Codex lookup finds
        std::optional<qint32> expected;
        QStringList asked; // the folders the Codex lookup was asked for
    };
    const Case cases[] = {
        {"claude", claude, 77, 4242, {}},
        {"claude without a process", claudeWithout, 77, std::nullopt, {}},
        {"codex", codex, 77, 77, {QStringLiteral("/work/codex")}},
        {"codex without a command line", codex, std::nullopt, std::nullopt, {QStringLiteral("/work/codex")}},
    };
    for (const Case& c : cases) {
        QStringList asked;
        const auto pid = TerminalPanes::processOf(c.session, [&](const QString& folder) {
            asked.append(folder);
            return c.found;
        });
        EXPECT_EQ(pid, c.expected) << c.name;
        // Checks that the lookup runs once, with the session's folder, for Codex, and not at all
        // for Claude, even when Claude has no pid.
        EXPECT_EQ(asked, c.asked) << c.name;
    }
}

// The hosts of a session: what its process's environment names, with the
// application that owns the window of that process.
TEST(HostAppIDsTest, TheEnvironmentsHostsAndTheWindowsOwner)
{
    QProcess child;
    QProcessEnvironment env;
    env.insert(QStringLiteral("TERM_PROGRAM"), QStringLiteral("WezTerm"));
    ASSERT_TRUE(startInTerminal(child, env));
    const qint32 pid = qint32(child.processId());
    const QString wezterm = QStringLiteral("com.github.wez.wezterm");
    const QString codexApp = QStringLiteral("com.openai.codex");
    const QString owner = QStringLiteral("org.example.terminal");

    Session claude = AgentsHarness::claude(QStringLiteral("c"), Status::idle, QDateTime::currentDateTimeUtc());
    // The pid of the real child, so that the environment read here is the one prepared above.
    claude.pid = pid;
    Session codex = claude;
    codex.tool = Agents::Tool::codex;
    struct Case
    {
        const char* name;
        Session session;
        std::optional<qint32> process;
        std::optional<QString> windowOwner;
        QSet<QString> expected;
    };
    // The hosts are a union: an owner the environment already names adds nothing, and without a
    // process neither the environment nor the window contributes, which leaves only the Codex
    // application.
    const Case cases[] = {
        {"claude in a named terminal", claude, pid, std::nullopt, {wezterm}},
        {"claude in a window of its own", claude, pid, owner, {wezterm, owner}},
        {"the owner is one the environment names", claude, pid, wezterm, {wezterm}},
        {"codex", codex, pid, owner, {codexApp, wezterm, owner}},
        {"codex without a command line", codex, std::nullopt, owner, {codexApp}},
    };
    for (const Case& c : cases) {
        QList<qint32> asked;
        const auto ids = FinishedTurn::hostAppIDs(
            c.session, [&](const Session&) { return c.process; },
            [&](qint32 of) {
                asked.append(of);
                return c.windowOwner;
            });
        EXPECT_EQ(ids, c.expected) << c.name;
        // The window's owner is asked for once, with the very process found for the session, and
        // not at all when there is none.
        EXPECT_EQ(asked, c.process ? QList<qint32> {*c.process} : QList<qint32> {}) << c.name;
    }
    child.kill();
    child.waitForFinished();
}

} // namespace
