#include "agents/ClaudeHooks.h"
#include "agents/ClaudeSettingsFile.h"
#include "sessions/ClaudeProfiles.h"

#include "HookTestUtil.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

const ClaudeHooks::Endpoint kEndpoint {
    QStringLiteral("/run/user/1000/quorbel/hooks.sock"), QStringLiteral("/run/user/1000/quorbel/hook-token")};
const ClaudeHooks::Endpoint kOtherEndpoint {QStringLiteral("/home/me/.local/share/quorbel/run/hooks.sock"),
    QStringLiteral("/home/me/.local/share/quorbel/run/hook-token")};

QString home()
{
    return TestSupport::homeDir();
}

QString profile(const QString& name)
{
    return home() + QLatin1Char('/') + name;
}

QString settingsPath(const QString& name)
{
    return profile(name) + QStringLiteral("/settings.json");
}

QJsonObject readSettings(const QString& path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

void writeSettings(const QString& name, const QJsonObject& settings)
{
    ASSERT_TRUE(writeFile(settingsPath(name), QJsonDocument(settings).toJson()));
}

mode_t modeOf(const QString& path)
{
    struct stat st
    {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

QJsonObject group(const QString& command, const std::optional<QString>& matcher = std::nullopt)
{
    QJsonObject g {{"hooks", QJsonArray {QJsonObject {{"type", "command"}, {"command", command}}}}};
    if (matcher)
        g.insert("matcher", *matcher);
    return g;
}

QJsonObject ourGroup(const ClaudeHooks::Event& e, const ClaudeHooks::Endpoint& endpoint = kEndpoint)
{
    QJsonObject g {{"hooks",
        QJsonArray {QJsonObject {{"command", ClaudeHooks::command(e.path, e.timeout, endpoint)}, {"timeout", e.timeout},
            {"type", "command"}}}}};
    if (e.matcher)
        g.insert("matcher", *e.matcher);
    return g;
}

const ClaudeHooks::Event& event(const char* name)
{
    for (const auto& e : ClaudeHooks::events())
        if (e.name == QLatin1String(name))
            return e;
    throw std::logic_error("no such event");
}

// Tests in one process share the home; each starts without profiles.
class ClaudeHooksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClaudeSettingsFile::setBeforeReplaceForTesting({});
        HookTest::removeProfiles();
    }
    void TearDown() override { ClaudeSettingsFile::setBeforeReplaceForTesting({}); }
};

} // namespace

TEST_F(ClaudeHooksTest, ProfilesAreMarkedFoldersSortedByPath)
{
    writeFile(settingsPath(".claude"), "{}");
    QDir().mkpath(profile(".claude-work/projects"));
    writeFile(profile(".claude-old/notes.txt"), "x");
    writeFile(profile(".claude-notes"), "a plain file");
    writeFile(profile("elsewhere/team/sessions/1.json"), "{}");
    QFile::link(profile("elsewhere/team"), profile(".claude-team"));
    QFile::link(profile("elsewhere/missing"), profile(".claude-broken"));
    QDir().mkpath(profile(".claude-b/sessions"));
    QDir().mkpath(profile(".claude-A/projects"));
    writeFile(profile(".claude-/settings.json"), "{}");
    QDir().mkpath(profile(".claudex/projects"));
    QDir().mkpath(profile(".Claude/projects"));

    const QList<QString> expected = {profile(".claude"), profile(".claude-"), profile(".claude-A"),
        profile(".claude-b"), profile(".claude-team"), profile(".claude-work")};
    EXPECT_EQ(ClaudeHooks::configDirs(), expected);
    EXPECT_EQ(ClaudeHooks::profileLabel(profile(".claude")), std::nullopt);
    EXPECT_EQ(ClaudeHooks::profileLabel(profile(".claude-")), QString(""));
    EXPECT_EQ(ClaudeHooks::profileLabel(profile(".claude-work")), QString("work"));
}

// Sets a path's times an hour back, as a home folder that has not changed lately.
void ageOf(const QString& path)
{
    if (!QFileInfo::exists(path))
        return;
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << qPrintable(path);
}

