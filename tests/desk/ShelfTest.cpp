// The shelf: what a drop parks, its limit, and what survives a restart.
#include "desk/Shelf.h"
#include "platform/UserDefaults.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ShelfFiles : public ::testing::Test
{
protected:
    QString file(int i)
    {
        const QString path = dir.filePath(QStringLiteral("f%1.txt").arg(i));
        if (!QFile::exists(path))
            TestSupport::writeFile(path, "x");
        return path;
    }
    // The shelf once its stored paths are checked.
    static const Shelf& restored(const Shelf& shelf)
    {
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !shelf.restoring(); }));
        return shelf;
    }
    static QStringList paths(const Shelf& shelf)
    {
        QStringList out;
        for (const auto& item : shelf.items())
            out << item.url.toLocalFile();
        return out;
    }
    QTemporaryDir dir;
    QString defaultsPath = dir.filePath(QStringLiteral("defaults.json"));
};

} // namespace

TEST_F(ShelfFiles, KeepsTheNewest24)
{
    UserDefaults defaults(defaultsPath);
    Shelf shelf(defaults);
    for (int i = 0; i < 23; ++i)
        shelf.add({QUrl::fromLocalFile(file(i))});
    shelf.add({QUrl::fromLocalFile(file(23)), QUrl::fromLocalFile(file(24)), QUrl::fromLocalFile(file(25))});
    ASSERT_EQ(shelf.items().size(), 24);
    EXPECT_EQ(paths(shelf).first(), file(2));
    EXPECT_EQ(paths(shelf).last(), file(25));
}

TEST_F(ShelfFiles, WhatIsAdded)
{
    UserDefaults defaults(defaultsPath);
    Shelf shelf(defaults);
    const QString a = file(1);
    shelf.add({QUrl::fromLocalFile(a)});
    const struct
    {
        const char* what;
        QList<QUrl> drop;
        qsizetype added;
    } cases[] = {
        {"the same file", {QUrl::fromLocalFile(a)}, 0},
        {"the same file by another path", {QUrl::fromLocalFile(dir.path() + QStringLiteral("/sub/../f1.txt"))}, 0},
        {"a web link", {QUrl(QStringLiteral("https://example.com/x"))}, 0},
        {"a new file twice in one drop", {QUrl::fromLocalFile(file(2)), QUrl::fromLocalFile(file(2))}, 2},
    };
    for (const auto& c : cases) {
        const qsizetype before = shelf.items().size();
        shelf.add(c.drop);
        EXPECT_EQ(shelf.items().size() - before, c.added) << c.what;
    }
}

TEST_F(ShelfFiles, SurvivesARestartWithoutVanishedFiles)
{
    {
        UserDefaults defaults(defaultsPath);
        Shelf shelf(defaults);
        shelf.add({QUrl::fromLocalFile(file(1)), QUrl::fromLocalFile(file(2)), QUrl::fromLocalFile(file(3))});
        shelf.remove(shelf.items()[1]);
        EXPECT_EQ(defaults.object(Shelf::stored.key()).toList().size(), 2);
    }
    ASSERT_TRUE(QFile::remove(file(3)));
    UserDefaults reread(defaultsPath);
    Shelf shelf(reread);
    EXPECT_EQ(paths(restored(shelf)), QStringList {file(1)});

    shelf.clear();
    EXPECT_TRUE(shelf.items().isEmpty());
    EXPECT_EQ(reread.object(Shelf::stored.key()).toList(), QVariantList {});
}

TEST_F(ShelfFiles, StoredValueOfTheWrongKindStartsEmpty)
{
    UserDefaults defaults(defaultsPath);
    defaults.set(Shelf::stored.key(), QVariantList {file(1), 5});
    EXPECT_TRUE(restored(Shelf(defaults)).items().isEmpty());
    defaults.set(Shelf::stored.key(), QStringLiteral("not a list"));
    EXPECT_TRUE(restored(Shelf(defaults)).items().isEmpty());
    defaults.set(Shelf::stored.key(), QVariantList {file(1), QStringLiteral("relative/path")});
    EXPECT_EQ(paths(restored(Shelf(defaults))), QStringList {file(1)});
}

// A stored shelf of thousands (written by hand, or by an older build): only the
// newest 24 entries are looked at, and what is dropped while they are checked
// comes after them and keeps them stored.
TEST_F(ShelfFiles, AStoredListOfThousandsRestoresTheNewest24AtMost)
{
    UserDefaults defaults(defaultsPath);
    QVariantList stored;
    for (int i = 0; i < 10'000; ++i)
        stored << (i >= 9'970 ? file(i) : dir.filePath(QStringLiteral("gone-%1").arg(i)));
    stored << QString(5000, u'/') << QStringLiteral("relative");
    defaults.set(Shelf::stored.key(), stored);

    Shelf shelf(defaults);
    // A drop while the stored entries are being checked.
    shelf.add({QUrl::fromLocalFile(file(50'000))});
    // The 22 paths among the newest 24 entries, then the drop.
    EXPECT_EQ(defaults.object(Shelf::stored.key()).toList().size(), 23);
    EXPECT_EQ(defaults.object(Shelf::stored.key()).toList().constLast().toString(), file(50'000));
    // The last 24 stored entries, two of which are no paths.
    QStringList expected;
    for (int i = 9'978; i < 10'000; ++i)
        expected << file(i);
    expected << file(50'000);
    EXPECT_EQ(paths(restored(shelf)), expected);
    EXPECT_LE(shelf.items().size(), Shelf::limit);

    // Cleared while the stored entries are checked: they do not come back.
    Shelf other(defaults);
    other.clear();
    EXPECT_TRUE(restored(other).items().isEmpty());
    EXPECT_EQ(defaults.object(Shelf::stored.key()).toList(), QVariantList {});
}
