// The whole road in the real application: start-up repair of the hook entries,
// then the hook commands exactly as written there, and the application's
// sources with FIFOs in their place.
#include "AgentProcess.h"
#include "HookTestUtil.h"
#include "QtPrinters.h"
#include "RunningQuorbel.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace HookTest;
using TestSupport::readFile;
using TestSupport::waitUntil;
using TestSupport::writeFile;

namespace {

// Follows hooks, the event, its first group, that group's first hook, and then the command. A step
// that is absent yields an empty value in Qt's JSON classes, so the result is an empty string and
// not a crash.
QString hookCommandOf(const QString& settings, const char* event)
{
    return QJsonDocument::fromJson(readFile(settings))
        .object()
        .value(QStringLiteral("hooks"))
        .toObject()
        .value(QLatin1String(event))
        .toArray()
        .at(0)
        .toObject()
        .value(QStringLiteral("hooks"))
        .toArray()
        .at(0)
        .toObject()
        .value(QStringLiteral("command"))
        .toString();
}

// Counts, per file name, how often a file in the watched folders was closed after reading.
class ReadWatch
{
public:
    // Non-blocking, so that reading ends with an error once the queue is empty and closes()
    // returns instead of waiting for the next event.
    ReadWatch()
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
    }
    ~ReadWatch() { ::close(m_fd); }
    // Watches the folder and not the files, so events carry the file name. Counts are kept by name
    // alone: files of the same name in two watched folders would be added up.
    void add(const QString& folder)
    {
        ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CLOSE_NOWRITE);
    }
    // Drains the pending events into the running totals and returns the total since the watch was
    // added, so it can be polled repeatedly.
    int closes(const QString& name)
    {
        // The kernel writes inotify_event records into these bytes and they are read in place,
        // which needs that type's alignment.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof(buffer))) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                // Events about the folder itself come without a name and are not counted.
                if (event->len > 0)
                    ++m_counts[QString::fromLocal8Bit(event->name)];
                // Records vary in length: the fixed part is 16 bytes, and a name like "2.json" is
                // padded to 16, so the next record starts 32 bytes on.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return m_counts.value(name);
    }

private:
    int m_fd;
    QHash<QString, int> m_counts;
};

} // namespace

