// The players' MPRIS services on a private bus, read and driven through the
// now-playing model.
#include "desk/NowPlaying.h"
#include "platform/Clock.h"
#include "platform/linux/MprisPlayers.h"

#include "FakeMprisPlayer.h"
#include "PrivateBus.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeClock.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using TestSupport::FakeMprisPlayer;
using TestSupport::waitUntil;

namespace {

// Everything a test shares: a bus of its own, one connection for the fake players and, once
// makeModel has run, the model on a second connection. Members are destroyed in reverse order, so
// the model goes first, then the players and clock it points to, and the bus last. Keep that order
// when adding a member.
class Mpris : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
        playerBus = std::make_unique<QDBusConnection>(bus.connect());
        ASSERT_TRUE(playerBus->isConnected());
    }
    // The model on its own connection, made after the players that run at start.
    void makeModel()
    {
        // The model receives plain pointers to the players and the clock, so both stay owned by
        // the fixture and must exist before it is built. A player that has already appeared tests
        // the first read; one that appears or plays later tests the change notices.
        players = std::make_unique<MprisPlayers>(bus.connect());
        NowPlaying::Services services;
        services.players = players.get();
        services.clock = &clock;
        model = std::make_unique<NowPlaying>(services);
    }

    TestSupport::PrivateBus bus;
    std::unique_ptr<QDBusConnection> playerBus;
    FakeClock clock {QDateTime::currentDateTimeUtc()};
    std::unique_ptr<MprisPlayers> players;
    std::unique_ptr<NowPlaying> model;
};

} // namespace

TEST_F(Mpris, TrackAppearsAndTransportReachesThePlayer)
{
    FakeMprisPlayer player(*playerBus, QStringLiteral("org.mpris.MediaPlayer2.rhythmbox"));
    ASSERT_TRUE(player.appear());
    makeModel();
    EXPECT_FALSE(model->hasContent());

    // MPRIS counts in microseconds and the model in seconds, so 12'500'000 here is read back as
    // 12.5 and the length 215'000'000 as 215.0. The position is set before play so that it is in
    // place when the model asks for it.
    player.setPosition(12'500'000);
    player.play(QStringLiteral("Playing"),
        FakeMprisPlayer::track(QStringLiteral("/org/track/7"), QStringLiteral("Song"),
            {QStringLiteral("Band"), QStringLiteral("Guest")}, QStringLiteral("Record"), 215'000'000));
    ASSERT_TRUE(waitUntil([&] { return model->hasContent(); }));
    EXPECT_EQ(model->player(), NowPlaying::Player::music);
    EXPECT_EQ(model->track(),
        (NowPlaying::Track {QStringLiteral("/org/track/7"), QStringLiteral("Song"), QStringLiteral("Band, Guest"),
            QStringLiteral("Record"), 215.0}));
    EXPECT_TRUE(model->isPlaying());
    // The change notice has no position: it is asked for.
    ASSERT_TRUE(waitUntil([&] { return model->position() == 12.5; }));

    // Pause from the notch flips at once; the player's own notice agrees later.
    model->playPause();
    // Checked without waiting, so the flip has to happen inside playPause itself, before any
    // answer from the player can be handled.
    EXPECT_FALSE(model->isPlaying());
    ASSERT_TRUE(waitUntil([&] { return player.calls.contains(QStringLiteral("PlayPause")); }));
    player.setStatus(QStringLiteral("Paused"));
    model->playPause();
    EXPECT_TRUE(model->isPlaying());
    // The model has just assumed it is playing, but the player says Paused again. The player's
    // word must win over the model's own guess.
    player.setStatus(QStringLiteral("Paused"));
    ASSERT_TRUE(waitUntil([&] { return !model->isPlaying(); }));

    model->next();
    model->previous();
    model->seek(93.5);
    EXPECT_EQ(model->position(), 93.5);
    // Five calls are two PlayPause, then Next, Previous and SetPosition. mid(2) skips the first
    // two, and the seek to 93.5 seconds must arrive as 93500000 together with the id of the
    // current track.
    ASSERT_TRUE(waitUntil([&] { return player.calls.size() >= 5; }));
    EXPECT_EQ(player.calls.mid(2),
        (QStringList {QStringLiteral("Next"), QStringLiteral("Previous"),
            QStringLiteral("SetPosition /org/track/7 93500000")}));

    model->openPlayer();
    ASSERT_TRUE(waitUntil([&] { return player.calls.contains(QStringLiteral("Raise")); }));
}

