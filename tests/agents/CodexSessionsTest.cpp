/*
 * Builds small SQLite databases and rollout files under a test home, then checks which session
 * records discovery makes of them. Thread rows go through makeDatabase() into the threads table,
 * and discover() reads them back with a fixed clock, so expected ages are exact. A second group of
 * tests skips the database and feeds event lines straight to the state and commentary parsers. The
 * last tests put hostile or live files in place: FIFOs, a query without end, and a database held
 * open by another connection under a file watcher. Files have to be written before the call that
 * reads them, and modification dates set after the writing.
 */
#include "AgentsTestUtil.h"

#include "agents/CodexDatabase.h"
#include "agents/CodexFolders.h"
#include "agents/CodexSessions.h"
#include "agents/SessionFolders.h"
#include "agents/TranscriptLocator.h"
#include "platform/FileWatcher.h"

#include <QElapsedTimer>

#include <QTimeZone>

#include <gtest/gtest.h>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>

using namespace AgentsTest;
using Status = AgentSession::Status;
using CodexSessions::State;

namespace {

// The zero point for row dates and for the ages given to discovery, so results do not depend on
// the wall clock. A row with updatedAgo 60 is stored as 1'799'999'940.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());

// One row for the threads table, with defaults that pass discovery's filters once an id is set.
// The with_ methods return changed copies and leave their source alone, so a row can be written as
// one chained expression inside a list. Strings left unset stay null and are stored as SQL NULL.
struct Thread
{
    // Primary key of the table, so two rows of one database must not share it.
    QString id;
    QString rollout; // relative to ~/.codex/sessions, empty for none
    QString cwd = QStringLiteral("/work/app");
    QString name;
    QString title;
    QString firstMessage;
    // Seconds before the fixed clock, not a date: a smaller value is a newer thread and comes
    // earlier in the results.
    qint64 updatedAgo = 60;
    // Unix seconds, stored as they are, unlike updatedAgo.
    qint64 created = 1'799'000'000;
    int archived = 0;
    // Null stands for a top-level thread; a row with a role such as "worker" is expected to be
    // left out.
    QString agentRole;

    static Thread make() { return Thread(); }
    Thread with_id(const QString& v)
    {
        auto t = *this;
        t.id = v;
        return t;
    }
    Thread with_rollout(const QString& v)
    {
        auto t = *this;
        t.rollout = v;
        return t;
    }
    Thread with_name(const QString& v)
    {
        auto t = *this;
        t.name = v;
        return t;
    }
    Thread with_title(const QString& v)
    {
        auto t = *this;
        t.title = v;
        return t;
    }
    Thread with_firstMessage(const QString& v)
    {
        auto t = *this;
        t.firstMessage = v;
        return t;
    }
    Thread with_updatedAgo(qint64 v)
    {
        auto t = *this;
        t.updatedAgo = v;
        return t;
    }
    Thread with_archived(int v)
    {
        auto t = *this;
        t.archived = v;
        return t;
    }
    Thread with_agentRole(const QString& v)
    {
        auto t = *this;
        t.agentRole = v;
        return t;
    }
};

class CodexSessionsTest : public ::testing::Test
{
protected:
    // Cleaning before as well as after keeps leftovers of a run that was killed midway from being
    // found by the next test.
    void SetUp() override { cleanHome(); }
    void TearDown() override { cleanHome(); }

    static QString codex() { return home() + QStringLiteral("/.codex"); }

