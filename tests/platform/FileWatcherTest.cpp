// The file watcher where the system will not let it watch: the real inotify
// calls fail as they do once the user's limits are reached, and the watcher
// says so once, reports the folder as missed every poll, and watches again
// once it can.
#include "platform/FileWatcher.h"

#include "TestSupport.h"
#include "fakes/FailingInotify.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace {

class Batches
{
public:
    FileWatcher::Callback callback()
    {
        return [this](const QList<FileWatcher::Change>& batch) {
            std::lock_guard guard(m_lock);
            m_seen += batch;
        };
    }
    // How often `path` was reported with every kind of `kinds`.
    int count(const QString& path, FileWatcher::Kinds kinds) const
    {
        std::lock_guard guard(m_lock);
        return int(std::count_if(m_seen.begin(), m_seen.end(),
            [&](const FileWatcher::Change& c) { return c.path == path && (c.kinds & kinds) == kinds; }));
    }

private:
    mutable std::mutex m_lock;
    QList<FileWatcher::Change> m_seen;
};

QStringList linesWith(const QStringList& lines, const QString& text)
{
    QStringList out;
    for (const QString& line : lines)
        if (line.contains(text))
            out << line;
    return out;
}

} // namespace

TEST(FileWatcher, WhereItCannotWatchItPollsSaysSoOnceAndWatchesAgainLater)
{
    const struct
    {
        const char* name;
        FailingInotify::Fail fail;
        const char* reason;
    } cases[] = {
        {"no inotify instance left", FailingInotify::Fail::instances, "Too many open files"},
        {"no watch left", FailingInotify::Fail::watches, "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::SystemLogCapture log;
        QTemporaryDir dir;
        const QString folder = QDir::cleanPath(dir.path());
        Batches batches;
        FailingInotify::Scope failing(c.fail);
        FileWatcher watcher(QStringLiteral("the test folder"), 10, 100, batches.callback());
        watcher.watch({folder, folder + QStringLiteral("/not there")}, false);
        watcher.sync();
        EXPECT_TRUE(watcher.watchedFolders().isEmpty());
        EXPECT_EQ(watcher.unwatchedFolders(), QStringList {folder});

        // Looked at again and again while it cannot be watched; said once.
        const FileWatcher::Kinds missed = FileWatcher::Kind::overflowed | FileWatcher::Kind::folder;
        ASSERT_TRUE(TestSupport::waitUntil([&] { return batches.count(folder, missed) >= 3; }));
        const QStringList said = linesWith(log.lines(), QStringLiteral("can't watch"));
        ASSERT_EQ(said.size(), 1) << log.lines().join(u'\n').toStdString();
        EXPECT_TRUE(said.first().contains(QStringLiteral("the test folder (") + folder + u')'))
            << said.first().toStdString();
        EXPECT_TRUE(said.first().contains(QLatin1String("every 100 ms"))) << said.first().toStdString();
        EXPECT_TRUE(said.first().contains(QLatin1String(c.reason))) << said.first().toStdString();

        // The limit is lifted: the next poll puts the watch in place, and events come.
        failing.end();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return watcher.watchedFolders() == QStringList {folder}; }));
        EXPECT_TRUE(watcher.unwatchedFolders().isEmpty());
        EXPECT_EQ(linesWith(log.lines(), QStringLiteral("again")).size(), 1) << log.lines().join(u'\n').toStdString();
        const QString file = folder + QStringLiteral("/new.txt");
        ASSERT_TRUE(TestSupport::writeFile(file, "x"));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return batches.count(file, FileWatcher::Kind::created) == 1; }));
        EXPECT_EQ(linesWith(log.lines(), QStringLiteral("can't watch")).size(), 1);
    }
}

TEST(FileWatcher, WithNothingToWatchAMissingInstanceIsNoFault)
{
    TestSupport::SystemLogCapture log;
    Batches batches;
    FailingInotify::Scope failing(FailingInotify::Fail::instances);
    FileWatcher watcher(QStringLiteral("the test folder"), 10, 50, batches.callback());
    watcher.watch({QStringLiteral("/nonexistent/quorbel-folder")}, false);
    watcher.sync();
    EXPECT_TRUE(watcher.unwatchedFolders().isEmpty());
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
    // A folder asked for later, once the instance can be made, is watched at once.
    failing.end();
    QTemporaryDir dir;
    watcher.watch({dir.path()}, false);
    watcher.sync();
    EXPECT_EQ(watcher.watchedFolders(), QStringList {QDir::cleanPath(dir.path())});
}
