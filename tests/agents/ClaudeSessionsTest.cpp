/*
 * Checks how Claude session files in a home folder become a list of agent sessions, and how the
 * registry keeps that list current. Tests write JSON live-session files under a profile's sessions
 * folder and transcripts under its projects folder. One group then runs discovery directly and
 * compares records, or calls the parsing functions with no files. The other builds an Agents
 * registry on injected services, waits for its scanned signal or for a change in its list, and
 * checks whether it relies on its timer or on events. What a registry is given by pointer or
 * captured by reference is declared before it, as it must outlive it.
 */
#include "AgentProcess.h"
#include "AgentsTestUtil.h"
#include "fakes/FailingInotify.h"
#include "fakes/FakeNotifier.h"

#include "agents/Agents.h"
#include "agents/ClaudeSessions.h"
#include "platform/Clock.h"
#include "platform/Notifier.h"
#include "platform/ProcessTable.h"
#include "platform/UserDefaults.h"
#include "settings/Settings.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace AgentsTest;
using Status = AgentSession::Status;

namespace {

// A live process that is not ours: the process that started the test.
qint32 foreignPID()
{
    return qint32(::getppid());
}

// The tests share one home folder on disk, so it is wiped before and after each of them. A file
// left from another test would be discovered as one more session and break the exact counts below.
class ClaudeSessionsTest : public ::testing::Test
{
protected:
    void SetUp() override { cleanHome(); }
    void TearDown() override { cleanHome(); }

    // A failed ASSERT returns only from this helper, not from the test that called it, which then
    // goes on without the file. GoogleTest allows fatal assertions only in functions that return
    // void.
    static void writeSession(const QString& profile, const QString& fileName, const QJsonObject& o)
    {
        ASSERT_TRUE(
            TestSupport::writeFile(home() + QStringLiteral("/") + profile + QStringLiteral("/sessions/") + fileName,
                QJsonDocument(o).toJson(QJsonDocument::Compact)));
    }

    // A file that discovery lists as it stands, which tests then spoil one key at a time. Its
    // times are milliseconds since 1970 and lie years back, so the idle status reads as idle and
    // not as the user's turn. The pid must belong to a live process that is not a child of the
    // test, since those are skipped.
    static QJsonObject liveFile(const QString& sessionID, qint32 pid = foreignPID())
    {
        return QJsonObject {{QStringLiteral("pid"), pid}, {QStringLiteral("sessionId"), sessionID},
            {QStringLiteral("cwd"), QStringLiteral("/work/app")}, {QStringLiteral("status"), QStringLiteral("idle")},
            {QStringLiteral("updatedAt"), 1'700'000'000'000.0}, {QStringLiteral("startedAt"), 1'699'999'000'000.0},
            {QStringLiteral("entrypoint"), QStringLiteral("cli")}};
    }

    // Runs discovery against real processes and keeps only the session of each result. A test that
    // also needs the transcript's modification time calls discover itself.
    static QList<AgentSession> sessions()
    {
        QList<AgentSession> out;
        for (const auto& f : ClaudeSessions::discover(TestSupport::homeDir(), ProcessProbe::system()))
            out.append(f.session);
        return out;
    }
};

// Each case lays its keys over a live file whose transcript ends in the same reply, so a differing
// status or summary can come only from those keys.
TEST_F(ClaudeSessionsTest, ReadsEveryStatusForm)
{
    struct Case
    {
        QJsonObject extra;
        Status status;
        // No value means that no summary is shown, as for a working session even though its
        // transcript holds a reply. That differs from an empty string, which the last case
        // expects.
        std::optional<QString> summary;
    };
    // Case is ignored for status, as "Busy" and "Permission" show, but not for tempo, where
    // "Blocked" has no effect. A status that is unknown or not a string reads as idle. A needs
    // text turns even a working session to waiting and becomes its summary. An empty one leaves
    // the status alone but still replaces the reply, giving an empty summary.
    const std::vector<Case> cases = {
        {{{QStringLiteral("status"), QStringLiteral("Busy")}}, Status::working, std::nullopt},
        {{{QStringLiteral("status"), QStringLiteral("working")}}, Status::working, std::nullopt},
        {{{QStringLiteral("status"), QStringLiteral("running")}}, Status::working, std::nullopt},
        {{{QStringLiteral("status"), QStringLiteral("Permission")}}, Status::waiting, QStringLiteral("Last reply")},
        {{{QStringLiteral("status"), QStringLiteral("waiting")},
             {QStringLiteral("waitingFor"), QStringLiteral("permission prompt")}},
            Status::waiting, QStringLiteral("Last reply")},
        {{{QStringLiteral("status"), QStringLiteral("blocked")}}, Status::waiting, QStringLiteral("Last reply")},
        {{{QStringLiteral("status"), QStringLiteral("needs_input")}}, Status::waiting, QStringLiteral("Last reply")},
        {{{QStringLiteral("status"), QStringLiteral("idle")}}, Status::idle, QStringLiteral("Last reply")},
        {{{QStringLiteral("status"), QStringLiteral("sleeping")}}, Status::idle, QStringLiteral("Last reply")},
        {{{QStringLiteral("status"), 5}}, Status::idle, QStringLiteral("Last reply")},
        {{{QStringLiteral("status"), QStringLiteral("idle")}, {QStringLiteral("tempo"), QStringLiteral("blocked")}},
            Status::waiting, QStringLiteral("Last reply")},
        {{{QStringLiteral("status"), QStringLiteral("idle")}, {QStringLiteral("tempo"), QStringLiteral("Blocked")}},
            Status::idle, QStringLiteral("Last reply")},
        {{{QStringLiteral("status"), QStringLiteral("working")},
             {QStringLiteral("needs"), QStringLiteral("approve edit")}},
            Status::waiting, QStringLiteral("approve edit")},
        {{{QStringLiteral("status"), QStringLiteral("idle")}, {QStringLiteral("needs"), QStringLiteral("")}},
            Status::idle, QStringLiteral("")},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Every case starts from an empty home, so the one file it writes is all that discovery
        // can find.
        cleanHome();
        const QString id = freshID();
        QJsonObject file = liveFile(id);
        // Inserting replaces a key that is already there, so a case's status takes the place of
        // the idle one from liveFile.
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it)
            file.insert(it.key(), it.value());
        writeSession(QStringLiteral(".claude"), QString::number(foreignPID()) + QStringLiteral(".json"), file);
        // The transcript is looked up by the session's folder and id: /work/app becomes the
        // project folder -work-app, and the id is the file name. If either differed, the summary
        // would be missing.
        ASSERT_TRUE(TestSupport::writeFile(
            home() + QStringLiteral("/.claude/projects/-work-app/") + id + QStringLiteral(".jsonl"),
            jsonLine(assistantText(QStringLiteral("Last reply")))));
        const auto found = sessions();
        ASSERT_EQ(found.size(), 1) << n;
        EXPECT_EQ(found[0].status, c.status) << n;
        EXPECT_EQ(found[0].summary, c.summary) << n;
        ++n;
    }
}

