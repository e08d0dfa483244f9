// Screenshots, the Music tab and the shelf through the application's real
// object graph (fake outermost backends: screens, clock, players).
#include "app/WallpaperRestore.h"
#include "desk/NowPlaying.h"
#include "desk/ScreenshotDelivery.h"
#include "desk/Screenshots.h"
#include "desk/Shelf.h"
#include "desk_views/NowPlayingView.h"
#include "desk_views/ScreenshotPickerView.h"
#include "desk_views/ShelfView.h"
#include "notch/NotchPanel.h"
#include "notch/NotchPanelController.h"
#include "notch/NotchView.h"
#include "platform/Dispatch.h"
#include "platform/linux/GSettings.h"
#include "settings/Settings.h"
#include "ui/PlainButton.h"

#include "AppHarness.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using TestSupport::waitUntil;
using Tab = NotchPanelController::Tab;

namespace {

// Plays user actions against the running application and checks what reaches the screen, the
// clipboard and the stored settings. The fixture starts the application with onboarding already
// marked finished, and its tests feed in files, player states or drops through the harness, then
// look up the visible view. Much of the work finishes asynchronously, so a test waits for a
// condition before it asserts on the result. The last two tests build their own harness, because
// their settings and desktop keys have to be in place before the application starts.
class DeskRoads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
        harness.start();
        // A fatal failure here keeps the test body from running, so the tests can count on there
        // being a panel to search.
        ASSERT_FALSE(app().notch().panels().empty());
    }
    void TearDown() override
    {
        // The application goes first, while the settings store lives on in the harness, so a
        // running application cannot write the keys again after they are removed.
        harness.app.reset();
        for (const QString& key : {Settings::Keys::screenshotsFolder.key(),
                 Settings::Keys::notchScreenshotPreview.key(), Shelf::stored.key()})
            harness.defaults.remove(key);
    }
    // Valid from the end of start() until TearDown resets the application; keep no reference past
    // that.
    AppAssembly& app() const { return *harness.app; }
    QWidget* panelContent() const { return harness.panelContent(); }
    // Looks the view up anew on each call and gives null while there is none to show, which the
    // tests use to tell whether a view is up.
    template <typename T> T* shown() const { return harness.shown<T>(); }

    // Declared before the harness and so destroyed after it: the watched folders inside outlive
    // everything that uses them.
    QTemporaryDir dir;
    TestSupport::AppHarness harness;
};

} // namespace

TEST_F(DeskRoads, ANewScreenshotOpensTheNotchOnThePickerAndCopyFillsTheClipboard)
{
    const QString folder = dir.filePath(QStringLiteral("Screenshots"));
    QDir().mkpath(folder);
    // Files carry the real time; the graph's clock reads it too.
    harness.timers.clock.set(QDateTime::currentDateTimeUtc());
    // Offered even with no agent running: the notch opens on every screenshot.
    app().settings().setNotchScreenshotPreview(true);
    // The folder is made first and watched before any image is saved, so the image below arrives
    // as a new file and not as one that was already there.
    app().screenshots().setFolder(QUrl::fromLocalFile(folder));
    ASSERT_EQ(app().screenshots().watchedFolder(), QUrl::fromLocalFile(folder));

    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(folder + QStringLiteral("/Screenshot.png")));
    ASSERT_TRUE(waitUntil([&] { return shown<ScreenshotPicker>() != nullptr; }));
    EXPECT_TRUE(app().notch().isExpanded());
    EXPECT_EQ(app().notch().tab(), Tab::agents);
    // Jumps to the end of the opening animation, so the snapshot shows the finished layout and not
    // a frame in between.
    qobject_cast<NotchView*>(panelContent())->finishAnimations();
    TestSupport::saveSnapshot(panelContent(), QStringLiteral("app-road-screenshot-picker"));
    EXPECT_TRUE(TestSupport::visibleTexts(shown<ScreenshotPicker>())
                    .contains(QStringLiteral("No agents running. Save, delete, or drag it where you need it.")));

    // Emptied first, so that the URLs found below can only come from the click on Copy.
    QGuiApplication::clipboard()->clear();
    auto* copy = shown<ScreenshotPicker>()->findChild<PlainButton*>(QStringLiteral("Copy, to paste anywhere"));
    ASSERT_TRUE(copy);
    copy->click();
    // The list and the notch are checked straight after the click, with no wait; only the
    // clipboard is given time to fill.
    EXPECT_TRUE(app().screenshots().shots().isEmpty());
    EXPECT_FALSE(app().notch().isExpanded()) << "copying closes the notch";
    ASSERT_TRUE(waitUntil([] {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        return mime && mime->hasUrls();
    }));
    // The clipboard must name the file at its new place. Together with the check that the original
    // is gone, this shows a move and not a copy.
    const QString moved = QGuiApplication::clipboard()->mimeData()->urls().first().toLocalFile();
    EXPECT_TRUE(moved.startsWith(
        ScreenshotDelivery::defaultOwnFolder(ProgramEnvironment::current().dataHome) + QStringLiteral("/screenshot-")));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/Screenshot.png")));
    // The moved file now lies under the data home, so removing the temporary folder would not take
    // it along.
    QFile::remove(moved);
}