TEST_F(Mpris, RunningPlayerIsReadAtStartAndItsLeavingClearsTheNotch)
{
    FakeMprisPlayer spotify(*playerBus, QStringLiteral("org.mpris.MediaPlayer2.spotify"));
    ASSERT_TRUE(spotify.appear());
    // The player has its state before the model exists and sends nothing new afterwards, so all of
    // it must come from the model's first read.
    spotify.setPosition(3'250'000);
    spotify.play(QStringLiteral("Paused"),
        FakeMprisPlayer::track(QStringLiteral("/spotify/1"), QStringLiteral("A"), {QStringLiteral("B")},
            QStringLiteral("C"), 215'500'000));
    makeModel();
    ASSERT_TRUE(waitUntil([&] { return model->hasContent(); }));
    EXPECT_EQ(model->player(), NowPlaying::Player::spotify);
    EXPECT_FALSE(model->isPlaying());
    // There is no separate wait for the position: it must already be known when the content
    // appears.
    EXPECT_EQ(model->position(), 3.25);
    EXPECT_EQ(model->track()->duration, 215.5);

    spotify.leave();
    ASSERT_TRUE(waitUntil([&] { return !model->hasContent(); }));
    EXPECT_EQ(model->player(), std::nullopt);
}

TEST_F(Mpris, ArtworkComesFromAFileAddress)
{
    QTemporaryDir dir;
    const QString cover = dir.filePath(QStringLiteral("cover.png"));
    // A plain green 8 by 8 picture can be recognised by its size and one pixel, and PNG keeps the
    // colour exactly.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(cover));
    FakeMprisPlayer player(*playerBus, QStringLiteral("org.mpris.MediaPlayer2.vlc"));
    ASSERT_TRUE(player.appear());
    makeModel();
    player.play(QStringLiteral("Playing"),
        FakeMprisPlayer::track(QStringLiteral("/t/1"), QStringLiteral("S"), {}, {}, 1'000'000,
            QUrl::fromLocalFile(cover).toString()));
    ASSERT_TRUE(waitUntil([&] { return model->artwork().has_value(); }));
    EXPECT_EQ(model->artwork()->size(), QSize(8, 8));
    EXPECT_EQ(model->artwork()->pixelColor(0, 0), QColor(Qt::green));

    // An address of any other kind is never fetched.
    EXPECT_FALSE(ArtworkLoader::allowed(QUrl(QStringLiteral("http://example.com/a.png"))));
    EXPECT_FALSE(ArtworkLoader::allowed(QUrl(QStringLiteral("ftp://example.com/a.png"))));
    EXPECT_TRUE(ArtworkLoader::allowed(QUrl(QStringLiteral("https://i.scdn.co/image/ab"))));
}

TEST_F(Mpris, SpotifyIsItsOwnPlayerAndMusicIsTheFirstOther)
{
    FakeMprisPlayer first(*playerBus, QStringLiteral("org.mpris.MediaPlayer2.elisa"));
    ASSERT_TRUE(first.appear());
    // MPRIS uses the same object path for every player, and one connection can hold only one
    // object at a path, so the second player needs its own connection.
    auto secondBus = bus.connect();
    FakeMprisPlayer second(secondBus, QStringLiteral("org.mpris.MediaPlayer2.spotify"));
    ASSERT_TRUE(second.appear());
    makeModel();
    // Asked right after makeModel with no waiting, so the running services must be found while the
    // model is being set up.
    EXPECT_EQ(players->service(MediaPlayers::Player::music), QStringLiteral("org.mpris.MediaPlayer2.elisa"));
    EXPECT_EQ(players->service(MediaPlayers::Player::spotify), QStringLiteral("org.mpris.MediaPlayer2.spotify"));
}
