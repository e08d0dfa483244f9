/*
 * Checks that private files and folders end up with exact permissions, whatever stood at their
 * path before. Each table case plants something at the path, such as a link, a FIFO or a folder
 * open to others, then runs the replacement or opens the folder and looks at the result on disk. A
 * file outside, or an empty folder outside, shows whether a planted link was followed. Directory
 * listings show whether anything was left behind, on success and on failure. Every case works in a
 * fresh temporary folder, so cases do not affect each other.
 */
#include "platform/PrivateFile.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

// Uses lstat so that a link is judged itself and not by its target. The mask keeps the permission
// bits with set-id and sticky, and drops the file type. On failure the result is a value no masked
// mode can equal, so the comparison fails.
mode_t privateFileMode(const QString& path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

// Hidden and System are included so that leftovers count too: dot files, FIFOs and links to
// nowhere would otherwise be missing from the list.
QStringList privateFileEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

TEST(PrivateFile, ReplacesWhateverStandsThereWithAFileOnlyTheUserReads)
{
    const struct
    {
        const char* name;
        // Puts something at path and tells whether that worked. outside is the file a planted link
        // can point to.
        std::function<bool(const QString& path, const QString& outside)> plant;
    } cases[] = {
        {"nothing", [](const QString&, const QString&) { return true; }},
        {"a file others may read",
            [](const QString& path, const QString&) {
                // The old text is longer than the new, so writing over it without cutting it would
                // leave a tail. Its mode 0644 must not survive either.
                return TestSupport::writeFile(path, "old and longer than the new one\n")
                    && ::chmod(QFile::encodeName(path).constData(), 0644) == 0;
            }},
        {"a link to the user's file",
            [](const QString& path, const QString& outside) { return QFile::link(outside, path); }},
        {"a link to nowhere",
            [](const QString& path, const QString& outside) {
                // Opening this path to create a file would follow the link and make the file at
                // its far end.
                return QFile::link(outside + QStringLiteral(".gone"), path);
            }},
        {"a FIFO",
            [](const QString& path, const QString&) {
                // Opening a FIFO for writing normally waits for a reader, so code that opened it
                // in place would hang here.
                return ::mkfifo(QFile::encodeName(path).constData(), 0666) == 0;
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // The target has a folder to itself, so the listing at the end does not have to allow for
        // outside.txt.
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("run"))));
        const QString path = dir.filePath(QStringLiteral("run/secret"));
        const QString outside = dir.filePath(QStringLiteral("outside.txt"));
        ASSERT_TRUE(TestSupport::writeFile(outside, "the user's own file\n"));
        ASSERT_TRUE(c.plant(path, outside));

        // Whatever the umask takes away, the file is the owner's to read and write, and no one else's.
        const mode_t oldMask = ::umask(0277);
        // With this umask a file created as 0600 would get 0400 (0600 without 0277), so the mode
        // has to be set explicitly. The umask belongs to the whole process, so the result is only
        // stored here and checked after the old one is back: a failing ASSERT returns at once.
        const bool replaced = PrivateFile::replace(path, "new\n").ok();
        ::umask(oldMask);
        ASSERT_TRUE(replaced);
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_TRUE(QFileInfo(path).isFile());
        EXPECT_EQ(privateFileMode(path), 0600u);
        EXPECT_EQ(TestSupport::readFile(path), "new\n");
        EXPECT_EQ(TestSupport::readFile(outside), "the user's own file\n");
        EXPECT_EQ(privateFileEntries(dir.filePath(QStringLiteral("run"))), QStringList {QStringLiteral("secret")});
    }
}

TEST(PrivateFile, WhereItCannotWriteItFailsAndLeavesNothing)
{
    QTemporaryDir dir;
    // A folder in its place.
    const QString folder = dir.filePath(QStringLiteral("secret"));
    // The folder has something in it, so it can neither be renamed over nor removed as an empty
    // one.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inside")));
    EXPECT_FALSE(PrivateFile::replace(folder, "new\n"));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/inside")).isDir());
    EXPECT_EQ(privateFileEntries(dir.path()), QStringList {QStringLiteral("secret")});
    // No folder to put it in.
    EXPECT_FALSE(PrivateFile::replace(dir.filePath(QStringLiteral("missing/secret")), "new\n"));
    // The missing parent must not be created along the way.
    EXPECT_EQ(privateFileEntries(dir.path()), QStringList {QStringLiteral("secret")});
}

