// The players' MPRIS services on a private bus, read and driven through the
// now-playing model.
#include "desk/NowPlaying.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/linux/MprisPlayers.h"
#include "platform/linux/MprisWatch.h"

#include "FakeMprisPlayer.h"
#include "PrivateBus.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeClock.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using TestSupport::FakeMprisPlayer;
using TestSupport::waitUntil;

namespace {

// Fixture for the tests that need a bus. The model holds raw pointers to players and clock, so
// both are declared before it: members are destroyed in reverse order, and the model goes first
// while what it points to is still alive.
class Mpris : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use
        // playerBus without checking it.
        ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
        playerBus = std::make_unique<QDBusConnection>(bus.connect());
        ASSERT_TRUE(playerBus->isConnected());
    }
    // The model on its own connection, made after the players that run at start.
    void makeModel()
    {
        // The players object is made first because Services takes its raw pointer. Call this once
        // in a test: a second call would destroy the players object while the earlier model still
        // points to it.
        players = std::make_unique<MprisPlayers>(bus.connect());
        NowPlaying::Services services;
        services.players = players.get();
        services.clock = &clock;
        model = std::make_unique<NowPlaying>(services);
    }

    TestSupport::PrivateBus bus;
    std::unique_ptr<QDBusConnection> playerBus;
    // Nothing in these tests sets or advances the clock, and positions are compared with exact
    // values such as 12.5 and 93.5.
    FakeClock clock {QDateTime::currentDateTimeUtc()};
    std::unique_ptr<MprisPlayers> players;
    std::unique_ptr<NowPlaying> model;
};

// A player whose program hangs: it holds its name, and no call to it is ever
// answered (its objects live on a thread that waits until the end).
class HungPlayer
{
public:
    HungPlayer(QDBusConnection bus, const QString& service)
        : m_player(bus, service)
    {
    }
    ~HungPlayer()
    {
        // The release has to come before the wait: the thread sits in acquire() and could not end
        // otherwise. The lambda then hands m_player back to the thread that called appear(), so it
        // is destroyed there and not left on a finished thread. If appear() failed, the thread
        // never started and wait() returns at once.
        m_release.release();
        m_thread.quit();
        m_thread.wait();
    }
    bool appear()
    {
        // The name is claimed while the player still lives on the calling thread, so its bus calls
        // are done before the hang begins. On failure no thread is started.
        if (!m_player.appear())
            return false;
        m_thread.start();
        m_player.moveToThread(&m_thread);
        // Taken here and not in the lambda, where currentThread() would already be m_thread.
        QThread* home = QThread::currentThread();
        // The call is queued to m_player, which now belongs to m_thread, so the lambda runs there
        // and blocks that thread's event loop in acquire(). Calls that arrive for the player stay
        // in the queue behind it. Moving the player back must also happen in this lambda, since Qt
        // lets an object be pushed to another thread only from the one it lives on.
        QMetaObject::invokeMethod(
            &m_player,
            [this, home] {
                m_release.acquire();
                m_player.moveToThread(home);
            },
            Qt::QueuedConnection);
        return true;
    }

private:
    // Declared before m_player, so the player is destroyed first, then the semaphore, then the
    // thread, which the destructor has already stopped.
    QThread m_thread;
    QSemaphore m_release;
    FakeMprisPlayer m_player;
};

} // namespace