TEST_F(ClaudeHooksTest, TheProfileListIsKeptUntilTheHomeOrAProfileChanges)
{
    writeFile(settingsPath(".claude"), "{}");
    QDir().mkpath(profile(".claude-work"));
    writeFile(profile("elsewhere/team/sessions/1.json"), "{}");
    QFile::link(profile("elsewhere/team"), profile(".claude-team"));
    const auto settle = [] {
        for (const QString& path :
            {TestSupport::homeDir(), profile(".claude"), profile(".claude-work"), profile("elsewhere/team")})
            ageOf(path);
    };
    settle();
    const QList<QString> both = {profile(".claude"), profile(".claude-team")};
    ASSERT_EQ(ClaudeHooks::configDirs(), both);
    const int listed = ClaudeHooks::homeListings();
    EXPECT_EQ(ClaudeHooks::configDirs(), both);
    EXPECT_EQ(ClaudeHooks::configDirs(), both);
    EXPECT_EQ(ClaudeHooks::homeListings(), listed) << "a settled home is listed once";

    // Each change is seen by the very next call, however soon it comes.
    struct Change
    {
        const char* what;
        std::function<void()> make;
        QList<QString> expected;
    };
    const Change changes[] = {
        {"a marker inside an unmarked profile", [] { QDir().mkpath(profile(".claude-work/projects")); },
            {profile(".claude"), profile(".claude-team"), profile(".claude-work")}},
        {"a marker inside a linked profile's folder goes",
            [] { QDir(profile("elsewhere/team/sessions")).removeRecursively(); },
            {profile(".claude"), profile(".claude-work")}},
        {"a new profile", [] { QDir().mkpath(profile(".claude-new/sessions")); },
            {profile(".claude"), profile(".claude-new"), profile(".claude-work")}},
        {"a profile removed", [] { QDir(profile(".claude")).removeRecursively(); },
            {profile(".claude-new"), profile(".claude-work")}},
        {"a profile replaced by a link to an unmarked folder",
            [] {
                QDir(profile(".claude-work")).removeRecursively();
                QFile::link(profile("elsewhere/team"), profile(".claude-work"));
            },
            {profile(".claude-new")}},
    };
    for (const Change& change : changes) {
        settle();
        ageOf(profile(".claude-new"));
        const int before = ClaudeHooks::homeListings();
        ClaudeHooks::configDirs();
        ClaudeHooks::configDirs();
        EXPECT_EQ(ClaudeHooks::homeListings(), before + 1) << change.what;
        change.make();
        EXPECT_EQ(ClaudeHooks::configDirs(), change.expected) << change.what;
    }
}

TEST_F(ClaudeHooksTest, CommandLineIsExact)
{
    EXPECT_EQ(ClaudeHooks::command("/claude/stop", 5, kEndpoint),
        "curl -s -m 5 -X POST -H 'Content-Type: application/json' -H @'/run/user/1000/quorbel/hook-token' "
        "--data-binary @- --unix-socket '/run/user/1000/quorbel/hooks.sock' http://quorbel/claude/stop "
        "2>/dev/null || true");
    // Paths are quoted for the shell whatever they hold.
    EXPECT_EQ(ClaudeHooks::command("/claude/stop", 5, {"/tmp/it's here/s", "/tmp/$(x)/t"}),
        "curl -s -m 5 -X POST -H 'Content-Type: application/json' -H @'/tmp/$(x)/t' "
        "--data-binary @- --unix-socket '/tmp/it'\\''s here/s' http://quorbel/claude/stop 2>/dev/null || true");
}

