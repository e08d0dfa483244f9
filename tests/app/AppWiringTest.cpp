// Seams of the assembled application that no single road shows on screen.
#include "app/AppAssembly.h"
#include "github/GitHubActions.h"
#include "github/GitHubClient.h"

#include "AppHarness.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

// Codex's state database with one open thread in `folder`.
void writeCodexThread(const QString& folder)
{
    const QString dir = TestSupport::homeDir() + QStringLiteral("/.codex");
    QDir().mkpath(dir);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(dir + QStringLiteral("/state_5.sqlite")).constData(), &db), SQLITE_OK);
    const QByteArray sql = "CREATE TABLE threads (id TEXT, cwd TEXT, updated_at INTEGER, archived INTEGER);"
                           "INSERT INTO threads VALUES ('t1', '"
        + folder.toUtf8() + "', " + QByteArray::number(QDateTime::currentSecsSinceEpoch()) + ", 0);";
    EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

} // namespace

TEST(AppWiring, TheGitHubModelLooksForRepositoriesInCodexsFoldersToo)
{
    // Outside every temporary folder, which is never a project, wherever the checkout lies.
    QTemporaryDir project(TestSupport::outsideTmpTemplate(QStringLiteral("codex-project")));
    ASSERT_TRUE(project.isValid());
    writeCodexThread(project.path());

    TestSupport::AppHarness harness;
    AppAssembly& app = harness.build();
    const auto& recent = app.ci().client().config().recentFolders;
    ASSERT_TRUE(recent);
    EXPECT_TRUE(recent().contains(project.path())) << recent().join(u' ').toStdString();

    QDir(TestSupport::homeDir() + QStringLiteral("/.codex")).removeRecursively();
}
