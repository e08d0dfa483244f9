#include "AgentsHarness.h"

#include "agents/SessionMarks.h"
#include "agents/SessionMerge.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace AgentsTest;
using Status = Agents::Status;
using Session = Agents::Session;

namespace {

const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());

Session claude(const QString& id, Status status = Status::idle, const QDateTime& updated = t0)
{
    return AgentsHarness::claude(id, status, updated);
}

Session codex(const QString& id, Status status = Status::idle, const QDateTime& updated = t0)
{
    Session s = claude(id, status, updated);
    s.id = "codex:" + id;
    s.tool = Agents::Tool::codex;
    s.pid.reset();
    return s;
}

TEST(SessionMergeTest, HookStateRules)
{
    using SessionMerge::HookState;
    HookState hooks;
    hooks.approvals.insert("both");
    hooks.questions.insert("both", QString("Which one?"));
    hooks.questions.insert("question", QString("Which one?"));
    hooks.questions.insert("empty", std::nullopt);
    hooks.approvals.insert("cx");
    hooks.waiting.insert("waits", {"Needs your input", t0});
    hooks.waiting.insert("moved", {"Needs your input", t0});
    hooks.waiting.insert("wrote3", {"Needs your input", t0});
    hooks.waiting.insert("wrote1", {"Needs your input", t0});
    hooks.lastMessages.insert("msg4", {"Four", t0.addSecs(-4)});
    hooks.lastMessages.insert("msg6", {"Six", t0.addSecs(-6)});
    hooks.lastMessages.insert("both", {"Ignored", t0});

    Session moved = claude("moved", Status::working, t0.addSecs(3));
    QList<Session> list = {claude("both", Status::working), claude("question"), claude("empty"), codex("cx"),
        claude("waits"), moved, claude("wrote3"), claude("wrote1"), claude("msg4"), claude("msg6")};
    for (auto& s : list)
        s.summary = "scanned";
    const QHash<QString, QDateTime> modified = {{"wrote3", t0.addSecs(3)}, {"wrote1", t0.addSecs(1)}};
    SessionMerge::applyHooks(list, hooks, modified);

    const auto expect = [&](int i, Status status, const char* summary) {
        EXPECT_EQ(list[i].status, status) << list[i].id.toStdString();
        EXPECT_EQ(list[i].summary, QString(summary)) << list[i].id.toStdString();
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

TEST(SessionMergeTest, YourTurnWithinTheHourAndUnacknowledged)
{
    const QDateTime now = t0;
    QList<Session> list
        = {claude("m59", Status::idle, now.addSecs(-59 * 60)), claude("m61", Status::idle, now.addSecs(-61 * 60)),
            claude("ackAt", Status::idle, now.addSecs(-60)), claude("ackBefore", Status::idle, now.addSecs(-60)),
            claude("work", Status::working, now.addSecs(-60)), claude("ackAfter", Status::idle, now.addSecs(-60))};
    const QHash<QString, QDateTime> acknowledged = {{"claude:ackAt", now.addSecs(-60)},
        {"claude:ackBefore", now.addSecs(-61)}, {"claude:ackAfter", now.addSecs(-30)}};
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
    Session a = claude("a"), b = claude("b"), c = codex("a"), newest = claude("z");
    newest.started = t0;
    QList<Session> list = {c, b, newest, a};
    SessionMerge::sort(list);
    QStringList ids;
    for (const auto& s : list)
        ids.append(s.id);
    EXPECT_EQ(ids, (QStringList {"claude:z", "claude:a", "claude:b", "codex:a"}));
}

TEST(SessionMergeTest, FilterEndingAndHidden)
{
    const QList<Session> scanned
        = {claude("ending"), codex("hidden"), codex("back", Status::idle, t0.addSecs(10)), codex("shown")};
    const QHash<QString, QDateTime> hidden = {{"codex:hidden", t0}, {"codex:back", t0.addSecs(5)}};
    const auto list = SessionMerge::filter(scanned, {"claude:ending"}, hidden);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].id, "codex:back");
    EXPECT_EQ(list[1].id, "codex:shown");
}

