// The screenshot offer on a real folder watched with inotify, the moves into
// Quorbel's folder, the clean-up and delivery into a real tmux pane.
#include "desk/Screenshots.h"
#include "desk/ScreenshotDelivery.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "settings/Settings.h"

#include "FakeTools.h"
#include "QtPrinters.h"
#include "RecordingPane.h"
#include "ScreenshotServices.h"
#include "TestSupport.h"
#include "fakes/FailingInotify.h"
#include "fakes/FakeClock.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using TestSupport::waitUntil;

namespace {

QByteArray pngBytes(QColor color = Qt::red)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void writePng(const QString& path, QColor color = Qt::red)
{
    ASSERT_TRUE(TestSupport::writeFile(path, pngBytes(color)));
}

void setModified(const QString& path, const QDateTime& when)
{
    struct utimbuf times
    {
    };
    times.actime = time_t(when.toSecsSinceEpoch());
    times.modtime = time_t(when.toSecsSinceEpoch());
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// Work scheduled "later" that the test runs when it wants.
struct Later
{
    struct Item
    {
        int ms;
        std::function<void()> fn;
        Dispatch::WorkItemPtr handle;
    };
    QList<Item> items;
    std::function<Dispatch::WorkItemPtr(int, std::function<void()>)> hook()
    {
        return [this](int ms, std::function<void()> fn) {
            auto handle = Dispatch::mainAfter(24 * 3600 * 1000, [] {});
            items.append({ms, std::move(fn), handle});
            return handle;
        };
    }
    // Runs the newest item unless it was cancelled.
    void fireLast()
    {
        ASSERT_FALSE(items.isEmpty());
        if (!items.last().handle->isCancelled())
            items.last().fn();
    }
};

class ScreenshotsWatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(watched());
        Screenshots::Services services = TestSupport::screenshotServices(clock, own());
        services.after = later.hook();
        services.focus = [this](const AgentSession& s) { focused << s.id; };
        services.trash = [this](const QStringList& paths) { trashed << paths; };
        services.shouldOffer = [this] { return offering; };
        model = std::make_unique<Screenshots>(settings, services);
        model->setFolder(QUrl::fromLocalFile(watched()));
        model->start();
        ASSERT_EQ(model->watchedFolder(), QUrl::fromLocalFile(watched()));
    }
    QString watched() const { return dir.filePath(QStringLiteral("Pictures/Screenshots")); }
    QString own() const { return dir.filePath(QStringLiteral("own")); }
    QStringList offered() const
    {
        QStringList names;
        for (const auto& shot : model->shots())
            names << QFileInfo(shot.url.toLocalFile()).fileName();
        return names;
    }
    // A rescan after `scans` has finished and none is left: rescans asked for
    // while one runs become one, so their number says nothing under load.
    bool settledAfter(int scans) const
    {
        return waitUntil([&] { return model->scansFinished() > scans && model->scansSettled(); });
    }

    QTemporaryDir dir;
    UserDefaults defaults {dir.filePath(QStringLiteral("defaults.json"))};
    Settings settings {defaults};
    FakeClock clock {QDateTime::currentDateTimeUtc()};
    Later later;
    QStringList focused;
    QStringList trashed;
    // The answer to "should a new screenshot be offered?".
    bool offering = true;
    std::unique_ptr<Screenshots> model;
};

} // namespace

TEST_F(ScreenshotsWatch, OffersCompleteNewImagesOnly)
{
    int offers = 0;
    QObject::connect(model.get(), &Screenshots::offered, [&] { ++offers; });
    // Ignored whenever the folder is scanned: a hidden file and one that is no image.
    writePng(watched() + QStringLiteral("/.hidden.png"));
    ASSERT_TRUE(TestSupport::writeFile(watched() + QStringLiteral("/notes.txt"), "text"));

    // Written, then closed.
    writePng(watched() + QStringLiteral("/Screenshot 1.png"));
    ASSERT_TRUE(waitUntil([&] { return model->shots().size() == 1; }));
    EXPECT_EQ(offered(), QStringList {QStringLiteral("Screenshot 1.png")});
    EXPECT_EQ(model->shots().first().image.size(), QSize(40, 30));
    EXPECT_EQ(offers, 1);

    // Moved in from elsewhere on the same file system.
    const QString outside = dir.filePath(QStringLiteral("elsewhere.jpg"));
    ASSERT_TRUE(QImage(20, 20, QImage::Format_RGB32).save(outside, "JPG"));
    ASSERT_TRUE(QFile::rename(outside, watched() + QStringLiteral("/moved.jpg")));
    ASSERT_TRUE(waitUntil([&] { return model->shots().size() == 2; }));
    EXPECT_EQ(offered(), (QStringList {QStringLiteral("Screenshot 1.png"), QStringLiteral("moved.jpg")}));
    EXPECT_EQ(offers, 2);

    // A file noticed more than 30 s after it was made.
    clock.advance(31);
    const int scans = model->scansFinished();
    writePng(watched() + QStringLiteral("/old.png"));
    ASSERT_TRUE(settledAfter(scans));
    EXPECT_EQ(model->shots().size(), 2);
    EXPECT_EQ(offers, 2);
}

