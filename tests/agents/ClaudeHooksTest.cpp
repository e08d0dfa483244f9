/*
 * Exercises the adding and removing of hook entries in the settings.json of each Claude Code
 * profile under a home folder. The fixture removes the profiles before each test; a test then lays
 * out folders, links and files, calls install, uninstall or repairIfOutdated, and compares what is
 * on disk with groups built by group() for foreign entries and ourGroup() for its own. Some tests
 * bring in a second writer, as a callback during the write or as a thread, to check that its
 * changes survive.
 */
#include "agents/ClaudeHooks.h"
#include "agents/ClaudeSettingsFile.h"
#include "sessions/ClaudeProfiles.h"

#include "HookTestUtil.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// Two endpoints that differ in both socket and token file, so a test can tell entries for the
// current one from entries left by another.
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

// Bytes that Qt cannot parse, or a root that is not an object, come back as an empty object, so a
// failed read shows up as missing keys in the comparison and not as an error here.
QJsonObject readSettings(const QString& path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

// An ASSERT in a helper ends the helper alone: the failure is recorded, but the calling test
// carries on.
void writeSettings(const QString& name, const QJsonObject& settings)
{
    ASSERT_TRUE(writeFile(settingsPath(name), QJsonDocument(settings).toJson()));
}

// Follows links, so for a linked file it gives the target's mode. The mask drops the file type
// bits and leaves the permissions, and as st starts zeroed a failed stat gives 0.
mode_t modeOf(const QString& path)
{
    struct stat st
    {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Stands for a hook group the user wrote. Without a matcher the key is left out altogether, since
// a group with an extra key would not compare equal to one without it.
QJsonObject group(const QString& command, const std::optional<QString>& matcher = std::nullopt)
{
    QJsonObject g {{QStringLiteral("hooks"),
        QJsonArray {
            QJsonObject {{QStringLiteral("type"), QStringLiteral("command")}, {QStringLiteral("command"), command}}}}};
    if (matcher)
        g.insert(QStringLiteral("matcher"), *matcher);
    return g;
}

// Builds the group install is expected to write, from the event's own path, time-out and matcher.
// Its command comes from the code under test, so these comparisons cover where groups go and what
// surrounds them; the wording of the command is pinned by CommandLineIsExact.
QJsonObject ourGroup(const ClaudeHooks::Event& e, const ClaudeHooks::Endpoint& endpoint = kEndpoint)
{
    QJsonObject g {{QStringLiteral("hooks"),
        QJsonArray {QJsonObject {{QStringLiteral("command"), ClaudeHooks::command(e.path, e.timeout, endpoint)},
            {QStringLiteral("timeout"), e.timeout}, {QStringLiteral("type"), QStringLiteral("command")}}}}};
    if (e.matcher)
        g.insert(QStringLiteral("matcher"), *e.matcher);
    return g;
}

// A misspelt event name throws and so fails the test, instead of letting it compare against the
// wrong event.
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
    void SetUp() override { HookTest::removeProfiles(); }
};

} // namespace

TEST_F(ClaudeHooksTest, ProfilesAreMarkedFoldersSortedByPath)
{
    // A profile needs the right name and a marker inside: settings.json, projects or sessions.
    // Notes alone, a plain file and a dangling link do not qualify, while a link to a marked
    // folder does and is listed under the link's own path.
    writeFile(settingsPath(QStringLiteral(".claude")), "{}");
    QDir().mkpath(profile(QStringLiteral(".claude-work/projects")));
    writeFile(profile(QStringLiteral(".claude-old/notes.txt")), "x");
    writeFile(profile(QStringLiteral(".claude-notes")), "a plain file");
    writeFile(profile(QStringLiteral("elsewhere/team/sessions/1.json")), "{}");
    QFile::link(profile(QStringLiteral("elsewhere/team")), profile(QStringLiteral(".claude-team")));
    QFile::link(profile(QStringLiteral("elsewhere/missing")), profile(QStringLiteral(".claude-broken")));
    QDir().mkpath(profile(QStringLiteral(".claude-b/sessions")));
    QDir().mkpath(profile(QStringLiteral(".claude-A/projects")));
    writeFile(profile(QStringLiteral(".claude-/settings.json")), "{}");
    // Names just off the pattern: one has no dash after .claude, the other a capital C.
    QDir().mkpath(profile(QStringLiteral(".claudex/projects")));
    QDir().mkpath(profile(QStringLiteral(".Claude/projects")));

    // The order is by character code, not alphabetical regardless of case: A is 65 and b is 98, so
    // .claude-A comes before .claude-b, and .claude comes before the names it is the start of.
    const QList<QString> expected = {profile(QStringLiteral(".claude")), profile(QStringLiteral(".claude-")),
        profile(QStringLiteral(".claude-A")), profile(QStringLiteral(".claude-b")),
        profile(QStringLiteral(".claude-team")), profile(QStringLiteral(".claude-work"))};
    EXPECT_EQ(ClaudeHooks::configDirs(TestSupport::homeDir()), expected);
    EXPECT_EQ(ClaudeHooks::profileLabel(profile(QStringLiteral(".claude"))), std::nullopt);
    EXPECT_EQ(ClaudeHooks::profileLabel(profile(QStringLiteral(".claude-"))), QStringLiteral(""));
    EXPECT_EQ(ClaudeHooks::profileLabel(profile(QStringLiteral(".claude-work"))), QStringLiteral("work"));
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
    // With no flags given the call follows links, so a linked profile has its target folder aged
    // and not the link.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << qPrintable(path);
}

TEST_F(ClaudeHooksTest, TheProfileListIsKeptUntilTheHomeOrAProfileChanges)
{
    writeFile(settingsPath(QStringLiteral(".claude")), "{}");
    QDir().mkpath(profile(QStringLiteral(".claude-work")));
    writeFile(profile(QStringLiteral("elsewhere/team/sessions/1.json")), "{}");
    QFile::link(profile(QStringLiteral("elsewhere/team")), profile(QStringLiteral(".claude-team")));
    // The folder behind the .claude-team link is aged by its real path, since that is where the
    // marker lies.
    const auto settle = [] {
        for (const QString& path : {TestSupport::homeDir(), profile(QStringLiteral(".claude")),
                 profile(QStringLiteral(".claude-work")), profile(QStringLiteral("elsewhere/team"))})
            ageOf(path);
    };
    settle();
    const QList<QString> both = {profile(QStringLiteral(".claude")), profile(QStringLiteral(".claude-team"))};
    ASSERT_EQ(ClaudeHooks::configDirs(TestSupport::homeDir()), both);
    // The counter grows with each listing of the home, so an unchanged count is the proof that the
    // calls after it used the kept list; equal results alone would not show that.
    const int listed = ClaudeHooks::homeListings();
    EXPECT_EQ(ClaudeHooks::configDirs(TestSupport::homeDir()), both);
    EXPECT_EQ(ClaudeHooks::configDirs(TestSupport::homeDir()), both);
    EXPECT_EQ(ClaudeHooks::homeListings(), listed) << "a settled home is listed once";

    // Each change is seen by the very next call, however soon it comes.
    struct Change
    {
        const char* what;
        std::function<void()> make;
        QList<QString> expected;
    };
    // The changes build on each other and depend on their order. The first and second touch a
    // folder further down and leave the home's own modification time alone, so watching only the
    // home would miss them.
    const Change changes[] = {
        {"a marker inside an unmarked profile", [] { QDir().mkpath(profile(QStringLiteral(".claude-work/projects"))); },
            {profile(QStringLiteral(".claude")), profile(QStringLiteral(".claude-team")),
                profile(QStringLiteral(".claude-work"))}},
        {"a marker inside a linked profile's folder goes",
            [] { QDir(profile(QStringLiteral("elsewhere/team/sessions"))).removeRecursively(); },
            {profile(QStringLiteral(".claude")), profile(QStringLiteral(".claude-work"))}},
        {"a new profile", [] { QDir().mkpath(profile(QStringLiteral(".claude-new/sessions"))); },
            {profile(QStringLiteral(".claude")), profile(QStringLiteral(".claude-new")),
                profile(QStringLiteral(".claude-work"))}},
        {"a profile removed", [] { QDir(profile(QStringLiteral(".claude"))).removeRecursively(); },
            {profile(QStringLiteral(".claude-new")), profile(QStringLiteral(".claude-work"))}},
        {"a profile replaced by a link to an unmarked folder",
            [] {
                // The target lost its sessions folder in the second change, so the new link leads
                // to a folder without a marker and the profile disappears from the list.
                QDir(profile(QStringLiteral(".claude-work"))).removeRecursively();
                QFile::link(profile(QStringLiteral("elsewhere/team")), profile(QStringLiteral(".claude-work")));
            },
            {profile(QStringLiteral(".claude-new"))}},
    };
    for (const Change& change : changes) {
        settle();
        ageOf(profile(QStringLiteral(".claude-new")));
        // Ageing the folders alters their times, which is itself a change: the first call after it
        // lists the home once and the second reuses that, hence exactly one more. The change then
        // comes right after a kept listing, the moment at which stale data would show.
        const int before = ClaudeHooks::homeListings();
        ClaudeHooks::configDirs(TestSupport::homeDir());
        ClaudeHooks::configDirs(TestSupport::homeDir());
        EXPECT_EQ(ClaudeHooks::homeListings(), before + 1) << change.what;
        change.make();
        EXPECT_EQ(ClaudeHooks::configDirs(TestSupport::homeDir()), change.expected) << change.what;
    }
}

// Each caller hands in its own home: the kept listing is one home's, and
// asking for another lists that one, with its own profiles, and the first
// again when it is asked for after.
TEST_F(ClaudeHooksTest, EachHomeHasItsOwnProfiles)
{
    const QString home = TestSupport::homeDir();
    writeFile(settingsPath(QStringLiteral(".claude")), "{}");
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    const QString work = other.path() + QStringLiteral("/.claude-work");
    QDir().mkpath(work + QStringLiteral("/projects"));
    // All four folders have to look settled, or a listing could be repeated for being recent and
    // the counts below would not hold.
    for (const QString& path : {home, profile(QStringLiteral(".claude")), other.path(), work})
        ageOf(path);

    ASSERT_EQ(ClaudeHooks::configDirs(home), QList<QString> {profile(QStringLiteral(".claude"))});
    // One listing is kept, not one per home: the same home again adds nothing, the other home adds
    // one, and going back to the first adds another, which makes listed + 2.
    const int listed = ClaudeHooks::homeListings();
    EXPECT_EQ(ClaudeHooks::configDirs(home), QList<QString> {profile(QStringLiteral(".claude"))});
    EXPECT_EQ(ClaudeHooks::homeListings(), listed) << "the same settled home is not listed again";
    EXPECT_EQ(ClaudeHooks::configDirs(other.path()), QList<QString> {work});
    EXPECT_EQ(ClaudeHooks::homeListings(), listed + 1) << "another home is listed afresh";
    EXPECT_EQ(ClaudeHooks::configDirs(home), QList<QString> {profile(QStringLiteral(".claude"))});
    EXPECT_EQ(ClaudeHooks::homeListings(), listed + 2);
    EXPECT_TRUE(ClaudeHooks::configDirs(QString()).isEmpty()) << "no home, no profiles (not the working folder's)";

    // What works on the profiles works on the home it is given only.
    ASSERT_EQ(ClaudeHooks::install(other.path(), kEndpoint), std::nullopt);
    EXPECT_EQ(ClaudeHooks::installedProfiles(other.path()), QList<QString> {work});
    EXPECT_TRUE(ClaudeHooks::installedProfiles(home).isEmpty());
    EXPECT_FALSE(readFile(settingsPath(QStringLiteral(".claude"))).contains("hooks.sock"));
}

// In single quotes the shell expands nothing, so $(x) stays text. A quote inside the path has to
// close the string, add an escaped quote and open it again, which is how it's becomes it'\''s.
TEST_F(ClaudeHooksTest, CommandLineIsExact)
{
    // The time-out appears as curl's own limit. curl reads the token header from the file, so the
    // token does not appear among the arguments, and the last part makes the hook succeed in
    // silence when nothing listens on the socket.
    EXPECT_EQ(ClaudeHooks::command(QStringLiteral("/claude/stop"), 5, kEndpoint),
        QStringLiteral(
            "curl -s -m 5 -X POST -H 'Content-Type: application/json' -H @'/run/user/1000/quorbel/hook-token' "
            "--data-binary @- --unix-socket '/run/user/1000/quorbel/hooks.sock' http://quorbel/claude/stop "
            "2>/dev/null || true"));
    // Paths are quoted for the shell whatever they hold.
    EXPECT_EQ(ClaudeHooks::command(QStringLiteral("/claude/stop"), 5,
                  {QStringLiteral("/tmp/it's here/s"), QStringLiteral("/tmp/$(x)/t")}),
        QStringLiteral(
            "curl -s -m 5 -X POST -H 'Content-Type: application/json' -H @'/tmp/$(x)/t' "
            "--data-binary @- --unix-socket '/tmp/it'\\''s here/s' http://quorbel/claude/stop 2>/dev/null || true"));
}

TEST_F(ClaudeHooksTest, InstallWritesEveryProfileKeepingForeignGroupsFirst)
{
    // PreToolUse gets an entry of ours as well and SessionStart does not, so the two show a
    // foreign group sharing an event and one left to itself.
    const QJsonObject original {
        {QStringLiteral("model"), QStringLiteral("opus")},
        {QStringLiteral("permissions"),
            QJsonObject {{QStringLiteral("allow"), QJsonArray {QStringLiteral("Bash(ls:*)")}}}},
        {QStringLiteral("hooks"),
            QJsonObject {
                {QStringLiteral("PreToolUse"), QJsonArray {group(QStringLiteral("lint.sh"), QStringLiteral("Bash"))}},
                {QStringLiteral("SessionStart"), QJsonArray {group(QStringLiteral("hello.sh"))}}}},
    };
    writeSettings(QStringLiteral(".claude"), original);
    ::chmod(QFile::encodeName(settingsPath(QStringLiteral(".claude"))).constData(), 0640);
    // Taken from disk before the install, because the backup is compared byte for byte and not as
    // parsed JSON.
    const QByteArray originalBytes = readFile(settingsPath(QStringLiteral(".claude")));
    QDir().mkpath(profile(QStringLiteral(".claude-work/projects")));

    ASSERT_EQ(ClaudeHooks::install(TestSupport::homeDir(), kEndpoint), std::nullopt);

    const QJsonObject main = readSettings(settingsPath(QStringLiteral(".claude")));
    EXPECT_EQ(main.value(QStringLiteral("model")), original.value(QStringLiteral("model")));
    EXPECT_EQ(main.value(QStringLiteral("permissions")), original.value(QStringLiteral("permissions")));
    const QJsonObject hooks = main.value(QStringLiteral("hooks")).toObject();
    EXPECT_EQ(hooks.value(QStringLiteral("SessionStart")), QJsonArray {group(QStringLiteral("hello.sh"))});
    EXPECT_EQ(hooks.value(QStringLiteral("PreToolUse")),
        (QJsonArray {group(QStringLiteral("lint.sh"), QStringLiteral("Bash")), ourGroup(event("PreToolUse"))}));
    for (const char* name : {"PermissionRequest", "Notification", "Stop"})
        EXPECT_EQ(hooks.value(QLatin1String(name)), QJsonArray {ourGroup(event(name))}) << name;
    // A rewritten file keeps the mode it had, here 0640, but its backup is readable by the owner
    // alone.
    EXPECT_EQ(modeOf(settingsPath(QStringLiteral(".claude"))), 0640u);
    const QString backup = settingsPath(QStringLiteral(".claude")) + QStringLiteral(".sarnwick-backup");
    EXPECT_EQ(readFile(backup), originalBytes);
    EXPECT_EQ(modeOf(backup), 0600u);

    // A profile without settings gets a file holding only the hooks, and no backup.
    const QJsonObject work = readSettings(settingsPath(QStringLiteral(".claude-work")));
    EXPECT_EQ(work.keys(), QStringList {QStringLiteral("hooks")});
    EXPECT_EQ(work.value(QStringLiteral("hooks")).toObject().keys().size(), 4);
    EXPECT_EQ(modeOf(settingsPath(QStringLiteral(".claude-work"))), 0600u);
    EXPECT_FALSE(QFileInfo::exists(settingsPath(QStringLiteral(".claude-work")) + QStringLiteral(".sarnwick-backup")));

    // Plain slashes, members of an entry in sorted order.
    const QByteArray text = readFile(settingsPath(QStringLiteral(".claude-work")));
    EXPECT_TRUE(text.contains("http://quorbel/claude/stop")) << text.toStdString();
    EXPECT_TRUE(text.contains("'/run/user/1000/quorbel/hooks.sock'")) << text.toStdString();
    const qsizetype c = text.indexOf("\"command\""), t = text.indexOf("\"timeout\""), y = text.indexOf("\"type\"");
    EXPECT_TRUE(c >= 0 && c < t && t < y);

    EXPECT_EQ(ClaudeHooks::installedProfiles(TestSupport::homeDir()),
        (QList<QString> {profile(QStringLiteral(".claude")), profile(QStringLiteral(".claude-work"))}));
    EXPECT_FALSE(ClaudeHooks::hasOutdatedHooks(TestSupport::homeDir(), kEndpoint));
}

TEST_F(ClaudeHooksTest, SecondInstallChangesNothing)
{
    writeSettings(QStringLiteral(".claude"),
        {{QStringLiteral("hooks"),
            QJsonObject {{QStringLiteral("Stop"), QJsonArray {group(QStringLiteral("mine.sh"))}}}}});
    ASSERT_EQ(ClaudeHooks::install(TestSupport::homeDir(), kEndpoint), std::nullopt);
    const QByteArray first = readFile(settingsPath(QStringLiteral(".claude")));
    ASSERT_EQ(ClaudeHooks::install(TestSupport::homeDir(), kEndpoint), std::nullopt);
    EXPECT_EQ(readFile(settingsPath(QStringLiteral(".claude"))), first);
    // Equal to the connected text and no longer to the original: the second install renewed the
    // backup from the file as it stood, even though the contents did not change.
    EXPECT_EQ(readFile(settingsPath(QStringLiteral(".claude")) + QStringLiteral(".sarnwick-backup")), first);

    // Another endpoint replaces our groups instead of adding to them.
    ASSERT_EQ(ClaudeHooks::install(TestSupport::homeDir(), kOtherEndpoint), std::nullopt);
    const QJsonObject hooks
        = readSettings(settingsPath(QStringLiteral(".claude"))).value(QStringLiteral("hooks")).toObject();
    // Groups are recognised as ours whatever endpoint they name; matching on the current one alone
    // would leave the earlier group behind and run both.
    EXPECT_EQ(hooks.value(QStringLiteral("Stop")),
        (QJsonArray {group(QStringLiteral("mine.sh")), ourGroup(event("Stop"), kOtherEndpoint)}));
}

// Connecting and disconnecting gives the user's file back byte for byte: its
// indentation, its empty lists, its last line, its numbers, its mode.
TEST_F(ClaudeHooksTest, ConnectThenDisconnectGivesTheFileBackAsItWas)
{
    // Keys sorted, as every write leaves them; ` stands for one level of indentation.
    const QByteArray body = "{\n"
                            "`\"cleanupPeriodDays\": 30,\n"
                            "`\"env\": {\n"
                            "``\"BIG\": 18446744073709551616,\n"
                            "``\"PATH_EXTRA\": \"/opt/tools/bin\"\n"
                            "`},\n"
                            "`\"hooks\": {\n"
                            "``\"Stop\": [\n"
                            "```{\n"
                            "````\"hooks\": [\n"
                            "`````{\n"
                            "``````\"command\": \"say done\",\n"
                            "``````\"type\": \"command\"\n"
                            "`````}\n"
                            "````]\n"
                            "```}\n"
                            "``]\n"
                            "`},\n"
                            "`\"includeCoAuthoredBy\": false,\n"
                            "`\"model\": \"opus\",\n"
                            "`\"permissions\": {\n"
                            "``\"additionalDirectories\": [],\n"
                            "``\"allow\": [\n"
                            "```\"Bash(npm run test:*)\",\n"
                            "```\"Read(~/notes/\u00e9t\u00e9.md)\"\n"
                            "``],\n"
                            "``\"deny\": []\n"
                            "`},\n"
                            "`\"statusLine\": {}\n"
                            "}";
    // Each case renders the same body with another indentation or ending, so a writer with a fixed
    // format of its own would fail at least one.
    const struct
    {
        const char* name;
        QByteArray indent;
        QByteArray end;
    } cases[] = {
        {"two spaces", "  ", "\n"},
        {"four spaces", "    ", "\n"},
        {"tabs", "\t", "\n"},
        {"two spaces, no last line break", "  ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, so each case clears the profiles itself; the files
        // of the case before would otherwise still lie there.
        HookTest::removeProfiles();
        const QString path = settingsPath(QStringLiteral(".claude"));
        // replace() changes its object in place, hence the copy of body. The file also holds
        // 18446744073709551616, which is 2 to the power 64 and one more than an unsigned 64-bit
        // integer can hold.
        const QByteArray original = QByteArray(body).replace('`', c.indent) + c.end;
        ASSERT_TRUE(writeFile(path, original));
        ::chmod(QFile::encodeName(path).constData(), 0640);

        ASSERT_EQ(ClaudeHooks::install(TestSupport::homeDir(), kEndpoint), std::nullopt);
        const QByteArray connected = readFile(path);
        // Without a visible change here, the comparison after uninstall would prove nothing.
        ASSERT_NE(connected, original);
        // Notification sorts before the other events, so it is first inside hooks, two levels in
        // with the file's own indentation.
        EXPECT_TRUE(connected.contains(
            QByteArray("\n" + c.indent + "\"hooks\": {\n" + c.indent + c.indent + "\"Notification\"")))
            << connected.toStdString();
        EXPECT_EQ(readFile(path + QStringLiteral(".sarnwick-backup")), original);
        ASSERT_EQ(ClaudeHooks::uninstall(TestSupport::homeDir()), std::nullopt);
        EXPECT_EQ(readFile(path), original);
        // Uninstall makes a backup of its own, so the one from install, which held the original,
        // is replaced by the connected text.
        EXPECT_EQ(readFile(path + QStringLiteral(".sarnwick-backup")), connected);
        EXPECT_EQ(modeOf(path), 0640u);
    }
}

TEST_F(ClaudeHooksTest, GroupsHoldingOurEntryAreOursWhole)
{
    // Ownership is decided for a whole group: one entry of ours in it makes the foreign entry
    // beside it go as well. A command of the user's survives in a group of its own, as keep.sh
    // does.
    const QJsonObject mixed {{QStringLiteral("hooks"),
        QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("command")},
                        {QStringLiteral("command"), QStringLiteral("theirs.sh")}},
            QJsonObject {{QStringLiteral("type"), QStringLiteral("command")},
                {QStringLiteral("command"), ClaudeHooks::command(QStringLiteral("/claude/stop"), 5, kEndpoint)}}}}};
    // The address of the older form marks a group as ours even where the command merely echoes it,
    // so uninstall removes this one.
    const QJsonObject mention = group(QStringLiteral("echo see http://127.0.0.1:47823/claude/ # note"));
    writeSettings(QStringLiteral(".claude"),
        {{QStringLiteral("hooks"),
            QJsonObject {{QStringLiteral("Stop"), QJsonArray {mixed, group(QStringLiteral("keep.sh"))}},
                {QStringLiteral("Custom"), QJsonArray {mention}}}}});
    ASSERT_EQ(ClaudeHooks::install(TestSupport::homeDir(), kEndpoint), std::nullopt);
    QJsonObject hooks = readSettings(settingsPath(QStringLiteral(".claude"))).value(QStringLiteral("hooks")).toObject();
    EXPECT_EQ(
        hooks.value(QStringLiteral("Stop")), (QJsonArray {group(QStringLiteral("keep.sh")), ourGroup(event("Stop"))}));
    EXPECT_EQ(hooks.value(QStringLiteral("Custom")), QJsonArray {mention}); // install only touches its four events

    ASSERT_EQ(ClaudeHooks::uninstall(TestSupport::homeDir()), std::nullopt);
    hooks = readSettings(settingsPath(QStringLiteral(".claude"))).value(QStringLiteral("hooks")).toObject();
    EXPECT_EQ(hooks.value(QStringLiteral("Stop")), QJsonArray {group(QStringLiteral("keep.sh"))});
    EXPECT_FALSE(hooks.contains(QStringLiteral("Custom"))); // uninstall looks under every event name
    // An event left without groups loses its key instead of keeping an empty list.
    EXPECT_FALSE(hooks.contains(QStringLiteral("PermissionRequest")));
}