TEST_F(ClaudeHooksTest, InstallWritesEveryProfileKeepingForeignGroupsFirst)
{
    const QJsonObject original {
        {"model", "opus"},
        {"permissions", QJsonObject {{"allow", QJsonArray {"Bash(ls:*)"}}}},
        {"hooks",
            QJsonObject {{"PreToolUse", QJsonArray {group("lint.sh", "Bash")}},
                {"SessionStart", QJsonArray {group("hello.sh")}}}},
    };
    writeSettings(".claude", original);
    ::chmod(QFile::encodeName(settingsPath(".claude")).constData(), 0640);
    const QByteArray originalBytes = readFile(settingsPath(".claude"));
    QDir().mkpath(profile(".claude-work/projects"));

    ASSERT_EQ(ClaudeHooks::install(kEndpoint), std::nullopt);

    const QJsonObject main = readSettings(settingsPath(".claude"));
    EXPECT_EQ(main.value("model"), original.value("model"));
    EXPECT_EQ(main.value("permissions"), original.value("permissions"));
    const QJsonObject hooks = main.value("hooks").toObject();
    EXPECT_EQ(hooks.value("SessionStart"), QJsonArray {group("hello.sh")});
    EXPECT_EQ(hooks.value("PreToolUse"), (QJsonArray {group("lint.sh", "Bash"), ourGroup(event("PreToolUse"))}));
    for (const char* name : {"PermissionRequest", "Notification", "Stop"})
        EXPECT_EQ(hooks.value(name), QJsonArray {ourGroup(event(name))}) << name;
    EXPECT_EQ(modeOf(settingsPath(".claude")), 0640u);
    const QString backup = settingsPath(".claude") + ".sarnwick-backup";
    EXPECT_EQ(readFile(backup), originalBytes);
    EXPECT_EQ(modeOf(backup), 0600u);

    // A profile without settings gets a file holding only the hooks, and no backup.
    const QJsonObject work = readSettings(settingsPath(".claude-work"));
    EXPECT_EQ(work.keys(), QStringList {"hooks"});
    EXPECT_EQ(work.value("hooks").toObject().keys().size(), 4);
    EXPECT_EQ(modeOf(settingsPath(".claude-work")), 0600u);
    EXPECT_FALSE(QFileInfo::exists(settingsPath(".claude-work") + ".sarnwick-backup"));

    // Plain slashes, members of an entry in sorted order.
    const QByteArray text = readFile(settingsPath(".claude-work"));
    EXPECT_TRUE(text.contains("http://quorbel/claude/stop")) << text.toStdString();
    EXPECT_TRUE(text.contains("'/run/user/1000/quorbel/hooks.sock'")) << text.toStdString();
    const qsizetype c = text.indexOf("\"command\""), t = text.indexOf("\"timeout\""), y = text.indexOf("\"type\"");
    EXPECT_TRUE(c >= 0 && c < t && t < y);

    EXPECT_EQ(ClaudeHooks::installedProfiles(), (QList<QString> {profile(".claude"), profile(".claude-work")}));
    EXPECT_FALSE(ClaudeHooks::hasOutdatedHooks(kEndpoint));
}

TEST_F(ClaudeHooksTest, SecondInstallChangesNothing)
{
    writeSettings(".claude", {{"hooks", QJsonObject {{"Stop", QJsonArray {group("mine.sh")}}}}});
    ASSERT_EQ(ClaudeHooks::install(kEndpoint), std::nullopt);
    const QByteArray first = readFile(settingsPath(".claude"));
    ASSERT_EQ(ClaudeHooks::install(kEndpoint), std::nullopt);
    EXPECT_EQ(readFile(settingsPath(".claude")), first);
    EXPECT_EQ(readFile(settingsPath(".claude") + ".sarnwick-backup"), first);

    // Another endpoint replaces our groups instead of adding to them.
    ASSERT_EQ(ClaudeHooks::install(kOtherEndpoint), std::nullopt);
    const QJsonObject hooks = readSettings(settingsPath(".claude")).value("hooks").toObject();
    EXPECT_EQ(hooks.value("Stop"), (QJsonArray {group("mine.sh"), ourGroup(event("Stop"), kOtherEndpoint)}));
}