TEST_F(ClaudeSessionsTest, FillsTheRecordFromTheFileAndTranscript)
{
    const QString id = freshID();
    // statusUpdatedAt is 500 seconds later than updatedAt, and the expected time below is
    // 1'700'000'500, so it is statusUpdatedAt that counts when both are there.
    writeSession(QStringLiteral(".claude-work"), QStringLiteral("1.json"),
        QJsonObject {{QStringLiteral("pid"), foreignPID()}, {QStringLiteral("sessionId"), id},
            {QStringLiteral("cwd"), QStringLiteral("/work/app")}, {QStringLiteral("status"), QStringLiteral("idle")},
            {QStringLiteral("statusUpdatedAt"), 1'700'000'500'000.0},
            {QStringLiteral("updatedAt"), 1'700'000'000'000.0}, {QStringLiteral("startedAt"), 1'699'999'000'000.0}});
    // Beside it Claude Code keeps a key file, which is not a session.
    ASSERT_TRUE(TestSupport::writeFile(home() + QStringLiteral("/.claude-work/sessions/1.abcdef.key"), "secret"));
    QByteArray transcript = jsonLine(QJsonObject {{QStringLiteral("type"), QStringLiteral("ai-title")},
        {QStringLiteral("aiTitle"), QStringLiteral("Parser work")}});
    // A line that does not parse stands between good ones: the title before it and the reply and
    // recap after it must all still be read.
    transcript += "{not json\n";
    transcript += jsonLine(assistantText(QStringLiteral("Done with the parser")));
    transcript += jsonLine(QJsonObject {{QStringLiteral("type"), QStringLiteral("system")},
        {QStringLiteral("subtype"), QStringLiteral("away_summary")},
        {QStringLiteral("content"), QStringLiteral("Fixed it. Next: tests")}});
    ASSERT_TRUE(TestSupport::writeFile(
        home() + QStringLiteral("/.claude-work/projects/-work-app/") + id + QStringLiteral(".jsonl"), transcript));

    // Calls discover directly, because the last check needs the transcript's modification time,
    // which sessions() drops.
    const auto found = ClaudeSessions::discover(TestSupport::homeDir(), ProcessProbe::system());
    ASSERT_EQ(found.size(), 1);
    const auto& s = found[0].session;
    // The list id is the tool's prefix and the session id. The name is the last part of the
    // working folder, and the profile is what follows ".claude-" in the folder's name, here
    // "work".
    EXPECT_EQ(s.id, QStringLiteral("claude:") + id);
    EXPECT_EQ(s.sessionID, id);
    EXPECT_EQ(s.tool, AgentSession::Tool::claude);
    EXPECT_EQ(s.name, QStringLiteral("app"));
    EXPECT_EQ(s.cwd, QStringLiteral("/work/app"));
    EXPECT_EQ(s.profile, QStringLiteral("work"));
    EXPECT_EQ(s.pid, foreignPID());
    EXPECT_EQ(s.updated, QDateTime::fromSecsSinceEpoch(1'700'000'500, QTimeZone::utc()));
    EXPECT_EQ(s.started, QDateTime::fromSecsSinceEpoch(1'699'999'000, QTimeZone::utc()));
    EXPECT_EQ(s.summary, QStringLiteral("Done with the parser"));
    EXPECT_EQ(s.title, QStringLiteral("Parser work"));
    EXPECT_EQ(s.recap, QStringLiteral("Fixed it. Next: tests"));
    EXPECT_FALSE(s.briefing);
    EXPECT_TRUE(found[0].transcriptModified.has_value());
}

// A pid is the one key a file needs here. The session id falls back to the pid's digits, the
// update time to 1970 and the start time to the update time. The plain .claude folder gives no
// profile, and without a transcript there is no summary.
TEST_F(ClaudeSessionsTest, DefaultsForMissingKeys)
{
    writeSession(
        QStringLiteral(".claude"), QStringLiteral("a.json"), QJsonObject {{QStringLiteral("pid"), foreignPID()}});
    const auto found = sessions();
    ASSERT_EQ(found.size(), 1);
    const QString pidText = QString::number(foreignPID());
    EXPECT_EQ(found[0].id, QStringLiteral("claude:") + pidText);
    EXPECT_EQ(found[0].sessionID, pidText);
    EXPECT_EQ(found[0].name, QStringLiteral(""));
    EXPECT_EQ(found[0].cwd, QStringLiteral(""));
    EXPECT_EQ(found[0].status, Status::idle);
    EXPECT_EQ(found[0].updated, QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()));
    EXPECT_EQ(found[0].started, found[0].updated);
    EXPECT_EQ(found[0].profile, std::nullopt);
    EXPECT_EQ(found[0].summary, std::nullopt);
}

// Times no count of milliseconds holds, as a damaged or hostile file may
// carry them, count as missing.
TEST_F(ClaudeSessionsTest, TimesBeyondRangeCountAsMissing)
{
    // A 64-bit count ends near 9.2e18, and converting a larger double to an integer is undefined
    // in C++, so the range has to be checked before the conversion. With all three times out of
    // range the record gets the same defaults as a file without them.
    QJsonObject file = liveFile(QStringLiteral("far"));
    file.insert(QStringLiteral("statusUpdatedAt"), 1e300);
    file.insert(QStringLiteral("updatedAt"), -1e300);
    file.insert(QStringLiteral("startedAt"), 1e300);
    writeSession(QStringLiteral(".claude"), QStringLiteral("far.json"), file);
    const auto found = sessions();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].updated, QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()));
    EXPECT_EQ(found[0].started, found[0].updated);
}