TEST_F(ScreenshotsWatch, RefusedOfferStaysRefusedAndStopStartOffersNothingTwice)
{
    offering = false;
    writePng(watched() + QStringLiteral("/a.png"));
    ASSERT_TRUE(settledAfter(0));
    EXPECT_TRUE(model->shots().isEmpty());
    offering = true;
    model->stop();
    model->start();
    const int scans = model->scansFinished();
    writePng(watched() + QStringLiteral("/b.png"));
    ASSERT_TRUE(waitUntil([&] { return model->shots().size() == 1; }));
    ASSERT_TRUE(settledAfter(scans));
    EXPECT_EQ(offered(), QStringList {QStringLiteral("b.png")}) << "a.png stays dropped";
}

TEST_F(ScreenshotsWatch, OfferExpiresTwoMinutesAfterTheLastShot)
{
    writePng(watched() + QStringLiteral("/a.png"));
    ASSERT_TRUE(waitUntil([&] { return model->shots().size() == 1; }));
    ASSERT_EQ(later.items.size(), 1);
    EXPECT_EQ(later.items.last().ms, 120000);
    model->setTargetID(QStringLiteral("claude:1"));

    writePng(watched() + QStringLiteral("/b.png"));
    ASSERT_TRUE(waitUntil([&] { return model->shots().size() == 2; }));
    ASSERT_EQ(later.items.size(), 2);
    EXPECT_TRUE(later.items.first().handle->isCancelled()) << "the second shot restarts the countdown";

    later.fireLast();
    EXPECT_TRUE(model->shots().isEmpty());
    EXPECT_EQ(model->targetID(), std::nullopt);
    EXPECT_TRUE(QFile::exists(watched() + QStringLiteral("/a.png"))) << "an expired offer leaves the files";
}

TEST_F(ScreenshotsWatch, RemovingTheLastShotClearsTheTarget)
{
    writePng(watched() + QStringLiteral("/a.png"));
    ASSERT_TRUE(waitUntil([&] { return model->shots().size() == 1; }));
    QSignalSpy target(model.get(), &Screenshots::targetChanged);
    model->setTargetID(QStringLiteral("claude:1"));
    model->remove(model->shots().first());
    EXPECT_TRUE(model->shots().isEmpty());
    EXPECT_EQ(model->targetID(), std::nullopt);
    EXPECT_EQ(target.count(), 2) << "chosen, then cleared with the last shot";
}

TEST_F(ScreenshotsWatch, DeletingMovesTheOfferedFilesToTheTrash)
{
    writePng(watched() + QStringLiteral("/a.png"));
    writePng(watched() + QStringLiteral("/b.png"));
    ASSERT_TRUE(waitUntil([&] { return model->shots().size() == 2; }));
    QStringList paths;
    for (const auto& shot : model->shots())
        paths << shot.url.toLocalFile();
    model->deleteFiles();
    EXPECT_TRUE(model->shots().isEmpty());
    EXPECT_EQ(trashed, paths);
}

TEST_F(ScreenshotsWatch, FolderChoiceIsStoredAndFollowed)
{
    const QString other = dir.filePath(QStringLiteral("other"));
    QDir().mkpath(other);
    model->setFolder(QUrl::fromLocalFile(other));
    EXPECT_EQ(defaults.string(Settings::Keys::screenshotsFolder.key()), other);
    EXPECT_EQ(model->watchedFolder(), QUrl::fromLocalFile(other));
    writePng(other + QStringLiteral("/x.png"));
    ASSERT_TRUE(waitUntil([&] { return model->shots().size() == 1; }));

    model->setFolder(std::nullopt);
    EXPECT_FALSE(defaults.hasStoredValue(Settings::Keys::screenshotsFolder.key()));
    EXPECT_TRUE(model->watchedFolder()->toLocalFile().endsWith(QStringLiteral("/Screenshots")));
}

