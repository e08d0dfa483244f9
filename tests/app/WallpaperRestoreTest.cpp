// Wallpaper restore: a real renders folder and index, the GNOME desktop
// picture through a fake gsettings on PATH, and a clock the test moves.
#include "app/WallpaperRestore.h"

#include "platform/Clock.h"
#include "platform/Screens.h"
#include "platform/UserDefaults.h"
#include "platform/linux/GSettings.h"
#include "platform/linux/GnomeDesktopPicture.h"

#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeDesktop.h"
#include "fakes/FakeGSettings.h"
#include "fakes/FakeScreens.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

using TestSupport::FakeGSettings;
using Mode = WallpaperRestore::Placement::Mode;

namespace {

const QString kWallpaperSchema = QStringLiteral("org.gnome.desktop.background");
const QString kLightPicture = QStringLiteral("picture-uri");
const QString kDarkPicture = QStringLiteral("picture-uri-dark");
// Seconds, since both addSecs() and clock.advance() are fed multiples of it: the 30-day grace
// period comes to 30 * 86,400 = 2,592,000.
constexpr qint64 kWallpaperDay = 24 * 60 * 60;

QString pictureUriValue(const QString& path)
{
    return GSettings::quoted(QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded()));
}

// Each test lays out files, index and settings first, then calls started(), and reads the outcome
// back through shown(), option() and the fake's record of sets. The index is read at start, so a
// writeIndex() after started() has no effect until the next start.
class WallpaperRestoreTest : public ::testing::Test
{
protected:
    WallpaperRestoreTest()
        : defaults(home.filePath(QStringLiteral("defaults.json")))
        , folder(home.filePath(QStringLiteral("data/Sarnwick/Wallpapers")))
        , own(home.filePath(QStringLiteral("Pictures/mine.jpg")))
    {
        QDir().mkpath(folder);
        TestSupport::writeFile(own, "a picture");
        // The stock picture lies outside the renders folder, so a slot that a test never passes to
        // show() is not taken for a render.
        const QString stock = QStringLiteral("'file:///usr/share/backgrounds/stock.png'");
        gsettings.seed(kWallpaperSchema, kLightPicture, stock);
        gsettings.seed(kWallpaperSchema, kDarkPicture, stock);
        gsettings.seed(kWallpaperSchema, QStringLiteral("picture-options"), QStringLiteral("'zoom'"));
        // Differs from the colours the tests expect to be written, so an untouched colour can be
        // told from one that was set.
        gsettings.seed(kWallpaperSchema, QStringLiteral("primary-color"), QStringLiteral("'#023c88'"));
    }

    // Replaces the previous instance, so a reference returned by an earlier make() or started()
    // dangles after this call. The new object is built before the old one is destroyed.
    WallpaperRestore& make()
    {
        WallpaperRestore::Services s;
        s.defaults = &defaults;
        s.desktop = &desktop;
        s.screens = &screens;
        s.power = &power;
        s.clock = &clock;
        s.directory = folder;
        restore = std::make_unique<WallpaperRestore>(s);
        return *restore;
    }
    // A new start of the application on the same folder and defaults.
    WallpaperRestore& started()
    {
        make().start();
        // Expectations must not run before the work begun by start() has settled.
        restore->waitForIdle();
        return *restore;
    }

    // The content is a few bytes of text, not an image: the tests turn on a file's name, type and
    // place. The name may hold a subfolder, as in "old/r3.heic".
    QString render(const QString& name)
    {
        const QString path = folder + QLatin1Char('/') + name;
        TestSupport::writeFile(path, "render");
        return path;
    }
    void writeIndex(const QByteArray& json) { TestSupport::writeFile(folder + QStringLiteral("/index.json"), json); }
    // One entry: the render's name → a picture, placed as `mode` on black.
    static QByteArray entry(
        const QString& name, const QString& path, const char* mode = "fit", const char* fill = "[0, 0, 0, 1]")
    {
        // The multi-argument arg() fills all four places in one pass, so a "%1" inside a path is
        // not replaced again. Nothing is escaped: a quote or backslash in name or path would break
        // the JSON. The fill goes in as raw JSON, which lets a test pass any list of numbers.
        return QStringLiteral(R"("%1": {"path": "%2", "placement": {"mode": "%3", "fillRGBA": %4}})")
            .arg(name, path, QLatin1String(mode), QLatin1String(fill))
            .toUtf8();
    }
    static QByteArray indexOf(const QByteArray& entries) { return "{" + entries + "}"; }

