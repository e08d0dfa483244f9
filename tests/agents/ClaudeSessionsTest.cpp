#include "AgentsTestUtil.h"
#include "fakes/FakeNotifier.h"

#include "agents/Agents.h"
#include "agents/ClaudeSessions.h"
#include "platform/Clock.h"
#include "platform/Notifier.h"
#include "platform/ProcessTable.h"
#include "platform/UserDefaults.h"
#include "settings/Settings.h"

#include <QLocale>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace AgentsTest;
using Status = Agents::Status;

namespace {

// A live process that is not ours: the process that started the test.
qint32 foreignPID()
{
    return qint32(::getppid());
}

class ClaudeSessionsTest : public ::testing::Test
{
protected:
    void SetUp() override { cleanHome(); }
    void TearDown() override { cleanHome(); }

    static void writeSession(const QString& profile, const QString& fileName, const QJsonObject& o)
    {
        ASSERT_TRUE(TestSupport::writeFile(
            home() + "/" + profile + "/sessions/" + fileName, QJsonDocument(o).toJson(QJsonDocument::Compact)));
    }

    static QJsonObject liveFile(const QString& sessionID, qint32 pid = foreignPID())
    {
        return QJsonObject {{"pid", pid}, {"sessionId", sessionID}, {"cwd", "/work/app"}, {"status", "idle"},
            {"updatedAt", 1'700'000'000'000.0}, {"startedAt", 1'699'999'000'000.0}, {"entrypoint", "cli"}};
    }