TEST(HookApplication, HookCommandsAsWrittenReachTheApplicationOverItsPrivateSocket)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString home = root.filePath(QStringLiteral("home"));
    const QString settings = home + QStringLiteral("/.claude/settings.json");
    // An entry of the older form: repaired at start into the current one.
    const QJsonObject older {{QStringLiteral("type"), QStringLiteral("http")},
        {QStringLiteral("url"), QStringLiteral("http://127.0.0.1:47823/claude/stop")}, {QStringLiteral("timeout"), 5}};
    // The theme is unrelated to the hooks; it is there to show that the repair keeps the user's
    // other settings.
    ASSERT_TRUE(writeFile(settings,
        QJsonDocument(QJsonObject {
                          {QStringLiteral("theme"), QStringLiteral("dark")},
                          {QStringLiteral("hooks"),
                              QJsonObject {{QStringLiteral("Stop"),
                                  QJsonArray {QJsonObject {{QStringLiteral("hooks"), QJsonArray {older}}}}}}},
                      })
            .toJson()));

    RunningQuorbel app(home);
    ASSERT_TRUE(app.start());
    // The repair happens after start() has returned, so the file is polled for an option that only
    // the new form of the command contains.
    ASSERT_TRUE(waitUntil([&] { return readFile(settings).contains("--unix-socket"); }));
    const QJsonObject repaired = QJsonDocument::fromJson(readFile(settings)).object();
    EXPECT_EQ(repaired.value(QStringLiteral("theme")).toString(), QStringLiteral("dark"));
    EXPECT_FALSE(readFile(settings).contains("\"http\""));
    EXPECT_FALSE(readFile(settings).contains("127.0.0.1"));
    // Only Stop was there before; the repair also adds the other events. QJsonObject returns its
    // keys sorted, hence the alphabetical order.
    EXPECT_EQ(repaired.value(QStringLiteral("hooks")).toObject().keys(),
        (QStringList {QStringLiteral("Notification"), QStringLiteral("PermissionRequest"), QStringLiteral("PreToolUse"),
            QStringLiteral("Stop")}));

    // The folder holding the socket and the token is the user's alone.
    EXPECT_EQ(permissionBits(app.runtimeFolder()), 0700u);
    EXPECT_EQ(permissionBits(app.runtimeFolder() + QStringLiteral("/hook-token")), 0600u);
    const QByteArray tokenLine = readFile(app.runtimeFolder() + QStringLiteral("/hook-token")).trimmed();
    ASSERT_TRUE(tokenLine.startsWith("X-Sarnwick-Token: "));
    // The header's name with its colon and space is 18 characters, so mid(18) is the bare token.
    // The settings may name the token's file but must not hold the token itself.
    EXPECT_FALSE(readFile(settings).contains(tokenLine.mid(18)));

    // Exactly as written, the way Claude Code runs it.
    const QString stop = hookCommandOf(settings, "Stop");
    // The entries can be written before the socket exists, so the command has to wait for it.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(app.runtimeFolder() + QStringLiteral("/hooks.sock")); }));
    // Starts at a value no success gives, so that the 0 below must come from the command.
    int exitCode = -1;
    EXPECT_EQ(runHook(stop, R"({"session_id":"e2e","last_assistant_message":"hi"})", &exitCode), "{}");
    EXPECT_EQ(exitCode, 0);
    // Only the path changes and the token stays valid, so the answer comes from the choice of the
    // hook.
    EXPECT_EQ(runHook(QString(stop).replace(QStringLiteral("/claude/stop"), QStringLiteral("/claude/other")), "{}"),
        R"({"error":"unknown hook"})");
    const QString wrongToken = root.filePath(QStringLiteral("wrong-token"));
    ASSERT_TRUE(writeFile(wrongToken, "X-Sarnwick-Token: " + QByteArray(48, '0') + "\n"));
    // The command reads its header from a file, so exchanging the file's path is enough to send
    // another token over the same socket.
    EXPECT_EQ(runHook(QString(stop).replace(app.runtimeFolder() + QStringLiteral("/hook-token"), wrongToken), "{}"),
        R"({"error":"bad token"})");

    // Quit: the socket goes, and the same command then ends silently with success.
    ASSERT_TRUE(app.quit());
    EXPECT_FALSE(QFileInfo::exists(app.runtimeFolder() + QStringLiteral("/hooks.sock")));
    // Claude Code goes on running the entries after the application has quit. No output and exit
    // code 0 mean that a hook without a listener does not disturb it.
    for (const char* event : {"Stop", "PermissionRequest"}) {
        exitCode = -1;
        EXPECT_EQ(runHook(hookCommandOf(settings, event), R"({"session_id":"e2e"})", &exitCode), QByteArray()) << event;
        EXPECT_EQ(exitCode, 0) << event;
    }
}

// Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
// here. A reader that opened one like a plain file would hang for good.
TEST(HookApplication, FifosInEveryReadersPlaceNeitherStopTheScanNorTheApplication)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString home = root.filePath(QStringLiteral("home"));
    const auto fifo = [](const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    };
    // A live session whose transcript is a FIFO; a FIFO beside it as another
    // session file; the settings of a second profile, Claude Code's history,
    // Codex's database and a rollout: all FIFOs.
    TestSupport::AgentProcess agent({});
    const QString sessions = home + QStringLiteral("/.claude/sessions");
    // An ordinary file with the pid of a live process, so the session is listed and its transcript
    // is looked for. The session id matches the name of the FIFO made below.
    ASSERT_TRUE(writeFile(sessions + QStringLiteral("/1.json"),
        QJsonDocument(QJsonObject {{QStringLiteral("pid"), agent.pid()},
                          {QStringLiteral("sessionId"), QStringLiteral("fifo-session")}, {QStringLiteral("cwd"), home}})
            .toJson()));
    ASSERT_TRUE(fifo(sessions + QStringLiteral("/2.json")));
    const QString projects = home + QStringLiteral("/.claude/projects/-p");
    ASSERT_TRUE(fifo(projects + QStringLiteral("/fifo-session.jsonl")));
    ASSERT_TRUE(fifo(home + QStringLiteral("/.claude/history.jsonl")));
    ASSERT_TRUE(fifo(home + QStringLiteral("/.claude-fifo/settings.json")));
    ASSERT_TRUE(fifo(home + QStringLiteral("/.codex/state_5.sqlite")));
    ASSERT_TRUE(fifo(home + QStringLiteral("/.codex/sessions/2026/01/01/rollout-x.jsonl")));
    // Added before the application starts, so that its first scan is counted too. The folder
    // exists by now because session files were written into it.
    ReadWatch reads;
    reads.add(sessions);

    RunningQuorbel app(home);
    ASSERT_TRUE(app.start());
    // Two scans went past the FIFOs: each opens and closes them, and the second
    // could not run if the first were stuck on one.
    ASSERT_TRUE(waitUntil([&] { return reads.closes(QStringLiteral("2.json")) >= 2; }));
    // The hook server answers, and the application quits when told to.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(app.runtimeFolder() + QStringLiteral("/hooks.sock")); }));
    const ClaudeHooks::Endpoint endpoint {
        app.runtimeFolder() + QStringLiteral("/hooks.sock"), app.runtimeFolder() + QStringLiteral("/hook-token")};
    // Built here and not read from the settings, since this test is about the server still
    // answering while the FIFOs are in place.
    EXPECT_EQ(runHook(ClaudeHooks::command(QStringLiteral("/claude/notification"), 5, endpoint), "{}"), "{}");
    EXPECT_TRUE(app.quit());
}

TEST(HookApplication, ARuntimeFolderOthersCanWriteIntoIsLeftAndTheEntriesFollowTheSocket)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString home = root.filePath(QStringLiteral("home"));
    // Mode 0777 lets other users write into the runtime folder, the condition under which the
    // application must put its socket elsewhere.
    RunningQuorbel app(home, 0777, true);
    // Entries of a run that used the runtime folder: whoever makes a socket there would get the calls.
    const ClaudeHooks::Endpoint exposed {
        app.runtimeFolder() + QStringLiteral("/hooks.sock"), app.runtimeFolder() + QStringLiteral("/hook-token")};
    const QString settings = home + QStringLiteral("/.claude/settings.json");
    QJsonObject hooks;
    // An entry for each event, all pointing to the runtime folder, so that the check below fails
    // if even one of them is left behind.
    for (const auto& event : ClaudeHooks::events()) {
        const QJsonObject entry {{QStringLiteral("type"), QStringLiteral("command")},
            {QStringLiteral("command"), ClaudeHooks::command(event.path, event.timeout, exposed)},
            {QStringLiteral("timeout"), 5}};
        hooks.insert(event.name, QJsonArray {QJsonObject {{QStringLiteral("hooks"), QJsonArray {entry}}}});
    }
    ASSERT_TRUE(writeFile(settings, QJsonDocument(QJsonObject {{QStringLiteral("hooks"), hooks}}).toJson()));

    ASSERT_TRUE(app.start());
    // The entries must end up naming the socket in the data folder, which shows that they follow
    // the place the server really chose.
    ASSERT_TRUE(waitUntil([&] {
        return readFile(settings).contains(QByteArray(app.dataFolder().toUtf8() + "/hooks.sock"));
    })) << readFile(settings).toStdString();
    EXPECT_FALSE(readFile(settings).contains(app.runtimeFolder().toUtf8()));
    // The application must not even create its own folder in there.
    EXPECT_FALSE(QFileInfo::exists(app.runtimeFolder()));
    EXPECT_EQ(permissionBits(app.dataFolder()), 0700u);
    // The entries as written reach it there.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(app.dataFolder() + QStringLiteral("/hooks.sock")); }));
    EXPECT_EQ(runHook(hookCommandOf(settings, "Stop"), R"({"session_id":"s"})"), "{}");
    ASSERT_TRUE(app.quit());
    // Said once, naming the folder it left.
    const QByteArray said
        = "the runtime folder " + QFile::encodeName(home) + "/runtime (XDG_RUNTIME_DIR) can be written by other users";
    // Counting the sentence, and not just looking for it, also catches a warning repeated at each
    // use of the folder.
    EXPECT_EQ(app.errors().count(said), 1) << app.errors().toStdString();
}