// Follows one player through a whole session: a track arrives by notice, then each transport
// command is checked twice, in the model's own state at once and in the list of calls the player
// received.
TEST_F(Mpris, TrackAppearsAndTransportReachesThePlayer)
{
    FakeMprisPlayer player(*playerBus, QStringLiteral("org.mpris.MediaPlayer2.rhythmbox"));
    ASSERT_TRUE(player.appear());
    makeModel();
    // A player that is on the bus but has announced no track does not count as content.
    EXPECT_FALSE(model->hasContent());

    // MPRIS counts in microseconds and the model in seconds: 12'500'000 is read back as 12.5. It
    // is set before play() so that the right answer is ready when the model asks.
    player.setPosition(12'500'000);
    player.play(QStringLiteral("Playing"),
        FakeMprisPlayer::track(QStringLiteral("/org/track/7"), QStringLiteral("Song"),
            {QStringLiteral("Band"), QStringLiteral("Guest")}, QStringLiteral("Record"), 215'000'000));
    ASSERT_TRUE(waitUntil([&] { return model->hasContent(); }));
    EXPECT_EQ(model->player(), NowPlaying::Player::music);
    // The two artists are joined into one text with a comma and a space, and the length of
    // 215'000'000 microseconds becomes 215.0 seconds.
    EXPECT_EQ(model->track(),
        (NowPlaying::Track {QStringLiteral("/org/track/7"), QStringLiteral("Song"), QStringLiteral("Band, Guest"),
            QStringLiteral("Record"), 215.0}));
    EXPECT_TRUE(model->isPlaying());
    // The change notice has no position: it is asked for.
    ASSERT_TRUE(waitUntil([&] { return model->position() == 12.5; }));

    // Pause from the notch flips at once; the player's own notice agrees later.
    model->playPause();
    // Checked without waiting: no answer from the player has been processed yet, so this is the
    // model's own guess at the result.
    EXPECT_FALSE(model->isPlaying());
    // Waiting for the call first makes sure the player's notice below comes after the command and
    // not before it.
    ASSERT_TRUE(waitUntil([&] { return player.calls.contains(QStringLiteral("PlayPause")); }));
    player.setStatus(QStringLiteral("Paused"));
    model->playPause();
    EXPECT_TRUE(model->isPlaying());
    // The model has just flipped itself to playing, but the player says it is paused. The player's
    // word has to win over the model's guess.
    player.setStatus(QStringLiteral("Paused"));
    ASSERT_TRUE(waitUntil([&] { return !model->isPlaying(); }));

    model->next();
    model->previous();
    model->seek(93.5);
    EXPECT_EQ(model->position(), 93.5);
    // Five calls are expected: two PlayPause from above, then Next, Previous and SetPosition.
    // mid(2) skips the first two. The seek to 93.5 seconds goes out as 93500000 microseconds,
    // together with the id of the track it is meant for.
    ASSERT_TRUE(waitUntil([&] { return player.calls.size() >= 5; }));
    EXPECT_EQ(player.calls.mid(2),
        (QStringList {
            QStringLiteral("Next"), QStringLiteral("Previous"), QStringLiteral("SetPosition /org/track/7 93500000")}));

    model->openPlayer();
    ASSERT_TRUE(waitUntil([&] { return player.calls.contains(QStringLiteral("Raise")); }));
}

// The player has its track before the model exists, so no change notice reaches the model and the
// state has to be asked for at start.
TEST_F(Mpris, RunningPlayerIsReadAtStartAndItsLeavingClearsTheNotch)
{
    FakeMprisPlayer spotify(*playerBus, QStringLiteral("org.mpris.MediaPlayer2.spotify"));
    ASSERT_TRUE(spotify.appear());
    spotify.setPosition(3'250'000);
    spotify.play(QStringLiteral("Paused"),
        FakeMprisPlayer::track(QStringLiteral("/spotify/1"), QStringLiteral("A"), {QStringLiteral("B")},
            QStringLiteral("C"), 215'500'000));
    makeModel();
    ASSERT_TRUE(waitUntil([&] { return model->hasContent(); }));
    EXPECT_EQ(model->player(), NowPlaying::Player::spotify);
    EXPECT_FALSE(model->isPlaying());
    // There is no separate wait for the position: it must be there as soon as the content is.
    // 3'250'000 microseconds give 3.25 seconds, and the length of 215'500'000 below gives 215.5.
    EXPECT_EQ(model->position(), 3.25);
    EXPECT_EQ(model->track()->duration, 215.5);

    // Giving up the bus name is the only sign here that the player is gone; no stop or empty track
    // is announced before it.
    spotify.leave();
    ASSERT_TRUE(waitUntil([&] { return !model->hasContent(); }));
    EXPECT_EQ(model->player(), std::nullopt);
}

