#include "agents/ClaudeHooks.h"
#include "agents/ClaudeSettingsFile.h"

#include "HookTestUtil.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/stat.h>

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

const QString kTokenText = QString::fromLatin1(HookTest::kToken);
const QString kOtherToken = QStringLiteral("ffffffffffffffffffffffffffffffffffffffffffffffff");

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

QJsonObject ourGroup(const ClaudeHooks::Event& e, const QString& token = kTokenText)
{
    QJsonObject g {{"hooks",
        QJsonArray {QJsonObject {{"command", ClaudeHooks::command(e.path, e.timeout, token)}, {"timeout", e.timeout},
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

TEST_F(ClaudeHooksTest, CommandLineIsExact)
{
    EXPECT_EQ(ClaudeHooks::command("/claude/stop", 5, kTokenText),
        "curl -s -m 5 -X POST -H 'Content-Type: application/json' -H 'X-Sarnwick-Token: " + kTokenText
            + "' --data-binary @- http://127.0.0.1:47823/claude/stop 2>/dev/null || true");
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

    ASSERT_EQ(ClaudeHooks::install(kTokenText), std::nullopt);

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
    EXPECT_TRUE(text.contains("http://127.0.0.1:47823/claude/stop")) << text.toStdString();
    const qsizetype c = text.indexOf("\"command\""), t = text.indexOf("\"timeout\""), y = text.indexOf("\"type\"");
    EXPECT_TRUE(c >= 0 && c < t && t < y);

    EXPECT_EQ(ClaudeHooks::installedProfiles(), (QList<QString> {profile(".claude"), profile(".claude-work")}));
    EXPECT_FALSE(ClaudeHooks::hasOutdatedHooks());
}

TEST_F(ClaudeHooksTest, SecondInstallChangesNothing)
{
    writeSettings(".claude", {{"hooks", QJsonObject {{"Stop", QJsonArray {group("mine.sh")}}}}});
    ASSERT_EQ(ClaudeHooks::install(kTokenText), std::nullopt);
    const QByteArray first = readFile(settingsPath(".claude"));
    ASSERT_EQ(ClaudeHooks::install(kTokenText), std::nullopt);
    EXPECT_EQ(readFile(settingsPath(".claude")), first);
    EXPECT_EQ(readFile(settingsPath(".claude") + ".sarnwick-backup"), first);

    // A new token replaces our groups instead of adding to them.
    ASSERT_EQ(ClaudeHooks::install(kOtherToken), std::nullopt);
    const QJsonObject hooks = readSettings(settingsPath(".claude")).value("hooks").toObject();
    EXPECT_EQ(hooks.value("Stop"), (QJsonArray {group("mine.sh"), ourGroup(event("Stop"), kOtherToken)}));
}

TEST_F(ClaudeHooksTest, GroupsHoldingOurEntryAreOursWhole)
{
    const QJsonObject mixed {{"hooks",
        QJsonArray {QJsonObject {{"type", "command"}, {"command", "theirs.sh"}},
            QJsonObject {{"type", "command"}, {"command", ClaudeHooks::command("/claude/stop", 5, kTokenText)}}}}};
    const QJsonObject mention = group("echo see http://127.0.0.1:47823/claude/ # note");
    writeSettings(".claude",
        {{"hooks", QJsonObject {{"Stop", QJsonArray {mixed, group("keep.sh")}}, {"Custom", QJsonArray {mention}}}}});
    ASSERT_EQ(ClaudeHooks::install(kTokenText), std::nullopt);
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
    ASSERT_EQ(ClaudeHooks::install(kTokenText), std::nullopt);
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
        {"different time-out and token", allFour([](QJsonObject& h) {
             QJsonObject g = ourGroup(event("Notification"), kOtherToken);
             QJsonArray entries = g.value("hooks").toArray();
             QJsonObject entry = entries.at(0).toObject();
             entry.insert("timeout", 60);
             g.insert("hooks", QJsonArray {entry});
             h.insert("Notification", QJsonArray {g});
         }),
            false},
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
        EXPECT_EQ(ClaudeHooks::hasOutdatedHooks(), c.outdated);
    }
}

TEST_F(ClaudeHooksTest, OlderHttpEntriesAreRepaired)
{
    const QJsonObject older {{"type", "http"}, {"url", "http://127.0.0.1:47823/claude/stop"}, {"timeout", 5}};
    writeSettings(
        ".claude", {{"hooks", QJsonObject {{"Stop", QJsonArray {QJsonObject {{"hooks", QJsonArray {older}}}}}}}});
    ASSERT_TRUE(ClaudeHooks::hasOutdatedHooks());
    EXPECT_TRUE(ClaudeHooks::repairIfOutdated(kTokenText));
    EXPECT_FALSE(ClaudeHooks::hasOutdatedHooks());
    EXPECT_FALSE(readFile(settingsPath(".claude")).contains("\"http\""));
    EXPECT_EQ(readSettings(settingsPath(".claude")).value("hooks").toObject().value("Stop"),
        QJsonArray {ourGroup(event("Stop"))});
    EXPECT_FALSE(ClaudeHooks::repairIfOutdated(kTokenText));
}

TEST_F(ClaudeHooksTest, UnreadableSettingsAreReportedAfterTheOthersAreWritten)
{
    writeFile(settingsPath(".claude"), "[1,2]");
    writeFile(settingsPath(".claude-empty"), "");
    writeFile(settingsPath(".claude-work"), "{\"a\":1}");
    const auto error = ClaudeHooks::install(kTokenText);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, ClaudeHooks::HookError::Kind::unreadable);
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
    const auto error = ClaudeHooks::install(kTokenText);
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

    ASSERT_EQ(ClaudeHooks::install(kTokenText), std::nullopt);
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
    ASSERT_EQ(ClaudeHooks::install(kTokenText), std::nullopt);
    EXPECT_EQ(calls, 2);
    const QJsonObject settings = readSettings(settingsPath(".claude"));
    EXPECT_EQ(settings.value("theme").toString(), "light");
    EXPECT_EQ(settings.value("hooks").toObject().size(), 4);
    const QStringList leftovers = QDir(profile(".claude")).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(leftovers, (QStringList {"settings.json", "settings.json.sarnwick-backup"}));
}

TEST_F(ClaudeHooksTest, NoProfilesMeansNothingToDo)
{
    EXPECT_EQ(ClaudeHooks::install(kTokenText), std::nullopt);
    EXPECT_EQ(ClaudeHooks::uninstall(), std::nullopt);
    EXPECT_TRUE(ClaudeHooks::installedProfiles().isEmpty());
    EXPECT_FALSE(ClaudeHooks::hasOutdatedHooks());
}