TEST(PrivateFileFolder, UsesTheFolderOnlyWhenNobodyElseCanHavePutAnythingInIt)
{
    const struct
    {
        const char* name;
        std::function<bool(const QString& path, const QString& outside)> plant;
        bool preferred; // the named folder is used, else a fresh one beside it
    } cases[] = {
        {"nothing", [](const QString&, const QString&) { return true; }, true},
        {"the user's own folder", [](const QString& path, const QString&) { return QDir().mkpath(path); }, true},
        {"a folder its group can write into",
            [](const QString& path, const QString&) {
                return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 0770) == 0;
            },
            false},
        {"a folder anyone can write into",
            [](const QString& path, const QString&) {
                // The sticky bit keeps others from removing files that are not theirs, but not
                // from adding their own, so such a folder is refused as well.
                return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 01777) == 0;
            },
            false},
        {"a link to another folder",
            [](const QString& path, const QString& outside) { return QFile::link(outside, path); }, false},
        {"a file", [](const QString& path, const QString&) { return TestSupport::writeFile(path, "planted\n"); },
            false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Quorbel"));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        ASSERT_TRUE(QDir().mkpath(outside));
        ASSERT_TRUE(c.plant(path, outside));

        // A refused folder is not an error: open still succeeds, with another folder whose name
        // begins the same way.
        const auto folder = PrivateFile::Folder::open(dir.path(), QStringLiteral("Quorbel"));
        ASSERT_TRUE(folder) << folder.error().message.toStdString();
        if (c.preferred) {
            EXPECT_EQ(folder->path(), path);
        } else {
            EXPECT_TRUE(folder->path().startsWith(path + QStringLiteral("-"))) << folder->path().toStdString();
            // Seven more characters are the dash and six that make the name different.
            EXPECT_EQ(folder->path().size(), path.size() + 7);
        }
        EXPECT_TRUE(QFileInfo(folder->path()).isDir());
        EXPECT_FALSE(QFileInfo(folder->path()).isSymLink());
        // This holds for a folder that was there already too: one made with mode 0755 is accepted
        // but must be narrowed to 0700.
        EXPECT_EQ(privateFileMode(folder->path()), 0700u);
        const auto replaced = folder->replace(QStringLiteral("run.command"), "echo hi\n", 0700);
        ASSERT_TRUE(replaced) << replaced.error().message.toStdString();
        EXPECT_EQ(TestSupport::readFile(folder->path() + QStringLiteral("/run.command")), "echo hi\n");
        // In the link case this is the link's target, so an empty listing shows that nothing was
        // written through it.
        EXPECT_EQ(privateFileEntries(outside), QStringList());
    }
    // No folder to make it in.
    const auto nowhere = PrivateFile::Folder::open(QStringLiteral("/nonexistent/place"), QStringLiteral("Quorbel"));
    ASSERT_FALSE(nowhere);
    EXPECT_TRUE(nowhere.error().message.startsWith(QStringLiteral("/nonexistent/place: ")))
        << nowhere.error().message.toStdString();
}

TEST(PrivateFileFolder, ReplacesAFileInsideWithExactlyItsModeAndNeverThroughALink)
{
    QTemporaryDir dir;
    const auto folder = PrivateFile::Folder::open(dir.path(), QStringLiteral("scripts"));
    ASSERT_TRUE(folder) << folder.error().message.toStdString();
    const QString outside = dir.filePath(QStringLiteral("outside.txt"));
    ASSERT_TRUE(TestSupport::writeFile(outside, "the user's own file\n"));
    const QString target = folder->path() + QStringLiteral("/run.command");
    // The link is planted after the folder was opened, so the check has to happen at each
    // replacement and not only in open.
    ASSERT_TRUE(QFile::link(outside, target));

    // A file created as 0700 under this umask would get 0500, so exactly 0700 shows that the mode
    // was set afterwards.
    const mode_t oldMask = ::umask(0277);
    const auto replaced = folder->replace(QStringLiteral("run.command"), "echo new\n", 0700);
    ::umask(oldMask);
    ASSERT_TRUE(replaced) << replaced.error().message.toStdString();
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_EQ(privateFileMode(target), 0700u);
    EXPECT_EQ(TestSupport::readFile(target), "echo new\n");
    EXPECT_EQ(TestSupport::readFile(outside), "the user's own file\n");

    // A folder in the way fails with its path and the reason, and nothing is left behind.
    ASSERT_TRUE(QDir().mkpath(folder->path() + QStringLiteral("/busy/inside")));
    const auto busy = folder->replace(QStringLiteral("busy"), "x", 0700);
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().message.startsWith(folder->path() + QStringLiteral("/busy: ")))
        << busy.error().message.toStdString();
    // Only the blocking folder and the earlier file remain, so the failed attempt has removed any
    // temporary file it made.
    EXPECT_EQ(
        privateFileEntries(folder->path()), (QStringList {QStringLiteral("busy"), QStringLiteral("run.command")}));
}