    // Seeding does not count among sets(), so whatever a test finds there was written by the code
    // under test.
    void show(const QString& slot, const QString& path)
    {
        gsettings.seed(kWallpaperSchema, slot, pictureUriValue(path));
    }
    // Empty when the value is not a quoted string, and also when it is a URL that names no local
    // file.
    QString shown(const QString& slot) const
    {
        const auto uri = GSettings::unquoted(gsettings.value(kWallpaperSchema, slot));
        return uri ? QUrl(*uri).toLocalFile() : QString();
    }
    // The raw value with its quotes, which is why expectations read "'scaled'" and not "scaled".
    QString option(const QString& key) const { return gsettings.value(kWallpaperSchema, key); }

    // Must stay the first member: defaults, folder and own are initialised from its path, and
    // members are built in order of declaration.
    QTemporaryDir home;
    FakeGSettings gsettings;
    UserDefaults defaults;
    GnomeDesktopPicture desktop {QStringList {QStringLiteral("GNOME")}};
    FakeScreens screens;
    FakePowerEvents power;
    FakeClock clock;
    QString folder;
    QString own;
    // Declared last so that it is destroyed first, while the services it was given by pointer
    // still exist.
    std::unique_ptr<WallpaperRestore> restore;
};

} // namespace

TEST_F(WallpaperRestoreTest, RestoresAtStartAndOnEveryTrigger)
{
    const QString r1 = render(QStringLiteral("r1.heic"));
    writeIndex(indexOf(entry(QStringLiteral("r1.heic"), own)));
    show(kLightPicture, r1);
    show(kDarkPicture, r1);

    WallpaperRestore& w = started();
    EXPECT_TRUE(w.isWatching());
    EXPECT_EQ(shown(kLightPicture), own);
    EXPECT_EQ(shown(kDarkPicture), own);
    EXPECT_EQ(option(QStringLiteral("picture-options")), QStringLiteral("'scaled'"));
    EXPECT_EQ(option(QStringLiteral("primary-color")), QStringLiteral("'#000000'"));
    // The render stays: only the grace period deletes it.
    EXPECT_TRUE(QFileInfo::exists(r1));

    // A second trigger finds the user's own picture and changes nothing.
    const qsizetype sets = gsettings.sets().size();
    // Comparing the number of sets, not just the picture, also catches a needless rewrite of the
    // same value.
    screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080)});
    w.waitForIdle();
    EXPECT_EQ(gsettings.sets().size(), sets);

    // A screen added or removed, or waking up, while a render shows: set back again.
    show(kLightPicture, r1);
    screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080), FakeScreens::display(2, 1920, 0, 1280, 1024)});
    w.waitForIdle();
    EXPECT_EQ(shown(kLightPicture), own);
    // The screen change had only the light slot to put right, the wake-up only the dark one, so
    // neither slot depends on the other showing a render.
    show(kDarkPicture, r1);
    power.resume();
    w.waitForIdle();
    EXPECT_EQ(shown(kDarkPicture), own);
    EXPECT_EQ(shown(kLightPicture), own);
}

