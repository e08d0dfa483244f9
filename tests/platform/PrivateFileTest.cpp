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

mode_t privateFileMode(const QString& path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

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
        std::function<bool(const QString& path, const QString& outside)> plant;
    } cases[] = {
        {"nothing", [](const QString&, const QString&) { return true; }},
        {"a file others may read",
            [](const QString& path, const QString&) {
                return TestSupport::writeFile(path, "old and longer than the new one\n")
                    && ::chmod(QFile::encodeName(path).constData(), 0644) == 0;
            }},
        {"a link to the user's file",
            [](const QString& path, const QString& outside) { return QFile::link(outside, path); }},
        {"a link to nowhere",
            [](const QString& path, const QString& outside) {
                return QFile::link(outside + QStringLiteral(".gone"), path);
            }},
        {"a FIFO",
            [](const QString& path, const QString&) {
                return ::mkfifo(QFile::encodeName(path).constData(), 0666) == 0;
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("run"))));
        const QString path = dir.filePath(QStringLiteral("run/secret"));
        const QString outside = dir.filePath(QStringLiteral("outside.txt"));
        ASSERT_TRUE(TestSupport::writeFile(outside, "the user's own file\n"));
        ASSERT_TRUE(c.plant(path, outside));

        // Whatever the umask takes away, the file is the owner's to read and write, and no one else's.
        const mode_t oldMask = ::umask(0277);
        const bool replaced = PrivateFile::replace(path, "new\n");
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
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inside")));
    EXPECT_FALSE(PrivateFile::replace(folder, "new\n"));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/inside")).isDir());
    EXPECT_EQ(privateFileEntries(dir.path()), QStringList {QStringLiteral("secret")});
    // No folder to put it in.
    EXPECT_FALSE(PrivateFile::replace(dir.filePath(QStringLiteral("missing/secret")), "new\n"));
    EXPECT_EQ(privateFileEntries(dir.path()), QStringList {QStringLiteral("secret")});
}
