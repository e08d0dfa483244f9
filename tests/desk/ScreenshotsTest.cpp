// The screenshot offer on a real folder watched with inotify, the moves into
// Quorbel's folder, the clean-up and delivery into a real tmux pane.
#include "desk/ScreenshotDelivery.h"
#include "desk/Screenshots.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include "QtPrinters.h"
#include "TestSupport.h"
#include "TmuxServer.h"
#include "fakes/FakeClock.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QScopeGuard>
#include <QThreadPool>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

#include <sys/stat.h>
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
    struct utimbuf times {};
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
        Screenshots::Services services;
        services.clock = &clock;
        services.after = later.hook();
        services.ownFolder = own();
        services.focus = [this](const Agents::Session& s) { focused << s.id; };
        model = std::make_unique<Screenshots>(defaults, services);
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

    QTemporaryDir dir;
    UserDefaults defaults {dir.filePath(QStringLiteral("defaults.json"))};
    FakeClock clock {QDateTime::currentDateTimeUtc()};
    Later later;
    QStringList focused;
    std::unique_ptr<Screenshots> model;
};

} // namespace

TEST_F(ScreenshotsWatch, OffersCompleteNewImagesOnly)
{
    int offers = 0;
    model->onOffer = [&] { ++offers; };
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
    ASSERT_TRUE(waitUntil([&] { return model->scansFinished() >= scans + 3; }));
    EXPECT_EQ(model->shots().size(), 2);
    EXPECT_EQ(offers, 2);
}

TEST_F(ScreenshotsWatch, RefusedOfferStaysRefusedAndStopStartOffersNothingTwice)
{
    model->shouldOffer = [] { return false; };
    writePng(watched() + QStringLiteral("/a.png"));
    ASSERT_TRUE(waitUntil([&] { return model->scansFinished() >= 3; }));
    EXPECT_TRUE(model->shots().isEmpty());
    model->shouldOffer = [] { return true; };
    model->stop();
    model->start();
    writePng(watched() + QStringLiteral("/b.png"));
    ASSERT_TRUE(waitUntil([&] { return model->shots().size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return model->scansFinished() >= 6; }));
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
    model->setTargetID(QStringLiteral("claude:1"));
    model->remove(model->shots().first());
    EXPECT_TRUE(model->shots().isEmpty());
    EXPECT_EQ(model->targetID(), std::nullopt);
}

TEST_F(ScreenshotsWatch, FolderChoiceIsStoredAndFollowed)
{
    const QString other = dir.filePath(QStringLiteral("other"));
    QDir().mkpath(other);
    model->setFolder(QUrl::fromLocalFile(other));
    EXPECT_EQ(defaults.string(QStringLiteral("screenshots.folder")), other);
    EXPECT_EQ(model->watchedFolder(), QUrl::fromLocalFile(other));
    writePng(other + QStringLiteral("/x.png"));
    ASSERT_TRUE(waitUntil([&] { return model->shots().size() == 1; }));

    model->setFolder(std::nullopt);
    EXPECT_FALSE(defaults.hasStoredValue(QStringLiteral("screenshots.folder")));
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
    Agents::Session session;
    session.id = QStringLiteral("claude:none");
    session.tool = Agents::Tool::claude; // no process id: nothing to type into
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

TEST(ScreenshotFiles, NamesKeepOrderAndNeverReplace)
{
    QTemporaryDir dir;
    const QString own = dir.filePath(QStringLiteral("own"));
    const QDateTime at = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::LocalTime);
    EXPECT_EQ(Screenshots::fileName(at), QStringLiteral("screenshot-20260304-050607-089.png"));
    EXPECT_EQ(Screenshots::fileName(at, QStringLiteral("jpg")), QStringLiteral("screenshot-20260304-050607-089.jpg"));

    // Two moves in the same millisecond, then one onto a name that already exists.
    const auto now = [at] { return at; };
    QStringList sources;
    for (const char* name : {"one.png", "two.png", "three.PNG"}) {
        sources << dir.filePath(QString::fromLatin1(name));
        writePng(sources.last());
    }
    QDir().mkpath(own);
    ASSERT_TRUE(TestSupport::writeFile(own + QStringLiteral("/screenshot-20260304-050607-091.png"), "keep me"));
    EXPECT_EQ(Screenshots::tidy(sources[0], own, now), own + QStringLiteral("/screenshot-20260304-050607-089.png"));
    EXPECT_EQ(Screenshots::tidy(sources[1], own, now), own + QStringLiteral("/screenshot-20260304-050607-090.png"));
    EXPECT_EQ(Screenshots::tidy(sources[2], own, now), own + QStringLiteral("/screenshot-20260304-050607-092.png"));
    EXPECT_EQ(TestSupport::readFile(own + QStringLiteral("/screenshot-20260304-050607-091.png")), "keep me");
    for (const auto& s : sources)
        EXPECT_FALSE(QFile::exists(s));

    // A file that cannot be moved keeps its path.
    EXPECT_EQ(Screenshots::tidy(dir.filePath(QStringLiteral("gone.png")), own, now),
        dir.filePath(QStringLiteral("gone.png")));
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
    const QString moved = Screenshots::tidy(source, dir.filePath(QStringLiteral("own")), [] {
        return QDateTime::currentDateTime();
    });
    EXPECT_NE(moved, source);
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_EQ(TestSupport::readFile(moved), pngBytes(Qt::blue));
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

    Screenshots::cleanUp(own, now);
    for (const auto& c : cases)
        EXPECT_EQ(QFile::exists(own + u'/' + QString::fromLatin1(c.name)), !c.removed) << c.name;
    EXPECT_TRUE(QFileInfo(own + QStringLiteral("/link.png")).isSymLink());
    EXPECT_TRUE(QFile::exists(target));

    // Nor is a link in place of the folder followed.
    const QString linked = dir.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(outside, linked));
    Screenshots::cleanUp(linked, now);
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
    ASSERT_TRUE(waitUntil([&] { return gate->holding == threads; }, 10000));

    QTemporaryDir dir;
    const QString own = dir.filePath(QStringLiteral("own"));
    QDir().mkpath(own);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString shot = own + QStringLiteral("/today.png");
    writePng(shot);
    setModified(shot, now);
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    // Two days on by the model's clock: today's picture is old to it.
    auto clock = std::make_unique<FakeClock>(now.addDays(2));
    Screenshots::Services services;
    services.clock = clock.get();
    services.ownFolder = own;
    auto model = std::make_unique<Screenshots>(defaults, services);
    model.reset();
    clock.reset();

    gate->hold = false;
    ASSERT_TRUE(pool.waitForDone(20000));
    EXPECT_FALSE(QFile::exists(shot));
}

