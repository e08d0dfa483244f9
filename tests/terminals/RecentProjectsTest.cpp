/*
 * Writes Claude histories, Codex databases and the answer of a fake Orca tool, then checks the
 * project list made from them. CodexFolders::recent turns a database into pairs of path and time,
 * which the tests pass on to projects; that call adds the histories below the home folder and
 * Orca's repositories, and find picks single entries from the result. The files have to be in
 * place before those calls. Folders supplies real directories, since a path that does not exist is
 * not listed.
 */
#include "terminals/RecentProjects.h"

#include "agents/CodexFolders.h"

#include "agents/ClaudeHooks.h"
#include "platform/ProgramEnvironment.h"

#include "FakeTools.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace RecentProjects;

namespace {

QDateTime ms(qint64 v)
{
    return QDateTime::fromMSecsSinceEpoch(v, Qt::UTC);
}

// Without a time the key is left out altogether, which is not the same input as a null or zero.
// The newline matters, as the history holds one JSON object per line.
QByteArray historyLine(const QString& project, std::optional<qint64> timestamp)
{
    QJsonObject o {{QStringLiteral("project"), project}, {QStringLiteral("display"), QStringLiteral("a prompt")}};
    if (timestamp)
        o.insert(QStringLiteral("timestamp"), double(*timestamp));
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Folders for projects: outside /tmp, where the project list refuses them.
struct Folders
{
    Folders()
        : dir(TestSupport::outsideTmpTemplate(QStringLiteral("projects")))
    {
    }
    // The path has no trailing slash, the form in which the list returns it, so tests can compare
    // the two directly. The folder is deleted together with this object, which must therefore
    // outlive the calls under test.
    QString make(const QString& name) const
    {
        const QString p = dir.path() + QLatin1Char('/') + name;
        QDir().mkpath(p);
        return p;
    }
    QTemporaryDir dir;
};

// Each row is a path, a time in seconds and an archived flag. A failed ASSERT leaves only this
// helper, not the test that called it.
void writeCodexDatabase(const QString& file, const QList<std::tuple<QString, qint64, int>>& rows)
{
    // SQLite creates a missing database file but not the folders above it.
    QDir().mkpath(QFileInfo(file).path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE threads (id TEXT, cwd TEXT, updated_at INTEGER, archived INTEGER)", nullptr, nullptr,
        nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO threads VALUES ('t', ?, ?, ?)", -1, &st, nullptr);
    for (const auto& [cwd, updated, archived] : rows) {
        // These bytes live for one pass of the loop only. SQLITE_TRANSIENT makes SQLite take its
        // own copy, so the statement never points at freed memory.
        const QByteArray c = cwd.toUtf8();
        // A null string is stored as SQL NULL and an empty one as empty text, so tests can supply
        // both kinds of missing folder.
        if (cwd.isNull())
            sqlite3_bind_null(st, 1);
        else
            sqlite3_bind_text(st, 1, c.constData(), int(c.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, updated);
        sqlite3_bind_int(st, 3, archived);
        sqlite3_step(st);
        // A statement that has been stepped must be reset before new values can be bound to it for
        // the next row.
        sqlite3_reset(st);
    }
    // The statement has to go first: sqlite3_close refuses to close a connection that still has
    // one open.
    sqlite3_finalize(st);
    sqlite3_close(db);
}

QByteArray orcaRepos(const QJsonArray& repos)
{
    return QJsonDocument(QJsonObject {{QStringLiteral("ok"), true},
                             {QStringLiteral("result"), QJsonObject {{QStringLiteral("repos"), repos}}}})
        .toJson(QJsonDocument::Compact);
}

// The test home lies below /tmp, where no project is offered; these tests move it
// out of every temporary folder before anything reads it.
// The process's home is the runner's again afterwards: the next test of the
// program finds it as it was.
struct HomeOutsideTmp
{
    // The old HOME is saved in the initializer list, before the body overwrites it.
    HomeOutsideTmp()
        : dir(TestSupport::outsideTmpTemplate(QStringLiteral("home")))
        , m_old(qgetenv("HOME"))
    {
        qputenv("HOME", dir.path().toLocal8Bit());
    }
    // The destructor's body runs before the members are destroyed, so HOME points back to the old
    // folder before this one is deleted.
    ~HomeOutsideTmp() { qputenv("HOME", m_old); }
    // A copy would put HOME back a second time, possibly while the original is still meant to be
    // in force.
    HomeOutsideTmp(const HomeOutsideTmp&) = delete;
    HomeOutsideTmp& operator=(const HomeOutsideTmp&) = delete;
    QTemporaryDir dir;

private:
    QByteArray m_old;
};

// The match is on the exact path, so a differing trailing slash means not found. The pointer leads
// into the caller's list and is valid only while that list lives unchanged; null means absent.
const Project* find(const QList<Project>& list, const QString& path)
{
    for (const Project& p : list) {
        if (p.path == path)
            return &p;
    }
    return nullptr;
}

} // namespace

TEST(RecentProjects, ParseHistory)
{
    // The bytes open with the rest of a line whose start was cut off, as happens when only the
    // tail of a file is read. It is skipped like the array, the numeric project, the plain text
    // and the blank line. "/a" occurs with 2000, 1000 and 3500 and keeps the latest, not the first
    // or last seen; "/b" has no time and gets the epoch.
    const QByteArray bytes = "ject\":\"/cut\",\"timestamp\":5}\n" + historyLine(QStringLiteral("/a"), 2000)
        + historyLine(QStringLiteral("/b"), std::nullopt) + "[1,2]\n{\"project\":7}\nnot json\n\n"
        + historyLine(QStringLiteral("/a"), 1000) + historyLine(QStringLiteral("/a"), 3500);
    const auto parsed = parseHistory(bytes);
    EXPECT_EQ(parsed,
        (QList<std::pair<QString, QDateTime>> {{QStringLiteral("/a"), ms(3500)}, {QStringLiteral("/b"), ms(0)}}));
    EXPECT_TRUE(parseHistory(QByteArray()).isEmpty());

    // A time no count of milliseconds holds counts as none.
    EXPECT_EQ(parseHistory("{\"project\":\"/far\",\"timestamp\":1e300}\n"
                           "{\"project\":\"/past\",\"timestamp\":-1e300}\n"),
        (QList<std::pair<QString, QDateTime>> {{QStringLiteral("/far"), ms(0)}, {QStringLiteral("/past"), ms(0)}}));
}

TEST(RecentProjects, StandardizedPaths)
{
    // The home handed in, not the process's own.
    const QString home = QStringLiteral("/home/given-user");
    EXPECT_EQ(standardizedPath(QStringLiteral("~/code/"), home), home + QStringLiteral("/code"));
    EXPECT_EQ(standardizedPath(QStringLiteral("~"), home), home);
    // Only "~" alone or followed by a slash stands for the home; a name directly after it leaves
    // the path as it is.
    EXPECT_EQ(standardizedPath(QStringLiteral("~other/code"), home), QStringLiteral("~other/code"));
    EXPECT_EQ(standardizedPath(QStringLiteral("/a//b/./c/"), home), QStringLiteral("/a/b/c"));
    EXPECT_EQ(standardizedPath(QStringLiteral("/a/b/../c"), home), QStringLiteral("/a/c"));
    // "/private" is dropped only if the shorter path exists. "/tmp" does, so it is shortened;
    // "/no-such-thing" does not, so the next path stays whole.
    EXPECT_EQ(standardizedPath(QStringLiteral("/private/tmp"), home), QStringLiteral("/tmp")) << "/tmp exists";
    EXPECT_EQ(
        standardizedPath(QStringLiteral("/private/no-such-thing"), home), QStringLiteral("/private/no-such-thing"));
}

TEST(RecentProjects, UsableFolders)
{
    Folders folders;
    // The home handed in, not the process's own.
    const QString home = folders.make(QStringLiteral("home"));
    // The home, /tmp and the temporary folder all exist, so they are refused for what they are and
    // not for being absent.
    struct Case
    {
        QString path;
        bool usable;
    } cases[] = {
        {folders.make(QStringLiteral("real")), true},
        {folders.dir.path() + QStringLiteral("/deleted"), false},
        {home, false},
        {QStringLiteral("/tmp"), false},
        {QDir::tempPath(), false},
        {QStringLiteral("/var/folders/x"), false},
        // Documents is an ordinary folder: offered when it is there, not when it is gone.
        {home + QStringLiteral("/Documents/gone"), false},
        {[&]() -> QString {
             // The folder is created while the table is being built, so it is there before the
             // loop checks it.
             QDir().mkpath(home + QStringLiteral("/Documents/app"));
             return home + QStringLiteral("/Documents/app");
         }(),
            true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isUsableFolder(c.path, home), c.usable) << c.path.toStdString();
}

TEST(RecentProjects, HistoryTailOfLargeFiles)
{
    Folders folders;
    const QString early = folders.make(QStringLiteral("early"));
    const QString cut = folders.make(QStringLiteral("cut"));
    const QString late = folders.make(QStringLiteral("late"));
    const QString history = QDir::homePath() + QStringLiteral("/.claude/history.jsonl");
    TestSupport::writeFile(QDir::homePath() + QStringLiteral("/.claude/settings.json"), "{}");

    // 300,000 bytes: reading starts at byte 37,856, inside the "cut" line.
    QByteArray bytes = historyLine(early, 1000);
    QByteArray cutLine = historyLine(cut, 2000);
    // The start is 300,000 - 262,144 = 37,856. The pad line must fill what is left after the early
    // line, up to 10 bytes before that point.
    const qsizetype padTo = 37856 - 10 - bytes.size(); // the cut falls 10 bytes into the "cut" line
    // The 11 bytes taken off are the frame around the filler: 8 for the opening up to the quote, 3
    // for the closing quote, the brace and the newline. The line is then exactly padTo bytes long.
    bytes += "{\"pad\":\"" + QByteArray(padTo - 11, 'x') + "\"}\n";
    ASSERT_EQ(bytes.size() + 10, 37856);
    bytes += cutLine;
    const QByteArray lateLine = historyLine(late, 3000);
    // Each filler line is 10 bytes, so the loop stops with 11 to 20 bytes to spare once the late
    // line is added. Spaces and a newline then fill the file to exactly 300,000.
    while (bytes.size() + lateLine.size() < 300000 - 20)
        bytes += "{\"pad\":1}\n";
    bytes += lateLine;
    bytes += QByteArray(300000 - bytes.size() - 1, ' ') + '\n';
    ASSERT_EQ(bytes.size(), 300000);
    TestSupport::writeFile(history, bytes);
    auto list = projects(
        10, CodexFolders::recent(QDir::homePath(), QDateTime::currentDateTimeUtc()), ProgramEnvironment::current());
    // The early line ends before the point where reading starts, so its folder is unknown even
    // though it exists.
    EXPECT_FALSE(find(list, early));
    EXPECT_FALSE(find(list, cut)) << "the cut line is skipped";
    ASSERT_TRUE(find(list, late));

    // Exactly 262,144 bytes: read whole.
    QByteArray whole = historyLine(early, 1000);
    // At exactly the limit nothing is cut off, so the first line is complete and must not be
    // dropped as a partial one.
    whole += QByteArray(262144 - whole.size() - 1, ' ') + '\n';
    TestSupport::writeFile(history, whole);
    list = projects(
        10, CodexFolders::recent(QDir::homePath(), QDateTime::currentDateTimeUtc()), ProgramEnvironment::current());
    EXPECT_TRUE(find(list, early));
}

TEST(RecentProjects, MergesHistoryCodexAndOrca)
{
    // The move has to come before any path is built from the home, or files would be written below
    // one folder and looked for in another.
    HomeOutsideTmp relocated;
    // Both are read when asked, so the move always takes.
    ASSERT_EQ(QDir::homePath(), relocated.dir.path());
    ASSERT_EQ(ProgramEnvironment::current().home, relocated.dir.path());
    Folders folders;
    const QString home = QDir::homePath();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString both = folders.make(QStringLiteral("both"));
    const QString codexOnly = folders.make(QStringLiteral("codex-only"));
    const QString orcaOld = folders.make(QStringLiteral("orca-old"));
    const QString orcaNoDate = folders.make(QStringLiteral("orca-no-date"));
    const QString noTimestamp = folders.make(QStringLiteral("no-timestamp"));
    // This folder is deliberately never created; only the history mentions it.
    const QString documents = home + QStringLiteral("/Documents/gone");

    TestSupport::writeFile(home + QStringLiteral("/.claude/settings.json"), "{}");
    TestSupport::writeFile(home + QStringLiteral("/.claude/history.jsonl"),
        historyLine(both, (now - 600) * 1000) + historyLine(noTimestamp, std::nullopt) + historyLine(home, now * 1000)
            + historyLine(QStringLiteral("/tmp"), now * 1000)
            + historyLine(folders.dir.path() + QStringLiteral("/deleted"), now * 1000)
            + historyLine(documents, (now - 5000) * 1000));
    // A second Claude folder beside the first names the same project with an older time, so the
    // two histories have to be merged.
    TestSupport::writeFile(home + QStringLiteral("/.claude-work/history.jsonl"), historyLine(both, (now - 900) * 1000));
    TestSupport::writeFile(home + QStringLiteral("/.claude-work/settings.json"), "{}");
    // The rows try one rule each. A trailing slash still matches the history's path. The archived
    // row is ignored, or codexOnly would lead the list with now - 10. The "ancient" row lies 100
    // seconds beyond 60 days (5,184,000 seconds) and is left out, as are the null and empty paths.
    writeCodexDatabase(home + QStringLiteral("/.codex/state_3.sqlite"),
        {{both + QLatin1Char('/'), now - 60, 0}, {codexOnly, now - 120, 0}, {orcaOld, now - 30, 0},
            {codexOnly, now - 10, 1}, {folders.make(QStringLiteral("ancient")), now - 5184000 - 100, 0},
            {QString(), now, 0}, {QStringLiteral(""), now, 0}});
    TestSupport::FakeTools tools;
    // Here r1 was added a year ago but has a newer time from Codex, r2 has no date and a trailing
    // slash, the numeric id 3 is not a usable one, and r4 lies in /tmp, where no project is
    // offered.
    tools.addOrca({{{QStringLiteral("repo"), QStringLiteral("list"), QStringLiteral("--json")},
        orcaRepos({QJsonObject {{QStringLiteral("id"), QStringLiteral("r1")}, {QStringLiteral("path"), orcaOld},
                       {QStringLiteral("addedAt"), double(now - 31536000) * 1000},
                       {QStringLiteral("displayName"), QStringLiteral("Old Display")}},
            QJsonObject {{QStringLiteral("id"), QStringLiteral("r2")},
                {QStringLiteral("path"), QString(orcaNoDate + QLatin1Char('/'))},
                {QStringLiteral("displayName"), QStringLiteral("Shiny")}},
            QJsonObject {{QStringLiteral("id"), 3}, {QStringLiteral("path"), both}},
            QJsonObject {
                {QStringLiteral("id"), QStringLiteral("r4")}, {QStringLiteral("path"), QStringLiteral("/tmp")}}})}});

    // Orca's tool is found along the PATH the fake tools are on.
    ProgramEnvironment program = ProgramEnvironment::current();
    program.home = home;
    const QList<Project> list
        = projects(50, CodexFolders::recent(QDir::homePath(), QDateTime::currentDateTimeUtc()), program);
    // The newest comes first: orcaOld at now - 30, both at now - 60, codexOnly at now - 120, then
    // the two without a time.
    QStringList order;
    for (const Project& p : list)
        order.append(p.path);
    // The deleted folder in Documents is not offered: nothing there is guarded.
    EXPECT_EQ(order, (QStringList {orcaOld, both, codexOnly, noTimestamp, orcaNoDate}));

    // Of the times now - 600, now - 900 and now - 60 the latest is kept. There is no Orca id,
    // because the one given for this path was a number and not a string.
    EXPECT_EQ(*find(list, both),
        (Project {QStringLiteral("both"), both, std::nullopt, QDateTime::fromSecsSinceEpoch(now - 60, Qt::UTC)}));
    EXPECT_EQ(*find(list, orcaOld),
        (Project {QStringLiteral("orca-old"), orcaOld, QStringLiteral("r1"),
            QDateTime::fromSecsSinceEpoch(now - 30, Qt::UTC)}))
        << "Codex's time, Orca's id, the folder's own name";
    // Orca's display name is used here because no other source knows the folder; orcaOld, which
    // Codex also lists, is named after its directory.
    EXPECT_EQ(find(list, orcaNoDate)->name, QStringLiteral("Shiny"));
    EXPECT_EQ(find(list, orcaNoDate)->orcaRepoID, std::optional<QString>(QStringLiteral("r2")));
    EXPECT_EQ(find(list, noTimestamp)->lastUsed, ms(0));

    EXPECT_TRUE(
        projects(0, CodexFolders::recent(QDir::homePath(), QDateTime::currentDateTimeUtc()), program).isEmpty());
    EXPECT_EQ(projects(2, CodexFolders::recent(QDir::homePath(), QDateTime::currentDateTimeUtc()), program).size(), 2);

    // A folder picked by hand loses its trailing slash and still finds its Orca id. Its time is
    // the moment handed in: the 5 seconds allowed below rule out Codex's now - 30.
    const Project picked
        = project(QUrl::fromLocalFile(orcaOld + QLatin1Char('/')), QDateTime::currentDateTimeUtc(), program);
    EXPECT_EQ(picked.path, orcaOld);
    EXPECT_EQ(picked.name, QStringLiteral("orca-old"));
    EXPECT_EQ(picked.orcaRepoID, std::optional<QString>(QStringLiteral("r1")));
    EXPECT_LE(qAbs(picked.lastUsed.secsTo(QDateTime::currentDateTimeUtc())), 5);
}

TEST(RecentProjects, NothingKnownNothingListed)
{
    // Missing histories and databases are an ordinary state and give an empty list, not an error.
    EXPECT_TRUE(projects(
        15, CodexFolders::recent(QDir::homePath(), QDateTime::currentDateTimeUtc()), ProgramEnvironment::current())
                    .isEmpty());
    EXPECT_TRUE(CodexFolders::recent(QDir::homePath(), QDateTime::currentDateTimeUtc()).isEmpty());
}

TEST(RecentProjects, CodexFoldersAreTheCallersInput)
{
    Folders folders;
    const QString kept = folders.make(QStringLiteral("kept"));
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // The pairs are handed in with no database behind them, and they pass the same checks as other
    // sources: the slash is removed, while /tmp and the missing folder are dropped.
    const QList<Project> list = projects(10,
        {{kept + QLatin1Char('/'), when}, {QStringLiteral("/tmp"), when},
            {folders.dir.path() + QStringLiteral("/missing"), when}},
        ProgramEnvironment::current());
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.first(), (Project {QStringLiteral("kept"), kept, std::nullopt, when}));
}

TEST(RecentProjects, CodexFoldersFromTheNewestDatabase)
{
    const QString codex = QDir::homePath() + QStringLiteral("/.codex/");
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    writeCodexDatabase(codex + QStringLiteral("state_4.sqlite"), {{QStringLiteral("/four"), now, 0}});
    // The number decides which database is newest: 12 beats 4, although as text "4" would sort
    // after "12". The two rows for one folder become a single entry with the later time, now - 50.
    writeCodexDatabase(codex + QStringLiteral("state_12.sqlite"),
        {{QStringLiteral("/twelve"), now - 100, 0}, {QStringLiteral("/twelve"), now - 50, 0}});
    TestSupport::writeFile(codex + QStringLiteral("state_x.sqlite"), "not a database");
    // The file whose name has no number is passed over. The folders in these rows need not exist,
    // since that check belongs to the project list.
    EXPECT_EQ(CodexFolders::recent(QDir::homePath(), QDateTime::currentDateTimeUtc()),
        (QList<std::pair<QString, QDateTime>> {
            {QStringLiteral("/twelve"), QDateTime::fromSecsSinceEpoch(now - 50, Qt::UTC)}}));

    // Now the highest number belongs to a file that cannot be read. The result is empty: there is
    // no falling back to number 12.
    TestSupport::writeFile(codex + QStringLiteral("state_20.sqlite"), "not a database");
    EXPECT_TRUE(CodexFolders::recent(QDir::homePath(), QDateTime::currentDateTimeUtc()).isEmpty());
}
