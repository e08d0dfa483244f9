/*
 * Checks the rules that turn freshly scanned agent sessions into the list the app publishes. The
 * SessionMergeTest cases call the merge functions directly on hand-built lists with times set
 * around t0, so that each rule is seen on its own. The AgentsMergeTest cases either read and write
 * the stored tables of hidden and acknowledged sessions, or drive a harness with its own clock,
 * defaults and publish counter, handing it one scan after another and looking at the sessions that
 * result. State carries over between scans in the harness, so the order of scans, clock steps and
 * acknowledgements within a test matters.
 */
#include "AgentsHarness.h"

#include "agents/SessionMarks.h"
#include "agents/SessionMerge.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace AgentsTest;
using Status = AgentSession::Status;
using Session = AgentSession;

namespace {

// A whole number of seconds, so it survives being stored as a double of seconds and read back
// exactly. HiddenSessionsComeBackWhenUpdated writes the same number out as a literal, so the two
// have to change together.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());

Session claude(const QString& id, Status status = Status::idle, const QDateTime& updated = t0)
{
    return AgentsHarness::claude(id, status, updated);
}

// Starts from a Claude session and replaces what differs, so both kinds share the remaining
// harness values. The id is rebuilt from the bare argument because claude() has already put its
// own prefix on it, and the pid is cleared.
Session codex(const QString& id, Status status = Status::idle, const QDateTime& updated = t0)
{
    Session s = claude(id, status, updated);
    s.id = QStringLiteral("codex:") + id;
    s.tool = AgentSession::Tool::codex;
    s.pid.reset();
    return s;
}

// Each session id stands for one rule. Where several hook reports name the same session, a pending
// approval comes before a question, and either of them comes before a last message.
TEST(SessionMergeTest, HookStateRules)
{
    using SessionMerge::HookState;
    // The hook tables are keyed by the bare id, without the "claude:" or "codex:" prefix that
    // Session::id carries. The tables of acknowledged, hidden and brief entries in the tests below
    // use the prefixed id instead.
    HookState hooks;
    hooks.approvals.insert(QStringLiteral("both"));
    hooks.questions.insert(QStringLiteral("both"), QStringLiteral("Which one?"));
    hooks.questions.insert(QStringLiteral("question"), QStringLiteral("Which one?"));
    // A question without text still makes the session wait; a general sentence then takes the
    // place of the summary.
    hooks.questions.insert(QStringLiteral("empty"), std::nullopt);
    hooks.approvals.insert(QStringLiteral("cx"));
    hooks.waiting.insert(QStringLiteral("waits"), {QStringLiteral("Needs your input"), t0});
    hooks.waiting.insert(QStringLiteral("moved"), {QStringLiteral("Needs your input"), t0});
    hooks.waiting.insert(QStringLiteral("wrote3"), {QStringLiteral("Needs your input"), t0});
    hooks.waiting.insert(QStringLiteral("wrote1"), {QStringLiteral("Needs your input"), t0});
    // A last message replaces the summary only when it is close enough to the session's update
    // time. With both sessions updated at t0, the one from 4 s earlier is taken and the one from 6
    // s earlier is not, so the limit lies between the two.
    hooks.lastMessages.insert(QStringLiteral("msg4"), {QStringLiteral("Four"), t0.addSecs(-4)});
    hooks.lastMessages.insert(QStringLiteral("msg6"), {QStringLiteral("Six"), t0.addSecs(-6)});
    hooks.lastMessages.insert(QStringLiteral("both"), {QStringLiteral("Ignored"), t0});

    Session moved = claude(QStringLiteral("moved"), Status::working, t0.addSecs(3));
    QList<Session> list = {claude(QStringLiteral("both"), Status::working), claude(QStringLiteral("question")),
        claude(QStringLiteral("empty")), codex(QStringLiteral("cx")), claude(QStringLiteral("waits")), moved,
        claude(QStringLiteral("wrote3")), claude(QStringLiteral("wrote1")), claude(QStringLiteral("msg4")),
        claude(QStringLiteral("msg6"))};
    // The same summary everywhere lets the checks below tell a text that a hook replaced from one
    // that was left alone.
    for (auto& s : list)
        s.summary = QStringLiteral("scanned");
    // Times at which the transcripts were last written, again by bare id. A write 1 s after the
    // waiting report is tolerated and the session goes on waiting, while one 3 s after it counts
    // as the session having moved on.
    const QHash<QString, QDateTime> modified
        = {{QStringLiteral("wrote3"), t0.addSecs(3)}, {QStringLiteral("wrote1"), t0.addSecs(1)}};
    SessionMerge::applyHooks(list, hooks, modified);

    // Takes a position in the list, so the calls below must follow the order in which the list was
    // built. The id is printed on failure because the position alone says little.
    const auto expect = [&](int i, Status status, const char* summary) {
        EXPECT_EQ(list[i].status, status) << list[i].id.toStdString();
        EXPECT_EQ(list[i].summary, QString::fromUtf8(summary)) << list[i].id.toStdString();
    };
    expect(0, Status::waiting, "Waiting for permission");
    expect(1, Status::waiting, "Which one?");
    expect(2, Status::waiting, "Has a question for you");
    expect(3, Status::idle, "scanned"); // Codex is never made waiting by hooks
    expect(4, Status::waiting, "Needs your input");
    expect(5, Status::working, "scanned"); // updated 3 s after the report: moved on
    expect(6, Status::idle, "scanned"); // transcript written 3 s later
    expect(7, Status::waiting, "Needs your input");
    expect(8, Status::idle, "Four");
    expect(9, Status::idle, "scanned");
}

// An idle session becomes your turn when its last update is less than an hour old and no
// acknowledgement is as late as that update. At 59 minutes it qualifies, at 61 it stays idle, and
// a working session is left as it is.
TEST(SessionMergeTest, YourTurnWithinTheHourAndUnacknowledged)
{
    const QDateTime now = t0;
    QList<Session> list = {claude(QStringLiteral("m59"), Status::idle, now.addSecs(-59 * 60)),
        claude(QStringLiteral("m61"), Status::idle, now.addSecs(-61 * 60)),
        claude(QStringLiteral("ackAt"), Status::idle, now.addSecs(-60)),
        claude(QStringLiteral("ackBefore"), Status::idle, now.addSecs(-60)),
        claude(QStringLiteral("work"), Status::working, now.addSecs(-60)),
        claude(QStringLiteral("ackAfter"), Status::idle, now.addSecs(-60))};
    // An acknowledgement at the very time of the update, 60 s ago, is enough to keep the session
    // idle. One from 61 s ago came before the update and so doesn't cover it, which makes that
    // session your turn again.
    const QHash<QString, QDateTime> acknowledged = {{QStringLiteral("claude:ackAt"), now.addSecs(-60)},
        {QStringLiteral("claude:ackBefore"), now.addSecs(-61)}, {QStringLiteral("claude:ackAfter"), now.addSecs(-30)}};
    SessionMerge::applyYourTurn(list, acknowledged, now);
    EXPECT_EQ(list[0].status, Status::yourTurn);
    EXPECT_EQ(list[1].status, Status::idle);
    EXPECT_EQ(list[2].status, Status::idle);
    EXPECT_EQ(list[3].status, Status::yourTurn);
    EXPECT_EQ(list[4].status, Status::working);
    EXPECT_EQ(list[5].status, Status::idle);
}

TEST(SessionMergeTest, SortNewestStartFirstThenId)
{
    // Only the session with id z gets a start time of its own; the others share what the harness
    // gives them and fall back on the id. The whole prefixed id is compared, so both Claude
    // sessions come before the Codex one although that is also named a.
    Session a = claude(QStringLiteral("a")), b = claude(QStringLiteral("b")), c = codex(QStringLiteral("a")),
            newest = claude(QStringLiteral("z"));
    newest.started = t0;
    QList<Session> list = {c, b, newest, a};
    SessionMerge::sort(list);
    QStringList ids;
    for (const auto& s : list)
        ids.append(s.id);
    EXPECT_EQ(ids,
        (QStringList {QStringLiteral("claude:z"), QStringLiteral("claude:a"), QStringLiteral("claude:b"),
            QStringLiteral("codex:a")}));
}

TEST(SessionMergeTest, FilterEndingAndHidden)
{
    // A session that is ending is dropped by its id alone. A hidden one stays away while its
    // update is no later than the time it was hidden: t0 against t0 keeps it out, t0 + 10 s
    // against t0 + 5 s brings it back.
    const QList<Session> scanned = {claude(QStringLiteral("ending")), codex(QStringLiteral("hidden")),
        codex(QStringLiteral("back"), Status::idle, t0.addSecs(10)), codex(QStringLiteral("shown"))};
    const QHash<QString, QDateTime> hidden
        = {{QStringLiteral("codex:hidden"), t0}, {QStringLiteral("codex:back"), t0.addSecs(5)}};
    const auto list = SessionMerge::filter(scanned, {QStringLiteral("claude:ending")}, hidden);
    // Stops the test here on a wrong size, since the lines below would otherwise index past the
    // end. The order of the scanned list is kept.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].id, QStringLiteral("codex:back"));
    EXPECT_EQ(list[1].id, QStringLiteral("codex:shown"));
}

// Follows the choice of source for a brief: a usable recap first, then the progress of a working
// session or the summary of a finished one, and a line from the table for sessions that have none
// of these.
TEST(SessionMergeTest, BriefFields)
{
    Session recap = claude(QStringLiteral("recap"), Status::working);
    recap.recap = QStringLiteral("Refactored the parser. Next step: add tests.");
    Session badRecap = claude(QStringLiteral("badRecap"));
    // Nothing stands before the marker for the next step, so this recap gives no brief and the
    // line from the table is used instead.
    badRecap.recap = QStringLiteral("Next: ship it");
    Session working = codex(QStringLiteral("working"), Status::working);
    working.progress = QStringLiteral("**Running** the tests. More text");
    working.summary = QStringLiteral("Old summary");
    Session finished = codex(QStringLiteral("finished"));
    finished.summary = QStringLiteral("All done! Shipped");
    finished.progress = QStringLiteral("ignored");
    Session ai = claude(QStringLiteral("ai"));
    const QList<Session> base = {recap, badRecap, working, finished, ai};
    // The line for the working session must lose to its own progress text, which the check on
    // on[2] shows.
    const QHash<QString, QString> lines = {{QStringLiteral("claude:ai"), QStringLiteral("AI line")},
        {QStringLiteral("claude:badRecap"), QStringLiteral("AI for bad")},
        {QStringLiteral("codex:working"), QStringLiteral("unused")}};

    QList<Session> on = base;
    // The last argument holds the ids whose brief is still being made. A session in it is marked
    // as briefing even when it already has a line to show, as on[4] does.
    SessionMerge::applyBriefs(on, true, lines, {QStringLiteral("claude:ai")});
    // The recap is split at its marker: the part before it loses its full stop, and the next step
    // starts with a capital.
    EXPECT_EQ(on[0].brief, QStringLiteral("Refactored the parser"));
    EXPECT_EQ(on[0].briefNext, QStringLiteral("Add tests"));
    EXPECT_FALSE(on[0].briefing);
    EXPECT_EQ(on[1].brief, QStringLiteral("AI for bad"));
    // The markup is stripped and only the first sentence is kept. The old summary isn't used while
    // the session works.
    EXPECT_EQ(on[2].brief, QStringLiteral("Running the tests"));
    EXPECT_EQ(on[2].briefNext, std::nullopt);
    EXPECT_EQ(on[3].brief, QStringLiteral("All done"));
    EXPECT_EQ(on[4].brief, QStringLiteral("AI line"));
    EXPECT_TRUE(on[4].briefing);

    // Off: only the briefs' lines, which are empty while briefs are off.
    QList<Session> off = base;
    SessionMerge::applyBriefs(off, false, {}, {});
    // These sessions still carry their recaps, progress and summaries, so the switch also holds
    // back briefs that could be made from the session's own text.
    for (const auto& s : off) {
        EXPECT_EQ(s.brief, std::nullopt) << s.id.toStdString();
        EXPECT_FALSE(s.briefing);
    }
}

TEST(SessionMergeTest, SessionsDifferingOnlyInBriefingAreUnequal)
{
    Session a = claude(QStringLiteral("a"));
    Session b = a;
    // The copy differs in this one field, so the inequality can come from nothing else.
    b.briefing = true;
    EXPECT_NE(a, b);
    EXPECT_EQ(a, claude(QStringLiteral("a")));
}

// Gives the tests that call SessionMarks directly a defaults file of their own; the harness brings
// a separate one. The folder is declared first because the path of the defaults file is taken from
// it, and members are destroyed in reverse, so the folder goes last.
class AgentsMergeTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    UserDefaults defaults {dir.filePath(QStringLiteral("defaults.json"))};
};