    // Writes the rows into a new database file in the Codex folder. The ASSERT macros need a
    // function returning void, and a failure returns from this helper alone: the calling test
    // carries on.
    static void makeDatabase(const QString& fileName, const QList<Thread>& threads)
    {
        // SQLite creates a missing database file but not its folder.
        QDir().mkpath(codex());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((codex() + QStringLiteral("/") + fileName).toUtf8().constData(), &db), SQLITE_OK);
        // The column order is a contract with the INSERT below, which names no columns: its ten
        // placeholders are filled by position, 1 for id up to 10 for agent_role. A new column has
        // to be added in both places and given a binding.
        ASSERT_EQ(
            sqlite3_exec(db,
                "CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT, cwd TEXT, name TEXT, title TEXT, "
                "first_user_message TEXT, updated_at INTEGER, created_at INTEGER, archived INTEGER, agent_role TEXT)",
                nullptr, nullptr, nullptr),
            SQLITE_OK);
        for (const auto& t : threads) {
            sqlite3_stmt* st = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO threads VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr),
                SQLITE_OK);
            // Keeps null and empty apart: a null string becomes SQL NULL, an empty one is stored
            // as empty text. SQLITE_TRANSIENT makes SQLite copy the bytes at once, which is needed
            // because the toUtf8() temporary is gone before the statement runs.
            const auto bindText = [&](int i, const QString& v) {
                if (v.isNull())
                    sqlite3_bind_null(st, i);
                else
                    sqlite3_bind_text(st, i, v.toUtf8().constData(), -1, SQLITE_TRANSIENT);
            };
            bindText(1, t.id);
            // The table holds absolute paths, so the sessions folder is put in front here. The
            // parts are joined without being normalised, which lets a test pass "../../" to point
            // outside that folder.
            bindText(2, t.rollout.isEmpty() ? QString() : codex() + QStringLiteral("/sessions/") + t.rollout);
            bindText(3, t.cwd);
            bindText(4, t.name);
            bindText(5, t.title);
            bindText(6, t.firstMessage);
            sqlite3_bind_int64(st, 7, now.toSecsSinceEpoch() - t.updatedAgo);
            sqlite3_bind_int64(st, 8, t.created);
            sqlite3_bind_int(st, 9, t.archived);
            bindText(10, t.agentRole);
            ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
            // Has to come before the close: sqlite3_close() refuses with SQLITE_BUSY while a
            // prepared statement is still alive.
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
    }

    // Runs discovery with a window of 10800 seconds, three hours, and the fixed clock, keeping
    // just the session part of each result. The deadline can be shortened for a test whose query
    // would not end by itself.
    static QList<AgentSession> discover(int statementDeadlineMs = CodexDatabase::statementDeadlineMs)
    {
        QList<AgentSession> out;
        for (const auto& f : CodexSessions::discover(TestSupport::homeDir(), 10800, now, statementDeadlineMs))
            out.append(f.session);
        return out;
    }
};

// Makes one rollout line in the two-level form the parser reads: the outer type is "event_msg" and
// the event's own name sits in the payload. The name is inserted last, so it replaces a "type"
// already in the given payload.
QByteArray rolloutEvent(const char* type, const QJsonObject& payload = {})
{
    QJsonObject p = payload;
    p.insert(QStringLiteral("type"), QString::fromUtf8(type));
    return jsonLine(
        QJsonObject {{QStringLiteral("type"), QStringLiteral("event_msg")}, {QStringLiteral("payload"), p}});
}

// Makes a line that meets the conditions for progress text: a message with role "assistant", phase
// "commentary" and a content part holding text. The commentary test further down changes these one
// at a time.
QByteArray commentaryLine(const QString& text)
{
    return jsonLine(QJsonObject {{QStringLiteral("type"), QStringLiteral("response_item")},
        {QStringLiteral("payload"),
            QJsonObject {{QStringLiteral("type"), QStringLiteral("message")},
                {QStringLiteral("role"), QStringLiteral("assistant")},
                {QStringLiteral("phase"), QStringLiteral("commentary")},
                {QStringLiteral("content"),
                    QJsonArray {QJsonObject {
                        {QStringLiteral("type"), QStringLiteral("output_text")}, {QStringLiteral("text"), text}}}}}}});
}

// The number is compared as a number: 12 beats 4, though "4" sorts after "12" as text. "state_x"
// has no number, and "state_99.sqlite-wal" has a higher one but the wrong ending. Each database
// holds a different id, so the session found tells which file was read.
TEST_F(CodexSessionsTest, UsesTheHighestNumberedDatabase)
{
    makeDatabase(QStringLiteral("state_4.sqlite"), {Thread::make().with_id(QStringLiteral("in-four"))});
    makeDatabase(QStringLiteral("state_12.sqlite"), {Thread::make().with_id(QStringLiteral("in-twelve"))});
    makeDatabase(QStringLiteral("state_x.sqlite"), {Thread::make().with_id(QStringLiteral("in-x"))});
    ASSERT_TRUE(TestSupport::writeFile(codex() + QStringLiteral("/state_99.sqlite-wal"), ""));
    EXPECT_EQ(CodexDatabase::location(TestSupport::homeDir()), codex() + QStringLiteral("/state_12.sqlite"));
    const auto found = discover();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].id, QStringLiteral("codex:in-twelve"));
}