TEST_F(WallpaperRestoreTest, LeavesAloneWhatIsNotOneOfItsRenders)
{
    const QString elsewhere = home.filePath(QStringLiteral("other/r1.heic"));
    TestSupport::writeFile(elsewhere, "render");
    const QString gone = home.filePath(QStringLiteral("Pictures/deleted.jpg"));
    // Each entry leaves one reason to refuse: r1 is valid, so the cases using its name fail by
    // location alone; r2 names a file that was never created; r3 names an existing picture, but by
    // a relative path.
    writeIndex(indexOf(entry(QStringLiteral("r1.heic"), own) + "," + entry(QStringLiteral("r2.heic"), gone) + ","
        + entry(QStringLiteral("r3.heic"), QStringLiteral("mine.jpg"))));
    const struct
    {
        const char* name;
        QString picture;
    } cases[] = {
        {"the same name in another folder", elsewhere},
        {"a render below the folder", folder + QStringLiteral("/sub/r1.heic")},
        {"a render without an entry", render(QStringLiteral("r9.heic"))},
        {"an entry whose picture was deleted", render(QStringLiteral("r2.heic"))},
        {"an entry with a relative path", render(QStringLiteral("r3.heic"))},
        {"the user's own picture", own},
    };
    // All rounds share one fake, so a set made in any round would also fail the rounds after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show(kLightPicture, c.picture);
        show(kDarkPicture, c.picture);
        started();
        EXPECT_TRUE(gsettings.sets().isEmpty());
        EXPECT_EQ(shown(kLightPicture), c.picture);
    }
    // Not a file at all.
    gsettings.seed(kWallpaperSchema, kLightPicture, QStringLiteral("'https://example.com/r1.heic'"));
    // The URL ends in r1.heic, which has a valid entry, so matching on the last part of the URL
    // alone would wrongly restore. The dark slot still shows the user's own picture from the last
    // case.
    started();
    EXPECT_TRUE(gsettings.sets().isEmpty());
}

// The colour is written for fit and center, which can leave part of the screen uncovered, and not
// for fill and stretch, which cover it.
TEST_F(WallpaperRestoreTest, EachPlacementMapsToTheDesktopsOptions)
{
    const struct
    {
        const char* mode;
        // Channels are clamped to 0..1, scaled by 255 and rounded: 0.5 gives 127.5, so 128 or 80
        // in hex; 0.25 gives 63.75, so 64 or 40 in hex. In the last case 2 becomes ff, -1 becomes
        // 00, and the fifth number is ignored.
        const char* fill;
        const char* option;
        const char* color; // null: the desktop's colour is left alone
    } cases[] = {
        {"fill", "[0, 0, 0, 1]", "'zoom'", nullptr},
        {"fit", "[0, 0, 0, 1]", "'scaled'", "'#000000'"},
        {"stretch", "[1, 1, 1, 1]", "'stretched'", nullptr},
        {"center", "[1, 0.5, 0, 1]", "'centered'", "'#ff8000'"},
        {"center", "[2, -1, 0.25, 1, 7]", "'centered'", "'#ff0040'"},
    };
    const QString r1 = render(QStringLiteral("r1.heic"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.fill);
        // Seeded anew each round, because the fit case leaves '#000000' behind and the stretch
        // case after it expects the colour untouched.
        gsettings.seed(kWallpaperSchema, QStringLiteral("primary-color"), QStringLiteral("'#023c88'"));
        writeIndex(indexOf(entry(QStringLiteral("r1.heic"), own, c.mode, c.fill)));
        show(kLightPicture, r1);
        started();
        EXPECT_EQ(shown(kLightPicture), own);
        EXPECT_EQ(option(QStringLiteral("picture-options")), QLatin1String(c.option));
        EXPECT_EQ(
            option(QStringLiteral("primary-color")), c.color ? QLatin1String(c.color) : QLatin1String("'#023c88'"));
    }
}