// Takes a cover from disk through the whole path, from the address in the metadata to the decoded
// picture, then checks the address rule by itself.
TEST_F(Mpris, ArtworkComesFromAFileAddress)
{
    QTemporaryDir dir;
    const QString cover = dir.filePath(QStringLiteral("cover.png"));
    QImage image(8, 8, QImage::Format_RGB32);
    // One plain colour in PNG, which loses nothing, lets the pixel below be compared exactly.
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(cover));
    FakeMprisPlayer player(*playerBus, QStringLiteral("org.mpris.MediaPlayer2.vlc"));
    ASSERT_TRUE(player.appear());
    makeModel();
    player.play(QStringLiteral("Playing"),
        FakeMprisPlayer::track(
            QStringLiteral("/t/1"), QStringLiteral("S"), {}, {}, 1'000'000, QUrl::fromLocalFile(cover).toString()));
    // The cover is waited for on its own, since it is loaded separately from the track's text.
    ASSERT_TRUE(waitUntil([&] { return model->artwork().has_value(); }));
    EXPECT_EQ(model->artwork()->size(), QSize(8, 8));
    EXPECT_EQ(model->artwork()->pixelColor(0, 0), QColor(Qt::green));

    // An address of any other kind is never fetched.
    EXPECT_FALSE(ArtworkLoader::allowed(QUrl(QStringLiteral("http://example.com/a.png"))));
    EXPECT_FALSE(ArtworkLoader::allowed(QUrl(QStringLiteral("ftp://example.com/a.png"))));
    // An https cover address passes. These three lines only put the question to the rule and load
    // nothing.
    EXPECT_TRUE(ArtworkLoader::allowed(QUrl(QStringLiteral("https://i.scdn.co/image/ab"))));
}

// A browser or a video player that appeared first does not hold the Music tab:
// it shows the player the user listens to, the one playing, else the one that
// played last.
TEST_F(Mpris, TheMusicTabShowsThePlayerTheUserListensTo)
{
    // MPRIS gives every player the same object path, so players that run side by side need a
    // connection each.
    auto browserBus = bus.connect();
    FakeMprisPlayer browser(browserBus, QStringLiteral("org.mpris.MediaPlayer2.chromium.instance4242"));
    ASSERT_TRUE(browser.appear());
    // Kept in a variable because a later step sends the very same metadata again, to look like a
    // repeated notice.
    const QVariantMap video = FakeMprisPlayer::track(
        QStringLiteral("/org/chromium/1"), QStringLiteral("Video"), {QStringLiteral("Channel")}, {}, 60'000'000);
    browser.play(QStringLiteral("Paused"), video);
    auto spotifyBus = bus.connect();
    FakeMprisPlayer spotify(spotifyBus, QStringLiteral("org.mpris.MediaPlayer2.spotify"));
    ASSERT_TRUE(spotify.appear());
    makeModel();
    // The browser's paused video shows because Spotify, though running, has announced no track.
    // Spotify is still found under its own kind, as the next check says.
    ASSERT_TRUE(waitUntil([&] { return model->track() && model->track()->title == QLatin1String("Video"); }));
    EXPECT_EQ(players->service(MediaPlayers::Player::spotify), QStringLiteral("org.mpris.MediaPlayer2.spotify"));

    // The desktop's music player comes later.
    FakeMprisPlayer rhythmbox(*playerBus, QStringLiteral("org.mpris.MediaPlayer2.rhythmbox"));
    ASSERT_TRUE(rhythmbox.appear());
    const QVariantMap song = FakeMprisPlayer::track(
        QStringLiteral("/org/gnome/Rhythmbox3/1"), QStringLiteral("Song"), {QStringLiteral("Band")}, {}, 200'000'000);
    rhythmbox.play(QStringLiteral("Paused"), song);

    // The steps build on each other and must run in this order. The browser, for example, has been
    // playing since the third step, so when the music player pauses in the sixth, the tab goes
    // back to the video, still playing, and not to the song that played last.
    const struct
    {
        const char* what;
        std::function<void()> act;
        const char* title;
        bool playing;
        const char* service;
    } steps[] = {
        {"the music player starts", [&] { rhythmbox.setStatus(QStringLiteral("Playing")); }, "Song", true,
            "org.mpris.MediaPlayer2.rhythmbox"},
        {"it pauses: it played last", [&] { rhythmbox.setStatus(QStringLiteral("Paused")); }, "Song", false,
            "org.mpris.MediaPlayer2.rhythmbox"},
        {"the browser plays", [&] { browser.setStatus(QStringLiteral("Playing")); }, "Video", true,
            "org.mpris.MediaPlayer2.chromium.instance4242"},
        {"the music player starts while the browser plays", [&] { rhythmbox.setStatus(QStringLiteral("Playing")); },
            "Song", true, "org.mpris.MediaPlayer2.rhythmbox"},
        {"the browser says it plays again, unchanged", [&] { browser.play(QStringLiteral("Playing"), video); }, "Song",
            true, "org.mpris.MediaPlayer2.rhythmbox"},
        {"the music player stops", [&] { rhythmbox.setStatus(QStringLiteral("Paused")); }, "Video", true,
            "org.mpris.MediaPlayer2.chromium.instance4242"},
        {"the browser pauses, then the music player leaves",
            [&] {
                browser.setStatus(QStringLiteral("Paused"));
                // With the browser paused just before, nobody is playing any more. The song would
                // be the last one that played last if its player stayed, but it leaves, so the
                // paused video is what remains.
                rhythmbox.leave();
            },
            "Video", false, "org.mpris.MediaPlayer2.chromium.instance4242"},
    };
    for (const auto& step : steps) {
        step.act();
        // Title, playing state and service must agree at the same moment, since they may change
        // one after the other. EXPECT is used so that a failed step is named and the later ones
        // still run.
        EXPECT_TRUE(waitUntil([&] {
            return model->track() && model->track()->title == QLatin1String(step.title)
                && model->isPlaying() == step.playing
                && players->service(MediaPlayers::Player::music) == QLatin1String(step.service);
        })) << step.what
            << ": " << (model->track() ? model->track()->title.toStdString() : std::string("none"));
    }
    // The tab is still the music one although a browser fills it.
    EXPECT_EQ(model->player(), NowPlaying::Player::music);
}