TEST(HookApplication, StartsWithItsSoftDescriptorLimitRaisedToTheHardOne)
{
    rlimit own {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    // With a hard limit of 128 or less, the soft limit set below would not be lower, and the test
    // could not tell a raised limit from an untouched one.
    ASSERT_GT(own.rlim_max, rlim_t(128)) << "the hard limit leaves no room to lower the soft one";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    RunningQuorbel::Options options;
    options.softFiles = 128;
    options.hardFiles = own.rlim_max;
    RunningQuorbel app(root.filePath(QStringLiteral("home")), options);
    ASSERT_TRUE(app.start());
    // Once the socket accepts connections the start-up has got far enough for the limits to be
    // read.
    ASSERT_TRUE(waitUntilAccepting(app.runtimeFolder() + QStringLiteral("/hooks.sock")));
    // "Max open files            <soft>               <hard>               files"
    const QByteArray limits = readFile(QStringLiteral("/proc/%1/limits").arg(app.pid()));
    const qsizetype at = limits.indexOf("Max open files");
    ASSERT_GE(at, 0) << limits.toStdString();
    // Runs of spaces collapse to one, so the fields are Max, open, files, soft, hard and the unit:
    // index 3 is the soft limit.
    const QList<QByteArray> fields = limits.mid(at, limits.indexOf('\n', at) - at).simplified().split(' ');
    ASSERT_GE(fields.size(), 5);
    // With an unlimited hard limit the soft one is expected at 1048576, not at "unlimited".
    const QByteArray hard = own.rlim_max == RLIM_INFINITY ? QByteArray("1048576") : QByteArray::number(own.rlim_max);
    EXPECT_EQ(fields.at(3), hard);
    EXPECT_TRUE(app.quit());
}

TEST(HookApplication, ASocketRemovedWhileItRunsIsMadeAgainAndSaidSoAsNoFailure)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    RunningQuorbel app(root.filePath(QStringLiteral("home")), 0700, true);
    ASSERT_TRUE(app.start());
    const ClaudeHooks::Endpoint endpoint {
        app.runtimeFolder() + QStringLiteral("/hooks.sock"), app.runtimeFolder() + QStringLiteral("/hook-token")};
    ASSERT_TRUE(waitUntilAccepting(endpoint.socketPath));
    ASSERT_TRUE(QFile::remove(endpoint.socketPath));
    // A file at that path would not prove a listener, so the wait is for a connection to be
    // accepted. On a failure the folder's content and the application's messages are printed.
    ASSERT_TRUE(waitUntilAccepting(endpoint.socketPath))
        << QDir(app.runtimeFolder()).entryList(QDir::AllEntries | QDir::System).join(u' ').toStdString() << "\n"
        << app.errors().toStdString();
    // Uses the same endpoint as before the removal: the path and the token file must both still
    // work, or entries already written would stop reaching the application.
    EXPECT_EQ(runHook(ClaudeHooks::command(QStringLiteral("/claude/stop"), 5, endpoint), "{}"), "{}");
    ASSERT_TRUE(app.quit());
    const QByteArray said = "Quorbel hook server: its socket was removed, so it was made again; listening on "
        + QFile::encodeName(endpoint.socketPath) + "\n";
    // Exactly one message for one removal, and none that calls it a failure.
    EXPECT_EQ(app.errors().count(said), 1) << app.errors().toStdString();
    EXPECT_FALSE(app.errors().contains("hook server failed")) << app.errors().toStdString();
}