TEST_F(ClaudeHooksTest, UninstallLeavesOnlyTheUsersSettings)
{
    writeSettings(QStringLiteral(".claude"), {{QStringLiteral("theme"), QStringLiteral("dark")}});
    writeSettings(QStringLiteral(".claude-work"),
        {{QStringLiteral("hooks"),
            QJsonObject {{QStringLiteral("Stop"), QJsonArray {group(QStringLiteral("keep.sh"))}},
                {QStringLiteral("Weird"), QStringLiteral("not an array")}}}});
    QDir().mkpath(profile(QStringLiteral(".claude-none/projects")));
    ASSERT_EQ(ClaudeHooks::install(TestSupport::homeDir(), kEndpoint), std::nullopt);
    // With the settings file gone, uninstall has nothing to remove and must not create a file for
    // the profile.
    QFile::remove(settingsPath(QStringLiteral(".claude-none")));
    ASSERT_EQ(ClaudeHooks::uninstall(TestSupport::homeDir()), std::nullopt);

    // The hooks object was added by install and holds nothing after uninstall, so its key goes
    // too.
    EXPECT_EQ(readSettings(settingsPath(QStringLiteral(".claude"))),
        QJsonObject({{QStringLiteral("theme"), QStringLiteral("dark")}}));
    EXPECT_EQ(readSettings(settingsPath(QStringLiteral(".claude-work"))),
        QJsonObject({{QStringLiteral("hooks"),
            QJsonObject {{QStringLiteral("Stop"), QJsonArray {group(QStringLiteral("keep.sh"))}},
                {QStringLiteral("Weird"), QStringLiteral("not an array")}}}}));
    EXPECT_FALSE(QFileInfo::exists(settingsPath(QStringLiteral(".claude-none"))));
    EXPECT_TRUE(ClaudeHooks::installedProfiles(TestSupport::homeDir()).isEmpty());
}