// Another program drops thousands of images into the screenshot folder; a
// screenshot saved right after them is offered, among a handful, while the
// application stays responsive.
TEST_F(DeskRoads, AScreenshotAfterABurstOfImagesIsOfferedAmongAFew)
{
    const QString folder = dir.filePath(QStringLiteral("Screenshots"));
    QDir().mkpath(folder);
    harness.timers.clock.set(QDateTime::currentDateTimeUtc());
    app().settings().setNotchScreenshotPreview(true);
    app().screenshots().setFolder(QUrl::fromLocalFile(folder));

    QImage tiny(40, 30, QImage::Format_RGB32);
    tiny.fill(Qt::gray);
    // The image is encoded once in memory, so the writer thread only has to write the same bytes
    // 3000 times.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    tiny.save(&buffer, "PNG");
    std::atomic<bool> written {false};
    // Runs beside the main thread, which meanwhile waits on the atomic flag. The thread borrows
    // `folder` and `bytes` by reference, so it has to be joined before they go. Names are padded
    // to five digits: 7 gives burst-00007.png.
    std::thread writer([&] {
        for (int i = 0; i < 3000; ++i)
            TestSupport::writeFile(folder + QStringLiteral("/burst-%1.png").arg(i, 5, 10, QLatin1Char('0')), bytes);
        written = true;
    });
    const bool burstDone = waitUntil([&] { return written.load(); }, 120000);
    // Joined before the assertion, because a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole process.
    writer.join();
    ASSERT_TRUE(burstDone);
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(folder + QStringLiteral("/Screenshot.png")));

    // Searches by file name, since images from the burst may be in the list as well.
    const auto offered = [&] {
        for (const auto& shot : app().screenshots().shots())
            if (shot.url.fileName() == QLatin1String("Screenshot.png"))
                return true;
        return false;
    };
    // Both conditions are needed: the picker may already be up for the burst's images, and the
    // list alone does not show that anything is on screen.
    ASSERT_TRUE(waitUntil([&] { return offered() && shown<ScreenshotPicker>() != nullptr; }));
    EXPECT_LE(app().screenshots().shots().size(), Screenshots::maxShots);
    int thumbnails = 0;
    for (QWidget* thumbnail : shown<ScreenshotPicker>()->findChildren<QWidget*>(QStringLiteral("thumbnail")))
        thumbnails += thumbnail->isVisible() ? 1 : 0;
    EXPECT_GE(thumbnails, 1);
    EXPECT_LE(thumbnails, Screenshots::maxShots);
    // The burst must not leave the pool for user-initiated work occupied.
    EXPECT_TRUE(TestSupport::poolIsFree(Dispatch::userInitiated()));
    app().screenshots().dismiss();
}

