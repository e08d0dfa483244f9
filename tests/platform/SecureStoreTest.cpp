/*
 * Checks that secrets outlive the store object in a file only its owner can open, that a file
 * which can't be parsed is kept under another name, and that random bytes have the length asked
 * for. Persistence is tested by opening a second store on the same path, so that the value has to
 * come from disk.
 */
#include "platform/SecureStore.h"
#include "platform/SecureRandom.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(SecureStore, ValuesPersistInAnOwnerOnlyFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/secrets.json"));
    {
        // This scope ends the first store before the file is opened again.
        SecureStore store(path);
        EXPECT_FALSE(store.value(QStringLiteral("token")).has_value());
        // The length is given because the value holds a zero byte, at which a plain literal would
        // end: 3 + 1 + 3 = 7.
        ASSERT_TRUE(store.setValue(QStringLiteral("token"), QByteArray("abc\0def", 7)));
    }
    SecureStore again(path);
    EXPECT_EQ(again.value(QStringLiteral("token")), QByteArray("abc\0def", 7));
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(again.remove(QStringLiteral("token")));
    EXPECT_FALSE(again.value(QStringLiteral("token")).has_value());
}

// A secrets file it cannot read keeps its secrets: aside, still owner-only,
// never written over by the new ones.
TEST(SecureStore, AFileItCannotReadIsKeptAsideNotWrittenOver)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("secrets.json"));
    // The JSON breaks off after a key, so it does not parse, although the token before it is
    // complete.
    const QByteArray damaged = "{\"token\": \"c2VjcmV0\", \"other\": ";
    ASSERT_TRUE(TestSupport::writeFile(path, damaged));
    ::chmod(QFile::encodeName(path).constData(), 0600);
    SecureStore store(path);
    EXPECT_FALSE(store.value(QStringLiteral("token")).has_value());
    const auto kept = store.keptAside();
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->startsWith(path + QStringLiteral(".unreadable-"))) << kept->toStdString();
    ASSERT_TRUE(store.setValue(QStringLiteral("token"), "new"));
    EXPECT_EQ(SecureStore(path).value(QStringLiteral("token")), QByteArray("new"));
    EXPECT_EQ(TestSupport::readFile(*kept), damaged);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(*kept).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(store.keptAside(), kept);
}

TEST(SecureRandom, BytesHaveTheLengthAskedAndDiffer)
{
    const QByteArray a = SecureRandom::bytes(24);
    const QByteArray b = SecureRandom::bytes(24);
    EXPECT_EQ(a.size(), 24);
    // Two runs of 24 random bytes are equal with a chance of 1 in 2^192.
    EXPECT_NE(a, b);
}