// One good file lies among others that each break a single rule or hold no usable object. Finding
// exactly the good one shows that each of the others is skipped and that none of them stops the
// scan.
TEST_F(ClaudeSessionsTest, SkipsDeadOwnSdkAndMalformedFiles)
{
    QProcess finished;
    finished.start(QStringLiteral("true"));
    ASSERT_TRUE(finished.waitForFinished());
    // QProcess gives 0 as the pid once its process has ended, and then 999'999 is used in its
    // place.
    const qint32 deadPID = qint32(finished.processId() ? finished.processId() : 999'999);
    // A live process started by the test itself. Its file differs from the good one only in its
    // pid and id, so being our own child is the reason it is left out.
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());

    const QString good = freshID();
    writeSession(QStringLiteral(".claude"), QStringLiteral("good.json"), liveFile(good));
    // This pid is 9,999,999, above the 4,194,304 at which Linux caps pids, so no process can hold
    // it.
    writeSession(QStringLiteral(".claude"), QStringLiteral("dead.json"), liveFile(freshID(), 999'999'9));
    writeSession(QStringLiteral(".claude"), QStringLiteral("dead2.json"), liveFile(freshID(), deadPID));
    writeSession(
        QStringLiteral(".claude"), QStringLiteral("child.json"), liveFile(freshID(), qint32(child.processId())));
    QJsonObject sdk = liveFile(freshID());
    // Sessions run through the SDK are not listed, though the process is alive and the rest of the
    // file is in order.
    sdk[QStringLiteral("entrypoint")] = QStringLiteral("sdk-cli");
    writeSession(QStringLiteral(".claude"), QStringLiteral("sdk.json"), sdk);
    QJsonObject stringPid = liveFile(freshID());
    // A pid written as text is not converted, even when its digits form a number.
    stringPid[QStringLiteral("pid")] = QStringLiteral("123");
    writeSession(QStringLiteral(".claude"), QStringLiteral("string.json"), stringPid);
    writeSession(QStringLiteral(".claude"), QStringLiteral("zero.json"), liveFile(freshID(), 0));
    writeSession(QStringLiteral(".claude"), QStringLiteral("negative.json"), liveFile(freshID(), -1));
    // The session id becomes part of the transcript's path, so an id that would lead out of the
    // project folder rules out the whole file, not just its transcript.
    QJsonObject unsafe = liveFile(QStringLiteral("../../etc/passwd"));
    writeSession(QStringLiteral(".claude"), QStringLiteral("unsafe.json"), unsafe);
    // The content is that of a live session, so only the file name's ending can keep it out.
    writeSession(QStringLiteral(".claude"), QStringLiteral("notjson.txt"), liveFile(freshID()));
    ASSERT_TRUE(TestSupport::writeFile(home() + QStringLiteral("/.claude/sessions/broken.json"), "{\"pid\": "));
    ASSERT_TRUE(TestSupport::writeFile(home() + QStringLiteral("/.claude/sessions/empty.json"), "{}"));
    ASSERT_TRUE(TestSupport::writeFile(home() + QStringLiteral("/.claude/sessions/array.json"), "[1]"));

    // Discovery has to run before the child is killed, or its file would be skipped for a dead
    // process and the test would no longer show that our own children are left out.
    const auto found = sessions();
    child.kill();
    child.waitForFinished();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].sessionID, good);
}

// Pids are used again, so a live pid alone does not prove that the process is the one the file was
// written for. procStart settles it, either as the kernel's tick count or as a date.
TEST_F(ClaudeSessionsTest, ProcessStartMustMatchTheLiveProcess)
{
    const auto ticks = ProcessTable::startTicks(foreignPID());
    const auto date = ProcessTable::startDate(foreignPID());
    // Both values are dereferenced below, so the test stops here if the system gives either of
    // them no answer.
    ASSERT_TRUE(ticks && date);
    const auto dateText = [](const QDateTime& d) {
        // The C locale keeps day and month names in English whatever the user's language is, as
        // the parser expects them.
        return QLocale::c().toString(d.toUTC(), QStringLiteral("ddd MMM d HH:mm:ss yyyy"));
    };
    struct Case
    {
        QString procStart;
        bool listed;
    };
    // Ticks must match exactly. A date may be off by a time zone's offset, so one hour passes,
    // while 15 hours is more than any zone allows and 3605 seconds is 5 away from a whole hour.
    // Text that is neither form says nothing about the process, and the session stays listed.
    const std::vector<Case> cases = {
        {QString::number(*ticks), true},
        {QString::number(*ticks + 100), false},
        {dateText(*date), true},
        {dateText(date->addSecs(-3600)), true},
        {dateText(date->addSecs(-15 * 3600)), false},
        {dateText(date->addSecs(-3600 - 5)), false},
        {QStringLiteral("not a date"), true},
    };
    for (const auto& c : cases) {
        cleanHome();
        QJsonObject file = liveFile(freshID());
        file[QStringLiteral("procStart")] = c.procStart;
        writeSession(QStringLiteral(".claude"), QStringLiteral("s.json"), file);
        EXPECT_EQ(sessions().size(), c.listed ? 1 : 0) << c.procStart.toStdString();
    }
}