// A screenshot tool that creates its file empty and writes it a moment later:
// the notch opens on it once, when it is whole.
TEST_F(DeskRoads, AScreenshotWrittenInTwoStepsOpensThePickerOnce)
{
    const QString folder = dir.filePath(QStringLiteral("Screenshots"));
    QDir().mkpath(folder);
    harness.timers.clock.set(QDateTime::currentDateTimeUtc());
    app().settings().setNotchScreenshotPreview(true);
    app().screenshots().setFolder(QUrl::fromLocalFile(folder));
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    // Kept beside the watched folder and not in it, so that the source is not itself taken for a
    // screenshot.
    const QString source = dir.filePath(QStringLiteral("source.png"));
    ASSERT_TRUE(image.save(source));
    // Gathers the ids over the whole test. A shot listed again under the same id counts once,
    // while one offered a second time under a new id would make the set two.
    QSet<QUuid> offered;
    QObject::connect(&app().screenshots(), &Screenshots::shotsChanged, [&] {
        for (const auto& shot : app().screenshots().shots())
            offered.insert(shot.id);
    });

    Screenshots& shots = app().screenshots();
    // Rescans asked for while one runs become one: wait for a rescan after the change and for none left.
    const auto settledAfter
        = [&](int scans) { return waitUntil([&] { return shots.scansFinished() > scans && shots.scansSettled(); }); };
    // Read before the writer starts, so that a scan finishing early is not missed. If it reads 3,
    // settledAfter waits for a count of at least 4 with no scan left to run.
    const int scans = shots.scansFinished();
    QProcess writer;
    // The script creates the file empty, blocks in `read` until a line arrives on its input, then
    // fills the file from the source. The second "sh" becomes $0, which makes the screenshot $1
    // and the source $2.
    writer.start(QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral(R"(: > "$1"; read go; cat "$2" > "$1"; echo done)"), QStringLiteral("sh"),
            folder + QStringLiteral("/Screenshot.png"), source});
    ASSERT_TRUE(writer.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(folder + QStringLiteral("/Screenshot.png")); }));
    // Without this wait, a missing picker could just mean that no scan had looked at the empty
    // file yet.
    ASSERT_TRUE(settledAfter(scans));
    EXPECT_EQ(shown<ScreenshotPicker>(), nullptr) << "offered while empty";

    const int beforeGo = shots.scansFinished();
    writer.write("go\n");
    ASSERT_TRUE(waitUntil([&] { return shown<ScreenshotPicker>() != nullptr; }));
    EXPECT_TRUE(app().notch().isExpanded());
    // Lets the rescans set off by the second write finish, so that a repeated offer would show up
    // in the counts below.
    ASSERT_TRUE(settledAfter(beforeGo));
    ASSERT_EQ(app().screenshots().shots().size(), 1);
    EXPECT_EQ(app().screenshots().shots().first().image.size(), QSize(320, 200));
    EXPECT_EQ(offered.size(), 1);
    writer.waitForFinished(5000);
    app().screenshots().dismiss();
}

TEST_F(DeskRoads, ThePlayersTrackShowsOnTheMusicTabAndItsButtonsDriveIt)
{
    PlayerState song;
    song.state = PlayerState::Playback::playing;
    song.name = QStringLiteral("Song");
    song.artist = QStringLiteral("Band");
    song.duration = 200;
    song.position = 20;
    // Sent before the notch opens, because the tab it opens on depends on something playing.
    Q_EMIT harness.players.info(MediaPlayers::Player::spotify, song);
    app().notch().toggleFromKeyboard();
    ASSERT_TRUE(app().notch().isExpanded());
    EXPECT_EQ(app().notch().tab(), Tab::nowPlaying) << "something playing opens the Music tab";
    ASSERT_TRUE(waitUntil([&] { return shown<NowPlayingView>() != nullptr; }));
    qobject_cast<NotchView*>(panelContent())->finishAnimations();
    TestSupport::saveSnapshot(panelContent(), QStringLiteral("app-road-music"));
    EXPECT_TRUE(TestSupport::visibleTexts(shown<NowPlayingView>()).contains(QStringLiteral("Song")));
    auto* play = shown<NowPlayingView>()->findChild<PlainButton*>(QStringLiteral("playPause"));
    ASSERT_TRUE(play);
    play->click();
    EXPECT_TRUE(harness.players.calls.contains(QStringLiteral("send 1 0")));
    // Playback counts as stopped right after the click, without the test sending a new player
    // state.
    EXPECT_FALSE(app().nowPlaying().isPlaying());
}