TEST_F(ScreenshotsWatch, CopyMovesIntoOwnFolderAndFillsTheClipboard)
{
    writePng(watched() + QStringLiteral("/a.png"));
    ASSERT_TRUE(waitUntil([&] { return model->shots().size() == 1; }));
    QGuiApplication::clipboard()->clear();
    model->copy();
    EXPECT_TRUE(model->shots().isEmpty()) << "the offer ends at once";
    ASSERT_TRUE(waitUntil([] {
        const QMimeData* m = QGuiApplication::clipboard()->mimeData();
        return m && m->hasUrls();
    }));
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_EQ(mime->urls().size(), 1);
    const QString moved = mime->urls().first().toLocalFile();
    EXPECT_TRUE(moved.startsWith(own() + QStringLiteral("/screenshot-"))) << moved.toStdString();
    EXPECT_EQ(mime->text(), moved);
    EXPECT_TRUE(mime->hasImage());
    EXPECT_FALSE(QFile::exists(watched() + QStringLiteral("/a.png")));
    EXPECT_EQ(TestSupport::readFile(moved), pngBytes());
}

TEST_F(ScreenshotsWatch, SendWithoutATerminalCopiesPathsAndPrompt)
{
    writePng(watched() + QStringLiteral("/a.png"));
    writePng(watched() + QStringLiteral("/b.png"));
    ASSERT_TRUE(waitUntil([&] { return model->shots().size() == 2; }));
    QGuiApplication::clipboard()->clear();
    AgentSession session;
    session.id = QStringLiteral("claude:none");
    session.tool = AgentSession::Tool::claude; // no process id: nothing to type into
    bool done = false;
    std::optional<bool> delivered;
    QObject::connect(model.get(), &Screenshots::handedOver, [&](bool d) {
        delivered = d;
        done = true;
    });
    model->send(session, QStringLiteral("  look at these \n"));
    EXPECT_EQ(focused, QStringList {session.id});
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(delivered, false);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime);
    ASSERT_EQ(mime->urls().size(), 2);
    EXPECT_EQ(mime->text(),
        mime->urls()[0].toLocalFile() + u' ' + mime->urls()[1].toLocalFile() + QStringLiteral(" look at these"));
    EXPECT_FALSE(mime->hasImage()) << "no picture data for two screenshots";
}

namespace {

// A picture whose two halves differ, so a half-decoded file shows.
QImage twoHalves(QSize size = QSize(200, 150))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int y = size.height() / 2; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, Qt::blue);
    return image;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

// A JPEG that claims to be 60000 x 60000 pixels: its frame header is rewritten.
QByteArray jpegBomb()
{
    QByteArray bytes = encoded(QImage(8, 8, QImage::Format_RGB32), "JPG");
    for (qsizetype i = 2; i + 9 < bytes.size(); ++i) {
        if (uchar(bytes[i]) == 0xff && (uchar(bytes[i + 1]) == 0xc0 || uchar(bytes[i + 1]) == 0xc2)) {
            for (int at : {5, 7}) {
                bytes[i + at] = char(0xea);
                bytes[i + at + 1] = char(0x60);
            }
            break;
        }
    }
    return bytes;
}

} // namespace