    static QList<Agents::Session> sessions()
    {
        QList<Agents::Session> out;
        for (const auto& f : ClaudeSessions::discover(ProcessProbe::system()))
            out.append(f.session);
        return out;
    }
};

TEST_F(ClaudeSessionsTest, ReadsEveryStatusForm)
{
    struct Case
    {
        QJsonObject extra;
        Status status;
        std::optional<QString> summary;
    };
    const std::vector<Case> cases = {
        {{{"status", "Busy"}}, Status::working, std::nullopt},
        {{{"status", "working"}}, Status::working, std::nullopt},
        {{{"status", "running"}}, Status::working, std::nullopt},
        {{{"status", "Permission"}}, Status::waiting, "Last reply"},
        {{{"status", "waiting"}, {"waitingFor", "permission prompt"}}, Status::waiting, "Last reply"},
        {{{"status", "blocked"}}, Status::waiting, "Last reply"},
        {{{"status", "needs_input"}}, Status::waiting, "Last reply"},
        {{{"status", "idle"}}, Status::idle, "Last reply"},
        {{{"status", "sleeping"}}, Status::idle, "Last reply"},
        {{{"status", 5}}, Status::idle, "Last reply"},
        {{{"status", "idle"}, {"tempo", "blocked"}}, Status::waiting, "Last reply"},
        {{{"status", "idle"}, {"tempo", "Blocked"}}, Status::idle, "Last reply"},
        {{{"status", "working"}, {"needs", "approve edit"}}, Status::waiting, "approve edit"},
        {{{"status", "idle"}, {"needs", ""}}, Status::idle, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        cleanHome();
        const QString id = freshID();
        QJsonObject file = liveFile(id);
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it)
            file.insert(it.key(), it.value());
        writeSession(".claude", QString::number(foreignPID()) + ".json", file);
        ASSERT_TRUE(TestSupport::writeFile(
            home() + "/.claude/projects/-work-app/" + id + ".jsonl", jsonLine(assistantText("Last reply"))));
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
    writeSession(".claude-work", "1.json",
        QJsonObject {{"pid", foreignPID()}, {"sessionId", id}, {"cwd", "/work/app"}, {"status", "idle"},
            {"statusUpdatedAt", 1'700'000'500'000.0}, {"updatedAt", 1'700'000'000'000.0},
            {"startedAt", 1'699'999'000'000.0}});
    // Beside it Claude Code keeps a key file, which is not a session.
    ASSERT_TRUE(TestSupport::writeFile(home() + "/.claude-work/sessions/1.abcdef.key", "secret"));
    QByteArray transcript = jsonLine(QJsonObject {{"type", "ai-title"}, {"aiTitle", "Parser work"}});
    transcript += "{not json\n";
    transcript += jsonLine(assistantText("Done with the parser"));
    transcript += jsonLine(
        QJsonObject {{"type", "system"}, {"subtype", "away_summary"}, {"content", "Fixed it. Next: tests"}});
    ASSERT_TRUE(TestSupport::writeFile(home() + "/.claude-work/projects/-work-app/" + id + ".jsonl", transcript));

    const auto found = ClaudeSessions::discover(ProcessProbe::system());
    ASSERT_EQ(found.size(), 1);
    const auto& s = found[0].session;
    EXPECT_EQ(s.id, "claude:" + id);
    EXPECT_EQ(s.sessionID, id);
    EXPECT_EQ(s.tool, Agents::Tool::claude);
    EXPECT_EQ(s.name, "app");
    EXPECT_EQ(s.cwd, "/work/app");
    EXPECT_EQ(s.profile, QString("work"));
    EXPECT_EQ(s.pid, foreignPID());
    EXPECT_EQ(s.updated, QDateTime::fromSecsSinceEpoch(1'700'000'500, QTimeZone::utc()));
    EXPECT_EQ(s.started, QDateTime::fromSecsSinceEpoch(1'699'999'000, QTimeZone::utc()));
    EXPECT_EQ(s.summary, QString("Done with the parser"));
    EXPECT_EQ(s.title, QString("Parser work"));
    EXPECT_EQ(s.recap, QString("Fixed it. Next: tests"));
    EXPECT_FALSE(s.briefing);
    EXPECT_TRUE(found[0].transcriptModified.has_value());
}

TEST_F(ClaudeSessionsTest, DefaultsForMissingKeys)
{
    writeSession(".claude", "a.json", QJsonObject {{"pid", foreignPID()}});
    const auto found = sessions();
    ASSERT_EQ(found.size(), 1);
    const QString pidText = QString::number(foreignPID());
    EXPECT_EQ(found[0].id, "claude:" + pidText);
    EXPECT_EQ(found[0].sessionID, pidText);
    EXPECT_EQ(found[0].name, "");
    EXPECT_EQ(found[0].cwd, "");
    EXPECT_EQ(found[0].status, Status::idle);
    EXPECT_EQ(found[0].updated, QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()));
    EXPECT_EQ(found[0].started, found[0].updated);
    EXPECT_EQ(found[0].profile, std::nullopt);
    EXPECT_EQ(found[0].summary, std::nullopt);
}

TEST_F(ClaudeSessionsTest, SkipsDeadOwnSdkAndMalformedFiles)
{
    QProcess finished;
    finished.start("true");
    ASSERT_TRUE(finished.waitForFinished());
    const qint32 deadPID = qint32(finished.processId() ? finished.processId() : 999'999);
    QProcess child;
    child.start("sleep", {"30"});
    ASSERT_TRUE(child.waitForStarted());

    const QString good = freshID();
    writeSession(".claude", "good.json", liveFile(good));
    writeSession(".claude", "dead.json", liveFile(freshID(), 999'999'9));
    writeSession(".claude", "dead2.json", liveFile(freshID(), deadPID));
    writeSession(".claude", "child.json", liveFile(freshID(), qint32(child.processId())));
    QJsonObject sdk = liveFile(freshID());
    sdk["entrypoint"] = "sdk-cli";
    writeSession(".claude", "sdk.json", sdk);
    QJsonObject stringPid = liveFile(freshID());
    stringPid["pid"] = "123";
    writeSession(".claude", "string.json", stringPid);
    writeSession(".claude", "zero.json", liveFile(freshID(), 0));
    writeSession(".claude", "negative.json", liveFile(freshID(), -1));
    QJsonObject unsafe = liveFile("../../etc/passwd");
    writeSession(".claude", "unsafe.json", unsafe);
    writeSession(".claude", "notjson.txt", liveFile(freshID()));
    ASSERT_TRUE(TestSupport::writeFile(home() + "/.claude/sessions/broken.json", "{\"pid\": "));
    ASSERT_TRUE(TestSupport::writeFile(home() + "/.claude/sessions/empty.json", "{}"));
    ASSERT_TRUE(TestSupport::writeFile(home() + "/.claude/sessions/array.json", "[1]"));

    const auto found = sessions();
    child.kill();
    child.waitForFinished();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].sessionID, good);
}

TEST_F(ClaudeSessionsTest, ProcessStartMustMatchTheLiveProcess)
{
    const auto ticks = ProcessTable::startTicks(foreignPID());
    const auto date = ProcessTable::startDate(foreignPID());
    ASSERT_TRUE(ticks && date);
    const auto dateText = [](const QDateTime& d) {
        return QLocale::c().toString(d.toUTC(), QStringLiteral("ddd MMM d HH:mm:ss yyyy"));
    };
    struct Case
    {
        QString procStart;
        bool listed;
    };
    const std::vector<Case> cases = {
        {QString::number(*ticks), true},
        {QString::number(*ticks + 100), false},
        {dateText(*date), true},
        {dateText(date->addSecs(-3600)), true},
        {dateText(date->addSecs(-15 * 3600)), false},
        {dateText(date->addSecs(-3600 - 5)), false},
        {"not a date", true},
    };
    for (const auto& c : cases) {
        cleanHome();
        QJsonObject file = liveFile(freshID());
        file["procStart"] = c.procStart;
        writeSession(".claude", "s.json", file);
        EXPECT_EQ(sessions().size(), c.listed ? 1 : 0) << c.procStart.toStdString();
    }
}

TEST(ClaudeSessionsPureTest, IsAgentAcceptsQuarterHourOffsetsOnly)
{
    const QDateTime written = QDateTime(QDate(2026, 12, 15), QTime(10, 26, 41), QTimeZone::utc());
    const QJsonObject file {{"pid", 1}, {"procStart", "Tue Dec 15 10:26:41 2026"}};
    struct Case
    {
        double offset;
        bool accepted;
    };
    for (const auto& c : std::vector<Case> {{0, true}, {3601.5, true}, {-3600 - 1.5, true}, {3, false},
             {15 * 3600, false}, {14 * 3600, true}, {900 + 2.5, false}, {45 * 60 + 1, true}}) {
        ProcessStart alive {written.addMSecs(qint64(c.offset * 1000)), std::nullopt};
        EXPECT_EQ(ClaudeSessions::isAgent(file, alive), c.accepted) << c.offset;
    }
    EXPECT_TRUE(ClaudeSessions::isAgent(file, {}));
    EXPECT_FALSE(ClaudeSessions::isAgent(QJsonObject {{"entrypoint", "sdk-ts"}}, {}));
    EXPECT_TRUE(ClaudeSessions::isAgent(QJsonObject {{"entrypoint", "cli"}}, {}));
    // The tick form compares for equality with the live process's ticks.
    EXPECT_TRUE(ClaudeSessions::isAgent(QJsonObject {{"procStart", "55052"}}, {std::nullopt, 55052}));
    EXPECT_FALSE(ClaudeSessions::isAgent(QJsonObject {{"procStart", "55052"}}, {std::nullopt, 55053}));
}

TEST(ClaudeSessionsPureTest, ProcStartDateParsing)
{
    const QDateTime expected(QDate(2026, 12, 5), QTime(10, 26, 41), QTimeZone::utc());
    EXPECT_EQ(ClaudeSessions::procStartDate("Sat Dec  5 10:26:41 2026"), expected);
    EXPECT_EQ(ClaudeSessions::procStartDate("  Sat   Dec 5 10:26:41  2026 "), expected);
    // The weekday is not checked against the date.
    EXPECT_EQ(ClaudeSessions::procStartDate("Mon Dec 5 10:26:41 2026"), expected);
    EXPECT_EQ(ClaudeSessions::procStartDate("2026-12-05 10:26:41"), std::nullopt);
    EXPECT_EQ(ClaudeSessions::procStartDate(""), std::nullopt);
}

TEST_F(ClaudeSessionsTest, TwoProfilesAndDuplicateSessions)
{
    const QString a = freshID("a");
    const QString b = freshID("b");
    writeSession(".claude", "1.json", liveFile(a));
    writeSession(".claude-team", "2.json", liveFile(b));
    // The same session in two files: one session, the file written last.
    QJsonObject newer = liveFile(a);
    newer["updatedAt"] = 1'700'000'900'000.0;
    newer["status"] = "busy";
    writeSession(".claude-team", "3.json", newer);

    const auto found = sessions();
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].sessionID, a);
    EXPECT_EQ(found[0].status, Status::working);
    EXPECT_EQ(found[0].profile, QString("team"));
    EXPECT_EQ(found[1].sessionID, b);
    EXPECT_EQ(found[1].profile, QString("team"));
}

TEST(ClaudeSessionsPureTest, ParseFileRejectsNonObjects)
{
    for (const char* bytes : {"", "[]", "{}", "null", "{\"pid\":", "\"x\""})
        EXPECT_EQ(ClaudeSessions::parseFile(bytes), std::nullopt) << bytes;
    EXPECT_TRUE(ClaudeSessions::parseFile("{\"pid\": 5}").has_value());
    EXPECT_EQ(ClaudeSessions::pid(QJsonObject {{"pid", 5.9}}), 5);
    EXPECT_EQ(ClaudeSessions::pid(QJsonObject {{"pid", 1e12}}), std::nullopt);
}

} // namespace

TEST_F(ClaudeSessionsTest, FifosInPlaceOfSessionFilesAndTranscriptsAreSkipped)
{
    writeSession(".claude", "live.json", liveFile("live-session"));
    // Beside it: a FIFO as a session file, and a live session whose transcript is a FIFO.
    ASSERT_EQ(::mkfifo(QFile::encodeName(AgentsTest::home() + "/.claude/sessions/stuck.json").constData(), 0600), 0);
    writeSession(".claude", "piped.json", liveFile("piped-session"));
    QDir().mkpath(AgentsTest::home() + "/.claude/projects/-work-app");
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(AgentsTest::home() + "/.claude/projects/-work-app/piped-session.jsonl").constData(),
            0600),
        0);
    const auto found = sessions();
    QStringList ids;
    for (const auto& s : found)
        ids.append(s.id);
    ids.sort();
    EXPECT_EQ(ids, (QStringList {"claude:live-session", "claude:piped-session"}));
    for (const auto& s : found)
        EXPECT_EQ(s.title, std::nullopt);
}