// A written date carries no time zone, so the gap to the real start may be a zone's offset, which
// is a multiple of 15 minutes, plus a little rounding.
TEST(ClaudeSessionsPureTest, IsAgentAcceptsQuarterHourOffsetsOnly)
{
    const QDateTime written = QDateTime(QDate(2026, 12, 15), QTime(10, 26, 41), QTimeZone::utc());
    const QJsonObject file {
        {QStringLiteral("pid"), 1}, {QStringLiteral("procStart"), QStringLiteral("Tue Dec 15 10:26:41 2026")}};
    struct Case
    {
        double offset;
        bool accepted;
    };
    // What counts is the distance to the nearest quarter hour: 3601.5 is 1.5 s from 3600 and
    // passes, 2701 is 1 s from 2700 and passes, but 902.5 is 2.5 s from 900 and fails, as does 3.
    // The whole gap is limited too: 14 hours pass and 15 do not, though both are exact multiples.
    for (const auto& c : std::vector<Case> {{0, true}, {3601.5, true}, {-3600 - 1.5, true}, {3, false},
             {15 * 3600, false}, {14 * 3600, true}, {900 + 2.5, false}, {45 * 60 + 1, true}}) {
        // Scaled to milliseconds before the cast, so that half seconds survive: 3601.5 becomes
        // 3'601'500. No tick count is given, which leaves the date as the only thing to compare.
        ProcessStart alive {written.addMSecs(qint64(c.offset * 1000)), std::nullopt};
        EXPECT_EQ(ClaudeSessions::isAgent(file, alive), c.accepted) << c.offset;
    }
    // With nothing known about the live process there is nothing to contradict the file, so it is
    // accepted. The entrypoint is judged without any process data, as the next check shows.
    EXPECT_TRUE(ClaudeSessions::isAgent(file, {}));
    EXPECT_FALSE(ClaudeSessions::isAgent(QJsonObject {{QStringLiteral("entrypoint"), QStringLiteral("sdk-ts")}}, {}));
    EXPECT_TRUE(ClaudeSessions::isAgent(QJsonObject {{QStringLiteral("entrypoint"), QStringLiteral("cli")}}, {}));
    // The tick form compares for equality with the live process's ticks.
    EXPECT_TRUE(ClaudeSessions::isAgent(
        QJsonObject {{QStringLiteral("procStart"), QStringLiteral("55052")}}, {std::nullopt, 55052}));
    EXPECT_FALSE(ClaudeSessions::isAgent(
        QJsonObject {{QStringLiteral("procStart"), QStringLiteral("55052")}}, {std::nullopt, 55053}));
}

// The expected value is in UTC, because the text names no zone. A one-digit day may be padded with
// a space, and runs of spaces anywhere count as one.
TEST(ClaudeSessionsPureTest, ProcStartDateParsing)
{
    const QDateTime expected(QDate(2026, 12, 5), QTime(10, 26, 41), QTimeZone::utc());
    EXPECT_EQ(ClaudeSessions::procStartDate(QStringLiteral("Sat Dec  5 10:26:41 2026")), expected);
    EXPECT_EQ(ClaudeSessions::procStartDate(QStringLiteral("  Sat   Dec 5 10:26:41  2026 ")), expected);
    // The weekday is not checked against the date.
    EXPECT_EQ(ClaudeSessions::procStartDate(QStringLiteral("Mon Dec 5 10:26:41 2026")), expected);
    // Any other layout gives no value, not a wrong date. For isAgent that means a text it cannot
    // compare, and so no reason to drop the session.
    EXPECT_EQ(ClaudeSessions::procStartDate(QStringLiteral("2026-12-05 10:26:41")), std::nullopt);
    EXPECT_EQ(ClaudeSessions::procStartDate(QStringLiteral("")), std::nullopt);
}

TEST_F(ClaudeSessionsTest, TwoProfilesAndDuplicateSessions)
{
    // Session a lies in two profiles, and its second file is 900 seconds newer. Status and profile
    // must both come from that file, which shows that one whole record wins and the two are not
    // merged. The checks go by index, so they also fix the order, a before b.
    const QString a = freshID("a");
    const QString b = freshID("b");
    writeSession(QStringLiteral(".claude"), QStringLiteral("1.json"), liveFile(a));
    writeSession(QStringLiteral(".claude-team"), QStringLiteral("2.json"), liveFile(b));
    // The same session in two files: one session, the file written last.
    QJsonObject newer = liveFile(a);
    newer[QStringLiteral("updatedAt")] = 1'700'000'900'000.0;
    newer[QStringLiteral("status")] = QStringLiteral("busy");
    writeSession(QStringLiteral(".claude-team"), QStringLiteral("3.json"), newer);

    const auto found = sessions();
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].sessionID, a);
    EXPECT_EQ(found[0].status, Status::working);
    EXPECT_EQ(found[0].profile, QStringLiteral("team"));
    EXPECT_EQ(found[1].sessionID, b);
    EXPECT_EQ(found[1].profile, QStringLiteral("team"));
}

// An empty object is refused as well, though it is valid JSON, while one with a pid is accepted.
TEST(ClaudeSessionsPureTest, ParseFileRejectsNonObjects)
{
    for (const char* bytes : {"", "[]", "{}", "null", "{\"pid\":", "\"x\""})
        EXPECT_EQ(ClaudeSessions::parseFile(bytes), std::nullopt) << bytes;
    EXPECT_TRUE(ClaudeSessions::parseFile("{\"pid\": 5}").has_value());
    // A fraction is cut off, not rounded, so 5.9 gives 5. A number too large for 32 bits, such as
    // 1e12, gives no pid rather than a wrapped one.
    EXPECT_EQ(ClaudeSessions::pid(QJsonObject {{QStringLiteral("pid"), 5.9}}), 5);
    EXPECT_EQ(ClaudeSessions::pid(QJsonObject {{QStringLiteral("pid"), 1e12}}), std::nullopt);
}

} // namespace

// Opening a FIFO for reading normally blocks until somebody opens it for writing. Nobody does
// here, so code that opened one that way would hang this test, not just fail it.
TEST_F(ClaudeSessionsTest, FifosInPlaceOfSessionFilesAndTranscriptsAreSkipped)
{
    writeSession(QStringLiteral(".claude"), QStringLiteral("live.json"), liveFile(QStringLiteral("live-session")));
    // Beside it: a FIFO as a session file, and a live session whose transcript is a FIFO.
    ASSERT_EQ(
        ::mkfifo(
            QFile::encodeName(AgentsTest::home() + QStringLiteral("/.claude/sessions/stuck.json")).constData(), 0600),
        0);
    // This session file is an ordinary one, so the session must be listed. Only what its
    // transcript would have told, such as the title, is missing.
    writeSession(QStringLiteral(".claude"), QStringLiteral("piped.json"), liveFile(QStringLiteral("piped-session")));
    // mkfifo creates no parent folders, and no transcript has been written in this test that would
    // have brought this one.
    QDir().mkpath(AgentsTest::home() + QStringLiteral("/.claude/projects/-work-app"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(
                           AgentsTest::home() + QStringLiteral("/.claude/projects/-work-app/piped-session.jsonl"))
                           .constData(),
                  0600),
        0);
    const auto found = sessions();
    QStringList ids;
    for (const auto& s : found)
        ids.append(s.id);
    // Sorted, so that the comparison does not depend on the order of discovery.
    ids.sort();
    EXPECT_EQ(ids, (QStringList {QStringLiteral("claude:live-session"), QStringLiteral("claude:piped-session")}));
    for (const auto& s : found)
        EXPECT_EQ(s.title, std::nullopt);
}