// Each hostile thing another program can put into the screenshot folder; none
// blocks a thread of the shared pool, none is offered, and a screenshot saved
// after them still is.
TEST_F(ScreenshotsWatch, HostileFilesAreNeverOfferedAndHoldNoThread)
{
    QTemporaryDir outside;
    const QString fifo = outside.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString inFolderFifo = watched() + QStringLiteral("/fifo.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(inFolderFifo).constData(), 0600), 0);
    // Unblocks any reader that got stuck on a FIFO, so a failing run still ends.
    const auto unstick = qScopeGuard([&] {
        for (const QString& path : {fifo, inFolderFifo}) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });
    const QByteArray png = encoded(twoHalves(), "PNG");
    const struct
    {
        const char* name;
        std::function<void(const QString& path)> make;
    } cases[] = {
        {"a FIFO written to and closed",
            [&](const QString&) {
                const int fd = ::open(QFile::encodeName(inFolderFifo).constData(), O_RDWR | O_NONBLOCK);
                ASSERT_GE(fd, 0);
                ::close(fd);
            }},
        {"link-to-fifo.png",
            [&](const QString& path) {
                // Made elsewhere and moved in, as a finished file would be.
                const QString link = outside.filePath(QStringLiteral("link"));
                ASSERT_TRUE(QFile::link(fifo, link));
                ASSERT_TRUE(QFile::rename(link, path));
            }},
        {"link-to-zero.png", [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); }},
        {"sparse-4-GiB.png",
            [&](const QString& path) {
                ASSERT_TRUE(TestSupport::writeFile(path, png));
                ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 4LL << 30), 0);
            }},
        {"bomb.jpg", [](const QString& path) { ASSERT_TRUE(TestSupport::writeFile(path, jpegBomb())); }},
        {"garbage.png", [](const QString& path) { ASSERT_TRUE(TestSupport::writeFile(path, "not a picture")); }},
        {"empty.png", [](const QString& path) { ASSERT_TRUE(TestSupport::writeFile(path, "")); }},
        {"half.png", [&](const QString& path) { ASSERT_TRUE(TestSupport::writeFile(path, png.left(png.size() / 2))); }},
        {"folder.png", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }},
        {".hidden.png", [&](const QString& path) { ASSERT_TRUE(TestSupport::writeFile(path, png)); }},
    };
    for (const auto& c : cases) {
        const int scans = model->scansFinished();
        c.make(watched() + u'/' + QString::fromLatin1(c.name));
        ASSERT_TRUE(settledAfter(scans)) << c.name;
        EXPECT_TRUE(model->shots().isEmpty()) << c.name;
    }
    EXPECT_TRUE(TestSupport::poolIsFree(Dispatch::userInitiated())) << "a read holds a thread of the pool";

    const int scans = model->scansFinished();
    writePng(watched() + QStringLiteral("/real.png"));
    ASSERT_TRUE(waitUntil([&] { return model->shots().size() == 1; }));
    EXPECT_EQ(offered(), QStringList {QStringLiteral("real.png")});
    ASSERT_TRUE(settledAfter(scans));
    EXPECT_EQ(offered(), QStringList {QStringLiteral("real.png")});
    EXPECT_TRUE(TestSupport::poolIsFree(Dispatch::userInitiated()));

    // The offered file swapped for a link to a FIFO before it is copied: the
    // clipboard gets the path and no picture, and nothing waits on the FIFO.
    const QString real = watched() + QStringLiteral("/real.png");
    ASSERT_TRUE(QFile::remove(real));
    ASSERT_TRUE(QFile::link(fifo, real));
    QGuiApplication::clipboard()->clear();
    model->copy();
    ASSERT_TRUE(waitUntil([] {
        const QMimeData* m = QGuiApplication::clipboard()->mimeData();
        return m && m->hasUrls();
    }));
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasImage());
    EXPECT_TRUE(TestSupport::poolIsFree(Dispatch::userInitiated()));
}

