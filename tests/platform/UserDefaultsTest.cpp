/*
 * Checks a settings store kept in a JSON file by sending values through the disk. The usual path
 * is to set values through one UserDefaults, make a second on the same path and read them there,
 * so that a value held only in memory can't pass. Where the starting content matters, the file is
 * put in place before the object is made. Tests that write do so in a temporary folder of their
 * own.
 */
#include "platform/UserDefaults.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include <sys/stat.h>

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
        // False is also what an absent key reads as, so b is checked after reopening by whether it
        // is stored, not by its value.
        d.set(QStringLiteral("b"), false);
        EXPECT_TRUE(QFile::exists(path));
    }
    // This object gets no registered defaults. Had the write of b taken a along into the file, a
    // would now count as stored.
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
        // Needs more than 32 bits, so a number cut to an int on its way through the file would
        // show.
        d.set(QStringLiteral("int"), qint64(1234567890123));
        d.set(QStringLiteral("double"), 2.25);
        d.set(QStringLiteral("string"), QStringLiteral("hello"));
        d.set(QStringLiteral("list"), QStringList {QStringLiteral("a"), QStringLiteral("b")});
        d.set(QStringLiteral("dict"), dict);
        // The length is given because the first byte is zero: without it the array would end there
        // and be empty. The last byte is not valid UTF-8, so the bytes can't pass through JSON as
        // plain text.
        d.set(QStringLiteral("data"), QByteArray("\x00\x01\xff", 3));
        // The 123 ms at the end catch a date saved in whole seconds.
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

// Numbers as a hand-edited file may hold them, read as integers: the whole
// part within range, the nearest end of the range beyond it.
TEST(UserDefaults, HandWrittenNumbersReadAsIntegersWithinRange)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.json"));
    // 9223372036854775808 is 2^63, one past the largest qint64, and must clamp to 2^63 - 1; its
    // negative is exactly the smallest. -3.75 loses its fraction towards zero and gives -3, not
    // -4. 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992, so it is
    // written as text under $int. Plain text beyond the range reads as 0, where a number would
    // clamp.
    ASSERT_TRUE(TestSupport::writeFile(path,
        R"({"big": 1e300, "small": -1e300, "past": 9223372036854775808, "edge": -9223372036854775808,
            "fraction": -3.75, "exact": {"$int": "9007199254740993"}, "text": "12", "huge text": "99999999999999999999999", "yes": true})"));
    const UserDefaults d(path);
    ASSERT_FALSE(d.unreadable().has_value());
    const struct
    {
        const char* key;
        qint64 integer;
    } cases[] = {
        {"big", std::numeric_limits<qint64>::max()},
        {"small", std::numeric_limits<qint64>::min()},
        {"past", std::numeric_limits<qint64>::max()},
        {"edge", std::numeric_limits<qint64>::min()},
        {"fraction", -3},
        {"exact", 9007199254740993},
        {"text", 12},
        {"huge text", 0},
        {"yes", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(d.integer(QLatin1String(c.key)), c.integer) << c.key;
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

namespace {

// The one file beside `path` that an unreadable one was kept aside as.
QStringList keptBeside(const QString& path)
{
    const QFileInfo info(path);
    // System is needed for a FIFO to be listed, and AllEntries covers the folder case. The result
    // holds bare names, which the caller joins to the folder, and is empty when nothing was kept.
    return QDir(info.absolutePath())
        .entryList({info.fileName() + QStringLiteral(".unreadable-*")}, QDir::AllEntries | QDir::System);
}

} // namespace

// A file it cannot read is kept aside as it was, said once, and never written
// over: the settings go on from nothing into a new file beside it.
TEST(UserDefaults, AFileItCannotReadIsKeptAsideNotWrittenOver)
{
    constexpr qint64 limit = 4096;
    const struct
    {
        const char* name;
        std::function<void(const QString& path)> make;
        const char* reason;
    } cases[] = {
        {"damaged", [](const QString& path) { TestSupport::writeFile(path, "{\"onboarding\": tru"); },
            "isn't valid JSON"},
        {"not an object", [](const QString& path) { TestSupport::writeFile(path, "[1, 2]"); },
            "doesn't hold a JSON object"},
        {"larger than it reads",
            [](const QString& path) {
                // Valid JSON of 9 + 4096 + 18 = 4123 bytes, so only its size can be the reason for
                // refusing it. The marker at the end would be missing from a copy cut off at the
                // limit.
                TestSupport::writeFile(path, "{\"big\": \"" + QByteArray(limit, 'x') + "\", \"marker\": true}");
            },
            "is larger than 4 KiB"},
        {"a FIFO", [](const QString& path) { ::mkfifo(QFile::encodeName(path).constData(), 0600); },
            "isn't a regular file"},
        {"a folder", [](const QString& path) { QDir().mkpath(path); }, "isn't a regular file"},
    };
    TestSupport::SystemLogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("defaults.json"));
        c.make(path);
        // Reading a FIFO that nobody writes to would block, and a folder has no bytes. For both
        // this stays empty and the comparison of contents below is skipped.
        const QByteArray before = QFileInfo(path).isFile() ? TestSupport::readFile(path) : QByteArray();
        UserDefaults d(path, limit);
        EXPECT_TRUE(d.storedKeys().isEmpty());
        ASSERT_TRUE(d.unreadable().has_value());
        EXPECT_TRUE(d.unreadable()->reason.startsWith(QLatin1String(c.reason))) << d.unreadable()->reason.toStdString();
        const QStringList aside = keptBeside(path);
        ASSERT_EQ(aside.size(), 1);
        const QString keptAt = dir.filePath(aside.first());
        EXPECT_EQ(d.unreadable()->keptAt, std::optional(keptAt));
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines().first().contains(keptAt)) << log.lines().first().toStdString();

        d.set(QStringLiteral("k"), QStringLiteral("v"));
        // A second write shows up a store that sets a file aside, or logs, again after the first
        // one.
        d.set(QStringLiteral("k2"), true);
        EXPECT_EQ(UserDefaults(path, limit).string(QStringLiteral("k")), QStringLiteral("v"));
        if (!before.isEmpty()) {
            EXPECT_EQ(TestSupport::readFile(keptAt), before);
        }
        EXPECT_EQ(keptBeside(path), aside);
        EXPECT_EQ(log.lines().size(), 1);
    }
}