TEST_F(CodexSessionsTest, NoDatabaseOrBrokenDatabaseGivesNothing)
{
    EXPECT_TRUE(discover().isEmpty());
    // SQLite may open such a file without complaint and report the error at the first statement,
    // so failure has to be handled after opening too.
    ASSERT_TRUE(TestSupport::writeFile(codex() + QStringLiteral("/state_1.sqlite"), "not a database"));
    EXPECT_TRUE(discover().isEmpty());
}

// Covers the limit of twelve, the order and the filters together. Rows t0 to t12 are 60 to 72
// seconds old; newest first, t12 is the thirteenth and drops out.
TEST_F(CodexSessionsTest, ListsRecentTopLevelThreadsOnly)
{
    QList<Thread> threads;
    for (int i = 0; i < 13; ++i)
        threads.append(Thread::make()
                           .with_id(QStringLiteral("t%1").arg(i))
                           .with_name(QStringLiteral("n"))
                           .with_updatedAgo(60 + i));
    // 3 * 3600 + 60 is 10860 seconds, one minute past the 10800 second window.
    threads.append(
        Thread::make().with_id(QStringLiteral("old")).with_name(QStringLiteral("n")).with_updatedAgo(3 * 3600 + 60));
    // This row and the next are one second old, newer than the rest. Finding t0 first and still
    // twelve results shows that excluded rows take no place in the limit; filtering after limiting
    // would give fewer.
    threads.append(Thread::make()
                       .with_id(QStringLiteral("archived"))
                       .with_name(QStringLiteral("n"))
                       .with_updatedAgo(1)
                       .with_archived(1));
    threads.append(Thread::make()
                       .with_id(QStringLiteral("sub"))
                       .with_name(QStringLiteral("n"))
                       .with_updatedAgo(1)
                       .with_agentRole(QStringLiteral("worker")));
    makeDatabase(QStringLiteral("state_1.sqlite"), threads);
    const auto found = discover();
    ASSERT_EQ(found.size(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(found[i].sessionID, QStringLiteral("t%1").arg(i));
}

// The refused id belongs to the newer row, so it would come first if it were let through. Letters,
// digits and an underscore are accepted.
TEST_F(CodexSessionsTest, ThreadIdsThatCannotBeFileNamesAreLeftOut)
{
    makeDatabase(QStringLiteral("state_1.sqlite"),
        {Thread::make().with_id(QStringLiteral("../../x")).with_updatedAgo(1),
            Thread::make().with_id(QStringLiteral("ok_1"))});
    const auto found = discover();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].id, QStringLiteral("codex:ok_1"));
}