// Screenshot tools and scripts that write a file in two steps: it is offered
// once it is whole, exactly once, and never while it is empty or half written.
TEST_F(ScreenshotsWatch, FilesWrittenInTwoStepsAreOfferedOnceWhenWhole)
{
    const QImage picture = twoHalves();
    const QString staging = dir.filePath(QStringLiteral("staging"));
    QMap<QString, QString> sources;
    for (const char* format : {"png", "jpg"}) {
        sources[QString::fromLatin1(format)] = dir.filePath(QStringLiteral("source.") + QString::fromLatin1(format));
        ASSERT_TRUE(TestSupport::writeFile(sources[QString::fromLatin1(format)], encoded(picture, format)));
    }
    // Each writer: a first step, then a line on its standard input, then the
    // second step. $1 the file, $2 the picture, $3 a file outside the folder,
    // $4 half the picture's size.
    const struct
    {
        const char* name;
        const char* script;
        bool becomesImage;
    } cases[] = {
        {"created-empty.png", R"sh(: > "$1"; read go; cat "$2" > "$1")sh", true},
        {"closed-half.png", R"sh(head -c "$4" "$2" > "$1"; read go; tail -c +"$(($4 + 1))" "$2" >> "$1")sh", true},
        {"closed-half.jpg", R"sh(head -c "$4" "$2" > "$1"; read go; tail -c +"$(($4 + 1))" "$2" >> "$1")sh", true},
        {"held-open.png",
            R"sh(exec 3> "$1"; head -c "$4" "$2" >&3; read go; tail -c +"$(($4 + 1))" "$2" >&3; exec 3>&-)sh", true},
        {"moved-in.png", R"sh(cat "$2" > "$3"; read go; mv "$3" "$1")sh", true},
        {"rewritten.png", R"sh(cat "$2" > "$1"; read go; cat "$2" > "$1")sh", true},
        {"never-an-image.png", R"sh(: > "$1"; read go; printf 'no picture here' >> "$1")sh", false},
    };
    QSet<QUuid> known;
    QStringList offers;
    QObject::connect(model.get(), &Screenshots::shotsChanged, [&] {
        for (const Screenshots::Shot& shot : model->shots())
            if (!known.contains(shot.id)) {
                known.insert(shot.id);
                offers << QFileInfo(shot.url.toLocalFile()).fileName();
            }
    });
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        const QString path = watched() + u'/' + name;
        const QString source = sources.value(QFileInfo(name).suffix(), sources[QStringLiteral("png")]);
        const int scans = model->scansFinished();
        QProcess writer;
        writer.start(QStringLiteral("sh"),
            {QStringLiteral("-c"), QString::fromLatin1(c.script) + QStringLiteral("; echo done"), QStringLiteral("sh"),
                path, source, staging, QString::number(QFileInfo(source).size() / 2)});
        ASSERT_TRUE(writer.waitForStarted(5000)) << c.name;
        // The first step is on disk and, when it is in the folder, the folder was looked at after it.
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(path) || QFile::exists(staging); })) << c.name;
        if (QFile::exists(path)) {
            ASSERT_TRUE(settledAfter(scans)) << c.name;
        }
        const bool wholeAtFirst = name == QLatin1String("rewritten.png");
        EXPECT_EQ(offers.count(name), wholeAtFirst ? 1 : 0) << c.name << ": offered before it was whole";

        const int beforeGo = model->scansFinished();
        writer.write("go\n");
        ASSERT_TRUE(waitUntil([&] { return writer.state() == QProcess::NotRunning || writer.canReadLine(); }))
            << c.name;
        if (c.becomesImage) {
            ASSERT_TRUE(waitUntil([&] { return offers.count(name) >= 1; })) << c.name;
        }
        ASSERT_TRUE(settledAfter(beforeGo)) << c.name;
        EXPECT_EQ(offers.count(name), c.becomesImage ? 1 : 0) << c.name;
        if (c.becomesImage) {
            const auto shot = std::find_if(model->shots().cbegin(), model->shots().cend(),
                [&](const Screenshots::Shot& s) { return s.url.toLocalFile() == path; });
            ASSERT_NE(shot, model->shots().cend()) << c.name;
            EXPECT_EQ(shot->image.size(), picture.size()) << c.name;
            // The lower half was decoded too, not a cut-off file's grey filler.
            const QColor bottom = shot->image.pixelColor(picture.width() / 2, picture.height() - 2);
            EXPECT_GT(bottom.blue(), 200) << c.name;
            EXPECT_LT(bottom.red(), 60) << c.name;
        }
        ASSERT_TRUE(writer.state() == QProcess::NotRunning || writer.waitForFinished(5000)) << c.name;
        EXPECT_EQ(writer.exitCode(), 0) << c.name;
        model->dismiss();
    }
}

// The folder is followed through events on the folder above it: one that does
// not exist yet is noticed the moment it is made, with what was saved into it.
// Where the system will not let the folder be watched (no inotify instance or
// no watch left), a new screenshot is still offered, found by looking at the
// folder again; once it can be watched, it is.
TEST_F(ScreenshotsWatch, WhereTheFolderCannotBeWatchedNewScreenshotsAreStillOffered)
{
    const struct
    {
        const char* name;
        FailingInotify::Fail fail;
    } cases[] = {
        {"no instance", FailingInotify::Fail::instances},
        {"no watch", FailingInotify::Fail::watches},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->dismiss();
        FailingInotify::Scope failing(c.fail);
        const QString folder = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(QDir().mkpath(folder));
        model->setFolder(QUrl::fromLocalFile(folder));
        EXPECT_FALSE(model->watchedFolders().contains(folder));
        writePng(folder + QStringLiteral("/unseen.png"));
        ASSERT_TRUE(waitUntil([&] { return offered() == QStringList {QStringLiteral("unseen.png")}; }, 10000));

        failing.end();
        ASSERT_TRUE(waitUntil([&] { return model->watchedFolders().contains(folder); }, 10000));
        model->dismiss();
        writePng(folder + QStringLiteral("/seen.png"));
        ASSERT_TRUE(waitUntil([&] { return offered() == QStringList {QStringLiteral("seen.png")}; }, 10000));
    }
}