TEST_F(ClaudeHooksTest, GroupsHoldingOurEntryAreOursWhole)
{
    const QJsonObject mixed {{"hooks",
        QJsonArray {QJsonObject {{"type", "command"}, {"command", "theirs.sh"}},
            QJsonObject {{"type", "command"}, {"command", ClaudeHooks::command("/claude/stop", 5, kEndpoint)}}}}};
    const QJsonObject mention = group("echo see http://127.0.0.1:47823/claude/ # note");
    writeSettings(".claude",
        {{"hooks", QJsonObject {{"Stop", QJsonArray {mixed, group("keep.sh")}}, {"Custom", QJsonArray {mention}}}}});
    ASSERT_EQ(ClaudeHooks::install(kEndpoint), std::nullopt);
    QJsonObject hooks = readSettings(settingsPath(".claude")).value("hooks").toObject();
    EXPECT_EQ(hooks.value("Stop"), (QJsonArray {group("keep.sh"), ourGroup(event("Stop"))}));
    EXPECT_EQ(hooks.value("Custom"), QJsonArray {mention}); // install only touches its four events

    ASSERT_EQ(ClaudeHooks::uninstall(), std::nullopt);
    hooks = readSettings(settingsPath(".claude")).value("hooks").toObject();
    EXPECT_EQ(hooks.value("Stop"), QJsonArray {group("keep.sh")});
    EXPECT_FALSE(hooks.contains("Custom")); // uninstall looks under every event name
    EXPECT_FALSE(hooks.contains("PermissionRequest"));
}

TEST_F(ClaudeHooksTest, UninstallLeavesOnlyTheUsersSettings)
{
    writeSettings(".claude", {{"theme", "dark"}});
    writeSettings(
        ".claude-work", {{"hooks", QJsonObject {{"Stop", QJsonArray {group("keep.sh")}}, {"Weird", "not an array"}}}});
    QDir().mkpath(profile(".claude-none/projects"));
    ASSERT_EQ(ClaudeHooks::install(kEndpoint), std::nullopt);
    QFile::remove(settingsPath(".claude-none"));
    ASSERT_EQ(ClaudeHooks::uninstall(), std::nullopt);

    EXPECT_EQ(readSettings(settingsPath(".claude")), QJsonObject({{"theme", "dark"}}));
    EXPECT_EQ(readSettings(settingsPath(".claude-work")),
        QJsonObject({{"hooks", QJsonObject {{"Stop", QJsonArray {group("keep.sh")}}, {"Weird", "not an array"}}}}));
    EXPECT_FALSE(QFileInfo::exists(settingsPath(".claude-none")));
    EXPECT_TRUE(ClaudeHooks::installedProfiles().isEmpty());
}