TEST(SessionMergeTest, BriefFields)
{
    Session recap = claude("recap", Status::working);
    recap.recap = "Refactored the parser. Next step: add tests.";
    Session badRecap = claude("badRecap");
    badRecap.recap = "Next: ship it";
    Session working = codex("working", Status::working);
    working.progress = "**Running** the tests. More text";
    working.summary = "Old summary";
    Session finished = codex("finished");
    finished.summary = "All done! Shipped";
    finished.progress = "ignored";
    Session ai = claude("ai");
    const QList<Session> base = {recap, badRecap, working, finished, ai};
    const QHash<QString, QString> lines
        = {{"claude:ai", "AI line"}, {"claude:badRecap", "AI for bad"}, {"codex:working", "unused"}};

    QList<Session> on = base;
    SessionMerge::applyBriefs(on, true, lines, {"claude:ai"});
    EXPECT_EQ(on[0].brief, QString("Refactored the parser"));
    EXPECT_EQ(on[0].briefNext, QString("Add tests"));
    EXPECT_FALSE(on[0].briefing);
    EXPECT_EQ(on[1].brief, QString("AI for bad"));
    EXPECT_EQ(on[2].brief, QString("Running the tests"));
    EXPECT_EQ(on[2].briefNext, std::nullopt);
    EXPECT_EQ(on[3].brief, QString("All done"));
    EXPECT_EQ(on[4].brief, QString("AI line"));
    EXPECT_TRUE(on[4].briefing);

    // Off: only the briefs' lines, which are empty while briefs are off.
    QList<Session> off = base;
    SessionMerge::applyBriefs(off, false, {}, {});
    for (const auto& s : off) {
        EXPECT_EQ(s.brief, std::nullopt) << s.id.toStdString();
        EXPECT_FALSE(s.briefing);
    }
}

TEST(SessionMergeTest, SessionsDifferingOnlyInBriefingAreUnequal)
{
    Session a = claude("a");
    Session b = a;
    b.briefing = true;
    EXPECT_NE(a, b);
    EXPECT_EQ(a, claude("a"));
}

class AgentsMergeTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    UserDefaults defaults {dir.filePath("defaults.json")};
};

TEST_F(AgentsMergeTest, PublishesOnlyWhenChanged)
{
    AgentsHarness h;
    const QDateTime now = h.clock.now();
    EXPECT_EQ(h.spy->count(), 0);
    const QList<Session> list = {claude("a", Status::working, now), codex("b", Status::idle, now.addSecs(-7200))};
    h.scan(list);
    EXPECT_EQ(h.spy->count(), 1);
    h.scan(list);
    h.scan(list);
    EXPECT_EQ(h.spy->count(), 1);
    QList<Session> changed = list;
    changed[1].summary = "new";
    h.scan(changed);
    EXPECT_EQ(h.spy->count(), 2);
    EXPECT_EQ(h.agents->sessions().value(1).summary, QString("new"));
}

TEST_F(AgentsMergeTest, WorkingAndNeedsAttentionLeaveYourTurnOut)
{
    AgentsHarness h;
    const QDateTime now = h.clock.now();
    Session waiting = claude("w", Status::waiting, now);
    waiting.started = now;
    h.scan({claude("y", Status::idle, now.addSecs(-10)), claude("k", Status::working, now), waiting});
    EXPECT_EQ(h.statusOf("claude:y"), Status::yourTurn);
    ASSERT_EQ(h.agents->working().size(), 1);
    EXPECT_EQ(h.agents->working()[0].id, "claude:k");
    ASSERT_EQ(h.agents->needsAttention().size(), 1);
    EXPECT_EQ(h.agents->needsAttention()[0].id, "claude:w");
}