TEST_F(ScreenshotsWatch, AFolderMadeLaterIsFollowedWithItsFirstScreenshot)
{
    // Nothing is wrong, so nothing says "can't watch".
    static QStringList errors;
    static QtMessageHandler previous = nullptr;
    errors.clear();
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (message.contains(QLatin1String("can't watch")))
            errors.append(message);
        previous(type, context, message);
    });
    const auto restore = qScopeGuard([] { qInstallMessageHandler(previous); });
    const QString later = dir.filePath(QStringLiteral("Later/Shots"));
    model->setFolder(QUrl::fromLocalFile(later));
    EXPECT_EQ(model->watchedFolder(), QUrl::fromLocalFile(later));
    EXPECT_TRUE(model->watchedFolders().contains(dir.path())) << model->watchedFolders().join(u' ').toStdString();
    EXPECT_FALSE(model->watchedFolders().contains(later));

    // A screenshot tool's first run: it makes the folder and saves into it at once.
    ASSERT_TRUE(QDir().mkpath(later));
    writePng(later + QStringLiteral("/first.png"));
    ASSERT_TRUE(waitUntil([&] { return offered() == QStringList {QStringLiteral("first.png")}; }));
    EXPECT_TRUE(model->watchedFolders().contains(later));

    // Removed, then made again.
    model->dismiss();
    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("Later"))).removeRecursively());
    ASSERT_TRUE(waitUntil([&] { return !model->watchedFolders().contains(later); }));
    ASSERT_TRUE(QDir().mkpath(later));
    writePng(later + QStringLiteral("/second.png"));
    ASSERT_TRUE(waitUntil([&] { return offered() == QStringList {QStringLiteral("second.png")}; }));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

TEST(ScreenshotFiles, NamesKeepOrderAndNeverReplace)
{
    QTemporaryDir dir;
    const QString own = dir.filePath(QStringLiteral("own"));
    const QDateTime at = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::LocalTime);
    EXPECT_EQ(ScreenshotDelivery::fileName(at), QStringLiteral("screenshot-20260304-050607-089.png"));
    EXPECT_EQ(
        ScreenshotDelivery::fileName(at, QStringLiteral("jpg")), QStringLiteral("screenshot-20260304-050607-089.jpg"));

    // Two moves in the same millisecond, then one onto a name that already exists.
    const auto now = [at] { return at; };
    QStringList sources;
    for (const char* name : {"one.png", "two.png", "three.PNG"}) {
        sources << dir.filePath(QString::fromLatin1(name));
        writePng(sources.last());
    }
    QDir().mkpath(own);
    ASSERT_TRUE(TestSupport::writeFile(own + QStringLiteral("/screenshot-20260304-050607-091.png"), "keep me"));
    EXPECT_EQ(
        ScreenshotDelivery::tidy(sources[0], own, now), own + QStringLiteral("/screenshot-20260304-050607-089.png"));
    EXPECT_EQ(
        ScreenshotDelivery::tidy(sources[1], own, now), own + QStringLiteral("/screenshot-20260304-050607-090.png"));
    EXPECT_EQ(
        ScreenshotDelivery::tidy(sources[2], own, now), own + QStringLiteral("/screenshot-20260304-050607-092.png"));
    EXPECT_EQ(TestSupport::readFile(own + QStringLiteral("/screenshot-20260304-050607-091.png")), "keep me");
    for (const auto& s : sources)
        EXPECT_FALSE(QFile::exists(s));

    // A file that cannot be moved keeps its path.
    EXPECT_EQ(ScreenshotDelivery::tidy(dir.filePath(QStringLiteral("gone.png")), own, now),
        dir.filePath(QStringLiteral("gone.png")));
}

