/*
 * Exercises the hook token from its creation to the header file that carries it. get() works on
 * two places: a SecureStore, where the token ends up, and UserDefaults, from which a well-formed
 * token is moved over. The tests put both in a temporary folder and check what get() returns as
 * well as what it leaves behind in each. The last test covers writeHeaderFile() alone, which must
 * swap out a file, link or FIFO at its path without reaching through it.
 */
#include "agents/HookToken.h"
#include "platform/SecureStore.h"
#include "platform/UserDefaults.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString kKey = HookToken::storage.key();

struct Stores
{
    // Declared first because both initializers below ask it for a path; it is also destroyed last,
    // so the folder outlives the objects that use it.
    QTemporaryDir dir;
    SecureStore store {dir.filePath(QStringLiteral("secrets.json"))};
    UserDefaults defaults {dir.filePath(QStringLiteral("defaults.json"))};
};

} // namespace

TEST(HookToken, MadeOnceAndKeptAcrossRuns)
{
    Stores s;
    const QString token = HookToken::get(s.store, s.defaults);
    EXPECT_TRUE(HookToken::isWellFormed(token)) << token.toStdString();
    EXPECT_EQ(HookToken::get(s.store, s.defaults), token);
    // A second store object on the same file plays the next process, so a token held only in the
    // first object's memory would not be found here.
    SecureStore nextRun(s.store.filePath());
    EXPECT_EQ(HookToken::get(nextRun, s.defaults), token);
    EXPECT_NE(HookToken::make(), HookToken::make());
}

// Taking over is a move: the defaults lose the value and the store gains it as Latin-1 bytes. The
// sample has the expected form, 48 lower-case hex digits.
TEST(HookToken, WellFormedTokenInTheDefaultsIsTakenOver)
{
    Stores s;
    const QString old = QStringLiteral("00112233445566778899aabbccddeeff0011223344556677");
    s.defaults.set(kKey, old);
    EXPECT_EQ(HookToken::get(s.store, s.defaults), old);
    EXPECT_FALSE(s.defaults.hasStoredValue(kKey));
    EXPECT_EQ(s.store.value(kKey), old.toLatin1());
}

TEST(HookToken, AnyOtherValueInTheDefaultsIsDiscarded)
{
    const QVariant values[] = {
        QStringLiteral("00112233445566778899AABBCCDDEEFF0011223344556677"), // upper case
        QStringLiteral("00112233445566778899aabbccddeeff001122334455667"), // 47
        QStringLiteral("x' ; touch /tmp/owned ; echo '"),
        QStringLiteral("00112233445566778899aabbccddeeff00112233445566778"), // 49
        QVariant(42),
        QStringLiteral(""),
    };
    // Fresh stores for each value; with shared ones, the token made for the first value would
    // already be in the store and the later values would prove nothing.
    for (const QVariant& value : values) {
        SCOPED_TRACE(value.toString().toStdString());
        Stores s;
        s.defaults.set(kKey, value);
        const QString token = HookToken::get(s.store, s.defaults);
        EXPECT_TRUE(HookToken::isWellFormed(token));
        EXPECT_NE(token, value.toString());
        EXPECT_FALSE(s.defaults.hasStoredValue(kKey));
    }
}

// The new token must also be written back. Returning it without storing it would give a different
// token on the next call.
TEST(HookToken, MalformedStoredValueIsReplaced)
{
    Stores s;
    s.store.setValue(kKey, "not-a-token");
    const QString token = HookToken::get(s.store, s.defaults);
    EXPECT_TRUE(HookToken::isWellFormed(token));
    EXPECT_EQ(s.store.value(kKey), token.toLatin1());
}