// What a hostile or broken player can send: nothing of it reaches the model
// larger than a view can show, nothing of the wrong kind is taken, and the
// player's own track still shows.
TEST_F(Mpris, AHostilePlayersNoticesAreCutToSize)
{
    FakeMprisPlayer player(*playerBus, QStringLiteral("org.mpris.MediaPlayer2.hostile"));
    ASSERT_TRUE(player.appear());
    makeModel();
    QStringList manyArtists;
    for (int i = 0; i < 10'000; ++i)
        manyArtists << QStringLiteral("Artist %1").arg(i);
    // QVariantMap is sorted by key, and a colon sorts before a letter: "mpris:trackid" comes
    // first, then the "x:junk" keys, then "xesam:title". The title therefore lies behind five
    // thousand junk entries, which is why that case checks only the id.
    QVariantMap junk = FakeMprisPlayer::track(QStringLiteral("/t/1"), QStringLiteral("T"), {}, {}, 1);
    for (int i = 0; i < 5'000; ++i)
        junk.insert(QStringLiteral("x:junk%1").arg(i), QString(200, u'j'));
    const struct
    {
        const char* what;
        QVariantMap metadata;
        std::function<void(const NowPlaying::Track&)> check;
    } cases[] = {
        {"an 8 MiB title", {{QStringLiteral("xesam:title"), QString(8 << 20, u'a')}},
            [](const NowPlaying::Track& t) { EXPECT_EQ(t.title, QString(MprisPlayers::maxText, u'a')); }},
        {"ten thousand artists",
            {{QStringLiteral("xesam:title"), QStringLiteral("Many")}, {QStringLiteral("xesam:artist"), manyArtists}},
            [](const NowPlaying::Track& t) {
                // The joined list keeps its beginning and is cut at the end, so the first artists
                // are still readable.
                EXPECT_TRUE(t.artist.startsWith(QStringLiteral("Artist 0, Artist 1")));
                EXPECT_LE(t.artist.size(), MprisPlayers::maxText);
            }},
        {"values of the wrong kind",
            {{QStringLiteral("xesam:title"), 42}, {QStringLiteral("xesam:album"), QVariantList {1, 2}},
                {QStringLiteral("mpris:length"), QStringLiteral("long")}},
            [](const NowPlaying::Track& t) {
                // A number is not turned into the text "42": a value of the wrong kind reads as if
                // it were absent.
                EXPECT_EQ(t.title, QString());
                EXPECT_EQ(t.album, QString());
                EXPECT_EQ(t.duration, 0);
            }},
        {"a length out of range",
            {{QStringLiteral("xesam:title"), QStringLiteral("Neg")}, {QStringLiteral("mpris:length"), qlonglong(-5)}},
            [](const NowPlaying::Track& t) { EXPECT_EQ(t.duration, 0); }},
        {"a 1 MiB track id",
            {{QStringLiteral("xesam:title"), QStringLiteral("Id")},
                {QStringLiteral("mpris:trackid"), QString(1 << 20, u'i')}},
            [](const NowPlaying::Track& t) { EXPECT_EQ(t.id, QStringLiteral("Id||")); }},
        // Only the first few hundred entries are read: here the keys that sort before the junk.
        {"five thousand unknown keys", junk,
            [](const NowPlaying::Track& t) { EXPECT_EQ(t.id, QStringLiteral("/t/1")); }},
    };
    for (const auto& c : cases) {
        // Playing an empty track, then the case's track paused: its pause shows it arrived.
        player.play(QStringLiteral("Playing"), {});
        // Without a usable track id the model makes one from the title and two bars when artist
        // and album are empty: "||" for the empty track, "Id||" for the title "Id". Waiting for
        // "||" also proves that the previous case's track is gone before the next is sent.
        ASSERT_TRUE(waitUntil([&] { return model->isPlaying() && model->track()->id == QLatin1String("||"); }))
            << c.what;
        player.play(QStringLiteral("Paused"), c.metadata);
        ASSERT_TRUE(waitUntil([&] { return !model->isPlaying(); })) << c.what;
        c.check(*model->track());
    }

    // Notices that are no dictionary of properties are not read at all.
    player.sendChanged(QVariant::fromValue(QStringList {QStringLiteral("Playing")}));
    player.sendChanged(42);
    // Messages from one connection arrive in the order sent, so once this track shows, both
    // malformed notices have been received and did not stop the ones after them.
    player.play(QStringLiteral("Paused"),
        FakeMprisPlayer::track(QStringLiteral("/t/2"), QStringLiteral("Still here"), {}, {}, 1));
    ASSERT_TRUE(waitUntil([&] { return model->track() && model->track()->title == QLatin1String("Still here"); }));
    EXPECT_FALSE(model->isPlaying());
}

// A player that changes its track thousands of times a second: the model hears
// of a few of them, and of the last.
TEST_F(Mpris, AFloodOfTrackChangesReachesTheModelCoalesced)
{
    FakeMprisPlayer player(*playerBus, QStringLiteral("org.mpris.MediaPlayer2.flood"));
    ASSERT_TRUE(player.appear());
    makeModel();
    int changes = 0;
    // Both signals add to one counter, so the limit at the end holds for their sum.
    QObject::connect(model.get(), &NowPlaying::trackChanged, [&] { ++changes; });
    QObject::connect(model.get(), &NowPlaying::playbackChanged, [&] { ++changes; });
    constexpr int flood = 3000;
    for (int i = 0; i < flood; ++i)
        player.play(QStringLiteral("Playing"),
            FakeMprisPlayer::track(QStringLiteral("/t/%1").arg(i), QStringLiteral("Track %1").arg(i), {}, {}, 1));
    // Tracks in between may be skipped, but the last one, "Track 2999", must not be: nothing is
    // sent after it that could correct the model.
    ASSERT_TRUE(waitUntil(
        [&] { return model->track() && model->track()->title == QStringLiteral("Track %1").arg(flood - 1); }));
    // Each change the model hears of also asks for the position and the cover.
    EXPECT_LT(changes, flood / 10);
}

// A cover named by the player that is no regular file: nothing is read, and no
// thread of the shared pool waits for it.
TEST_F(Mpris, ArtworkThatIsNoRegularFileHoldsNoThread)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("cover.fifo"));
    // Opening a FIFO for reading blocks until somebody opens it for writing, and nobody does so
    // during the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Runs on every way out, a failed ASSERT included, and before the directory is removed, as it
    // is declared after it. A thread stuck in opening the FIFO would otherwise block the end of
    // the program.
    const auto unstick = qScopeGuard([&] {
        for (int i = 0; i < 64; ++i) {
            // With O_NONBLOCK this open succeeds only while a reader has the FIFO open or is
            // waiting to. Each success lets such a reader go on, and closing gives it an end of
            // file. The first failure means no reader is left.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                break;
            ::close(fd);
        }
    });
    // The name looks like a picture, and only following the link shows that a FIFO is behind it.
    const QString link = dir.filePath(QStringLiteral("cover.png"));
    ASSERT_TRUE(QFile::link(fifo, link));
    const QString sparse = dir.filePath(QStringLiteral("huge.png"));
    ASSERT_TRUE(TestSupport::writeFile(sparse, ""));
    // Makes the empty file 10 GiB long without writing data, so it takes almost no disk space. It
    // is a regular file, so its kind alone gives no reason to refuse it. The LL is needed because
    // 10 << 30 does not fit an int.
    ASSERT_EQ(::truncate(QFile::encodeName(sparse).constData(), 10LL << 30), 0);
    // A picture that claims 60000 x 60000 pixels.
    QImage tiny(8, 8, QImage::Format_RGB32);
    tiny.fill(Qt::red);
    QByteArray bomb;
    {
        // The inner scope ends the buffer before the bytes it wrote into bomb are changed.
        QBuffer buffer(&bomb);
        buffer.open(QIODevice::WriteOnly);
        tiny.save(&buffer, "JPG");
    }
    // Looks for the JPEG frame header, marker ff c0, starting after the two bytes that open the
    // file. After the marker come two bytes of length and one of precision, then the height at i +
    // 5 and the width at i + 7, high byte first. The loop's bound keeps i + 8 inside the array.
    for (qsizetype i = 2; i + 9 < bomb.size(); ++i) {
        if (uchar(bomb[i]) == 0xff && uchar(bomb[i + 1]) == 0xc0) {
            // 0xea60 is 234 * 256 + 96 = 60000. Only the claimed size changes, so the file stays
            // tiny, while 3.6 billion pixels at four bytes each would need 14.4 GB once decoded.
            bomb[i + 5] = bomb[i + 7] = char(0xea);
            bomb[i + 6] = bomb[i + 8] = char(0x60);
            break;
        }
    }
    const QString bombPath = dir.filePath(QStringLiteral("bomb.jpg"));
    ASSERT_TRUE(TestSupport::writeFile(bombPath, bomb));

    FakeMprisPlayer player(*playerBus, QStringLiteral("org.mpris.MediaPlayer2.art"));
    ASSERT_TRUE(player.appear());
    makeModel();
    // /dev/zero never ends when read, and a directory has no contents to read as a picture. The
    // order matters little, as the loop below goes round the list.
    const QStringList covers {fifo, link, QStringLiteral("/dev/zero"), dir.path(), sparse, bombPath};
    // More tracks than the pool has threads.
    const int tracks = qMax(int(covers.size()), 2 * Dispatch::userInitiated().maxThreadCount());
    // With four pool threads there are qMax(6, 8) = 8 tracks, so the FIFO comes up again at track
    // 6 and its link at track 7.
    for (int i = 0; i < tracks; ++i) {
        const QString cover = covers[i % covers.size()];
        player.play(QStringLiteral("Playing"),
            FakeMprisPlayer::track(QStringLiteral("/a/%1").arg(i), QStringLiteral("A %1").arg(i), {}, {}, 1,
                QUrl::fromLocalFile(cover).toString()));
        // Waiting for each title keeps the tracks from being merged into the last one, which would
        // leave most covers untried.
        ASSERT_TRUE(waitUntil([&] { return model->track() && model->track()->title == QStringLiteral("A %1").arg(i); }))
            << cover.toStdString();
    }
    EXPECT_TRUE(TestSupport::poolIsFree(Dispatch::userInitiated())) << "a cover read holds a thread of the pool";
    EXPECT_FALSE(model->artwork().has_value());
}

