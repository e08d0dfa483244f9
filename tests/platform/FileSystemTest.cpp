/*
 * Runs the FileSystem calls against real files, folders, links and fifos and compares their
 * answers with what plain POSIX calls put there. Each test makes its own QTemporaryDir, so no
 * state passes from one test to the next and the tree goes away with the test. Set-up steps use
 * ASSERT, because the later checks would mean nothing without them, while the checks themselves
 * mostly use EXPECT so that one run can show several failures.
 */
#include "platform/FileSystem.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// A value outside the four kinds gives a null QString, the same text the table below uses for a
// path where nothing stands.
QString nameOf(FileSystem::Kind kind)
{
    switch (kind) {
    case FileSystem::Kind::regular:
        return QStringLiteral("regular");
    case FileSystem::Kind::folder:
        return QStringLiteral("folder");
    case FileSystem::Kind::link:
        return QStringLiteral("link");
    case FileSystem::Kind::other:
        return QStringLiteral("other");
    }
    return {};
}

} // namespace

TEST(FileSystem, StatusTellsWhatStandsAtAPathWithAndWithoutFollowingLinks)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("file"));
    ASSERT_TRUE(writeFile(file, "0123456789"));
    // The mode is set after the contents are written: a write by an ordinary user clears the
    // set-user-id bit. Unlike the mode given at creation, chmod is not cut down by the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 04751), 0);
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A fifo is neither file, folder nor link, and unlike a device node it can be made without
    // privilege.
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(file, link));
    const QString dangling = dir.filePath(QStringLiteral("dangling"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), dangling));
    const QString loop = dir.filePath(QStringLiteral("loop"));
    // A link to itself never resolves, so following it ends in ELOOP, while the link's own entry
    // can still be read.
    ASSERT_TRUE(QFile::link(loop, loop));

    // Each row pairs the answer with links followed and the answer for the entry itself. The two
    // differ only for links: "link" is regular when followed, "dangling" gives ENOENT and yet has
    // an entry. "file/below" gives ENOTDIR, not ENOENT, because a regular file stands where a
    // folder is needed.
    const struct
    {
        QString path;
        const char* followed; // nullptr: nothing there once links are followed
        int error;
        const char* entry; // nullptr: nothing at all
    } cases[] = {
        {file, "regular", 0, "regular"},
        {folder, "folder", 0, "folder"},
        {fifo, "other", 0, "other"},
        {link, "regular", 0, "link"},
        {dangling, nullptr, ENOENT, "link"},
        {loop, nullptr, ELOOP, "link"},
        {dir.filePath(QStringLiteral("missing")), nullptr, ENOENT, nullptr},
        {dir.filePath(QStringLiteral("file/below")), nullptr, ENOTDIR, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        int error = 0;
        const auto followed = FileSystem::status(c.path, &error);
        // fromLatin1 turns a nullptr into a null QString, so an empty optional matches a row that
        // expects nothing.
        EXPECT_EQ(followed ? nameOf(followed->kind) : QString(), QString::fromLatin1(c.followed));
        EXPECT_EQ(error, c.error);
        const auto entry = FileSystem::entryStatus(c.path);
        EXPECT_EQ(entry ? nameOf(entry->kind) : QString(), QString::fromLatin1(c.entry));
    }

    // The file through its link is the file itself: same identity, size, mode with its set-id bit, owner.
    const auto direct = FileSystem::status(file);
    const auto through = FileSystem::status(link);
    ASSERT_TRUE(direct && through);
    EXPECT_EQ(through->device, direct->device);
    EXPECT_EQ(through->inode, direct->inode);
    EXPECT_EQ(direct->size, 10);
    // The mode carries no file type bits; with them a regular file would read 0104751.
    EXPECT_EQ(direct->mode, 04751u);
    EXPECT_EQ(direct->owner, uint(::getuid()));
    // Both entries are on one file system, so different inode numbers show that the link itself
    // was looked at.
    EXPECT_NE(FileSystem::entryStatus(link)->inode, direct->inode);

    // A write changes the time of change; the nanoseconds are kept.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
    // The first time is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    // Seconds times 1'000'000'000 plus the nanoseconds. A double could not hold this number
    // exactly, so the arithmetic has to stay in 64-bit integers.
    EXPECT_EQ(FileSystem::status(file)->modifiedNs, 1'700'000'000'123'456'789LL);
}