// A wrong type, a missing field or an unknown mode rejects the whole index, valid entries
// included. Too few fill numbers are milder: that entry is dropped and the rest is kept.
TEST(WallpaperIndex, ReadsTheWholeIndexOrNothing)
{
    // A valid entry, placed beside a bad one in some cases to show whether the bad one takes it
    // down too.
    const QString e
        = QStringLiteral(R"("a.heic": {"path": "/p/a.jpg", "placement": {"mode": "fill", "fillRGBA": [0, 0, 0, 1]}})");
    const struct
    {
        const char* name;
        QString json;
        std::optional<int> entries; // none: the index is not one
    } cases[] = {
        {"one entry", QLatin1Char('{') + e + QLatin1Char('}'), 1},
        {"empty", QStringLiteral("{}"), 0},
        {"not JSON", QStringLiteral("{\"a.heic\": "), std::nullopt},
        {"an array", QStringLiteral("[]"), std::nullopt},
        {"an unknown mode",
            QStringLiteral(
                R"({%1, "b.heic": {"path": "/p/b.jpg", "placement": {"mode": "tile", "fillRGBA": [0, 0, 0, 1]}}})")
                .arg(e),
            std::nullopt},
        {"no path", QStringLiteral(R"({"b.heic": {"placement": {"mode": "fill", "fillRGBA": [0, 0, 0, 1]}}})"),
            std::nullopt},
        {"a path that is no text",
            QStringLiteral(R"({"b.heic": {"path": 3, "placement": {"mode": "fill", "fillRGBA": [0, 0, 0, 1]}}})"),
            std::nullopt},
        {"no placement", QStringLiteral(R"({"b.heic": {"path": "/p/b.jpg"}})"), std::nullopt},
        {"no fill", QStringLiteral(R"({"b.heic": {"path": "/p/b.jpg", "placement": {"mode": "fill"}}})"), std::nullopt},
        {"a fill that is no number",
            QStringLiteral(
                R"({"b.heic": {"path": "/p/b.jpg", "placement": {"mode": "fill", "fillRGBA": [0, "0", 0, 1]}}})"),
            std::nullopt},
        {"an entry that is no object", QStringLiteral(R"({"b.heic": "/p/b.jpg"})"), std::nullopt},
        {"three fill numbers leave that entry out",
            QStringLiteral(
                R"({%1, "b.heic": {"path": "/p/b.jpg", "placement": {"mode": "fit", "fillRGBA": [0, 0, 0]}}})")
                .arg(e),
            1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto index = WallpaperRestore::parseIndex(c.json.toUtf8());
        // An ASSERT, so the test stops on a mismatch and *c.entries below is never read when it
        // holds nothing.
        ASSERT_EQ(index.has_value(), c.entries.has_value());
        if (index) {
            EXPECT_EQ(index->size(), *c.entries);
        }
    }
    // The table checks only the number of entries; this checks that path, mode and fill land in
    // the right fields.
    const auto index = WallpaperRestore::parseIndex((QLatin1Char('{') + e + QLatin1Char('}')).toUtf8());
    ASSERT_TRUE(index);
    EXPECT_EQ(index->value(QStringLiteral("a.heic")),
        (WallpaperRestore::Original {QStringLiteral("/p/a.jpg"), {Mode::fill, {0, 0, 0, 1}}}));
}

TEST_F(WallpaperRestoreTest, AMalformedIndexIsIgnored)
{
    const QString r1 = render(QStringLiteral("r1.heic"));
    // The entry for r1 is sound; the unknown mode "tile" in the second one spoils the index as a
    // whole.
    writeIndex(indexOf(entry(QStringLiteral("r1.heic"), own) + "," + entry(QStringLiteral("r2.heic"), own, "tile")));
    show(kLightPicture, r1);
    // Far past the 30 days, so r1 would be due for deletion if the index could be read. That it
    // survives shows that an unreadable index stops the clean-up as well as the restoring.
    defaults.set(WallpaperRestore::storedSince.key(), clock.now().addSecs(-100 * kWallpaperDay));
    WallpaperRestore& w = started();
    EXPECT_TRUE(w.index().isEmpty());
    EXPECT_FALSE(w.isWatching());
    EXPECT_TRUE(gsettings.sets().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(r1));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/index.json")));
}

TEST_F(WallpaperRestoreTest, RendersGoThirtyDaysAfterTheFirstStartThatFoundThem)
{
    const QString r1 = render(QStringLiteral("r1.heic"));
    // A directory listing leaves out dot files unless asked for them, so this one would be missed
    // by a plain listing.
    const QString r2 = render(QStringLiteral(".hidden.heic"));
    // This file, the nested render and the directory named folder.heic must all outlive the
    // clean-up: it takes .heic files directly in the folder, not other types, subfolders or
    // directories.
    const QString other = render(QStringLiteral("notes.txt"));
    const QString nested = render(QStringLiteral("old/r3.heic"));
    QDir().mkpath(folder + QStringLiteral("/folder.heic"));
    // The user's own picture may lie in the folder: it is only ever set, never deleted.
    const QString ownInside = render(QStringLiteral("kept.heic"));
    // A link is removed itself, never what it points to.
    const QString target = home.filePath(QStringLiteral("Pictures/target.heic"));
    TestSupport::writeFile(target, "not ours");
    // The link needs an existing target, so that a deletion which followed the link would show as
    // a missing target.
    ASSERT_TRUE(QFile::link(target, folder + QStringLiteral("/link.heic")));
    writeIndex(indexOf(entry(QStringLiteral("r1.heic"), ownInside)));

    // The fake clock moves only when advanced, so the stored date can be compared for equality.
    const QDateTime first = clock.now();
    started();
    EXPECT_EQ(defaults.date(WallpaperRestore::storedSince.key()), first);
    EXPECT_TRUE(QFileInfo::exists(r1));

    // Exactly 30 days on: still within the grace period; the first date is kept.
    clock.advance(30 * kWallpaperDay);
    // Were the date renewed at each start, an application started daily would never reach the end
    // of the period.
    started();
    EXPECT_EQ(defaults.date(WallpaperRestore::storedSince.key()), first);
    EXPECT_TRUE(QFileInfo::exists(r1));

    // One second more makes 2,592,001 seconds, the first moment past the limit: the comparison is
    // strict.
    clock.advance(1);
    started();
    EXPECT_FALSE(QFileInfo::exists(r1));
    EXPECT_FALSE(QFileInfo::exists(r2));
    EXPECT_FALSE(QFileInfo(folder + QStringLiteral("/link.heic")).exists());
    // exists() follows a link and is also false for a dangling one, so this second check is what
    // proves the link itself is gone.
    EXPECT_FALSE(QFileInfo(folder + QStringLiteral("/link.heic")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo::exists(ownInside));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_TRUE(QFileInfo::exists(nested));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/folder.heic")).isDir());
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/index.json")));
    // The date is never reset.
    EXPECT_EQ(defaults.date(WallpaperRestore::storedSince.key()), first);
}

TEST_F(WallpaperRestoreTest, WithoutAnIndexOnlyAnEmptyFolderGoes)
{
    // Renders but no index: nothing is touched.
    const QString r1 = render(QStringLiteral("r1.heic"));
    WallpaperRestore& w = started();
    EXPECT_FALSE(w.isWatching());
    EXPECT_TRUE(QFileInfo::exists(r1));

    // An empty folder is removed; the folder around it stays; nothing is stored.
    QFile::remove(r1);
    // With the render removed the folder holds nothing, which is what allows it to be deleted.
    started();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo(QFileInfo(folder).path()).isDir());
    EXPECT_FALSE(defaults.hasStoredValue(WallpaperRestore::storedSince.key()));
    // Checks calls, not just sets: with no index, the desktop is not even asked which picture it
    // shows. The fake has been recording since the first start, so that one is covered too.
    EXPECT_TRUE(gsettings.calls().isEmpty());

    // No folder at all: nothing happens.
    started();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(WallpaperRestoreTest, OnAnotherDesktopOnlyTheCleanUpRuns)
{
    FakeGSettings bare; // no background schema here
    const QString r1 = render(QStringLiteral("r1.heic"));
    writeIndex(indexOf(entry(QStringLiteral("r1.heic"), own)));
    // One day past the grace period, so this very start is due to delete the render even though no
    // picture can be restored.
    defaults.set(WallpaperRestore::storedSince.key(), clock.now().addSecs(-31 * kWallpaperDay));
    started();
    // Both triggers fire before the single wait, to show that neither leads to a set on such a
    // desktop.
    screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080)});
    power.resume();
    restore->waitForIdle();
    EXPECT_TRUE(bare.sets().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(r1));
}

// The index is another program's file, read as the application starts: a FIFO
// or a link to a device in its place is not read, and nothing waits on it.
TEST_F(WallpaperRestoreTest, AnIndexThatIsNoRegularFileIsIgnored)
{
    const QString index = folder + QStringLiteral("/index.json");
    // Opening a FIFO for reading blocks until something opens it for writing, and /dev/zero never
    // reaches an end, so a plain read of either could hang the start.
    for (const char* kind : {"fifo", "zero"}) {
        // Clears the FIFO of the first round, since QFile::link() fails when the name is taken. In
        // the first round there is nothing to remove, and the result is ignored.
        QFile::remove(index);
        if (QByteArray(kind) == "fifo")
            ASSERT_EQ(::mkfifo(QFile::encodeName(index).constData(), 0600), 0);
        else
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), index));
        WallpaperRestore& w = started();
        EXPECT_TRUE(w.index().isEmpty()) << kind;
        EXPECT_FALSE(w.isWatching()) << kind;
    }
}