TEST_F(ClaudeHooksTest, OutdatedOnlyWhenAnEventIsMissingOrAnOlderEntryIsPresent)
{
    // Starts from the complete set for the current endpoint and applies one change, so each case
    // built on it differs from an up-to-date file in just the point it names.
    const auto allFour = [](const std::function<void(QJsonObject&)>& change) {
        QJsonObject hooks;
        for (const auto& e : ClaudeHooks::events())
            hooks.insert(e.name, QJsonArray {ourGroup(e)});
        change(hooks);
        return QJsonObject {{QStringLiteral("hooks"), hooks}};
    };
    const QJsonObject olderEntry {{QStringLiteral("type"), QStringLiteral("http")},
        {QStringLiteral("url"), QStringLiteral("http://127.0.0.1:47823/claude/stop")}};
    const struct
    {
        const char* name;
        QJsonObject settings;
        bool outdated;
    } cases[] = {
        {"complete", allFour([](QJsonObject&) {}), false},
        {"three of four", allFour([](QJsonObject& h) { h.remove(QStringLiteral("Notification")); }), true},
        {"event with an empty array", allFour([](QJsonObject& h) { h.insert(QStringLiteral("Stop"), QJsonArray {}); }),
            true},
        {"event only with foreign groups", allFour([](QJsonObject& h) {
             h.insert(QStringLiteral("Stop"), QJsonArray {group(QStringLiteral("x.sh"))});
         }),
            true},
        {"different time-out", allFour([](QJsonObject& h) {
             // Qt's JSON values are copies, so the entry is taken out of its list, changed and put
             // back level by level; changing the copy alone would not reach the settings. Both the
             // timeout field and curl's -m go to 60, and that does not make an entry outdated, so
             // a time-out the user has changed is no reason for a repair.
             QJsonObject g = ourGroup(event("Notification"));
             QJsonArray entries = g.value(QStringLiteral("hooks")).toArray();
             QJsonObject entry = entries.at(0).toObject();
             entry.insert(QStringLiteral("timeout"), 60);
             entry.insert(QStringLiteral("command"),
                 entry.value(QStringLiteral("command"))
                     .toString()
                     .replace(QStringLiteral("-m 5 "), QStringLiteral("-m 60 ")));
             g.insert(QStringLiteral("hooks"), QJsonArray {entry});
             h.insert(QStringLiteral("Notification"), QJsonArray {g});
         }),
            false},
        {"another socket and token file", allFour([](QJsonObject& h) {
             // The time-out may differ but the socket and token file may not, as calls would go to
             // an endpoint other than the one asked about.
             h.insert(QStringLiteral("Stop"), QJsonArray {ourGroup(event("Stop"), kOtherEndpoint)});
         }),
            true},
        {"the loopback address with the token on the command line", allFour([](QJsonObject& h) {
             h.insert(QStringLiteral("Stop"),
                 QJsonArray {group(
                     QStringLiteral("curl -s -m 5 -X POST -H 'Content-Type: application/json' -H 'X-Sarnwick-Token: "
                                    "0123456789abcdef0123456789abcdef0123456789abcdef' --data-binary @- "
                                    "http://127.0.0.1:47823/claude/stop 2>/dev/null || true"))});
         }),
            true},
        {"older form beside the four", allFour([&](QJsonObject& h) {
             // The complete set is there, yet the extra group has to count: it would otherwise
             // stay beside the current one.
             h.insert(QStringLiteral("Stop"),
                 QJsonArray {
                     ourGroup(event("Stop")), QJsonObject {{QStringLiteral("hooks"), QJsonArray {olderEntry}}}});
         }),
            true},
        {"only the older form",
            {{QStringLiteral("hooks"),
                QJsonObject {{QStringLiteral("Stop"),
                    QJsonArray {QJsonObject {{QStringLiteral("hooks"), QJsonArray {olderEntry}}}}}}}},
            true},
        {"no entries of ours",
            {{QStringLiteral("hooks"),
                QJsonObject {{QStringLiteral("Stop"), QJsonArray {group(QStringLiteral("x.sh"))}}}}},
            false},
    };
    // The last case is false although none of the events has an entry of ours: such a profile is
    // not connected, and missing events count only in one that is. Each round overwrites the same
    // settings file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(QStringLiteral(".claude"), c.settings);
        EXPECT_EQ(ClaudeHooks::hasOutdatedHooks(TestSupport::homeDir(), kEndpoint), c.outdated);
    }
}