// The display name comes from the name, then the title, then the first message, then a fixed text.
// The rows are 10 to 50 seconds old in the order written, so the index in the results matches the
// order here.
TEST_F(CodexSessionsTest, FillsTheRecordAndNameFallbacks)
{
    makeDatabase(QStringLiteral("state_1.sqlite"),
        {
            Thread::make()
                .with_id(QStringLiteral("named"))
                .with_name(QStringLiteral("My name"))
                .with_title(QStringLiteral("A title"))
                .with_updatedAgo(10),
            Thread::make()
                .with_id(QStringLiteral("titled"))
                .with_name(QStringLiteral(""))
                .with_title(QStringLiteral("A title"))
                .with_updatedAgo(20),
            Thread::make()
                .with_id(QStringLiteral("message"))
                .with_firstMessage(QStringLiteral("\n\nFix the build\nand more"))
                .with_updatedAgo(30),
            Thread::make().with_id(QStringLiteral("nothing")).with_updatedAgo(40),
            Thread::make().with_id(QStringLiteral("long")).with_name(QString(80, u'x')).with_updatedAgo(50),
        });
    const auto found = discover();
    ASSERT_EQ(found.size(), 5);
    EXPECT_EQ(found[0].name, QStringLiteral("My name"));
    EXPECT_EQ(found[1].name, QStringLiteral("A title"));
    // Leading blank lines are skipped and the text stops at the next line break, so "and more" is
    // dropped.
    EXPECT_EQ(found[2].name, QStringLiteral("Fix the build"));
    EXPECT_EQ(found[3].name, QStringLiteral("Codex thread"));
    // A name of 80 characters is cut to 60, with no ellipsis added.
    EXPECT_EQ(found[4].name, QString(60, u'x'));
    const auto& s = found[0];
    EXPECT_EQ(s.id, QStringLiteral("codex:named"));
    EXPECT_EQ(s.tool, AgentSession::Tool::codex);
    EXPECT_EQ(s.cwd, QStringLiteral("/work/app"));
    EXPECT_EQ(s.pid, std::nullopt);
    EXPECT_EQ(s.profile, std::nullopt);
    // Without a rollout, the row's own dates.
    EXPECT_EQ(s.updated, now.addSecs(-10));
    EXPECT_EQ(s.started, QDateTime::fromSecsSinceEpoch(1'799'000'000, QTimeZone::utc()));
    EXPECT_EQ(s.status, Status::idle);
}

// Checks what a rollout adds to its row: status, progress and the date of last change. The token
// count after the commentary must hide neither the running turn nor its text.
TEST_F(CodexSessionsTest, RolloutGivesStateAndModificationDate)
{
    const QString rel = QStringLiteral("2026/01/02/rollout-2026-01-02T10-00-00-th1.jsonl");
    ASSERT_TRUE(TestSupport::writeFile(codex() + QStringLiteral("/sessions/") + rel,
        rolloutEvent("task_started") + commentaryLine(QStringLiteral("Running the tests"))
            + rolloutEvent("token_count")));
    // Must follow the write, which would set the date to the present. The row says 100 seconds ago
    // and the file 10, so the expected date shows that the file's wins.
    setModified(codex() + QStringLiteral("/sessions/") + rel, now.addSecs(-10));
    // A rollout path outside Codex's sessions folder is never read.
    ASSERT_TRUE(TestSupport::writeFile(home() + QStringLiteral("/elsewhere.jsonl"), rolloutEvent("task_started")));
    // The path of th2 becomes ~/.codex/sessions/../../elsewhere.jsonl, which is ~/elsewhere.jsonl:
    // it begins with the right folder as text but leads out of it. A check on the unresolved
    // prefix would let it pass.
    makeDatabase(QStringLiteral("state_1.sqlite"),
        {Thread::make().with_id(QStringLiteral("th1")).with_rollout(rel).with_updatedAgo(100),
            Thread::make()
                .with_id(QStringLiteral("th2"))
                .with_rollout(QStringLiteral("../../elsewhere.jsonl"))
                .with_updatedAgo(5)});
    const auto found = discover();
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[1].sessionID, QStringLiteral("th1"));
    EXPECT_EQ(found[1].status, Status::working);
    EXPECT_EQ(found[1].progress, QStringLiteral("Running the tests"));
    EXPECT_EQ(found[1].updated, now.addSecs(-10));
    EXPECT_EQ(found[0].sessionID, QStringLiteral("th2"));
    EXPECT_EQ(found[0].status, Status::idle);
}

// Runs the parser on small tails without files or a database. A later decisive event overrides an
// earlier one, token counts decide nothing, and a bare {} expects the default State.
TEST(CodexStateTest, Markers)
{
    const QByteArray approval = rolloutEvent("exec_approval_request");
    const QByteArray complete
        = rolloutEvent("task_complete", {{QStringLiteral("last_agent_message"), QStringLiteral("All done")}});
    struct Case
    {
        const char* name;
        QByteArray tail;
        // Age of the rollout in seconds. It matters for unfinished turns: an approval 1200 seconds
        // old and a turn start 900 seconds old no longer count, while a completed turn still gives
        // its message after 86400.
        double age;
        State expected;
    };
    // Expected values are in the order status, summary, progress. Command output after an approval
    // request means it was answered, so the state returns to working. Commentary followed by a
    // request is not reported as progress, and a cut-off line that is not JSON is passed over
    // without spoiling the result.
    const std::vector<Case> cases = {
        {"approval then token counts", approval + rolloutEvent("token_count") + rolloutEvent("token_count"), 10,
            {Status::waiting, QStringLiteral("Waiting for approval in Codex"), std::nullopt}},
        {"patch approval", rolloutEvent("apply_patch_approval_request"), 10,
            {Status::waiting, QStringLiteral("Waiting for approval in Codex"), std::nullopt}},
        {"user input", rolloutEvent("request_user_input"), 10,
            {Status::waiting, QStringLiteral("Waiting for approval in Codex"), std::nullopt}},
        {"old approval", approval + rolloutEvent("token_count"), 20 * 60, {}},
        {"approval then output", rolloutEvent("task_started") + approval + rolloutEvent("exec_command_end"), 10,
            {Status::working, std::nullopt, std::nullopt}},
        {"complete however old", rolloutEvent("task_started") + complete, 86400,
            {Status::idle, QStringLiteral("All done"), std::nullopt}},
        {"complete without message", rolloutEvent("task_complete"), 10, {}},
        {"aborted", rolloutEvent("task_started") + rolloutEvent("turn_aborted"), 10,
            {Status::idle, QStringLiteral("Interrupted"), std::nullopt}},
        {"working with commentary",
            rolloutEvent("task_started") + commentaryLine(QStringLiteral("Older"))
                + commentaryLine(QStringLiteral("Running the tests")),
            10, {Status::working, std::nullopt, QStringLiteral("Running the tests")}},
        {"commentary before the request is not progress",
            rolloutEvent("task_started") + commentaryLine(QStringLiteral("Editing")) + approval, 10,
            {Status::waiting, QStringLiteral("Waiting for approval in Codex"), std::nullopt}},
        {"old turn start", rolloutEvent("task_started"), 900, {}},
        {"nothing decisive", rolloutEvent("agent_message") + "{cut line\n", 10, {}},
        {"empty", "", 10, {}},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the case name
    // tells which one failed.
    for (const auto& c : cases)
        EXPECT_EQ(CodexSessions::stateOf(c.tail, c.age), c.expected) << c.name;
}

// The long and the short file both begin with a turn start and both get an age of 5 seconds, so
// the difference in result comes from how far back the file is read.
TEST(CodexStateTest, OnlyTheLast64KiBAreRead)
{
    const QString path = home() + QStringLiteral("/rollout.jsonl");
    QByteArray bytes = rolloutEvent("task_started");
    // Filling up to at least 70 KiB leaves the turn start some 6 KiB ahead of the last 64 KiB, out
    // of reach. The filler events decide nothing by themselves.
    while (bytes.size() < 70 * 1024)
        bytes += rolloutEvent("agent_reasoning", {{QStringLiteral("text"), QString(500, u'r')}});
    ASSERT_TRUE(TestSupport::writeFile(path, bytes));
    EXPECT_EQ(CodexSessions::state(path, now.addSecs(-5), now), State {});
    ASSERT_TRUE(TestSupport::writeFile(path, rolloutEvent("task_started") + rolloutEvent("agent_reasoning")));
    EXPECT_EQ(CodexSessions::state(path, now.addSecs(-5), now).status, Status::working);
    // A missing file gives the default State, not an error.
    EXPECT_EQ(CodexSessions::state(home() + QStringLiteral("/missing.jsonl"), now, now), State {});
}

// The parser takes one line without its line break, and returns nothing when the role, the phase
// or the content does not fit. Accepted text is trimmed at both ends.
TEST(CodexStateTest, CommentaryNeedsAnAssistantCommentaryMessage)
{
    EXPECT_EQ(
        CodexSessions::commentary(commentaryLine(QStringLiteral("  Looking  ")).trimmed()), QStringLiteral("Looking"));
    // Leaves out the outer "type", so the last accepted case also shows that the payload alone is
    // enough.
    const auto line = [](const QJsonObject& payload) {
        return jsonLine(QJsonObject {{QStringLiteral("payload"), payload}}).trimmed();
    };
    EXPECT_EQ(CodexSessions::commentary(line({{QStringLiteral("type"), QStringLiteral("message")},
                  {QStringLiteral("role"), QStringLiteral("user")},
                  {QStringLiteral("phase"), QStringLiteral("commentary")}})),
        std::nullopt);
    EXPECT_EQ(CodexSessions::commentary(line({{QStringLiteral("type"), QStringLiteral("message")},
                  {QStringLiteral("role"), QStringLiteral("assistant")},
                  {QStringLiteral("phase"), QStringLiteral("final")}})),
        std::nullopt);
    EXPECT_EQ(CodexSessions::commentary(line({{QStringLiteral("type"), QStringLiteral("message")},
                  {QStringLiteral("role"), QStringLiteral("assistant")},
                  {QStringLiteral("phase"), QStringLiteral("commentary")}})),
        std::nullopt);
    // Text parts are joined with a space, "a" and "b" giving "a b". The parts' own type is not
    // checked: one has none and the other has "x".
    EXPECT_EQ(CodexSessions::commentary(line({{QStringLiteral("type"), QStringLiteral("message")},
                  {QStringLiteral("role"), QStringLiteral("assistant")},
                  {QStringLiteral("phase"), QStringLiteral("commentary")},
                  {QStringLiteral("content"),
                      QJsonArray {QJsonObject {{QStringLiteral("text"), QStringLiteral("a")}},
                          QJsonObject {{QStringLiteral("type"), QStringLiteral("x")},
                              {QStringLiteral("text"), QStringLiteral("b")}}}}})),
        QStringLiteral("a b"));
    EXPECT_EQ(CodexSessions::commentary("not json"), std::nullopt);
}

} // namespace

namespace CodexSessions {
// GoogleTest finds this printer through argument-dependent lookup, so it has to be in the same
// namespace as State. Without it a failed comparison would print raw bytes.
void PrintTo(const State& s, std::ostream* os)
{
    *os << "{status " << int(s.status) << ", summary " << (s.summary ? s.summary->toStdString() : "none")
        << ", progress " << (s.progress ? s.progress->toStdString() : "none") << "}";
}
} // namespace CodexSessions

TEST_F(CodexSessionsTest, DatabaseThatIsNotAFileOrNeverEndsGivesNothing)
{
    // A FIFO in the database's place: opening it would wait for a writer forever.
    QDir().mkpath(codex());
    // A FIFO has a matching name, so the name alone cannot rule it out; the kind of file must be
    // checked before opening. Both readers of the database, sessions and folders, are held to
    // this.
    ASSERT_EQ(::mkfifo(QFile::encodeName(codex() + QStringLiteral("/state_9.sqlite")).constData(), 0600), 0);
    EXPECT_TRUE(discover().isEmpty());
    EXPECT_TRUE(CodexFolders::recent(TestSupport::homeDir(), QDateTime::currentDateTimeUtc()).isEmpty());
    // The name has to be free again, since the SQLite database below is created under it.
    QFile::remove(codex() + QStringLiteral("/state_9.sqlite"));

    // A "threads" that is an endless recursive view: every statement is stopped at its deadline.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((codex() + QStringLiteral("/state_9.sqlite")).toUtf8().constData(), &db), SQLITE_OK);
    // The recursion counts up from 1 and the filter wants i below 0, so no row comes out and the
    // query does not finish. A deadline looked at between rows would therefore not help; the
    // running statement itself has to be interrupted. Creating the view does not run it.
    ASSERT_EQ(sqlite3_exec(db,
                  "CREATE VIEW threads AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                  "SELECT 'x' || i AS id, NULL AS rollout_path, '/w' AS cwd, 'n' AS name, '' AS title, "
                  "'' AS first_user_message, 0 AS updated_at, 0 AS created_at, 0 AS archived, NULL AS agent_role "
                  "FROM n WHERE i < 0",
                  nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    // Started after the database is built, so it measures just the two reads. The 10 second limit
    // is far above 2 × 300 ms to allow for slow machines, yet still catches a read that ignores
    // its deadline.
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(discover(300).isEmpty());
    EXPECT_TRUE(CodexFolders::recent(TestSupport::homeDir(), QDateTime::currentDateTimeUtc(), 300).isEmpty());
    EXPECT_LT(timer.elapsed(), 10'000); // two statements, each stopped soon after 300 ms
}

// The thread is still listed, because its row is sound; what is lost is the state from the
// rollout. A blocking open here would hang the whole scan.
TEST_F(CodexSessionsTest, RolloutThatIsAFifoLeavesTheThreadIdle)
{
    const QString rel = QStringLiteral("2026/01/02/rollout-2026-01-02T10-00-00-th1.jsonl");
    // mkfifo() does not create parent folders.
    QDir().mkpath(codex() + QStringLiteral("/sessions/2026/01/02"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(codex() + QStringLiteral("/sessions/") + rel).constData(), 0600), 0);
    makeDatabase(QStringLiteral("state_1.sqlite"),
        {Thread::make().with_id(QStringLiteral("th1")).with_rollout(rel).with_updatedAgo(5)});
    const auto found = discover();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].status, Status::idle);
    EXPECT_EQ(TranscriptLocator::codexRollout(TestSupport::homeDir(), QStringLiteral("th1")), std::nullopt)
        << "a FIFO is no rollout to read";
}

// Reading Codex's database while Codex has it open changes its write-ahead log
// and shared-memory files in the watched folder (SQLite opens them for writing
// and closes them again). None of that may bring a scan, or each scan would
// bring the next; Codex writing to it does.
TEST_F(CodexSessionsTest, OurOwnReadsOfTheDatabaseBringNoScanCodexWritingDoes)
{
    makeDatabase(QStringLiteral("state_5.sqlite"),
        {Thread::make().with_id(QStringLiteral("t1")).with_name(QStringLiteral("One"))});
    // Codex holds the database open in write-ahead-log mode.
    sqlite3* codexDb = nullptr;
    ASSERT_EQ(sqlite3_open((codex() + QStringLiteral("/state_5.sqlite")).toUtf8().constData(), &codexDb), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(codexDb, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    // A first write brings the log and shared-memory files into being before the watch starts, so
    // their creation is not mistaken for an effect of the reads.
    ASSERT_EQ(sqlite3_exec(codexDb, "UPDATE threads SET title = 'warm'", nullptr, nullptr, nullptr), SQLITE_OK);

    // The lock and the list are declared before the watcher and so destroyed after it, which keeps
    // them valid for a callback that runs while the watcher is shutting down.
    std::mutex lock;
    QList<FileWatcher::Change> seen;
    FileWatcher watcher(QStringLiteral("the Codex folder"), 20, 60000, [&](const QList<FileWatcher::Change>& batch) {
        std::lock_guard guard(lock);
        seen += batch;
    });
    watcher.watch({codex()}, false);
    watcher.sync();
    // Returns a copy taken under the lock, so the caller can loop over it while new batches are
    // being added.
    const auto changes = [&] {
        std::lock_guard guard(lock);
        return seen;
    };
    // The changes that would bring a scan: path and kinds.
    const auto telling = [&] {
        QStringList out;
        for (const auto& change : changes())
            if (SessionFolders::tellsOfSessions(change, AgentsTest::home()))
                out << QStringLiteral("%1 (%2)").arg(change.path).arg(int(change.kinds));
        return out;
    };

    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(discover().size(), 1);
    // Waiting for some change first gives the next check its meaning: without it, the list of
    // telling changes could be empty merely because nothing had been delivered yet.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !changes().isEmpty(); }));
    EXPECT_TRUE(telling().isEmpty()) << "a read would bring the next scan: " << telling().join(u' ').toStdString();

    // The counterpart to the reads: a real write must get through, which rules out a filter that
    // passes the check above by dropping everything.
    ASSERT_EQ(sqlite3_exec(codexDb, "UPDATE threads SET name = 'Two'", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !telling().isEmpty(); }));
    sqlite3_close(codexDb);
}