namespace {

// What a registry on the test's home needs, with no desktop around it.
struct RegistryKit
{
    // Members are built in the order they are declared: the defaults need the folder's path, and
    // the settings need the defaults. Moving one above what it uses would read an object that does
    // not exist yet.
    FakeNotifier notifier;
    QTemporaryDir dir;
    UserDefaults defaults {dir.filePath(QStringLiteral("defaults.json"))};
    const Settings settings {defaults};

    // The result holds pointers into this kit, so the kit must outlive each registry made from it.
    // The questions about windows and panes get the answer "nothing known", so sessions come only
    // from the test's files and the probe passed in.
    Agents::Services services(std::function<ProcessProbe()> probe)
    {
        Agents::Services s;
        s.clock = &Clock::system();
        s.home = TestSupport::homeDir();
        s.processProbe = std::move(probe);
        s.notifier = &notifier;
        s.defaults = &defaults;
        s.settings = &settings;
        s.frontApplication = [] { return std::optional<QString>(); };
        s.processOf = [](const AgentSession&) { return std::optional<qint32>(); };
        s.paneOfProcess = [](qint32, const QString&, const std::optional<QString>&, const QStringList&) {
            return Agents::Pane::unknown;
        };
        s.paneOfSession = [](const AgentSession&, const QString&, const QStringList&) { return Agents::Pane::unknown; };
        s.focus = [](const AgentSession&) {};
        s.claudePath = [] { return std::optional<QString>(); };
        return s;
    }
};

} // namespace

// The registry checks processes only through the probe it is given, a fresh one
// for each scan: a pid no process holds is listed when the probe says it lives,
// and the live process that started the test is not when the probe says it ended.
TEST_F(ClaudeSessionsTest, TheRegistryChecksProcessesThroughTheProbeItIsGiven)
{
    // 0x7ffffff0 is 2,147,483,632: it still fits the signed 32-bit pid but lies far above what
    // Linux hands out, so the session can be listed only if the probe's answer is used.
    constexpr qint32 imagined = 0x7ffffff0;
    // Atomic because scans do not run on the test's thread. It is declared before the registry,
    // whose probe factory holds a reference to it.
    std::atomic<int> made {0};
    RegistryKit kit;
    Agents::Services services = kit.services([&] {
        ++made;
        ProcessProbe probe;
        probe.isAlive = [](qint32 pid) { return pid == imagined; };
        // No process has a known parent, so neither session can be dropped as a child of the test.
        probe.parent = [](qint32) { return std::optional<qint32>(); };
        probe.start = [](qint32) { return ProcessStart {}; };
        probe.ownPID = qint32(::getpid());
        return probe;
    });
    // Without timers a scan happens only at construction and on refresh, so the number of probes
    // made can be compared exactly with the number of scans.
    services.startTimers = false;
    writeSession(QStringLiteral(".claude"), QStringLiteral("1.json"), liveFile(QStringLiteral("imagined"), imagined));
    writeSession(
        QStringLiteral(".claude"), QStringLiteral("2.json"), liveFile(QStringLiteral("foreign"), foreignPID()));
    Agents agents(nullptr, services);
    // The spy is attached after the registry has already begun its first scan, so the loop relies
    // on that scan's signal coming after the constructor has returned.
    QSignalSpy scanned(&agents, &Agents::scanned);
    // The first scan runs as the registry is made; the second is asked for.
    for (int scan = 1; scan <= 2; ++scan) {
        if (scan > 1)
            agents.refresh();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return scanned.count() >= scan; }));
        ASSERT_EQ(agents.sessions().size(), 1);
        EXPECT_EQ(agents.sessions().first().id, QStringLiteral("claude:imagined"));
        // One probe per scan: if the first one were kept and used again, this would still be 1
        // after the second scan.
        EXPECT_EQ(made.load(), scan);
    }
}

// The scan is replaced by one that blocks until released, which holds the registry in the middle
// of a scan while more are asked for.
TEST(SessionRegistryTest, OneScanAtATimeAndOneMoreForWhatWasAskedMeanwhile)
{
    // The scan function takes these by reference and runs on another thread, so they are declared
    // outside the block in which the registry lives.
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> running {0}, started {0}, overlapped {0};
    Agents::Services services;
    services.clock = &Clock::system();
    services.startTimers = false;
    services.scan = [&] {
        // The increment returns the new value, so a second scan entering before the first has left
        // sees 2 and is recorded. The decrement comes after the wait, so the whole blocked time
        // counts as running.
        if (++running > 1)
            ++overlapped;
        ++started;
        std::unique_lock lock(mutex);
        // Once release is set it stays set, so the follow-up scan passes straight through.
        cv.wait(lock, [&] { return release; }); // a source that does not answer
        --running;
        return Agents::Scan {};
    };
    FakeNotifier notifier;
    services.notifier = &notifier;
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    const Settings settings(defaults);
    services.defaults = &defaults;
    services.settings = &settings;
    services.frontApplication = [] { return std::optional<QString>(); };
    services.processOf = [](const AgentSession&) { return std::optional<qint32>(); };
    services.paneOfProcess = [](qint32, const QString&, const std::optional<QString>&, const QStringList&) {
        return Agents::Pane::unknown;
    };
    services.paneOfSession
        = [](const AgentSession&, const QString&, const QStringList&) { return Agents::Pane::unknown; };
    services.focus = [](const AgentSession&) {};
    services.claudePath = [] { return std::optional<QString>(); };
    {
        Agents agents(nullptr, services);
        QSignalSpy scanned(&agents, &Agents::scanned);
        // The first scan has to be inside the blocking function before the requests are made, so
        // that each of them meets a scan under way.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return started.load() == 1; }));
        for (int i = 0; i < 5; ++i)
            agents.refresh(); // the timer keeps firing while the first scan hangs
        TestSupport::drainEvents();
        // None of the five requests may have started a scan of its own. After the release they
        // bring one between them, which makes two scans in all and not six.
        EXPECT_EQ(started.load(), 1);
        {
            // Set under the mutex, since otherwise the flag could change between the waiting
            // thread's check and its going to sleep, and the wake-up would be lost.
            std::lock_guard lock(mutex);
            release = true;
        }
        cv.notify_all();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return scanned.count() == 2; }));
        // Handles what is still pending, so that a scan too many would have a chance to show in
        // the count.
        TestSupport::drainEvents();
        EXPECT_EQ(started.load(), 2);
        EXPECT_EQ(overlapped.load(), 0);
    }
}