TEST_F(DeskRoads, FilesDroppedOnTheNotchAreParkedAndKept)
{
    const QString file = dir.filePath(QStringLiteral("notes.md"));
    ASSERT_TRUE(TestSupport::writeFile(file, "# notes"));
    auto* view = qobject_cast<NotchView*>(panelContent());
    ASSERT_TRUE(view);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    // A drop follows an accepted drag, so the enter event goes first. sendEvent delivers at once
    // and takes no ownership, which is why the events and the mime data can live on the stack.
    QDragEnterEvent enter(QPoint(960, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &enter);
    QDropEvent drop(QPointF(960, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &drop);
    ASSERT_TRUE(waitUntil([&] { return app().shelf().items().size() == 1; }));
    EXPECT_EQ(app().notch().tab(), Tab::shelf);
    // The drop has already chosen the shelf tab; the toggle only brings it on screen.
    app().notch().toggleFromKeyboard();
    ASSERT_TRUE(waitUntil([&] { return shown<ShelfView>() != nullptr; }));
    EXPECT_TRUE(TestSupport::visibleTexts(shown<ShelfView>()).contains(QStringLiteral("notes.md")));
    EXPECT_EQ(harness.defaults.object(Shelf::stored.key()).toList(), QVariantList {file});
}

// On Xfce (whose Debian install has GNOME's background keys too) the desktop
// picture is left alone; only the clean-up of old renders runs.
TEST(DeskRoadsDesktopPicture, OutsideGnomeThePictureIsLeftAloneAndOnlyTheCleanUpRuns)
{
    const QString folder = WallpaperRestore::defaultDirectory();
    // The folder is the application's default one and not a temporary one, so the guard removes it
    // even when an assertion returns early.
    const auto clean = qScopeGuard([folder] { QDir(folder).removeRecursively(); });
    const QString render = folder + QStringLiteral("/r1.heic");
    const QString own = TestSupport::homeDir() + QStringLiteral("/Pictures/beach.jpg");
    ASSERT_TRUE(TestSupport::writeFile(render, "render"));
    ASSERT_TRUE(TestSupport::writeFile(own, "picture"));
    // The index ties the render to the user's own picture, and the keys seeded below point at the
    // render. The picture thus stays untouched because of the desktop, not for lack of an entry.
    ASSERT_TRUE(TestSupport::writeFile(folder + QStringLiteral("/index.json"),
        QStringLiteral(R"({"r1.heic": {"path": "%1", "placement": {"mode": "fill", "fillRGBA": [0, 0, 0, 1]}}})")
            .arg(own)
            .toUtf8()));
    const QString schema = QStringLiteral("org.gnome.desktop.background");
    // The value is percent-encoded and quoted, the text form in which GSettings holds a string;
    // 'scaled' below carries its quotes for the same reason.
    const QString renderUri = GSettings::quoted(QString::fromUtf8(QUrl::fromLocalFile(render).toEncoded()));
    TestSupport::AppHarness harness;
    harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
    harness.desktopPicture = GnomeDesktopPicture(QStringList {QStringLiteral("XFCE")});
    for (const char* key : {"picture-uri", "picture-uri-dark"})
        harness.gsettings.seed(schema, QString::fromLatin1(key), renderUri);
    harness.gsettings.seed(schema, QStringLiteral("picture-options"), QStringLiteral("'scaled'"));

    harness.start();
    // Waits for the background work to end; otherwise an empty list of writes could mean that it
    // had not run yet.
    harness.app->wallpaper().waitForIdle();
    EXPECT_TRUE(harness.gsettings.sets().isEmpty()) << harness.gsettings.sets().join(u'\n').toStdString();
    EXPECT_EQ(harness.gsettings.value(schema, QStringLiteral("picture-uri")), renderUri);
    // The clean-up still counts its grace period.
    EXPECT_TRUE(harness.defaults.date(WallpaperRestore::storedSince.key()).has_value());
}

// A stored shelf of thousands of paths: the notch opens on a shelf of the
// newest files, at most 24, as soon as they are checked.
TEST(DeskRoadsShelf, AStoredShelfOfThousandsOpensWithTheNewestFiles)
{
    QTemporaryDir dir;
    QVariantList stored;
    QStringList newest;
    // Only the last 30 of the 10,000 paths exist. With a limit of 24, f9976.txt to f9999.txt are
    // expected, while f9970.txt to f9975.txt exist but must be left out.
    for (int i = 0; i < 10'000; ++i) {
        const QString path = dir.filePath(QStringLiteral("f%1.txt").arg(i));
        if (i >= 9'970) {
            ASSERT_TRUE(TestSupport::writeFile(path, "x"));
            if (i >= 10'000 - Shelf::limit)
                newest << QFileInfo(path).fileName();
        }
        stored << path;
    }
    TestSupport::AppHarness harness;
    harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
    harness.defaults.set(Shelf::stored.key(), stored);
    harness.start();
    // The stored paths are checked in the background, so the notch is opened only once that is
    // over.
    ASSERT_TRUE(waitUntil([&] { return !harness.app->shelf().restoring(); }));
    harness.app->notch().setTab(Tab::shelf);
    harness.app->notch().toggleFromKeyboard();
    ASSERT_TRUE(harness.app->notch().isExpanded());
    NotchPanel* panel = harness.app->notch().panel();
    ASSERT_TRUE(panel);
    ShelfView* view = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (ShelfView* v : panel->content()->findChildren<ShelfView*>())
            if (v->isVisible())
                view = v;
        return view != nullptr;
    }));
    QStringList shown;
    // Each entry's object name is "item:" plus the file name, and mid(5) cuts the prefix:
    // item:f9999.txt gives f9999.txt. The comparison covers the order too, oldest first.
    for (QWidget* item : view->findChildren<QWidget*>())
        if (item->objectName().startsWith(QLatin1String("item:")))
            shown << item->objectName().mid(5);
    EXPECT_EQ(shown, newest);
    // No fixture cleans up after this test, so it removes its stored shelf itself.
    harness.defaults.remove(Shelf::stored.key());
}