TEST_F(AgentsMergeTest, PublishesOnlyWhenChanged)
{
    AgentsHarness h;
    const QDateTime now = h.clock.now();
    EXPECT_EQ(h.spy->count(), 0);
    // The idle session was updated two hours ago, outside the hour for your turn, and so keeps its
    // plain idle status.
    const QList<Session> list = {claude(QStringLiteral("a"), Status::working, now),
        codex(QStringLiteral("b"), Status::idle, now.addSecs(-7200))};
    h.scan(list);
    EXPECT_EQ(h.spy->count(), 1);
    h.scan(list);
    h.scan(list);
    EXPECT_EQ(h.spy->count(), 1);
    QList<Session> changed = list;
    changed[1].summary = QStringLiteral("new");
    h.scan(changed);
    EXPECT_EQ(h.spy->count(), 2);
    // Sorting puts the Claude id before the Codex one, hence position 1. value() gives a default
    // session instead of failing if the list is too short.
    EXPECT_EQ(h.agents->sessions().value(1).summary, QStringLiteral("new"));
}

TEST_F(AgentsMergeTest, WorkingAndNeedsAttentionLeaveYourTurnOut)
{
    AgentsHarness h;
    const QDateTime now = h.clock.now();
    Session waiting = claude(QStringLiteral("w"), Status::waiting, now);
    waiting.started = now;
    // Idle for 10 s, the first session becomes your turn. It must then show up neither among the
    // working sessions nor among those needing attention.
    h.scan({claude(QStringLiteral("y"), Status::idle, now.addSecs(-10)),
        claude(QStringLiteral("k"), Status::working, now), waiting});
    EXPECT_EQ(h.statusOf(QStringLiteral("claude:y")), Status::yourTurn);
    ASSERT_EQ(h.agents->working().size(), 1);
    EXPECT_EQ(h.agents->working()[0].id, QStringLiteral("claude:k"));
    ASSERT_EQ(h.agents->needsAttention().size(), 1);
    EXPECT_EQ(h.agents->needsAttention()[0].id, QStringLiteral("claude:w"));
}