// With no session listed the registry does not scan on a timer: a new profile,
// a new live-session file or Codex's folder appearing brings the next scan.
TEST_F(ClaudeSessionsTest, WithoutSessionsTheRegistryScansOnFileEventsAndOnItsTimerWhileOneLives)
{
    RegistryKit kit;
    Agents::Services services = kit.services([] { return ProcessProbe::system(); });
    // A short period makes the timer's scans quick to wait for. It also means that the switch to
    // and from the timer has to be read from scansOnTimer(), as a scan alone does not tell what
    // caused it.
    services.scanEveryMs = 50;
    Agents agents(nullptr, services);
    QSignalSpy scanned(&agents, &Agents::scanned);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return scanned.count() >= 1; }));
    TestSupport::drainEvents();
    EXPECT_FALSE(agents.scansOnTimer());
    const auto listed = [&](const char* id) {
        for (const auto& s : agents.sessions())
            if (s.id == QLatin1String(id))
                return true;
        return false;
    };

    // A new profile, then its first session, in two steps: folder first, file later.
    ASSERT_TRUE(QDir().mkpath(AgentsTest::home() + QStringLiteral("/.claude-work")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return scanned.count() >= 2; }));
    ASSERT_TRUE(QDir().mkpath(AgentsTest::home() + QStringLiteral("/.claude-work/sessions")));
    // The count is noted before the wait, because the number of scans so far is not fixed. What
    // matters is that the new sessions folder brings at least one more.
    const int before = scanned.count();
    // Waiting here separates the two steps: the registry has reacted to the folder before any file
    // is in it, so the file that follows must be noticed by itself.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return scanned.count() > before; }));
    writeSession(QStringLiteral(".claude-work"), QStringLiteral("1.json"), liveFile(QStringLiteral("work-1")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return listed("claude:work-1"); }));
    // No transcript was written for this session. The tests further down, whose sessions have an
    // ordinary one, expect the timer to stay off.
    EXPECT_TRUE(agents.scansOnTimer());
    EXPECT_EQ(agents.sessions().first().profile, QStringLiteral("work"));

    // A session of the default profile, found by the timer's scans.
    writeSession(QStringLiteral(".claude"), QStringLiteral("2.json"), liveFile(QStringLiteral("default-2")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return listed("claude:default-2"); }));

    // Both gone: the timer stops, and a later session is found by its file alone.
    ASSERT_TRUE(QFile::remove(AgentsTest::home() + QStringLiteral("/.claude-work/sessions/1.json")));
    ASSERT_TRUE(QFile::remove(AgentsTest::home() + QStringLiteral("/.claude/sessions/2.json")));
    // Both conditions are awaited together, so the next file is written only when no timer is left
    // that could find it.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return agents.sessions().isEmpty() && !agents.scansOnTimer(); }));
    writeSession(QStringLiteral(".claude"), QStringLiteral("3.json"), liveFile(QStringLiteral("default-3")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return listed("claude:default-3"); }));
}

// Where the system will not let the registry watch its folders (no inotify
// instance or no watch left: the user's limits reached), it looks at them as
// often as its timer would scan, so a new session is listed within the scan
// period; once watching works again, events bring the scans again.
TEST_F(ClaudeSessionsTest, WithoutFileEventsANewSessionIsListedWithinTheScanPeriod)
{
    // Watching can fail at two points, when the inotify instance is made and when a folder is
    // added to it. Each has to lead to the same fallback, so the whole test runs once for each.
    const struct
    {
        const char* name;
        FailingInotify::Fail fail;
    } cases[] = {
        {"no instance", FailingInotify::Fail::instances},
        {"no watch", FailingInotify::Fail::watches},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cleanHome();
        RegistryKit kit;
        TestSupport::SystemLogCapture log;
        // Counts the log lines that contain a text. The exact counts below check that a lasting
        // condition is reported once and not at each attempt.
        const auto said = [&](const char* text) {
            const QStringList lines = log.lines();
            return std::count_if(
                lines.begin(), lines.end(), [&](const QString& line) { return line.contains(QLatin1String(text)); });
        };
        // This has to come before the registry is made, so that its very first attempt to watch
        // already fails.
        FailingInotify::Scope failing(c.fail);
        // The product's own pacing: a scan every 2 s where events would not show a change.
        Agents agents(nullptr, kit.services([] { return ProcessProbe::system(); }));
        QSignalSpy scanned(&agents, &Agents::scanned);
        // The first scan, and the one more that a folder newly watched brings: then nothing but the watch.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return scanned.count() >= 2 && said("can't watch") == 1; }));
        const auto listed = [&](const QString& id) {
            return std::any_of(
                agents.sessions().begin(), agents.sessions().end(), [&](const AgentSession& s) { return s.id == id; });
        };

        // The clock starts before the file is written, so the measured time covers the whole delay
        // a user would see.
        QElapsedTimer since;
        since.start();
        writeSession(QStringLiteral(".claude"), QStringLiteral("1.json"), liveFile(QStringLiteral("unwatched")));
        // The wait is far longer than the limit checked below, so a late listing is still measured
        // and recorded instead of ending as a bare timeout.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return listed(QStringLiteral("claude:unwatched")); }, 10000));
        RecordProperty(std::string("listedAfterMs, ") + c.name, int(since.elapsed()));
        // The 2 s scan period and half a second for the scan itself and a slow machine.
        EXPECT_LT(since.elapsed(), 2500);
        EXPECT_EQ(said("can't watch"), 1) << log.lines().join(u'\n').toStdString();

        // The limit is lifted: watched again, said once, and a session is found on its event.
        failing.end();
        // Removing the file empties the list, and with no session and working watches the timer
        // must be off. The file written after that can then be found only through its event.
        ASSERT_TRUE(QFile::remove(AgentsTest::home() + QStringLiteral("/.claude/sessions/1.json")));
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return agents.sessions().isEmpty() && !agents.scansOnTimer() && said("again") == 1; }, 10000))
            << log.lines().join(u'\n').toStdString();
        writeSession(QStringLiteral(".claude"), QStringLiteral("2.json"), liveFile(QStringLiteral("watched")));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return listed(QStringLiteral("claude:watched")); }));
    }
}