TEST_F(ClaudeHooksTest, OlderHttpEntriesAreRepaired)
{
    const QJsonObject older {{QStringLiteral("type"), QStringLiteral("http")},
        {QStringLiteral("url"), QStringLiteral("http://127.0.0.1:47823/claude/stop")}, {QStringLiteral("timeout"), 5}};
    writeSettings(QStringLiteral(".claude"),
        {{QStringLiteral("hooks"),
            QJsonObject {
                {QStringLiteral("Stop"), QJsonArray {QJsonObject {{QStringLiteral("hooks"), QJsonArray {older}}}}}}}});
    ASSERT_TRUE(ClaudeHooks::hasOutdatedHooks(TestSupport::homeDir(), kEndpoint));
    // The result says whether anything was rewritten, so the same call on the repaired file
    // further down gives false.
    EXPECT_TRUE(ClaudeHooks::repairIfOutdated(TestSupport::homeDir(), kEndpoint));
    EXPECT_FALSE(ClaudeHooks::hasOutdatedHooks(TestSupport::homeDir(), kEndpoint));
    EXPECT_FALSE(readFile(settingsPath(QStringLiteral(".claude"))).contains("\"http\""));
    EXPECT_EQ(readSettings(settingsPath(QStringLiteral(".claude")))
                  .value(QStringLiteral("hooks"))
                  .toObject()
                  .value(QStringLiteral("Stop")),
        QJsonArray {ourGroup(event("Stop"))});
    EXPECT_FALSE(ClaudeHooks::repairIfOutdated(TestSupport::homeDir(), kEndpoint));
    // Forced (a replaced token) it rewrites what is installed; without entries it does nothing.
    EXPECT_TRUE(ClaudeHooks::repairIfOutdated(TestSupport::homeDir(), kEndpoint, true));
    HookTest::removeProfiles();
    EXPECT_FALSE(ClaudeHooks::repairIfOutdated(TestSupport::homeDir(), kEndpoint, true));
}