// A program that claims more MPRIS names than are followed holds no player
// out for good: once its names go, the player that came meanwhile shows.
TEST_F(Mpris, APlayerThatCameWhileTooManyNamesWereClaimedShowsOnceTheyGo)
{
    auto junkBus = bus.connect();
    // An ASSERT inside a lambda leaves only the lambda, so a failed claim is reported but the test
    // goes on.
    const auto claim = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            ASSERT_TRUE(junkBus.registerService(QStringLiteral("org.mpris.MediaPlayer2.junk%1").arg(i)));
    };
    // Eight more than are followed. Half are there when the model starts and are found by listing,
    // the others come later and are announced, so both ways of learning a name are used.
    const int names = MprisWatch::maxPlayers + 8;
    claim(0, names / 2); // running at start
    makeModel();
    claim(names / 2, names);
    FakeMprisPlayer player(*playerBus, QStringLiteral("org.mpris.MediaPlayer2.rhythmbox"));
    ASSERT_TRUE(player.appear());
    player.play(QStringLiteral("Playing"),
        FakeMprisPlayer::track(QStringLiteral("/r/1"), QStringLiteral("Real"), {}, {}, 1'000'000));

    // The real player announced its track while the junk names were held and sends nothing more.
    // To show it now, the model has to look for it again and ask for its state.
    for (int i = 0; i < names; ++i)
        ASSERT_TRUE(junkBus.unregisterService(QStringLiteral("org.mpris.MediaPlayer2.junk%1").arg(i)));
    ASSERT_TRUE(waitUntil([&] { return model->track() && model->track()->title == QLatin1String("Real"); }));
    EXPECT_TRUE(model->isPlaying());
    EXPECT_EQ(players->service(MediaPlayers::Player::music), QStringLiteral("org.mpris.MediaPlayer2.rhythmbox"));
}