// A registry whose timer would scan only long after the test's waits: what it
// sees, it sees on file events and processes ending.
struct EventKit : RegistryKit
{
    // Hides the base's version that takes a probe, so tests on this kit check real processes. The
    // period of 600'000 ms is ten minutes, so a change that shows up within a wait was not found
    // by the periodic scan.
    Agents::Services services()
    {
        Agents::Services s = RegistryKit::services([] { return ProcessProbe::system(); });
        s.scanEveryMs = 600'000;
        s.scanGapMs = 20;
        return s;
    }
};

// Returns a copy, so the result stays valid when a later scan replaces the registry's list. It is
// empty while the session is not listed, so callers check that before they read a field, or rely
// on the session staying listed.
std::optional<Agents::Session> listedSession(const Agents& agents, const QString& sessionID)
{
    for (const auto& s : agents.sessions())
        if (s.sessionID == sessionID)
            return s;
    return std::nullopt;
}

// Adds to the file in place, as a growing transcript does, instead of replacing it. The data is
// sure to be on its way to the file only when the QFile closes at the end, so callers wait for the
// change after this returns.
void appendTo(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write(data), data.size());
}

// The default project folder belongs to /work/app, the working folder that liveFile sets. A
// session with another cwd needs its own project name here, or its transcript is not found.
QString transcriptOf(const QString& sessionID, const QString& project = QStringLiteral("-work-app"))
{
    return AgentsTest::home() + QStringLiteral("/.claude/projects/") + project + u'/' + sessionID
        + QStringLiteral(".jsonl");
}

// While every listed session's changes show as events (its live-session file,
// its transcript, its process ending) the registry scans on those and its
// timer stays off: a new session, a new reply, a new status and a process
// ending are all seen; a turn that stays the user's for an hour turns idle
// then with nothing changing on disk.
TEST_F(ClaudeSessionsTest, ListedSessionsAreFollowedOnTheirChangesNotOnATimer)
{
    // A process of the test's own that can be ended at will, which the parent process used
    // elsewhere cannot. Unlike a plain child it must still count as a foreign agent, or its
    // session would be skipped.
    TestSupport::HostedAgent agent({});
    ASSERT_GT(agent.pid, 0);
    const QString id = freshID();
    ASSERT_TRUE(TestSupport::writeFile(transcriptOf(id), jsonLine(assistantText(QStringLiteral("First reply")))));
    // Its turn ended a second short of an hour ago: the user's for one second more.
    const double updated = double(QDateTime::currentMSecsSinceEpoch() - 3'599'000);
    QJsonObject file = liveFile(id, agent.pid);
    file.insert(QStringLiteral("updatedAt"), updated);
    const QString fileName = QString::number(agent.pid) + QStringLiteral(".json");
    writeSession(QStringLiteral(".claude"), fileName, file);

    EventKit kit;
    Agents agents(nullptr, kit.services());
    const auto listed = [&] { return listedSession(agents, id); };
    ASSERT_TRUE(TestSupport::waitUntil([&] { return listed().has_value(); }));
    // The file says idle, but its turn ended less than an hour ago, so the session is shown as the
    // user's turn. The fixed times in liveFile are far older and give idle at once.
    EXPECT_EQ(listed()->status, Status::yourTurn);
    EXPECT_EQ(listed()->summary, QStringLiteral("First reply"));
    EXPECT_FALSE(agents.scansOnTimer());

    // The hour passes.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return listed()->status == Status::idle; }));
    EXPECT_FALSE(agents.scansOnTimer());

    // A new reply in its transcript.
    appendTo(transcriptOf(id), jsonLine(assistantText(QStringLiteral("Second reply"))));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return listed()->summary == QStringLiteral("Second reply"); }));

    // A new status in its live-session file.
    file.insert(QStringLiteral("status"), QStringLiteral("busy"));
    // The time moves on with the status, as the old one now lies an hour back.
    file.insert(QStringLiteral("updatedAt"), double(QDateTime::currentMSecsSinceEpoch()));
    writeSession(QStringLiteral(".claude"), fileName, file);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return listed()->status == Status::working; }));

    // A second session starts, in a project of its own.
    TestSupport::HostedAgent second({});
    ASSERT_GT(second.pid, 0);
    const QString secondID = freshID();
    ASSERT_TRUE(TestSupport::writeFile(
        transcriptOf(secondID, QStringLiteral("-work-site")), jsonLine(assistantText(QStringLiteral("Hello")))));
    QJsonObject secondFile = liveFile(secondID, second.pid);
    // The folder /work/site maps to -work-site, which holds no transcript of the first session.
    // The registry therefore has to start watching one more folder while it runs.
    secondFile.insert(QStringLiteral("cwd"), QStringLiteral("/work/site"));
    writeSession(QStringLiteral(".claude"), QString::number(second.pid) + QStringLiteral(".json"), secondFile);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return listedSession(agents, secondID).has_value(); }));
    EXPECT_FALSE(agents.scansOnTimer());
    // Its project's folder is followed too.
    appendTo(transcriptOf(secondID, QStringLiteral("-work-site")), jsonLine(assistantText(QStringLiteral("Done"))));
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return listedSession(agents, secondID)->summary == QStringLiteral("Done"); }));

    // Its process ends; the file stays behind.
    ASSERT_EQ(::kill(pid_t(agent.pid), SIGKILL), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !listed().has_value(); }));
    EXPECT_TRUE(listedSession(agents, secondID).has_value());
    EXPECT_FALSE(agents.scansOnTimer());
}