namespace {

// What a registry on the test's home needs, with no desktop around it.
struct RegistryKit
{
    FakeNotifier notifier;
    QTemporaryDir dir;
    UserDefaults defaults {dir.filePath(QStringLiteral("defaults.json"))};
    const Settings settings {defaults};

    Agents::Services services(std::function<ProcessProbe()> probe)
    {
        Agents::Services s;
        s.clock = &Clock::system();
        s.processProbe = std::move(probe);
        s.notifier = &notifier;
        s.defaults = &defaults;
        s.settings = &settings;
        s.frontApplication = [] { return std::optional<QString>(); };
        s.processOf = [](const Agents::Session&) { return std::optional<qint32>(); };
        s.paneOfProcess = [](qint32, const QString&, const std::optional<QString>&, const QStringList&) {
            return Agents::Pane::unknown;
        };
        s.paneOfSession
            = [](const Agents::Session&, const QString&, const QStringList&) { return Agents::Pane::unknown; };
        s.focus = [](const Agents::Session&) {};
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
    constexpr qint32 imagined = 0x7ffffff0;
    std::atomic<int> made {0};
    RegistryKit kit;
    Agents::Services services = kit.services([&] {
        ++made;
        ProcessProbe probe;
        probe.isAlive = [](qint32 pid) { return pid == imagined; };
        probe.parent = [](qint32) { return std::optional<qint32>(); };
        probe.start = [](qint32) { return ProcessStart {}; };
        probe.ownPID = qint32(::getpid());
        return probe;
    });
    services.startTimers = false;
    writeSession(".claude", "1.json", liveFile("imagined", imagined));
    writeSession(".claude", "2.json", liveFile("foreign", foreignPID()));
    Agents agents(nullptr, services);
    QSignalSpy scanned(&agents, &Agents::scanned);
    // The first scan runs as the registry is made; the second is asked for.
    for (int scan = 1; scan <= 2; ++scan) {
        if (scan > 1)
            agents.refresh();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return scanned.count() >= scan; }));
        ASSERT_EQ(agents.sessions().size(), 1);
        EXPECT_EQ(agents.sessions().first().id, QStringLiteral("claude:imagined"));
        EXPECT_EQ(made.load(), scan);
    }
}