// A player that hangs keeps no other off the notch: the one that answers shows
// although the hung one came first.
TEST_F(Mpris, AHungPlayerKeepsNoOtherOffTheNotch)
{
    auto hungBus = bus.connect();
    HungPlayer hung(hungBus, QStringLiteral("org.mpris.MediaPlayer2.hung"));
    ASSERT_TRUE(hung.appear());
    makeModel();
    FakeMprisPlayer player(*playerBus, QStringLiteral("org.mpris.MediaPlayer2.rhythmbox"));
    // The track is set before the name is taken, so the player already has its state when it comes
    // onto the bus.
    player.play(QStringLiteral("Paused"),
        FakeMprisPlayer::track(QStringLiteral("/r/1"), QStringLiteral("Paused song"), {}, {}, 1'000'000));
    ASSERT_TRUE(player.appear());
    // The hung player is released only when it is destroyed at the end of the test, so this has to
    // come true while calls to it are still unanswered.
    ASSERT_TRUE(waitUntil([&] { return model->track() && model->track()->title == QLatin1String("Paused song"); }));
    EXPECT_FALSE(model->isPlaying());
    EXPECT_EQ(players->service(MediaPlayers::Player::music), QStringLiteral("org.mpris.MediaPlayer2.rhythmbox"));
}