TEST_F(ClaudeHooksTest, OutdatedOnlyWhenAnEventIsMissingOrAnOlderEntryIsPresent)
{
    const auto allFour = [](const std::function<void(QJsonObject&)>& change) {
        QJsonObject hooks;
        for (const auto& e : ClaudeHooks::events())
            hooks.insert(e.name, QJsonArray {ourGroup(e)});
        change(hooks);
        return QJsonObject {{"hooks", hooks}};
    };
    const QJsonObject olderEntry {{"type", "http"}, {"url", "http://127.0.0.1:47823/claude/stop"}};
    const struct
    {
        const char* name;
        QJsonObject settings;
        bool outdated;
    } cases[] = {
        {"complete", allFour([](QJsonObject&) {}), false},
        {"three of four", allFour([](QJsonObject& h) { h.remove("Notification"); }), true},
        {"event with an empty array", allFour([](QJsonObject& h) { h.insert("Stop", QJsonArray {}); }), true},
        {"event only with foreign groups",
            allFour([](QJsonObject& h) { h.insert("Stop", QJsonArray {group("x.sh")}); }), true},
        {"different time-out", allFour([](QJsonObject& h) {
             QJsonObject g = ourGroup(event("Notification"));
             QJsonArray entries = g.value("hooks").toArray();
             QJsonObject entry = entries.at(0).toObject();
             entry.insert("timeout", 60);
             entry.insert("command", entry.value("command").toString().replace("-m 5 ", "-m 60 "));
             g.insert("hooks", QJsonArray {entry});
             h.insert("Notification", QJsonArray {g});
         }),
            false},
        {"another socket and token file",
            allFour([](QJsonObject& h) { h.insert("Stop", QJsonArray {ourGroup(event("Stop"), kOtherEndpoint)}); }),
            true},
        {"the loopback address with the token on the command line", allFour([](QJsonObject& h) {
             h.insert("Stop",
                 QJsonArray {group("curl -s -m 5 -X POST -H 'Content-Type: application/json' -H 'X-Sarnwick-Token: "
                                   "0123456789abcdef0123456789abcdef0123456789abcdef' --data-binary @- "
                                   "http://127.0.0.1:47823/claude/stop 2>/dev/null || true")});
         }),
            true},
        {"older form beside the four", allFour([&](QJsonObject& h) {
             h.insert("Stop", QJsonArray {ourGroup(event("Stop")), QJsonObject {{"hooks", QJsonArray {olderEntry}}}});
         }),
            true},
        {"only the older form",
            {{"hooks", QJsonObject {{"Stop", QJsonArray {QJsonObject {{"hooks", QJsonArray {olderEntry}}}}}}}}, true},
        {"no entries of ours", {{"hooks", QJsonObject {{"Stop", QJsonArray {group("x.sh")}}}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(".claude", c.settings);
        EXPECT_EQ(ClaudeHooks::hasOutdatedHooks(kEndpoint), c.outdated);
    }
}

TEST_F(ClaudeHooksTest, OlderHttpEntriesAreRepaired)
{
    const QJsonObject older {{"type", "http"}, {"url", "http://127.0.0.1:47823/claude/stop"}, {"timeout", 5}};
    writeSettings(
        ".claude", {{"hooks", QJsonObject {{"Stop", QJsonArray {QJsonObject {{"hooks", QJsonArray {older}}}}}}}});
    ASSERT_TRUE(ClaudeHooks::hasOutdatedHooks(kEndpoint));
    EXPECT_TRUE(ClaudeHooks::repairIfOutdated(kEndpoint));
    EXPECT_FALSE(ClaudeHooks::hasOutdatedHooks(kEndpoint));
    EXPECT_FALSE(readFile(settingsPath(".claude")).contains("\"http\""));
    EXPECT_EQ(readSettings(settingsPath(".claude")).value("hooks").toObject().value("Stop"),
        QJsonArray {ourGroup(event("Stop"))});
    EXPECT_FALSE(ClaudeHooks::repairIfOutdated(kEndpoint));
    // Forced (a replaced token) it rewrites what is installed; without entries it does nothing.
    EXPECT_TRUE(ClaudeHooks::repairIfOutdated(kEndpoint, true));
    HookTest::removeProfiles();
    EXPECT_FALSE(ClaudeHooks::repairIfOutdated(kEndpoint, true));
}

TEST_F(ClaudeHooksTest, UnreadableSettingsAreReportedAfterTheOthersAreWritten)
{
    writeFile(settingsPath(".claude"), "[1,2]");
    writeFile(settingsPath(".claude-empty"), "");
    writeFile(settingsPath(".claude-work"), "{\"a\":1}");
    const auto error = ClaudeHooks::install(kEndpoint);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, ClaudeHooks::HookError::Kind::skipped);
    EXPECT_EQ(error->description(), "Skipped .claude, .claude-empty: settings.json isn't valid JSON.");
    EXPECT_EQ(readFile(settingsPath(".claude")), "[1,2]");
    EXPECT_EQ(ClaudeHooks::installedProfiles(), QList<QString> {profile(".claude-work")});
}

TEST_F(ClaudeHooksTest, FailedWriteStopsAndLeavesTheFileAlone)
{
    writeSettings(".claude", {{"a", 1}});
    writeSettings(".claude-work", {{"b", 2}});
    const QByteArray before = readFile(settingsPath(".claude"));
    // A folder where the backup goes: the backup cannot be written, so nothing is.
    writeFile(settingsPath(".claude") + ".sarnwick-backup/keep", "x");
    const auto error = ClaudeHooks::install(kEndpoint);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, ClaudeHooks::HookError::Kind::fileSystem);
    EXPECT_TRUE(error->description().startsWith("Couldn't back up")) << error->description().toStdString();
    EXPECT_EQ(readFile(settingsPath(".claude")), before);
    EXPECT_EQ(readSettings(settingsPath(".claude-work")), QJsonObject({{"b", 2}}));
    const QStringList leftovers = QDir(profile(".claude")).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(leftovers, QStringList {"settings.json"});
}

TEST_F(ClaudeHooksTest, SymbolicLinksStayAndTheirTargetsAreRewritten)
{
    writeFile(profile("elsewhere/real-settings.json"), "{\"x\":true}");
    QDir().mkpath(profile(".claude"));
    ASSERT_TRUE(QFile::link(profile("elsewhere/real-settings.json"), settingsPath(".claude")));
    writeFile(profile("elsewhere/team/settings.json"), "{}");
    ASSERT_TRUE(QFile::link(profile("elsewhere/team"), profile(".claude-team")));

    ASSERT_EQ(ClaudeHooks::install(kEndpoint), std::nullopt);
    EXPECT_TRUE(QFileInfo(settingsPath(".claude")).isSymLink());
    const QJsonObject rewritten = readSettings(profile("elsewhere/real-settings.json"));
    EXPECT_TRUE(rewritten.value("x").toBool());
    EXPECT_EQ(rewritten.value("hooks").toObject().size(), 4);
    EXPECT_EQ(readFile(profile("elsewhere/real-settings.json.sarnwick-backup")), "{\"x\":true}");
    EXPECT_TRUE(QFileInfo(profile(".claude-team")).isSymLink());
    EXPECT_EQ(readSettings(profile("elsewhere/team/settings.json")).value("hooks").toObject().size(), 4);
    EXPECT_EQ(ClaudeHooks::installedProfiles().size(), 2);
}

TEST_F(ClaudeHooksTest, ChangeByAnotherProgramDuringTheWriteIsMergedNotLost)
{
    writeSettings(".claude", {{"a", 1}});
    int calls = 0;
    ClaudeSettingsFile::setBeforeReplaceForTesting([&](const QString& location) {
        if (calls++ == 0) // Claude Code writes its own change while we are at it
            writeFile(location, QJsonDocument(QJsonObject {{"a", 1}, {"theme", "light"}}).toJson());
    });
    ASSERT_EQ(ClaudeHooks::install(kEndpoint), std::nullopt);
    EXPECT_EQ(calls, 2);
    const QJsonObject settings = readSettings(settingsPath(".claude"));
    EXPECT_EQ(settings.value("theme").toString(), "light");
    EXPECT_EQ(settings.value("hooks").toObject().size(), 4);
    const QStringList leftovers = QDir(profile(".claude")).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(leftovers, (QStringList {"settings.json", "settings.json.sarnwick-backup"}));
}

TEST_F(ClaudeHooksTest, NoProfilesMeansNothingToDo)
{
    EXPECT_EQ(ClaudeHooks::install(kEndpoint), std::nullopt);
    EXPECT_EQ(ClaudeHooks::uninstall(), std::nullopt);
    EXPECT_TRUE(ClaudeHooks::installedProfiles().isEmpty());
    EXPECT_FALSE(ClaudeHooks::hasOutdatedHooks(kEndpoint));
}

TEST_F(ClaudeHooksTest, SettingsThatAreNotPlainFilesAreSkippedAndLeftAlone)
{
    // A link loop, a FIFO (reading it would wait for a writer forever) and a
    // read-only file; a plain profile beside them is still written.
    QDir().mkpath(profile(".claude/projects"));
    ASSERT_TRUE(QFile::link(settingsPath(".claude") + ".other", settingsPath(".claude")));
    ASSERT_TRUE(QFile::link(settingsPath(".claude"), settingsPath(".claude") + ".other"));
    QDir().mkpath(profile(".claude-fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(settingsPath(".claude-fifo")).constData(), 0600), 0);
    writeSettings(".claude-locked", {{"theme", "dark"}});
    ::chmod(QFile::encodeName(settingsPath(".claude-locked")).constData(), 0444);
    const QByteArray locked = readFile(settingsPath(".claude-locked"));
    QDir().mkpath(profile(".claude-work/projects"));

    const auto error = ClaudeHooks::install(kEndpoint);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, ClaudeHooks::HookError::Kind::skipped);
    EXPECT_EQ(error->description(),
        "Skipped .claude, .claude-fifo: settings.json isn't valid JSON. "
        "Skipped .claude-locked: settings.json is read-only.");
    EXPECT_TRUE(QFileInfo(settingsPath(".claude")).isSymLink());
    EXPECT_TRUE(QFileInfo(settingsPath(".claude") + ".other").isSymLink());
    struct stat st
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(settingsPath(".claude-fifo")).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(readFile(settingsPath(".claude-locked")), locked);
    EXPECT_EQ(modeOf(settingsPath(".claude-locked")), 0444u);
    EXPECT_EQ(ClaudeHooks::installedProfiles(), QList<QString> {profile(".claude-work")});
    EXPECT_FALSE(ClaudeHooks::hasOutdatedHooks(kEndpoint));
}

TEST_F(ClaudeHooksTest, NumbersKeepTheirDigits)
{
    const QByteArray original = R"({
  "big": 123456789012345678901234567890,
  "past2to53": 9007199254740993,
  "negative": -18446744073709551617,
  "fraction": 0.1000000000000000055511151231257827,
  "exponent": 1E400,
  "list": [1, 2.50, -0],
  "text": "numbers in strings stay: 99999999999999999999 and \"escaped \\\" 12\"",
  "hooks": {"Stop": [{"hooks": [{"type": "command", "command": "mine.sh", "timeout": 18446744073709551616}]}]}
})";
    ASSERT_TRUE(writeFile(settingsPath(".claude"), original));
    ASSERT_EQ(ClaudeHooks::install(kEndpoint), std::nullopt);
    const QByteArray written = readFile(settingsPath(".claude"));
    for (const char* literal : {"123456789012345678901234567890", "9007199254740993", "-18446744073709551617",
             "0.1000000000000000055511151231257827", "1E400", "2.50", "-0", "18446744073709551616",
             "99999999999999999999 and"})
        EXPECT_TRUE(written.contains(literal)) << literal << "\n" << written.toStdString();
    EXPECT_FALSE(written.contains("quorbel-number"));
    // (Qt's own reader refuses 1E400, so read it the way the settings are read.)
    const auto contents = ClaudeSettingsFile::read(settingsPath(".claude"));
    ASSERT_EQ(contents.status, ClaudeSettingsFile::Contents::Status::ok);
    const QJsonObject& settings = contents.object;
    EXPECT_EQ(settings.value("hooks").toObject().size(), 4);
    EXPECT_EQ(settings.value("hooks").toObject().value("Stop").toArray().size(), 2);
    EXPECT_EQ(readFile(settingsPath(".claude") + ".sarnwick-backup"), original);

    ASSERT_EQ(ClaudeHooks::uninstall(), std::nullopt);
    EXPECT_TRUE(readFile(settingsPath(".claude")).contains("\"timeout\": 18446744073709551616"));
}