TEST_F(ClaudeHooksTest, UnreadableSettingsAreReportedAfterTheOthersAreWritten)
{
    // Valid JSON, but a list cannot hold settings, so it is reported in the same words as text
    // that does not parse.
    writeFile(settingsPath(QStringLiteral(".claude")), "[1,2]");
    writeFile(settingsPath(QStringLiteral(".claude-empty")), "");
    // Sorts after the two profiles that are skipped, so finding hooks here shows that a skipped
    // profile does not end the run.
    writeFile(settingsPath(QStringLiteral(".claude-work")), "{\"a\":1}");
    const auto error = ClaudeHooks::install(TestSupport::homeDir(), kEndpoint);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, ClaudeHooks::HookError::Kind::skipped);
    EXPECT_EQ(error->description(), QStringLiteral("Skipped .claude, .claude-empty: settings.json isn't valid JSON."));
    EXPECT_EQ(readFile(settingsPath(QStringLiteral(".claude"))), "[1,2]");
    EXPECT_EQ(ClaudeHooks::installedProfiles(TestSupport::homeDir()),
        QList<QString> {profile(QStringLiteral(".claude-work"))});
}

TEST_F(ClaudeHooksTest, FailedWriteStopsAndLeavesTheFileAlone)
{
    writeSettings(QStringLiteral(".claude"), {{QStringLiteral("a"), 1}});
    // .claude comes first in the order and fails, so this profile must stay without hooks: a
    // failed write ends the run, unlike a file that is skipped for its contents.
    writeSettings(QStringLiteral(".claude-work"), {{QStringLiteral("b"), 2}});
    const QByteArray before = readFile(settingsPath(QStringLiteral(".claude")));
    // A folder where the backup goes: the backup cannot be written, so nothing is.
    writeFile(settingsPath(QStringLiteral(".claude")) + QStringLiteral(".sarnwick-backup/keep"), "x");
    const auto error = ClaudeHooks::install(TestSupport::homeDir(), kEndpoint);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, ClaudeHooks::HookError::Kind::fileSystem);
    EXPECT_TRUE(error->description().startsWith(QStringLiteral("Couldn't back up")))
        << error->description().toStdString();
    EXPECT_EQ(readFile(settingsPath(QStringLiteral(".claude"))), before);
    EXPECT_EQ(readSettings(settingsPath(QStringLiteral(".claude-work"))), QJsonObject({{QStringLiteral("b"), 2}}));
    // The folder in the backup's place is not a file and so is not listed; what this rules out is
    // a temporary file left over from the write.
    const QStringList leftovers = QDir(profile(QStringLiteral(".claude"))).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(leftovers, QStringList {QStringLiteral("settings.json")});
}