// The properties a player sends, read into its state: every status word,
// values of the wrong kind and out of range.
TEST(MprisState, PropertiesReadIntoAPlayersState)
{
    using Playback = PlayerState::Playback;
    // Wraps the inner map in a QVariant, the form in which Metadata sits among the properties.
    const auto meta = [](QVariantMap m) { return QVariant(m); };
    // Two kinds of bad status are kept apart: a text that is not recognised counts as paused,
    // while a missing status or one that is no text leaves the state unknown.
    const struct
    {
        const char* what;
        QVariantMap properties;
        std::function<void(const PlayerState&)> check;
    } cases[] = {
        {"playing", {{QStringLiteral("PlaybackStatus"), QStringLiteral("Playing")}},
            [](const PlayerState& s) { EXPECT_EQ(s.state, Playback::playing); }},
        {"paused", {{QStringLiteral("PlaybackStatus"), QStringLiteral("Paused")}},
            [](const PlayerState& s) { EXPECT_EQ(s.state, Playback::paused); }},
        {"stopped", {{QStringLiteral("PlaybackStatus"), QStringLiteral("Stopped")}},
            [](const PlayerState& s) { EXPECT_EQ(s.state, Playback::stopped); }},
        {"a status word nobody defined counts as paused",
            {{QStringLiteral("PlaybackStatus"), QStringLiteral("Buffering")}},
            [](const PlayerState& s) { EXPECT_EQ(s.state, Playback::paused); }},
        {"no status", {}, [](const PlayerState& s) { EXPECT_EQ(s.state, Playback::unknown); }},
        {"a status that is no text", {{QStringLiteral("PlaybackStatus"), 42}},
            [](const PlayerState& s) { EXPECT_EQ(s.state, Playback::unknown); }},
        {"every field",
            {{QStringLiteral("PlaybackStatus"), QStringLiteral("Playing")},
                {QStringLiteral("Position"), qlonglong(12'500'000)},
                {QStringLiteral("Metadata"),
                    meta({{QStringLiteral("xesam:title"), QStringLiteral("Song")},
                        {QStringLiteral("xesam:artist"), QStringList {QStringLiteral("Band"), QStringLiteral("Guest")}},
                        {QStringLiteral("xesam:album"), QStringLiteral("Record")},
                        {QStringLiteral("mpris:length"), qlonglong(215'000'000)},
                        {QStringLiteral("mpris:trackid"), QStringLiteral("/org/track/7")},
                        {QStringLiteral("mpris:artUrl"), QStringLiteral("file:///covers/7.png")}})}},
            [](const PlayerState& s) {
                EXPECT_EQ(s.name, QStringLiteral("Song"));
                EXPECT_EQ(s.artist, QStringLiteral("Band, Guest"));
                EXPECT_EQ(s.album, QStringLiteral("Record"));
                EXPECT_EQ(s.duration, 215.0);
                EXPECT_EQ(s.trackID, QStringLiteral("/org/track/7"));
                EXPECT_EQ(s.position, 12.5);
                EXPECT_EQ(s.artworkURL, QUrl(QStringLiteral("file:///covers/7.png")));
            }},
        {"values of the wrong kind read as empty",
            {{QStringLiteral("Position"), 1.5},
                {QStringLiteral("Metadata"),
                    meta({{QStringLiteral("xesam:artist"), 7}, {QStringLiteral("mpris:artUrl"), 3},
                        {QStringLiteral("mpris:length"), QStringLiteral("long")}})}},
            [](const PlayerState& s) {
                EXPECT_EQ(s.artist, QString());
                // A position of the wrong kind leaves no value at all, which differs from a real
                // position of 0. A bad length, in contrast, reads as 0.
                EXPECT_FALSE(s.position.has_value());
                EXPECT_TRUE(s.artworkURL.isEmpty());
                EXPECT_EQ(s.duration, 0);
            }},
        {"an artwork address too long to be one",
            {{QStringLiteral("Metadata"), meta({{QStringLiteral("mpris:artUrl"), QString(5000, u'a')}})}},
            [](const PlayerState& s) { EXPECT_TRUE(s.artworkURL.isEmpty()); }},
        {"a length past any track", {{QStringLiteral("Metadata"), meta({{QStringLiteral("mpris:length"), 1e18}})}},
            [](const PlayerState& s) { EXPECT_EQ(s.duration, 0); }},
    };
    // The function is called directly on each map, so no bus is needed. In the last case, 1e18
    // microseconds would be 1e12 seconds, over thirty thousand years, and the length reads as 0.
    for (const auto& c : cases) {
        // The checks sit in lambdas, and the trace adds the name of the case to each failure they
        // report.
        SCOPED_TRACE(c.what);
        c.check(MprisPlayers::playerState(c.properties));
    }
}