// A delivered screenshot is dated, and the folder's day-old ones cleared, by
// the time handed in: a picture an hour old by that time stays, though the
// machine's clock says months.
TEST(ScreenshotFiles, AMoveDatesAndClearsByTheTimeHandedIn)
{
    QTemporaryDir dir;
    const QString own = dir.filePath(QStringLiteral("own"));
    QDir().mkpath(own);
    const QDateTime at = QDateTime::currentDateTimeUtc().addDays(-200);
    const auto aged = [&](const QString& name, const QDateTime& time) {
        const QString path = own + u'/' + name;
        EXPECT_TRUE(TestSupport::writeFile(path, "old"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime));
        return path;
    };
    const QString hourOld = aged(QStringLiteral("screenshot-a.png"), at.addSecs(-3600));
    const QString twoDaysOld = aged(QStringLiteral("screenshot-b.png"), at.addDays(-2));
    const QString source = dir.filePath(QStringLiteral("new.png"));
    writePng(source);

    const QString moved = ScreenshotDelivery::tidy(source, own, [at] { return at; });
    EXPECT_EQ(QFileInfo(moved).lastModified().toUTC(), at);
    EXPECT_TRUE(QFile::exists(hourOld));
    EXPECT_FALSE(QFile::exists(twoDaysOld));
}

TEST(ScreenshotFiles, MoveAcrossFileSystemsCopiesThenRemoves)
{
    // /dev/shm is a tmpfs; the temporary folder or /var/tmp is not.
    QTemporaryDir shm(QStringLiteral("/dev/shm/quorbel-XXXXXX"));
    ASSERT_TRUE(shm.isValid()) << "/dev/shm is needed";
    const auto device = [](const QString& path) {
        struct stat st
        {
        };
        ::stat(QFile::encodeName(path).constData(), &st);
        return st.st_dev;
    };
    QTemporaryDir temporary;
    QTemporaryDir varTmp(TestSupport::outsideTmpTemplate(QStringLiteral("screens")));
    QTemporaryDir& dir = device(temporary.path()) != device(shm.path()) ? temporary : varTmp;
    ASSERT_NE(device(dir.path()), device(shm.path())) << "a second file system is needed beside /dev/shm";
    const QString source = shm.filePath(QStringLiteral("s.png"));
    writePng(source, Qt::blue);
    const QString moved = ScreenshotDelivery::tidy(
        source, dir.filePath(QStringLiteral("own")), [] { return QDateTime::currentDateTime(); });
    EXPECT_NE(moved, source);
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_EQ(TestSupport::readFile(moved), pngBytes(Qt::blue));

    // A FIFO in the screenshot's place is not copied, and no writer is waited for.
    const QString fifo = shm.filePath(QStringLiteral("f.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(ScreenshotDelivery::tidy(
                  fifo, dir.filePath(QStringLiteral("own")), [] { return QDateTime::currentDateTime(); }),
        fifo);
}