TEST_F(ClaudeHooksTest, SymbolicLinksStayAndTheirTargetsAreRewritten)
{
    // Two kinds of link are set up: a settings file that is a link inside a real profile folder,
    // and a profile that is itself a link to a folder.
    writeFile(profile(QStringLiteral("elsewhere/real-settings.json")), "{\"x\":true}");
    QDir().mkpath(profile(QStringLiteral(".claude")));
    ASSERT_TRUE(
        QFile::link(profile(QStringLiteral("elsewhere/real-settings.json")), settingsPath(QStringLiteral(".claude"))));
    writeFile(profile(QStringLiteral("elsewhere/team/settings.json")), "{}");
    ASSERT_TRUE(QFile::link(profile(QStringLiteral("elsewhere/team")), profile(QStringLiteral(".claude-team"))));

    ASSERT_EQ(ClaudeHooks::install(TestSupport::homeDir(), kEndpoint), std::nullopt);
    // Renaming a new file over the link would turn it into a plain file and cut it off from its
    // target, so the write has to go to the resolved path. The backup lies beside the target too.
    EXPECT_TRUE(QFileInfo(settingsPath(QStringLiteral(".claude"))).isSymLink());
    const QJsonObject rewritten = readSettings(profile(QStringLiteral("elsewhere/real-settings.json")));
    EXPECT_TRUE(rewritten.value(QStringLiteral("x")).toBool());
    EXPECT_EQ(rewritten.value(QStringLiteral("hooks")).toObject().size(), 4);
    EXPECT_EQ(readFile(profile(QStringLiteral("elsewhere/real-settings.json.sarnwick-backup"))), "{\"x\":true}");
    EXPECT_TRUE(QFileInfo(profile(QStringLiteral(".claude-team"))).isSymLink());
    EXPECT_EQ(readSettings(profile(QStringLiteral("elsewhere/team/settings.json")))
                  .value(QStringLiteral("hooks"))
                  .toObject()
                  .size(),
        4);
    EXPECT_EQ(ClaudeHooks::installedProfiles(TestSupport::homeDir()).size(), 2);
}

TEST_F(ClaudeHooksTest, ChangeByAnotherProgramDuringTheWriteIsMergedNotLost)
{
    writeSettings(QStringLiteral(".claude"), {{QStringLiteral("a"), 1}});
    int calls = 0;
    // Called during each attempt, late enough that a change made here is newer than what install
    // has read.
    const auto anotherWriter = [&](const QString& location) {
        if (calls++ == 0) // Claude Code writes its own change while we are at it
            writeFile(location,
                QJsonDocument(
                    QJsonObject {{QStringLiteral("a"), 1}, {QStringLiteral("theme"), QStringLiteral("light")}})
                    .toJson());
    };
    ASSERT_EQ(ClaudeHooks::install(TestSupport::homeDir(), kEndpoint, anotherWriter), std::nullopt);
    // The first attempt finds the file changed and is given up; the second starts from the new
    // contents and goes through, which makes two calls. That is how theme and the hooks both end
    // up in the file.
    EXPECT_EQ(calls, 2);
    const QJsonObject settings = readSettings(settingsPath(QStringLiteral(".claude")));
    EXPECT_EQ(settings.value(QStringLiteral("theme")).toString(), QStringLiteral("light"));
    EXPECT_EQ(settings.value(QStringLiteral("hooks")).toObject().size(), 4);
    const QStringList leftovers = QDir(profile(QStringLiteral(".claude"))).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(
        leftovers, (QStringList {QStringLiteral("settings.json"), QStringLiteral("settings.json.sarnwick-backup")}));
}

TEST_F(ClaudeHooksTest, NoProfilesMeansNothingToDo)
{
    EXPECT_EQ(ClaudeHooks::install(TestSupport::homeDir(), kEndpoint), std::nullopt);
    EXPECT_EQ(ClaudeHooks::uninstall(TestSupport::homeDir()), std::nullopt);
    EXPECT_TRUE(ClaudeHooks::installedProfiles(TestSupport::homeDir()).isEmpty());
    EXPECT_FALSE(ClaudeHooks::hasOutdatedHooks(TestSupport::homeDir(), kEndpoint));
}