TEST(HookToken, StoreThatRefusesStillGivesOneTokenForTheRun)
{
    QTemporaryDir dir;
    // A file where the store's folder should be: nothing can be written under it.
    ASSERT_TRUE(QFile(dir.filePath(QStringLiteral("blocker"))).open(QIODevice::WriteOnly));
    SecureStore store(dir.filePath(QStringLiteral("blocker/secrets.json")));
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    const QString old = QStringLiteral("ffeeddccbbaa99887766554433221100ffeeddccbbaa9988");
    defaults.set(kKey, old);
    // The store cannot keep the token, so get() has to answer from the defaults and must not clear
    // them, unlike in a successful move. Clearing first would lose the only copy.
    EXPECT_EQ(HookToken::get(store, defaults), old);
    EXPECT_EQ(HookToken::get(store, defaults), old);
    // Left where it was, so the next run finds the same token.
    EXPECT_EQ(defaults.string(kKey), old);
}

TEST(HookToken, HeaderFileReplacesWhatStandsInItsPlaceAndWritesNothingElsewhere)
{
    const QString token = QStringLiteral("00112233445566778899aabbccddeeff0011223344556677");
    const QByteArray line = "X-Sarnwick-Token: " + token.toLatin1() + "\n";
    // What another program may have put where the token file goes.
    const struct
    {
        const char* name;
        std::function<bool(const QString& path, const QString& outside)> plant;
        // Set for the case whose plant step deletes the outside file; the check then is that the
        // file was not created again.
        bool outsideRemoved = false;
    } cases[] = {
        {"nothing", [](const QString&, const QString&) { return true; }},
        {"an older token file, readable by all",
            [](const QString& path, const QString&) {
                // The wide mode matters: rewriting this file in place would keep 0644 and fail the
                // 0600 check below.
                return TestSupport::writeFile(path, "X-Sarnwick-Token: old\n")
                    && ::chmod(QFile::encodeName(path).constData(), 0644) == 0;
            }},
        {"a link to a file outside the folder",
            [](const QString& path, const QString& outside) { return QFile::link(outside, path); }},
        {"a dangling link to a file outside the folder",
            [](const QString& path, const QString& outside) {
                // With the target gone, a write that followed the link would create the outside
                // file.
                return QFile::remove(outside) && QFile::link(outside, path);
            },
            true},
        {"a FIFO",
            [](const QString& path, const QString&) {
                // Opening a FIFO for writing normally blocks until a reader appears, so a writer
                // that opened the path itself would hang here.
                return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("run/hook-token"));
        const QString outside = dir.filePath(QStringLiteral("outside.txt"));
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("run"))));
        ASSERT_TRUE(TestSupport::writeFile(outside, "the user's own file\n"));
        ASSERT_TRUE(c.plant(path, outside));

        ASSERT_TRUE(HookToken::writeHeaderFile(path, token));
        const QFileInfo written(path);
        EXPECT_FALSE(written.isSymLink());
        EXPECT_TRUE(written.isFile());
        struct stat st
        {
        };
        // lstat() describes the entry itself; stat() would follow a link and report the mode of
        // its target.
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(TestSupport::readFile(path), line);
        // The outside file is as it was (or still absent), and no temporary stays behind.
        if (c.outsideRemoved)
            EXPECT_FALSE(QFileInfo::exists(outside));
        else
            EXPECT_EQ(TestSupport::readFile(outside), "the user's own file\n");
        // The Hidden and System filters make dot files, FIFOs and broken links show up too, so a
        // leftover of any such kind fails the comparison.
        EXPECT_EQ(QDir(dir.filePath(QStringLiteral("run")))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList {QStringLiteral("hook-token")});
    }
    // A folder in its place is not replaced: the write fails and leaves nothing behind.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hook-token"));
    // The nested folder makes the obstacle non-empty, which shows that its contents survive the
    // failed write.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    EXPECT_FALSE(HookToken::writeHeaderFile(path, token));
    EXPECT_TRUE(QFileInfo(path + QStringLiteral("/inside")).isDir());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList {QStringLiteral("hook-token")});
}