TEST(FileSystem, ModesAreSetWholeOnAnOpenFile)
{
    QTemporaryDir dir;
    QTemporaryFile file(dir.filePath(QStringLiteral("x.XXXXXX")));
    ASSERT_TRUE(file.open());
    // Each mode must replace the one before completely: were the set-user-id bit of 04755 to
    // survive the next step, 02700 would read back as 06700.
    for (const uint mode : {0600u, 0755u, 04755u, 02700u, 0u}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(FileSystem::setMode(file, mode));
        // Asking for the status by path needs no permission on the file itself, so this works for
        // mode 0 too.
        EXPECT_EQ(FileSystem::status(file.fileName())->mode, mode);
    }
    // The file has mode 0 by now, but permissions are checked when a file is opened, so the open
    // descriptor can still be synced.
    EXPECT_TRUE(FileSystem::syncToDisk(file));

    // A closed file has no descriptor to change.
    file.close();
    int error = 0;
    // The file still exists under its name, so EBADF shows that the change goes through the
    // descriptor and not the path.
    EXPECT_FALSE(FileSystem::setMode(file, 0600, &error));
    EXPECT_EQ(error, EBADF);
    EXPECT_FALSE(FileSystem::syncToDisk(file));
}

TEST(FileSystem, ANewFileWasMadeBetweenTheTimesAround)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new"));
    // File systems stamp with the kernel's coarse clock: up to a tick before the precise one.
    const qint64 before = QDateTime::currentMSecsSinceEpoch() - 1000;
    ASSERT_TRUE(writeFile(path, "x"));
    const qint64 after = QDateTime::currentMSecsSinceEpoch() + 1000;
    const auto created = FileSystem::createdNs(path);
    ASSERT_TRUE(created);
    // Nanoseconds are cut down to milliseconds to compare with Qt's clock; the second of slack on
    // both sides far outweighs the rounding.
    EXPECT_GE(*created / 1'000'000, before);
    EXPECT_LE(*created / 1'000'000, after);
    // A later change of its contents' time is not its making.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'000, 0}};
    // The modification time goes to 1'000 s after the epoch, far below `before`, so a creation
    // time taken from it would fail the next check. utimensat has no way to set the creation time.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    EXPECT_GE(*FileSystem::createdNs(path) / 1'000'000, before);
    EXPECT_EQ(FileSystem::createdNs(dir.filePath(QStringLiteral("missing"))), std::nullopt);
}

TEST(FileSystem, RemovesOnlyRegularFilesInTheFolderItself)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/kept.png"), "theirs"));
    const QString folder = dir.filePath(QStringLiteral("own"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/sub/deep.png"), "deep"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/a.png"), "a"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/.hidden.png"), "hidden"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/keep.png"), "keep"));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/kept.png"), folder + QStringLiteral("/link.png")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/fifo.png")).constData(), 0600), 0);

    // The callback is asked about each candidate and its answer decides: true removes the file,
    // false keeps it. "keep.png" is therefore offered and still there afterwards.
    QStringList offered;
    FileSystem::removeFiles(folder, [&](const QString& name, const FileSystem::Status& status) {
        offered.append(name);
        EXPECT_EQ(status.kind, FileSystem::Kind::regular);
        return name != QLatin1String("keep.png");
    });
    // A folder is read in no fixed order, so the names are sorted before comparing; the dot sorts
    // before the letters.
    offered.sort();
    EXPECT_EQ(
        offered, (QStringList {QStringLiteral(".hidden.png"), QStringLiteral("a.png"), QStringLiteral("keep.png")}));
    // System is needed for the fifo to be listed and Hidden to notice a surviving ".hidden.png".
    QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_EQ(left,
        (QStringList {QStringLiteral("fifo.png"), QStringLiteral("keep.png"), QStringLiteral("link.png"),
            QStringLiteral("sub")}));
    EXPECT_EQ(readFile(folder + QStringLiteral("/sub/deep.png")), "deep");
    EXPECT_EQ(readFile(outside + QStringLiteral("/kept.png")), "theirs");

    // A link in place of the folder is not entered.
    const QString linked = dir.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(outside, linked));
    bool asked = false;
    // The assignment also returns true, so if the link were entered, "kept.png" would be removed
    // and both checks below would fail.
    FileSystem::removeFiles(linked, [&](const QString&, const FileSystem::Status&) { return asked = true; });
    EXPECT_FALSE(asked);
    EXPECT_EQ(readFile(outside + QStringLiteral("/kept.png")), "theirs");
    FileSystem::removeFiles(dir.filePath(QStringLiteral("missing")),
        [&](const QString&, const FileSystem::Status&) { return asked = true; });
    EXPECT_FALSE(asked);
}