TEST_F(ClaudeHooksTest, SettingsThatAreNotPlainFilesAreSkippedAndLeftAlone)
{
    // A link loop, a FIFO (reading it would wait for a writer forever) and a
    // read-only file; a plain profile beside them is still written.
    QDir().mkpath(profile(QStringLiteral(".claude/projects")));
    // The two links point at each other, so opening either fails and no target can be resolved.
    ASSERT_TRUE(QFile::link(
        settingsPath(QStringLiteral(".claude")) + QStringLiteral(".other"), settingsPath(QStringLiteral(".claude"))));
    ASSERT_TRUE(QFile::link(
        settingsPath(QStringLiteral(".claude")), settingsPath(QStringLiteral(".claude")) + QStringLiteral(".other")));
    QDir().mkpath(profile(QStringLiteral(".claude-fifo")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(settingsPath(QStringLiteral(".claude-fifo"))).constData(), 0600), 0);
    // The contents are good JSON and only the mode, 0444, stands in the way, so this profile must
    // get the read-only reason and not the other.
    writeSettings(QStringLiteral(".claude-locked"), {{QStringLiteral("theme"), QStringLiteral("dark")}});
    ::chmod(QFile::encodeName(settingsPath(QStringLiteral(".claude-locked"))).constData(), 0444);
    const QByteArray locked = readFile(settingsPath(QStringLiteral(".claude-locked")));
    QDir().mkpath(profile(QStringLiteral(".claude-work/projects")));

    const auto error = ClaudeHooks::install(TestSupport::homeDir(), kEndpoint);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, ClaudeHooks::HookError::Kind::skipped);
    // Profiles are grouped by reason, one sentence each, and the names within a sentence are in
    // path order.
    EXPECT_EQ(error->description(),
        QStringLiteral("Skipped .claude, .claude-fifo: settings.json isn't valid JSON. "
                       "Skipped .claude-locked: settings.json is read-only."));
    EXPECT_TRUE(QFileInfo(settingsPath(QStringLiteral(".claude"))).isSymLink());
    EXPECT_TRUE(QFileInfo(settingsPath(QStringLiteral(".claude")) + QStringLiteral(".other")).isSymLink());
    struct stat st
    {
    };
    // lstat looks at the path itself without opening it. A FIFO replaced by a plain settings file
    // would show here as a different file type.
    ASSERT_EQ(::lstat(QFile::encodeName(settingsPath(QStringLiteral(".claude-fifo"))).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(readFile(settingsPath(QStringLiteral(".claude-locked"))), locked);
    EXPECT_EQ(modeOf(settingsPath(QStringLiteral(".claude-locked"))), 0444u);
    EXPECT_EQ(ClaudeHooks::installedProfiles(TestSupport::homeDir()),
        QList<QString> {profile(QStringLiteral(".claude-work"))});
    // Profiles that were skipped have no entries of ours, so they do not make the home outdated;
    // otherwise each check would ask for a repair that cannot be made.
    EXPECT_FALSE(ClaudeHooks::hasOutdatedHooks(TestSupport::homeDir(), kEndpoint));
}

TEST_F(ClaudeHooksTest, NumbersKeepTheirDigits)
{
    // A double holds whole numbers exactly up to 2 to the power 53, so 9007199254740993, one past
    // it, would come back as 9007199254740992; 2.50 would lose its zero and 1E400 would overflow.
    // The text with digits and escaped quotes checks that strings are not taken for numbers.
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
    ASSERT_TRUE(writeFile(settingsPath(QStringLiteral(".claude")), original));
    ASSERT_EQ(ClaudeHooks::install(TestSupport::homeDir(), kEndpoint), std::nullopt);
    const QByteArray written = readFile(settingsPath(QStringLiteral(".claude")));
    for (const char* literal : {"123456789012345678901234567890", "9007199254740993", "-18446744073709551617",
             "0.1000000000000000055511151231257827", "1E400", "2.50", "-0", "18446744073709551616",
             "99999999999999999999 and"})
        EXPECT_TRUE(written.contains(literal)) << literal << "\n" << written.toStdString();
    EXPECT_FALSE(written.contains("quorbel-number"));
    // (Qt's own reader refuses 1E400, so read it the way the settings are read.)
    const auto contents = ClaudeSettingsFile::read(settingsPath(QStringLiteral(".claude")));
    ASSERT_EQ(contents.status, ClaudeSettingsFile::Contents::Status::ok);
    const QJsonObject& settings = contents.object;
    EXPECT_EQ(settings.value(QStringLiteral("hooks")).toObject().size(), 4);
    EXPECT_EQ(settings.value(QStringLiteral("hooks")).toObject().value(QStringLiteral("Stop")).toArray().size(), 2);
    EXPECT_EQ(readFile(settingsPath(QStringLiteral(".claude")) + QStringLiteral(".sarnwick-backup")), original);

    ASSERT_EQ(ClaudeHooks::uninstall(TestSupport::homeDir()), std::nullopt);
    EXPECT_TRUE(readFile(settingsPath(QStringLiteral(".claude"))).contains("\"timeout\": 18446744073709551616"));
}

TEST_F(ClaudeHooksTest, RulesWrittenByAnotherProgramDuringOurWritesAreNeverLost)
{
    // Claude Code adds permission rules while we write our entries: every rule
    // must survive, whatever the interleaving.
    writeSettings(QStringLiteral(".claude"),
        {{QStringLiteral("permissions"), QJsonObject {{QStringLiteral("allow"), QJsonArray {}}}}});
    const QString path = settingsPath(QStringLiteral(".claude"));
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
                QJsonObject permissions = settings.value(QStringLiteral("permissions")).toObject();
                QJsonArray allow = permissions.value(QStringLiteral("allow")).toArray();
                allow.append(QStringLiteral("Bash(rule-%1)").arg(round));
                permissions.insert(QStringLiteral("allow"), allow);
                settings.insert(QStringLiteral("permissions"), permissions);
                // The new text goes to a file beside the settings and is renamed over them, so a
                // reader sees the old file or the new one and not half of either.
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
        // Waits until this round's writer has begun, so that its change and the install can
        // overlap; in round 0 the count has to reach 1. Starting the install at once could let it
        // finish before the thread runs at all.
        while (started.load() <= round) { }
        const auto error = ClaudeHooks::install(TestSupport::homeDir(), kEndpoint);
        writer.join();
        // The message is built only when the assertion fails, that is when error holds a value, so
        // the dereference is not reached with none.
        ASSERT_EQ(error, std::nullopt) << error->description().toStdString();
        const QJsonArray allow = QJsonDocument::fromJson(readFile(path))
                                     .object()
                                     .value(QStringLiteral("permissions"))
                                     .toObject()
                                     .value(QStringLiteral("allow"))
                                     .toArray();
        // Each writer adds one rule and ends, so round 0 leaves one rule and round 99 a hundred.
        // The exact count rules out a rule written twice as well as a lost one, and the loop below
        // rules out a changed order.
        ASSERT_EQ(allow.size(), round + 1);
        for (int i = 0; i <= round; ++i)
            ASSERT_EQ(allow.at(i).toString(), QStringLiteral("Bash(rule-%1)").arg(i));
    }
    ASSERT_EQ(ClaudeHooks::install(TestSupport::homeDir(), kEndpoint), std::nullopt);
    EXPECT_FALSE(ClaudeHooks::hasOutdatedHooks(TestSupport::homeDir(), kEndpoint));
}