namespace {

// A pane whose program writes every byte it receives to a file.
class RecordingPane : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmux.available()) << "tmux is needed (scripts/install-deps installs it)";
        received = dir.filePath(QStringLiteral("received"));
        ready = dir.filePath(QStringLiteral("ready"));
        const QString script = QStringLiteral("stty raw -echo; : > '%1'; touch '%2'; exec cat > '%1'").arg(received, ready);
        ASSERT_EQ(tmux.run({"new-session", "-d", "-x", "120", "-y", "20", "sh", "-c", script}).status, 0);
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(ready); }, 10000));
        pid = tmux.value({"display-message", "-p", "#{pane_pid}"}).toInt();
        ASSERT_GT(pid, 0);
    }
    QString text() const { return QString::fromUtf8(TestSupport::readFile(received)); }

    QTemporaryDir dir;
    TestSupport::TmuxServer tmux;
    QString received;
    QString ready;
    qint32 pid = 0;
};

} // namespace

TEST_F(RecordingPane, TypistIsChosenFromTheAgentsEnvironment)
{
    const auto chosen = ScreenshotDelivery::typist(pid);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->host, QStringLiteral("tmux"));

    using Env = ScreenshotDelivery::Environment;
    const struct
    {
        Env env;
        std::optional<QString> host;
    } cases[] = {
        {Env {}, std::nullopt},
        {Env {{"TMUX_PANE", "%1"}, {"TMUX", "/s,1,0"}, {"TERM_PROGRAM", "iTerm.app"}}, QStringLiteral("tmux")},
        {Env {{"TMUX_PANE", "%1"}}, std::nullopt},
        {Env {{"ORCA_AGENT_PANE", "t:l"}, {"WEZTERM_PANE", "3"}}, QStringLiteral("orca")},
        {Env {{"WEZTERM_PANE", "3"}}, QStringLiteral("wezterm")},
        {Env {{"KITTY_WINDOW_ID", "2"}, {"KITTY_LISTEN_ON", "unix:/tmp/k"}}, QStringLiteral("kitty")},
        {Env {{"KITTY_WINDOW_ID", "2"}}, std::nullopt},
        {Env {{"TERM_PROGRAM", "gnome-terminal"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto t = ScreenshotDelivery::typist(999999, c.env);
        EXPECT_EQ(t ? std::optional(t->host) : std::nullopt, c.host) << c.env.keys().join(u',').toStdString();
    }
}

TEST_F(RecordingPane, SendTypesPathsThenPromptThenReturnIntoThePane)
{
    QTemporaryDir pictures;
    UserDefaults defaults {pictures.filePath(QStringLiteral("d.json"))};
    FakeClock clock {QDateTime::currentDateTimeUtc()};
    Screenshots::Services services;
    services.clock = &clock;
    services.ownFolder = pictures.filePath(QStringLiteral("own"));
    services.focus = [](const Agents::Session&) {};
    Screenshots model(defaults, services);
    const QString folder = pictures.filePath(QStringLiteral("shots"));
    QDir().mkpath(folder);
    model.setFolder(QUrl::fromLocalFile(folder));
    model.start();
    writePng(folder + QStringLiteral("/one.png"));
    ASSERT_TRUE(waitUntil([&] { return model.shots().size() == 1; }));
    writePng(folder + QStringLiteral("/two.png"));
    ASSERT_TRUE(waitUntil([&] { return model.shots().size() == 2; }));

    Agents::Session session;
    session.id = QStringLiteral("claude:t");
    session.tool = Agents::Tool::claude;
    session.pid = pid;
    std::optional<bool> delivered;
    QObject::connect(&model, &Screenshots::handedOver, [&](bool d) { delivered = d; });
    model.send(session, QStringLiteral("-explain this"));
    ASSERT_TRUE(waitUntil([&] { return delivered.has_value(); }, 15000));
    EXPECT_TRUE(*delivered);
    const QStringList moved = QDir(services.ownFolder).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(moved.size(), 2);
    const QString expected = services.ownFolder + u'/' + moved[0] + u' ' + services.ownFolder + u'/' + moved[1]
        + QStringLiteral(" -explain this\r");
    ASSERT_TRUE(waitUntil([&] { return text() == expected; }, 5000)) << text().toStdString();
}

TEST_F(RecordingPane, EmptyPromptSendsNoReturn)
{
    const auto chosen = ScreenshotDelivery::typist(pid);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_TRUE(ScreenshotDelivery::deliver({QStringLiteral("/a b.png")}, QString(), *chosen));
    ASSERT_TRUE(waitUntil([&] { return text() == QStringLiteral("/a b.png"); }, 5000)) << text().toStdString();
}