TEST_F(AgentsMergeTest, HiddenSessionsComeBackWhenUpdated)
{
    AgentsHarness h(false);
    h.defaults->set("hiddenSessions", QVariantMap {{"codex:h", 1'800'000'000.0}});
    h.create();
    h.scan({codex("h", Status::idle, t0.addSecs(-1)), codex("other")});
    ASSERT_EQ(h.agents->sessions().size(), 1);
    h.scan({codex("h", Status::idle, t0.addSecs(1)), codex("other")});
    EXPECT_EQ(h.agents->sessions().size(), 2);
}

TEST_F(AgentsMergeTest, StoredTablesOfTheWrongShapeReadAsEmpty)
{
    for (const QVariant& bad :
        {QVariant("text"), QVariant(QVariantMap {{"a", "x"}}), QVariant(QVariantList {1, 2}), QVariant(5)}) {
        defaults.set("hiddenSessions", bad);
        defaults.set("acknowledgedTurns", bad);
        EXPECT_TRUE(SessionMarks::loadHidden(defaults).isEmpty());
        EXPECT_TRUE(SessionMarks::loadAcknowledged(defaults, t0).isEmpty());
    }
}

TEST_F(AgentsMergeTest, AcknowledgementsLiveAnHour)
{
    defaults.set("acknowledgedTurns",
        QVariantMap {{"claude:fresh", double(t0.toSecsSinceEpoch() - 59 * 60)},
            {"claude:stale", double(t0.toSecsSinceEpoch() - 61 * 60)},
            {"claude:future", double(t0.toSecsSinceEpoch() + 600)}});
    const auto table = SessionMarks::loadAcknowledged(defaults, t0);
    EXPECT_EQ(table.size(), 2);
    EXPECT_TRUE(table.contains("claude:fresh"));
    EXPECT_TRUE(table.contains("claude:future"));

    SessionMarks::saveAcknowledged(defaults, {{"claude:a", t0.addSecs(-10)}, {"claude:old", t0.addSecs(-3600)}}, t0);
    const QVariantMap stored = defaults.dictionary("acknowledgedTurns");
    EXPECT_EQ(stored.keys(), QStringList {"claude:a"});
    EXPECT_DOUBLE_EQ(stored.value("claude:a").toDouble(), double(t0.toSecsSinceEpoch() - 10));
    SessionMarks::saveAcknowledged(defaults, {}, t0);
    EXPECT_EQ(defaults.object("acknowledgedTurns").typeId(), QMetaType::QVariantMap);
}

TEST_F(AgentsMergeTest, AcknowledgeTurnsYourTurnIdleAndIsStored)
{
    AgentsHarness h;
    h.scan({claude("a", Status::idle, h.clock.now().addSecs(-30))});
    EXPECT_EQ(h.statusOf("claude:a"), Status::yourTurn);
    h.clock.advance(1);
    h.agents->acknowledge("claude:a");
    EXPECT_EQ(h.statusOf("claude:a"), Status::idle);
    EXPECT_TRUE(h.defaults->dictionary("acknowledgedTurns").contains("claude:a"));

    // Survives a restart within the hour.
    AgentsHarness again(false);
    again.defaults = h.defaults;
    again.clock.set(h.clock.now().addSecs(59 * 60));
    again.setScan({claude("a", Status::idle, h.clock.now().addSecs(-31))});
    again.create();
    EXPECT_EQ(again.statusOf("claude:a"), Status::idle);
}

TEST_F(AgentsMergeTest, FocusAcknowledgesListedSessionsOnly)
{
    AgentsHarness h;
    h.scan({claude("a", Status::idle, h.clock.now().addSecs(-30))});
    h.agents->focus("claude:missing");
    EXPECT_TRUE(h.focused.isEmpty());
    EXPECT_TRUE(h.agents->acknowledgedTable().isEmpty());
    h.agents->focus("claude:a");
    EXPECT_EQ(h.focused, QStringList {"claude:a"});
    EXPECT_EQ(h.statusOf("claude:a"), Status::idle);
}

TEST_F(AgentsMergeTest, BriefsFollowTheSwitch)
{
    AgentsHarness h;
    Session s = claude("r", Status::working, h.clock.now());
    s.recap = "Fixed the build. Next: release";
    h.scan({s});
    EXPECT_EQ(h.find("claude:r")->brief, std::nullopt);
    h.briefsOn = true;
    h.scan({s});
    EXPECT_EQ(h.find("claude:r")->brief, QString("Fixed the build"));
    EXPECT_EQ(h.find("claude:r")->briefNext, QString("Release"));
}

TEST_F(AgentsMergeTest, TurnStartsRecordWhoWasPrompted)
{
    AgentsHarness h;
    const QDateTime now = h.clock.now();
    // Seen for the first time working: no prompt recorded.
    h.scan({claude("a", Status::working, now), claude("b", Status::idle, now.addSecs(-7200))});
    EXPECT_FALSE(h.agents->lastPromptedForTesting().has_value());
    h.clock.advance(5);
    h.scan({claude("a", Status::working, now), claude("b", Status::working, h.clock.now())});
    ASSERT_TRUE(h.agents->lastPromptedForTesting().has_value());
    EXPECT_EQ(h.agents->lastPromptedForTesting()->first, "claude:b");
}

TEST_F(AgentsMergeTest, MovingOnWhileYourTurnIsAttention)
{
    AgentsHarness h;
    const QDateTime now = h.clock.now();
    h.scan({claude("a", Status::idle, now.addSecs(-30))});
    ASSERT_EQ(h.statusOf("claude:a"), Status::yourTurn);
    h.clock.advance(2);
    h.scan({claude("a", Status::idle, now.addSecs(-29))}); // updated 1 s later, never seen working
    EXPECT_EQ(h.statusOf("claude:a"), Status::idle);
    EXPECT_TRUE(h.agents->acknowledgedTable().contains("claude:a"));
    EXPECT_EQ(h.agents->lastPromptedForTesting()->first, "claude:a");
    EXPECT_TRUE(h.agents->lastCompletion() == std::nullopt);
}

} // namespace