// A file past the limit of earlier versions (16 MiB), as a large store of
// reviews made it: read whole, every setting kept.
TEST(UserDefaults, AFileLargerThanEarlierVersionsReadLoadsWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    const QByteArray reviews(18 * 1024 * 1024, 'r');
    {
        UserDefaults d(path);
        d.set(QStringLiteral("onboarding.finishedVersion"), qint64(2));
        d.set(QStringLiteral("githubActions"), true);
        d.set(QStringLiteral("prReviews"), reviews);
    }
    // The value is 18 MiB of raw bytes and passes 20 MiB only by growing in its JSON form. The
    // check makes sure the file on disk really is past the 16 MiB in question.
    ASSERT_GT(QFileInfo(path).size(), 20 * 1024 * 1024);
    UserDefaults d(path);
    EXPECT_FALSE(d.unreadable().has_value());
    EXPECT_EQ(d.integer(QStringLiteral("onboarding.finishedVersion")), 2);
    EXPECT_TRUE(d.boolean(QStringLiteral("githubActions")));
    // Shrinking the large value changes the file again, and the small settings must survive that
    // as well as the load.
    d.set(QStringLiteral("prReviews"), QByteArray("{}"));
    UserDefaults again(path);
    EXPECT_EQ(again.integer(QStringLiteral("onboarding.finishedVersion")), 2);
    EXPECT_TRUE(again.boolean(QStringLiteral("githubActions")));
    EXPECT_TRUE(keptBeside(path).isEmpty());
}

TEST(UserDefaults, StandardLivesInTheTestHome)
{
    // Only the start of the path is compared. If the standard store lay outside the test home,
    // tests that use it could change the settings of the user running them.
    EXPECT_TRUE(UserDefaults::standard().filePath().startsWith(TestSupport::homeDir()));
}
