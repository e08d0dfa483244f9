#include "platform/UserDefaults.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(UserDefaults, RegisteredValuesAreReadButNeverWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.json"));
    {
        UserDefaults d(path);
        d.registerDefaults({{QStringLiteral("a"), true}});
        EXPECT_TRUE(d.boolean(QStringLiteral("a")));
        EXPECT_FALSE(d.hasStoredValue(QStringLiteral("a")));
        EXPECT_FALSE(d.boolean(QStringLiteral("absent")));
        EXPECT_FALSE(QFile::exists(path));
        d.set(QStringLiteral("b"), false);
        EXPECT_TRUE(QFile::exists(path));
    }
    UserDefaults again(path);
    EXPECT_FALSE(again.hasStoredValue(QStringLiteral("a")));
    EXPECT_TRUE(again.hasStoredValue(QStringLiteral("b")));
}

TEST(UserDefaults, ValuesKeepTheirTypesAcrossReload)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.json"));
    const QVariantMap dict {{QStringLiteral("x"), 1.5}, {QStringLiteral("y"), QStringLiteral("text")}};
    {
        UserDefaults d(path);
        d.set(QStringLiteral("bool"), true);
        d.set(QStringLiteral("int"), qint64(1234567890123));
        d.set(QStringLiteral("double"), 2.25);
        d.set(QStringLiteral("string"), QStringLiteral("hello"));
        d.set(QStringLiteral("list"), QStringList {QStringLiteral("a"), QStringLiteral("b")});
        d.set(QStringLiteral("dict"), dict);
        d.set(QStringLiteral("data"), QByteArray("\x00\x01\xff", 3));
        d.set(QStringLiteral("date"), QDateTime::fromMSecsSinceEpoch(1'800'000'000'123, Qt::UTC));
        d.set(QStringLiteral("not a date"), QStringLiteral("2026-12-16T12:00:00Z"));
    }
    UserDefaults d(path);
    EXPECT_EQ(d.object(QStringLiteral("bool")).typeId(), QMetaType::Bool);
    EXPECT_TRUE(d.boolean(QStringLiteral("bool")));
    EXPECT_EQ(d.integer(QStringLiteral("int")), 1234567890123);
    EXPECT_DOUBLE_EQ(d.number(QStringLiteral("double")), 2.25);
    EXPECT_EQ(d.string(QStringLiteral("string")), QStringLiteral("hello"));
    EXPECT_EQ(d.stringList(QStringLiteral("list")), (QStringList {QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(d.dictionary(QStringLiteral("dict")), dict);
    EXPECT_EQ(d.data(QStringLiteral("data")), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(d.date(QStringLiteral("date")), QDateTime::fromMSecsSinceEpoch(1'800'000'000'123, Qt::UTC));
    // Text that looks like a date stays text.
    EXPECT_EQ(d.date(QStringLiteral("not a date")), std::nullopt);
    EXPECT_EQ(d.string(QStringLiteral("not a date")), QStringLiteral("2026-12-16T12:00:00Z"));
    EXPECT_EQ(d.date(QStringLiteral("absent")), std::nullopt);
    EXPECT_EQ(d.date(QStringLiteral("int")), std::nullopt);
    // A string is not a Boolean object, but reads as one by the platform's rules.
    EXPECT_NE(d.object(QStringLiteral("string")).typeId(), QMetaType::Bool);
}

TEST(UserDefaults, CorruptFileReadsAsEmpty)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.json"));
    TestSupport::writeFile(path, "{not json");
    UserDefaults d(path);
    EXPECT_TRUE(d.storedKeys().isEmpty());
    d.set(QStringLiteral("k"), QStringLiteral("v"));
    UserDefaults again(path);
    EXPECT_EQ(again.string(QStringLiteral("k")), QStringLiteral("v"));
}

TEST(UserDefaults, StandardLivesInTheTestHome)
{
    EXPECT_TRUE(UserDefaults::standard().filePath().startsWith(TestSupport::homeDir()));
}