// The live-session folder removed and made again at once, as a tool that
// rewrites it would: the new folder is watched as the old one was.
TEST_F(ClaudeSessionsTest, ASessionFolderRemovedAndMadeAgainIsFollowedAgain)
{
    TestSupport::HostedAgent agent({});
    ASSERT_GT(agent.pid, 0);
    const QString id = freshID();
    ASSERT_TRUE(TestSupport::writeFile(transcriptOf(id), jsonLine(assistantText(QStringLiteral("Reply")))));
    QJsonObject file = liveFile(id, agent.pid);
    const QString fileName = QString::number(agent.pid) + QStringLiteral(".json");
    writeSession(QStringLiteral(".claude"), fileName, file);

    EventKit kit;
    Agents agents(nullptr, kit.services());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return listedSession(agents, id).has_value(); }));
    ASSERT_FALSE(agents.scansOnTimer());

    // An inotify watch belongs to the folder itself and not to its name, so it ends with the old
    // folder. No wait stands between removal and rewrite, so when the registry looks, a folder of
    // that name may already be there again although nothing watches it yet.
    ASSERT_TRUE(QDir(AgentsTest::home() + QStringLiteral("/.claude/sessions")).removeRecursively());
    writeSession(QStringLiteral(".claude"), fileName, file);
    // A reply after it: once it shows, the registry has dealt with the folder's change.
    appendTo(transcriptOf(id), jsonLine(assistantText(QStringLiteral("After the remake"))));
    // The session may be missing for a moment while its file is gone, so the condition checks for
    // it before reading the summary.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return listedSession(agents, id) && listedSession(agents, id)->summary == QStringLiteral("After the remake");
    })) << (listedSession(agents, id)
            ? "listed with the summary " + listedSession(agents, id)->summary.value_or(QString()).toStdString()
            : std::string("not listed"))
        << (agents.scansOnTimer() ? ", scanning on the timer" : ", scanning on events");

    // The reply above came through the transcript's folder, which was never removed. This status
    // stands only in the remade sessions folder, so seeing it shows that the new folder is
    // watched.
    file.insert(QStringLiteral("status"), QStringLiteral("busy"));
    file.insert(QStringLiteral("updatedAt"), double(QDateTime::currentMSecsSinceEpoch()));
    writeSession(QStringLiteral(".claude"), fileName, file);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return listedSession(agents, id)->status == Status::working; }));
    EXPECT_FALSE(agents.scansOnTimer());
}

// Thousands of files landing at once in the live-session folder bring a few
// scans, not one each, and the one real session among them is found.
TEST_F(ClaudeSessionsTest, ThousandsOfFilesAtOnceBringAFewScans)
{
    EventKit kit;
    Agents agents(nullptr, kit.services());
    QSignalSpy scanned(&agents, &Agents::scanned);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return scanned.count() >= 1; }));
    // The folder is made and a scan awaited before the flood, so the files land in a folder the
    // registry already knows.
    ASSERT_TRUE(QDir().mkpath(AgentsTest::home() + QStringLiteral("/.claude/sessions")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return scanned.count() >= 2; }));

    constexpr int kFiles = 2000;
    const int before = scanned.count();
    for (int i = 0; i < kFiles; ++i) {
        // Odd files hold JSON that is cut off, even ones a complete record with pid 0. Neither
        // kind may be listed, and each still costs the scan a read.
        const QByteArray junk = i % 2 ? QByteArray("{\"pid\": ") : QJsonDocument(liveFile(freshID(), 0)).toJson();
        ASSERT_TRUE(
            TestSupport::writeFile(AgentsTest::home() + QStringLiteral("/.claude/sessions/junk-%1.json").arg(i), junk));
    }
    TestSupport::HostedAgent agent({});
    ASSERT_GT(agent.pid, 0);
    const QString id = freshID();
    writeSession(
        QStringLiteral(".claude"), QString::number(agent.pid) + QStringLiteral(".json"), liveFile(id, agent.pid));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return listedSession(agents, id).has_value(); }));
    // 2000 / 30 is 66 in whole numbers, so at most 65 scans may answer more than 2000 new files.
    // The bound is loose, as how events fall together depends on the machine.
    EXPECT_LT(scanned.count() - before, kFiles / 30);
}

// A transcript that is a link is followed where it leads; one that is a FIFO
// is never read, and the registry scans on its timer, as its changes cannot be seen.
TEST_F(ClaudeSessionsTest, ATranscriptLinkIsFollowedAtItsTargetAndAFifoOnTheTimer)
{
    TestSupport::HostedAgent agent({});
    ASSERT_GT(agent.pid, 0);
    const QString id = freshID();
    // The target lies in a project folder that belongs to no listed session. Watching only the
    // folder derived from the cwd would miss what is appended to it.
    const QString target = transcriptOf(QStringLiteral("elsewhere"), QStringLiteral("-work-other"));
    ASSERT_TRUE(TestSupport::writeFile(target, jsonLine(assistantText(QStringLiteral("Linked reply")))));
    // Neither the link nor the FIFO made later creates its parent folder, so it has to exist
    // first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(transcriptOf(id)).path()));
    ASSERT_TRUE(QFile::link(target, transcriptOf(id)));
    writeSession(
        QStringLiteral(".claude"), QString::number(agent.pid) + QStringLiteral(".json"), liveFile(id, agent.pid));

    EventKit kit;
    auto services = kit.services();
    Agents agents(nullptr, services);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return listedSession(agents, id).has_value(); }));
    EXPECT_EQ(listedSession(agents, id)->summary, QStringLiteral("Linked reply"));
    EXPECT_FALSE(agents.scansOnTimer());
    // Written through the target's own path, so nothing changes in the folder that holds the link.
    appendTo(target, jsonLine(assistantText(QStringLiteral("Later reply"))));
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return listedSession(agents, id)->summary == QStringLiteral("Later reply"); }));

    // A second session whose transcript is a FIFO nobody writes to.
    TestSupport::HostedAgent piped({});
    ASSERT_GT(piped.pid, 0);
    const QString pipedID = freshID();
    // Made before the session file, so the scan that first lists this session already meets the
    // FIFO.
    ASSERT_EQ(::mkfifo(QFile::encodeName(transcriptOf(pipedID)).constData(), 0600), 0);
    writeSession(
        QStringLiteral(".claude"), QString::number(piped.pid) + QStringLiteral(".json"), liveFile(pipedID, piped.pid));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return listedSession(agents, pipedID).has_value(); }));
    EXPECT_EQ(listedSession(agents, pipedID)->summary, std::nullopt);
    // One session whose changes cannot be seen is enough to bring the timer back, even though the
    // first one is still followed on events.
    EXPECT_TRUE(agents.scansOnTimer());
}