TEST(ScreenshotFiles, CleanUpRemovesOnlyOldPicturesDirectlyInside)
{
    QTemporaryDir dir;
    const QString own = dir.filePath(QStringLiteral("own"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    QDir().mkpath(own + QStringLiteral("/sub"));
    QDir().mkpath(outside);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime old = now.addSecs(-86401);
    const struct
    {
        const char* name;
        bool oldFile;
        bool removed;
    } cases[] = {
        {"old.png", true, true},
        {"fresh.png", false, false},
        {"old.PNG", true, false},
        {"old.jpg", true, true},
        {"old.txt", true, false},
        {"sub/old.png", true, false},
    };
    for (const auto& c : cases) {
        const QString path = own + u'/' + QString::fromLatin1(c.name);
        writePng(path);
        setModified(path, c.oldFile ? old : now);
    }
    // A link to an old picture elsewhere: neither the link nor its target goes.
    const QString target = outside + QStringLiteral("/target.png");
    writePng(target);
    setModified(target, old);
    ASSERT_TRUE(QFile::link(target, own + QStringLiteral("/link.png")));

    ScreenshotDelivery::cleanUp(own, now);
    for (const auto& c : cases)
        EXPECT_EQ(QFile::exists(own + u'/' + QString::fromLatin1(c.name)), !c.removed) << c.name;
    EXPECT_TRUE(QFileInfo(own + QStringLiteral("/link.png")).isSymLink());
    EXPECT_TRUE(QFile::exists(target));

    // Nor is a link in place of the folder followed.
    const QString linked = dir.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(outside, linked));
    ScreenshotDelivery::cleanUp(linked, now);
    EXPECT_TRUE(QFile::exists(target));
}

TEST(ScreenshotFiles, TheCleanUpAtStartKeepsTheTimeOfTheStartNotTheClock)
{
    // The clean-up job runs whenever the pool gets to it: hold every thread of
    // the pool so that it runs only after the model and its clock are gone.
    QThreadPool& pool = Dispatch::utility();
    const int threads = pool.maxThreadCount();
    struct Gate
    {
        std::atomic<int> holding {0};
        std::atomic<bool> hold {true};
    };
    const auto gate = std::make_shared<Gate>();
    const auto open = qScopeGuard([gate] { gate->hold = false; });
    for (int i = 0; i < threads; ++i)
        Dispatch::async(pool, [gate] {
            ++gate->holding;
            while (gate->hold)
                QThread::msleep(2);
        });
    ASSERT_TRUE(waitUntil([&] { return gate->holding == threads; }));

    QTemporaryDir dir;
    const QString own = dir.filePath(QStringLiteral("own"));
    QDir().mkpath(own);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString shot = own + QStringLiteral("/today.png");
    writePng(shot);
    setModified(shot, now);
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    Settings settings(defaults);
    // Two days on by the model's clock: today's picture is old to it.
    auto clock = std::make_unique<FakeClock>(now.addDays(2));
    auto model = std::make_unique<Screenshots>(settings, TestSupport::screenshotServices(*clock, own));
    model.reset();
    clock.reset();

    gate->hold = false;
    ASSERT_TRUE(pool.waitForDone(20000));
    EXPECT_FALSE(QFile::exists(shot));
}

// A new screenshot is offered while a panel can show it and screenshots go to
// agents (on unless switched off with a real Boolean), when the notch's own
// preview is on or an agent session runs.
TEST(ScreenshotOffer, WhenTheApplicationOffersANewScreenshot)
{
    QTemporaryDir dir;
    struct Case
    {
        const char* name;
        bool panels;
        std::optional<QVariant> toAgents; // as stored; none: never set
        bool preview;
        bool sessions;
        bool offered;
    };
    const QVariant on(true);
    const QVariant off(false);
    const QVariant word(QStringLiteral("false"));
    const Case cases[] = {
        {"a session runs", true, std::nullopt, false, true, true},
        {"the preview is on", true, on, true, false, true},
        {"both", true, on, true, true, true},
        {"neither", true, on, false, false, false},
        {"no panel", false, on, true, true, false},
        {"switched off", true, off, true, true, false},
        {"a stored word is no switch", true, word, false, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        UserDefaults defaults(dir.filePath(QStringLiteral("defaults-%1.json").arg(++n)));
        if (c.toAgents)
            defaults.set(Settings::Keys::screenshotsToAgents.key(), *c.toAgents);
        Settings settings(defaults);
        settings.setNotchScreenshotPreview(c.preview);
        EXPECT_EQ(Screenshots::shouldOffer(c.panels, settings, c.sessions), c.offered) << c.name;
    }
}

// Named apart from the terminals' suite of the same fixture: suites name the test runs.
using ScreenshotsIntoAPane = TestSupport::RecordingPane;

TEST_F(ScreenshotsIntoAPane, SendTypesPathsThenPromptThenReturnIntoThePane)
{
    QTemporaryDir pictures;
    UserDefaults defaults {pictures.filePath(QStringLiteral("d.json"))};
    Settings settings {defaults};
    FakeClock clock {QDateTime::currentDateTimeUtc()};
    const QString own = pictures.filePath(QStringLiteral("own"));
    Screenshots model(settings, TestSupport::screenshotServices(clock, own));
    const QString folder = pictures.filePath(QStringLiteral("shots"));
    QDir().mkpath(folder);
    model.setFolder(QUrl::fromLocalFile(folder));
    model.start();
    writePng(folder + QStringLiteral("/one.png"));
    ASSERT_TRUE(waitUntil([&] { return model.shots().size() == 1; }));
    writePng(folder + QStringLiteral("/two.png"));
    ASSERT_TRUE(waitUntil([&] { return model.shots().size() == 2; }));

    AgentSession session;
    session.id = QStringLiteral("claude:t");
    session.tool = AgentSession::Tool::claude;
    session.pid = pid;
    std::optional<bool> delivered;
    QObject::connect(&model, &Screenshots::handedOver, [&](bool d) { delivered = d; });
    model.send(session, QStringLiteral("-explain this"));
    ASSERT_TRUE(waitUntil([&] { return delivered.has_value(); }));
    EXPECT_TRUE(*delivered);
    const QStringList moved = QDir(own).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(moved.size(), 2);
    const QString expected = own + u'/' + moved[0] + u' ' + own + u'/' + moved[1] + QStringLiteral(" -explain this\r");
    ASSERT_TRUE(waitUntil([&] { return text() == expected; })) << text().toStdString();
}
