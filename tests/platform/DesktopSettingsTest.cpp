// The desktop's own settings through gsettings: the picture and its placement,
// and the reduce-motion setting, against a fake gsettings tool on PATH.
#include "platform/linux/GSettings.h"
#include "platform/linux/GnomeDesktopPicture.h"
#include "platform/linux/GnomeReduceMotion.h"

#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeGSettings.h"

#include <QSignalSpy>

#include <QScopeGuard>

#include <gtest/gtest.h>

using TestSupport::FakeGSettings;
using Scaling = DesktopPicture::Scaling;

namespace {

const QString kBackground = QStringLiteral("org.gnome.desktop.background");
const QString kInterface = QStringLiteral("org.gnome.desktop.interface");

} // namespace

TEST(GSettingsText, StringsInAndOut)
{
    const struct
    {
        QString text;
        std::optional<QString> string;
    } cases[] = {
        {QStringLiteral("'file:///home/a/b.png'"), QStringLiteral("file:///home/a/b.png")},
        {QStringLiteral("''"), QString()},
        {QStringLiteral("@s ''"), QString()},
        {QStringLiteral("\"it's\""), QStringLiteral("it's")},
        {QStringLiteral("'it\\'s \\\\ here'"), QStringLiteral("it's \\ here")},
        {QStringLiteral("'tab\\there'"), QStringLiteral("tab\there")},
        {QStringLiteral("'\\u00e9t\\U0001F600'"), QStringLiteral("ét😀")},
        {QStringLiteral("  'padded'\n"), QStringLiteral("padded")},
        {QStringLiteral("'unclosed"), std::nullopt},
        {QStringLiteral("'two' 'strings'"), std::nullopt},
        {QStringLiteral("'bad \\u12'"), std::nullopt},
        {QStringLiteral("true"), std::nullopt},
        {QStringLiteral("'"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GSettings::unquoted(c.text), c.string) << c.text.toStdString();

    for (const QString& s : {QStringLiteral("plain"), QStringLiteral("it's"), QStringLiteral("back\\slash'"),
             QStringLiteral("file:///a%20b/c'd.png"), QString()})
        EXPECT_EQ(GSettings::unquoted(GSettings::quoted(s)), s) << s.toStdString();
    // The round trip would also pass if both functions shared a mistake, so the exact form is
    // checked too: the five characters a'b\c become nine, with two outer quotes and two
    // backslashes added.
    EXPECT_EQ(GSettings::quoted(QStringLiteral("a'b\\c")), QStringLiteral("'a\\'b\\\\c'"));

    // The line break a command prints after its value is tolerated, but a quoted 'true' is a
    // string and not a boolean.
    EXPECT_EQ(GSettings::boolean(QStringLiteral("true\n")), true);
    EXPECT_EQ(GSettings::boolean(QStringLiteral("false")), false);
    EXPECT_EQ(GSettings::boolean(QStringLiteral("'true'")), std::nullopt);
}

TEST(GnomeDesktopPicture, PlacementsBecomeGnomeOptions)
{
    const struct
    {
        // The two proportional rows share their scaling and differ in the flag and the fill
        // colour: covering the screen gives zoom, fitting the whole picture inside it gives
        // scaled.
        DesktopPicture::Options options;
        const char* value;
    } cases[] = {
        {{Scaling::proportionallyUpOrDown, true, std::nullopt}, "zoom"},
        {{Scaling::proportionallyUpOrDown, false, QColor(Qt::black)}, "scaled"},
        {{Scaling::axesIndependently, true, std::nullopt}, "stretched"},
        {{Scaling::none, true, QColor(Qt::black)}, "centered"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GnomeDesktopPicture::pictureOption(c.options), QLatin1String(c.value));
    // Alpha is dropped and the channels become two hex digits: 1 gives ff, 0.5 gives 80 (128 of
    // 255) and 0 gives 00.
    EXPECT_EQ(GnomeDesktopPicture::colorValue(QColor::fromRgbF(1, 0.5, 0, 0.3f)), QStringLiteral("#ff8000"));
}

TEST(GnomeDesktopPicture, ReadsBothStylesAndSetsOneWithItsPlacement)
{
    FakeGSettings gsettings;
    // The desktop names are passed in, so the result does not depend on the session the tests run
    // in.
    GnomeDesktopPicture desktop {QStringList {QStringLiteral("GNOME")}};
    // Nothing seeded: no such schema here.
    EXPECT_FALSE(desktop.isAvailable());
    EXPECT_TRUE(desktop.pictures().isEmpty());

    gsettings.seed(kBackground, QStringLiteral("picture-uri"), QStringLiteral("'file:///pics/light%20one.png'"));
    gsettings.seed(kBackground, QStringLiteral("picture-options"), QStringLiteral("'zoom'"));
    gsettings.seed(kBackground, QStringLiteral("primary-color"), QStringLiteral("'#023c88'"));
    // An older GNOME without a dark picture: only the light one.
    EXPECT_TRUE(desktop.isAvailable());
    // A picture is identified by the settings key that holds it, the same name setPicture takes as
    // its first argument.
    EXPECT_EQ(desktop.pictures(),
        (QList<DesktopPicture::Picture> {
            {QStringLiteral("picture-uri"), QUrl(QStringLiteral("file:///pics/light%20one.png"))}}));

    gsettings.seed(kBackground, QStringLiteral("picture-uri-dark"), QStringLiteral("'file:///pics/dark.png'"));
    ASSERT_EQ(desktop.pictures().size(), 2);
    EXPECT_EQ(desktop.pictures().at(1).url.toLocalFile(), QStringLiteral("/pics/dark.png"));

    const QString own = QStringLiteral("/home/u/My Pictures/it's.jpg");
    ASSERT_TRUE(desktop.setPicture(
        QStringLiteral("picture-uri-dark"), QUrl::fromLocalFile(own), {Scaling::none, true, QColor(Qt::black)}));
    // The order matters: placement and colour are written before the picture, so the new picture
    // does not appear in the old placement first. In the path the space becomes %20, while the
    // apostrophe stays as it is in the URL and needs a backslash inside the quotes.
    EXPECT_EQ(gsettings.sets(),
        (QStringList {QStringLiteral("picture-options 'centered'"), QStringLiteral("primary-color '#000000'"),
            QStringLiteral("picture-uri-dark 'file:///home/u/My%20Pictures/it\\'s.jpg'")}));
    // sets() does not show the schema, so it is taken from the recorded call, where it follows the
    // subcommand.
    EXPECT_EQ(gsettings.calls().at(0).at(1), kBackground);
    // Read back the way the desktop stores it.
    ASSERT_EQ(desktop.pictures().size(), 2);
    EXPECT_EQ(desktop.pictures().at(1).url.toLocalFile(), own);
    EXPECT_EQ(gsettings.value(kBackground, QStringLiteral("primary-color")), QStringLiteral("'#000000'"));

    // A placement without a fill colour leaves the desktop's colour alone.
    const int before = int(gsettings.sets().size());
    ASSERT_TRUE(desktop.setPicture(QStringLiteral("picture-uri"), QUrl::fromLocalFile(own), {}));
    // Two writes instead of the three above: picture-options and picture-uri, without
    // primary-color.
    EXPECT_EQ(gsettings.sets().size(), before + 2);
    // Default options count as zoom, which replaces the 'centered' written before.
    EXPECT_EQ(gsettings.value(kBackground, QStringLiteral("picture-options")), QStringLiteral("'zoom'"));

    // Only its own two keys, and only files.
    EXPECT_FALSE(desktop.setPicture(QStringLiteral("picture-options"), QUrl::fromLocalFile(own), {}));
    EXPECT_FALSE(desktop.setPicture(QStringLiteral("picture-uri"), QUrl(QStringLiteral("https://x/y.png")), {}));
    // A refused call must be turned down before its first write; otherwise the placement would
    // change for a picture that is not set.
    EXPECT_EQ(gsettings.sets().size(), before + 2);
}

TEST(GnomeReduceMotion, FollowsEnableAnimations)
{
    FakeGSettings gsettings;
    // The key has the opposite sense: animations disabled means reduced motion is on.
    gsettings.seed(kInterface, QStringLiteral("enable-animations"), QStringLiteral("false"));
    GnomeReduceMotion motion;
    QSignalSpy changes(&motion, &ReduceMotion::isOnChanged);
    // isOn() is also false when nothing could be read, so hasRead() is what tells that the value
    // has arrived.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return motion.hasRead(); }));
    EXPECT_TRUE(motion.isOn());

    gsettings.change(kInterface, QStringLiteral("enable-animations"), QStringLiteral("true"));
    // Nothing here asks `motion` to read again; it has to hear of the change by itself.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !motion.isOn(); }));
    gsettings.change(kInterface, QStringLiteral("enable-animations"), QStringLiteral("false"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return motion.isOn(); }));
    // From off, the first read turns it on, then it goes off and on again: three changes. The
    // first one is counted because it arrives after the constructor, when the spy is already
    // attached.
    EXPECT_EQ(changes.count(), 3);
}

TEST(GnomeReduceMotion, UnreadableMeansMotionIsAllowed)
{
    {
        // No such key on this desktop.
        FakeGSettings gsettings;
        GnomeReduceMotion motion;
        ASSERT_TRUE(TestSupport::waitUntil([&] { return motion.hasRead(); }));
        EXPECT_FALSE(motion.isOn());
    }
    {
        // No gsettings at all.
        const QByteArray path = qgetenv("PATH");
        // With no tool to be found on this PATH the read cannot even start. The old value is put
        // back at the end of the block for the tests that follow.
        qputenv("PATH", "/nonexistent");
        GnomeReduceMotion motion;
        // Checked without waiting: when there is nothing to run, the constructor itself settles
        // the reading, so code waiting for hasRead() is not left hanging.
        EXPECT_TRUE(motion.hasRead());
        EXPECT_FALSE(motion.isOn());
        qputenv("PATH", path);
    }
}

// Xfce and MATE installs have GNOME's background keys too; only a GNOME session
// shows the picture they name.
TEST(GnomeDesktopPicture, OnlyAGnomeSessionsPictureIsReadOrSet)
{
    FakeGSettings gsettings;
    gsettings.seed(kBackground, QStringLiteral("picture-uri"), QStringLiteral("'file:///pics/a.png'"));
    gsettings.seed(kBackground, QStringLiteral("picture-options"), QStringLiteral("'zoom'"));
    const struct
    {
        const char* desktop;
        // A session counts as GNOME when one whole entry of its list is that name, whatever the
        // case. "ubuntu:GNOME" has such an entry; "GNOME-Flashback" is a single, different name
        // and does not count.
        bool gnome;
    } cases[] = {
        {"GNOME", true},
        {"ubuntu:GNOME", true},
        {"GNOME-Classic:GNOME", true},
        {"Budgie:GNOME", true},
        {"gnome", true},
        {"XFCE", false},
        {"MATE", false},
        {"KDE", false},
        {"X-Cinnamon", false},
        {"GNOME-Flashback", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Without SkipEmptyParts the empty text would give a list with one empty name instead of
        // an empty list.
        const QStringList names = QString::fromLatin1(c.desktop).split(u':', Qt::SkipEmptyParts);
        GnomeDesktopPicture desktop(names);
        EXPECT_EQ(desktop.isAvailable(), c.gnome) << c.desktop;
        EXPECT_EQ(desktop.pictures().isEmpty(), !c.gnome) << c.desktop;
        // Taken anew for each row, since the rows share one fake and the GNOME ones add writes to
        // it.
        const int before = int(gsettings.sets().size());
        EXPECT_EQ(
            desktop.setPicture(QStringLiteral("picture-uri"), QUrl::fromLocalFile(QStringLiteral("/pics/b.png")), {}),
            c.gnome)
            << c.desktop;
        EXPECT_EQ(gsettings.sets().size() > before, c.gnome) << c.desktop;
    }
    const QByteArray session = qgetenv("XDG_CURRENT_DESKTOP");
    const auto restore = qScopeGuard([session] { qputenv("XDG_CURRENT_DESKTOP", session); });
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    EXPECT_EQ(
        GnomeDesktopPicture::currentDesktops(), (QStringList {QStringLiteral("ubuntu"), QStringLiteral("GNOME")}));
    // An empty variable has to give an empty list, which the last row of the table shows is not
    // taken for GNOME.
    qputenv("XDG_CURRENT_DESKTOP", "");
    EXPECT_TRUE(GnomeDesktopPicture::currentDesktops().isEmpty());
}