TEST(SessionRegistryTest, OneScanAtATimeAndOneMoreForWhatWasAskedMeanwhile)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> running {0}, started {0}, overlapped {0};
    Agents::Services services;
    services.clock = &Clock::system();
    services.startTimers = false;
    services.scan = [&] {
        if (++running > 1)
            ++overlapped;
        ++started;
        std::unique_lock lock(mutex);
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
    services.processOf = [](const Agents::Session&) { return std::optional<qint32>(); };
    services.paneOfProcess = [](qint32, const QString&, const std::optional<QString>&, const QStringList&) {
        return Agents::Pane::unknown;
    };
    services.paneOfSession
        = [](const Agents::Session&, const QString&, const QStringList&) { return Agents::Pane::unknown; };
    services.focus = [](const Agents::Session&) {};
    services.claudePath = [] { return std::optional<QString>(); };
    {
        Agents agents(nullptr, services);
        QSignalSpy scanned(&agents, &Agents::scanned);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return started.load() == 1; }));
        for (int i = 0; i < 5; ++i)
            agents.refresh(); // the timer keeps firing while the first scan hangs
        TestSupport::drainEvents();
        EXPECT_EQ(started.load(), 1);
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        cv.notify_all();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return scanned.count() == 2; }));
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
    ASSERT_TRUE(QDir().mkpath(AgentsTest::home() + "/.claude-work"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return scanned.count() >= 2; }));
    ASSERT_TRUE(QDir().mkpath(AgentsTest::home() + "/.claude-work/sessions"));
    const int before = scanned.count();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return scanned.count() > before; }));
    writeSession(".claude-work", "1.json", liveFile("work-1"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return listed("claude:work-1"); }));
    EXPECT_TRUE(agents.scansOnTimer());
    EXPECT_EQ(agents.sessions().first().profile, QStringLiteral("work"));

    // A session of the default profile, found by the timer's scans.
    writeSession(".claude", "2.json", liveFile("default-2"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return listed("claude:default-2"); }));

    // Both gone: the timer stops, and a later session is found by its file alone.
    ASSERT_TRUE(QFile::remove(AgentsTest::home() + "/.claude-work/sessions/1.json"));
    ASSERT_TRUE(QFile::remove(AgentsTest::home() + "/.claude/sessions/2.json"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return agents.sessions().isEmpty() && !agents.scansOnTimer(); }));
    writeSession(".claude", "3.json", liveFile("default-3"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return listed("claude:default-3"); }));
}