TEST_F(AgentsMergeTest, HiddenSessionsComeBackWhenUpdated)
{
    // The harness is told not to create its agents yet, so that the hidden table is in the
    // defaults before create() runs.
    AgentsHarness h(false);
    h.defaults->set(QStringLiteral("hiddenSessions"), QVariantMap {{QStringLiteral("codex:h"), 1'800'000'000.0}});
    h.create();
    // Updated 1 s before the stored time, so it stays hidden; the next scan has it 1 s after that
    // time and it returns without any other step.
    h.scan({codex(QStringLiteral("h"), Status::idle, t0.addSecs(-1)), codex(QStringLiteral("other"))});
    ASSERT_EQ(h.agents->sessions().size(), 1);
    h.scan({codex(QStringLiteral("h"), Status::idle, t0.addSecs(1)), codex(QStringLiteral("other"))});
    EXPECT_EQ(h.agents->sessions().size(), 2);
}

TEST_F(AgentsMergeTest, StoredTablesOfTheWrongShapeReadAsEmpty)
{
    // A text, a list and a number are no table at all, while the map has the right shape but a
    // value that is no number. Each has to give an empty table, not an error.
    for (const QVariant& bad :
        {QVariant(QStringLiteral("text")), QVariant(QVariantMap {{QStringLiteral("a"), QStringLiteral("x")}}),
            QVariant(QVariantList {1, 2}), QVariant(5)}) {
        defaults.set(QStringLiteral("hiddenSessions"), bad);
        defaults.set(QStringLiteral("acknowledgedTurns"), bad);
        EXPECT_TRUE(SessionMarks::loadHidden(defaults).isEmpty());
        EXPECT_TRUE(SessionMarks::loadAcknowledged(defaults, t0).isEmpty());
    }
}

// Times beyond what a date holds, as a hand-edited file may have them: those
// entries are left out, the others kept.
TEST_F(AgentsMergeTest, StoredTimesBeyondRangeAreLeftOut)
{
    // The entry that is kept lies 10 s before t0, inside the hour for acknowledgements, so age
    // can't be what removes an entry here.
    const QVariantMap stored {{QStringLiteral("claude:far"), 1e300}, {QStringLiteral("claude:past"), -1e300},
        {QStringLiteral("claude:kept"), double(t0.toSecsSinceEpoch() - 10)}};
    defaults.set(QStringLiteral("hiddenSessions"), stored);
    defaults.set(QStringLiteral("acknowledgedTurns"), stored);
    EXPECT_EQ(SessionMarks::loadHidden(defaults).keys(), QStringList {QStringLiteral("claude:kept")});
    EXPECT_EQ(SessionMarks::loadAcknowledged(defaults, t0).keys(), QStringList {QStringLiteral("claude:kept")});
}

TEST_F(AgentsMergeTest, AcknowledgementsLiveAnHour)
{
    // Loading drops what is older than an hour: 59 minutes stays and 61 goes. A time 10 minutes
    // ahead is kept, so a clock set back a little doesn't lose the entry.
    defaults.set(QStringLiteral("acknowledgedTurns"),
        QVariantMap {{QStringLiteral("claude:fresh"), double(t0.toSecsSinceEpoch() - 59 * 60)},
            {QStringLiteral("claude:stale"), double(t0.toSecsSinceEpoch() - 61 * 60)},
            {QStringLiteral("claude:future"), double(t0.toSecsSinceEpoch() + 600)}});
    const auto table = SessionMarks::loadAcknowledged(defaults, t0);
    EXPECT_EQ(table.size(), 2);
    EXPECT_TRUE(table.contains(QStringLiteral("claude:fresh")));
    EXPECT_TRUE(table.contains(QStringLiteral("claude:future")));

    // Saving applies the limit too, and an age of exactly 3600 s is already too old.
    SessionMarks::saveAcknowledged(defaults,
        {{QStringLiteral("claude:a"), t0.addSecs(-10)}, {QStringLiteral("claude:old"), t0.addSecs(-3600)}}, t0);
    const QVariantMap stored = defaults.dictionary(QStringLiteral("acknowledgedTurns"));
    EXPECT_EQ(stored.keys(), QStringList {QStringLiteral("claude:a")});
    EXPECT_DOUBLE_EQ(stored.value(QStringLiteral("claude:a")).toDouble(), double(t0.toSecsSinceEpoch() - 10));
    // An empty table is stored as an empty map, so the key still holds a value of the right type.
    SessionMarks::saveAcknowledged(defaults, {}, t0);
    EXPECT_EQ(defaults.object(QStringLiteral("acknowledgedTurns")).typeId(), QMetaType::QVariantMap);
}

TEST_F(AgentsMergeTest, AcknowledgeTurnsYourTurnIdleAndIsStored)
{
    AgentsHarness h;
    h.scan({claude(QStringLiteral("a"), Status::idle, h.clock.now().addSecs(-30))});
    EXPECT_EQ(h.statusOf(QStringLiteral("claude:a")), Status::yourTurn);
    h.clock.advance(1);
    h.agents->acknowledge(QStringLiteral("claude:a"));
    EXPECT_EQ(h.statusOf(QStringLiteral("claude:a")), Status::idle);
    EXPECT_TRUE(h.defaults->dictionary(QStringLiteral("acknowledgedTurns")).contains(QStringLiteral("claude:a")));

    // Survives a restart within the hour.
    AgentsHarness again(false);
    again.defaults = h.defaults;
    // The acknowledgement is now 59 minutes old and still loads. The session's last update is 59
    // minutes and 31 s back, also within the hour, so without the stored entry it would be your
    // turn again.
    again.clock.set(h.clock.now().addSecs(59 * 60));
    // The first clock has moved on by 1 s, so 31 s before it is the same update time as in the
    // first scan.
    again.setScan({claude(QStringLiteral("a"), Status::idle, h.clock.now().addSecs(-31))});
    again.create();
    EXPECT_EQ(again.statusOf(QStringLiteral("claude:a")), Status::idle);
}

TEST_F(AgentsMergeTest, FocusAcknowledgesListedSessionsOnly)
{
    AgentsHarness h;
    h.scan({claude(QStringLiteral("a"), Status::idle, h.clock.now().addSecs(-30))});
    // An id that isn't in the list must neither reach the focus call nor leave an acknowledgement
    // behind.
    h.agents->focus(QStringLiteral("claude:missing"));
    EXPECT_TRUE(h.focused.isEmpty());
    EXPECT_TRUE(h.agents->acknowledgedTable().isEmpty());
    h.agents->focus(QStringLiteral("claude:a"));
    EXPECT_EQ(h.focused, QStringList {QStringLiteral("claude:a")});
    EXPECT_EQ(h.statusOf(QStringLiteral("claude:a")), Status::idle);
}

TEST_F(AgentsMergeTest, BriefsFollowTheSwitch)
{
    AgentsHarness h;
    Session s = claude(QStringLiteral("r"), Status::working, h.clock.now());
    s.recap = QStringLiteral("Fixed the build. Next: release");
    h.scan({s});
    EXPECT_EQ(h.find(QStringLiteral("claude:r"))->brief, std::nullopt);
    h.briefsOn = true;
    // The scan is the same as before, so the brief appears because the switch is read again and
    // not because the session changed.
    h.scan({s});
    EXPECT_EQ(h.find(QStringLiteral("claude:r"))->brief, QStringLiteral("Fixed the build"));
    EXPECT_EQ(h.find(QStringLiteral("claude:r"))->briefNext, QStringLiteral("Release"));
}

TEST_F(AgentsMergeTest, TurnStartsRecordWhoWasPrompted)
{
    AgentsHarness h;
    const QDateTime now = h.clock.now();
    // Seen for the first time working: no prompt recorded.
    h.scan({claude(QStringLiteral("a"), Status::working, now),
        claude(QStringLiteral("b"), Status::idle, now.addSecs(-7200))});
    EXPECT_FALSE(h.agents->lastPromptedForTesting().has_value());
    h.clock.advance(5);
    // Only b goes from idle to working between the two scans. That change is what counts as a
    // prompt; a was working before and stays so.
    h.scan({claude(QStringLiteral("a"), Status::working, now),
        claude(QStringLiteral("b"), Status::working, h.clock.now())});
    ASSERT_TRUE(h.agents->lastPromptedForTesting().has_value());
    EXPECT_EQ(h.agents->lastPromptedForTesting()->first, QStringLiteral("claude:b"));
}

TEST_F(AgentsMergeTest, MovingOnWhileYourTurnIsAttention)
{
    AgentsHarness h;
    const QDateTime now = h.clock.now();
    // Thirty seconds old and not acknowledged, so it starts as your turn.
    h.scan({claude(QStringLiteral("a"), Status::idle, now.addSecs(-30))});
    ASSERT_EQ(h.statusOf(QStringLiteral("claude:a")), Status::yourTurn);
    h.clock.advance(2);
    h.scan({claude(QStringLiteral("a"), Status::idle, now.addSecs(-29))}); // updated 1 s later, never seen working
    // An update 31 s old would normally be your turn again. Moving on from that state is taken as
    // the user having dealt with it, so the session is acknowledged and recorded as prompted.
    EXPECT_EQ(h.statusOf(QStringLiteral("claude:a")), Status::idle);
    EXPECT_TRUE(h.agents->acknowledgedTable().contains(QStringLiteral("claude:a")));
    EXPECT_EQ(h.agents->lastPromptedForTesting()->first, QStringLiteral("claude:a"));
    // No completion is recorded, as the session went from one idle scan to the next.
    EXPECT_TRUE(h.agents->lastCompletion() == std::nullopt);
}

} // namespace