TEST_F(ClaudeHooksTest, RulesWrittenByAnotherProgramDuringOurWritesAreNeverLost)
{
    // Claude Code adds permission rules while we write our entries: every rule
    // must survive, whatever the interleaving.
    writeSettings(".claude", {{"permissions", QJsonObject {{"allow", QJsonArray {}}}}});
    const QString path = settingsPath(".claude");
    constexpr int rounds = 100;
    std::atomic<int> started {0};
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        std::thread writer([&, round] {
            ++started;
            // A careful writer, as an editor or Claude Code would be: read, change, replace atomically.
            for (int tries = 0; tries < 1000; ++tries) {
                QFile in(path);
                if (!in.open(QIODevice::ReadOnly))
                    continue;
                QJsonObject settings = QJsonDocument::fromJson(in.readAll()).object();
                in.close();
                if (settings.isEmpty())
                    continue; // caught a moment without a valid file: try again
                QJsonObject permissions = settings.value("permissions").toObject();
                QJsonArray allow = permissions.value("allow").toArray();
                allow.append(QStringLiteral("Bash(rule-%1)").arg(round));
                permissions.insert("allow", allow);
                settings.insert("permissions", permissions);
                const QString temp = path + QStringLiteral(".writer");
                QFile out(temp);
                if (!out.open(QIODevice::WriteOnly))
                    continue;
                out.write(QJsonDocument(settings).toJson());
                out.close();
                ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData());
                return;
            }
        });
        while (started.load() <= round) { }
        const auto error = ClaudeHooks::install(kEndpoint);
        writer.join();
        ASSERT_EQ(error, std::nullopt) << error->description().toStdString();
        const QJsonArray allow
            = QJsonDocument::fromJson(readFile(path)).object().value("permissions").toObject().value("allow").toArray();
        ASSERT_EQ(allow.size(), round + 1);
        for (int i = 0; i <= round; ++i)
            ASSERT_EQ(allow.at(i).toString(), QStringLiteral("Bash(rule-%1)").arg(i));
    }
    ASSERT_EQ(ClaudeHooks::install(kEndpoint), std::nullopt);
    EXPECT_FALSE(ClaudeHooks::hasOutdatedHooks(kEndpoint));
}