TEST_F(ClaudeHooksTest, RulesOfAWriterThatKeepsRewritingTheFileAreNeverLost)
{
    // Claude Code (or an editor) rewrites the settings every few milliseconds
    // while we connect and disconnect: read, change, replace atomically. Had it
    // ever read our file before we knew of its last change, that change would be lost.
    //
    // One instant is beyond any updater's reach: a change landing between our
    // last look and the exchange is put back at once, but for that instant our
    // file is in place, and on a loaded machine the writer may read it. This
    // writer notices a file without its own last rule and reads again for a
    // while; a change that stays lost is still a lost rule below.
    const QString path = settingsPath(QStringLiteral(".claude"));
    writeSettings(QStringLiteral(".claude"),
        {{QStringLiteral("permissions"), QJsonObject {{QStringLiteral("allow"), QJsonArray {}}}}});
    // Counts the renames that succeeded and gives the next rule its number, so in a file with no
    // rule lost the entry at index i is rule i.
    std::atomic<int> written {0};
    std::atomic<bool> stop {false};
    std::thread writer([&] {
        quint32 seed = 7;
        // Set while the writer is rereading a file that lacks its own last rule, for which it has
        // 500 ms.
        std::optional<QDeadlineTimer> readingAgain;
        while (!stop) {
            QFile in(path);
            if (!in.open(QIODevice::ReadOnly))
                continue;
            QJsonObject settings = QJsonDocument::fromJson(in.readAll()).object();
            in.close();
            if (settings.isEmpty())
                continue;
            QJsonObject permissions = settings.value(QStringLiteral("permissions")).toObject();
            QJsonArray allow = permissions.value(QStringLiteral("allow")).toArray();
            // A list shorter than the count lacks a rule this writer already put in place. Going
            // on at once would make the loss permanent by writing the shorter list back; once the
            // time is up it does go on, so that a real loss gets into the file and is caught by
            // the checks.
            if (allow.size() < written) {
                if (!readingAgain)
                    readingAgain = QDeadlineTimer(500);
                if (!readingAgain->hasExpired())
                    continue;
            }
            // The rule is back or the wait has run out, so the next shortfall gets a full 500 ms
            // again.
            readingAgain.reset();
            allow.append(QStringLiteral("Bash(rule-%1)").arg(written.load()));
            permissions.insert(QStringLiteral("allow"), allow);
            settings.insert(QStringLiteral("permissions"), permissions);
            const QString temp = path + QStringLiteral(".writer");
            QFile out(temp);
            if (!out.open(QIODevice::WriteOnly))
                continue;
            out.write(QJsonDocument(settings).toJson());
            out.close();
            // Counted after the rename, so for a moment the file may hold one rule more than the
            // count says; the main thread can therefore take the count as a lower bound.
            if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) == 0)
                ++written;
            // Its own pace: a few milliseconds between writes.
            seed = seed * 1103515245 + 12345;
            // The remainder lies between 0 and 2499, so the pause is 500 to 2999 microseconds. The
            // fixed seed gives the same series of values in each run.
            std::this_thread::sleep_for(std::chrono::microseconds(500 + (seed >> 8) % 2500));
        }
    });
    // Called at the end of the test and again by the scope guard, so it checks joinable() to avoid
    // joining twice.
    const auto stopWriter = [&] {
        stop = true;
        if (writer.joinable())
            writer.join();
    };
    // A failed ASSERT returns from the test at once, and destroying a std::thread that is still
    // joinable ends the process. The guard is declared after the thread and so is destroyed before
    // it.
    const auto joined = qScopeGuard(stopWriter);
    const auto rules = [&] {
        return QJsonDocument::fromJson(readFile(path))
            .object()
            .value(QStringLiteral("permissions"))
            .toObject()
            .value(QStringLiteral("allow"))
            .toArray();
    };
    // How often we get a word in depends on the machine's load, so only that
    // both directions got through at all is required: the rules are the point.
    int installed = 0;
    int uninstalled = 0;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        // Read before the wait, so the rules counted here were in place before our call began and
        // must still be there after it.
        const int seen = written;
        ASSERT_TRUE(TestSupport::waitUntil([&] { return written > seen; })); // the writer is at work
        const bool installing = round % 2 == 0;
        const auto error = installing ? ClaudeHooks::install(TestSupport::homeDir(), kEndpoint)
                                      : ClaudeHooks::uninstall(TestSupport::homeDir());
        // It may keep changing the file for longer than we retry: reported, never overwritten.
        if (!error)
            ++(installing ? installed : uninstalled);
        const QJsonArray allow = rules();
        // The writer keeps adding rules during the call, so the list may be longer than seen but
        // not shorter; the loop then demands numbers without a gap or repeat.
        ASSERT_GE(allow.size(), seen);
        for (int i = 0; i < allow.size(); ++i)
            ASSERT_EQ(allow.at(i).toString(), QStringLiteral("Bash(rule-%1)").arg(i)) << "rule lost";
    }
    stopWriter();
    const QJsonArray allow = rules();
    // With the writer stopped the count and the file no longer move, so now they must agree
    // exactly.
    ASSERT_EQ(allow.size(), written.load());
    for (int i = 0; i < allow.size(); ++i)
        ASSERT_EQ(allow.at(i).toString(), QStringLiteral("Bash(rule-%1)").arg(i));
    EXPECT_GT(installed, 0);
    EXPECT_GT(uninstalled, 0);
}

TEST_F(ClaudeHooksTest, FileThatKeepsChangingIsLeftAsTheOtherProgramWroteIt)
{
    writeSettings(QStringLiteral(".claude"), {{QStringLiteral("n"), 0}});
    int writes = 0;
    // Writes a new number on each attempt, so no attempt finds the file as it was read, and
    // install has to give up after a limited number of tries.
    const auto error = ClaudeHooks::install(TestSupport::homeDir(), kEndpoint, [&](const QString& location) {
        ++writes;
        writeFile(location, QJsonDocument(QJsonObject {{QStringLiteral("n"), writes}}).toJson());
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, ClaudeHooks::HookError::Kind::fileSystem);
    EXPECT_TRUE(error->description().contains(QStringLiteral("kept changing"))) << error->description().toStdString();
    // The file holds the last number written by the callback and no hooks: after giving up,
    // install leaves no text of its own in place.
    EXPECT_EQ(readSettings(settingsPath(QStringLiteral(".claude"))), QJsonObject({{QStringLiteral("n"), writes}}));
    const QStringList leftovers = QDir(profile(QStringLiteral(".claude"))).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(
        leftovers, (QStringList {QStringLiteral("settings.json"), QStringLiteral("settings.json.sarnwick-backup")}));
}