TEST_F(ClaudeHooksTest, RulesOfAWriterThatKeepsRewritingTheFileAreNeverLost)
{
    // Claude Code (or an editor) rewrites the settings every few milliseconds
    // while we connect and disconnect: read, change, replace atomically. Had it
    // ever read our file before we knew of its last change, that change would be lost.
    const QString path = settingsPath(".claude");
    writeSettings(".claude", {{"permissions", QJsonObject {{"allow", QJsonArray {}}}}});
    std::atomic<int> written {0};
    std::atomic<bool> stop {false};
    std::thread writer([&] {
        quint32 seed = 7;
        while (!stop) {
            QFile in(path);
            if (!in.open(QIODevice::ReadOnly))
                continue;
            QJsonObject settings = QJsonDocument::fromJson(in.readAll()).object();
            in.close();
            if (settings.isEmpty())
                continue;
            QJsonObject permissions = settings.value("permissions").toObject();
            QJsonArray allow = permissions.value("allow").toArray();
            allow.append(QStringLiteral("Bash(rule-%1)").arg(written.load()));
            permissions.insert("allow", allow);
            settings.insert("permissions", permissions);
            const QString temp = path + QStringLiteral(".writer");
            QFile out(temp);
            if (!out.open(QIODevice::WriteOnly))
                continue;
            out.write(QJsonDocument(settings).toJson());
            out.close();
            if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) == 0)
                ++written;
            // Its own pace: a few milliseconds between writes.
            seed = seed * 1103515245 + 12345;
            std::this_thread::sleep_for(std::chrono::microseconds(500 + (seed >> 8) % 2500));
        }
    });
    const auto stopWriter = [&] {
        stop = true;
        if (writer.joinable())
            writer.join();
    };
    const auto joined = qScopeGuard(stopWriter);
    const auto rules = [&] {
        return QJsonDocument::fromJson(readFile(path))
            .object()
            .value("permissions")
            .toObject()
            .value("allow")
            .toArray();
    };
    int failures = 0;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        const int seen = written;
        ASSERT_TRUE(TestSupport::waitUntil([&] { return written > seen; })); // the writer is at work
        const auto error = round % 2 == 0 ? ClaudeHooks::install(kEndpoint) : ClaudeHooks::uninstall();
        if (error) // it may keep changing the file for longer than we retry: reported, never overwritten
            ++failures;
        const QJsonArray allow = rules();
        ASSERT_GE(allow.size(), seen);
        for (int i = 0; i < allow.size(); ++i)
            ASSERT_EQ(allow.at(i).toString(), QStringLiteral("Bash(rule-%1)").arg(i)) << "rule lost";
    }
    stopWriter();
    const QJsonArray allow = rules();
    ASSERT_EQ(allow.size(), written.load());
    for (int i = 0; i < allow.size(); ++i)
        ASSERT_EQ(allow.at(i).toString(), QStringLiteral("Bash(rule-%1)").arg(i));
    EXPECT_LT(failures, 10);
}

TEST_F(ClaudeHooksTest, FileThatKeepsChangingIsLeftAsTheOtherProgramWroteIt)
{
    writeSettings(".claude", {{"n", 0}});
    int writes = 0;
    ClaudeSettingsFile::setBeforeReplaceForTesting([&](const QString& location) {
        ++writes;
        writeFile(location, QJsonDocument(QJsonObject {{"n", writes}}).toJson());
    });
    const auto error = ClaudeHooks::install(kEndpoint);
    ClaudeSettingsFile::setBeforeReplaceForTesting({});
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, ClaudeHooks::HookError::Kind::fileSystem);
    EXPECT_TRUE(error->description().contains("kept changing")) << error->description().toStdString();
    EXPECT_EQ(readSettings(settingsPath(".claude")), QJsonObject({{"n", writes}}));
    const QStringList leftovers = QDir(profile(".claude")).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(leftovers, (QStringList {"settings.json", "settings.json.sarnwick-backup"}));
}
