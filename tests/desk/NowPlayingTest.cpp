// The now-playing rules: which player's notice is shown, the start-up poll,
// positions, artwork requests.
#include "desk/NowPlaying.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"

#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeMediaPlayers.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

using Player = NowPlaying::Player;
using TestSupport::FakeMediaPlayers;

namespace {

// Drives a NowPlaying model through fake players, a fake clock and held-back artwork requests, so
// its rules can be checked step by step. The fixture builds a new model for each test; tests hand
// it states made by notice through handle or handlePoll, then read back the player, track,
// position and artwork, or the calls the fake players recorded. The last two tests leave the
// fixture aside and run ArtworkLoader itself, whose replies come later and have to be waited for.
PlayerState notice(PlayerState::Playback state, const char* name, PlayerState more = {})
{
    // The state and name overwrite whatever the caller put into more, so only the other fields
    // need filling in. It is a copy, so the caller can use the same object for a second notice.
    more.state = state;
    more.name = QString::fromLatin1(name);
    return more;
}

constexpr auto Playing = PlayerState::Playback::playing;
constexpr auto Paused = PlayerState::Playback::paused;
constexpr auto Stopped = PlayerState::Playback::stopped;

class NowPlayingRules : public ::testing::Test
{
protected:
    NowPlayingRules()
    {
        NowPlaying::Services services;
        services.players = &players;
        services.clock = &clock;
        // Keeps the callback instead of loading anything: the test decides when, and in which
        // order, the covers arrive.
        services.loadArtwork = [this](const QUrl& url, QObject*, std::function<void(const QImage&)> done) {
            artRequests.append({url, std::move(done)});
        };
        model = std::make_unique<NowPlaying>(services);
    }
    // Members are destroyed in reverse order, so the model has to stay last: it was handed
    // pointers to the players and the clock, and a lambda that appends to artRequests.
    FakeMediaPlayers players;
    FakeClock clock;
    QList<std::pair<QUrl, std::function<void(const QImage&)>>> artRequests;
    std::unique_ptr<NowPlaying> model;
};

} // namespace

TEST_F(NowPlayingRules, AdoptionFollowsWhoIsPlaying)
{
    // The fixture's constructor already built the model, so the poll is recorded before the first
    // notice is handed in.
    EXPECT_EQ(players.calls.first(), QStringLiteral("poll")) << "running players are asked once at start";
    const struct
    {
        Player from;
        PlayerState::Playback state;
        const char* name;
        // An empty optional means that nothing is shown, which differs from a track with an empty
        // title.
        std::optional<Player> shown;
        std::optional<QString> title;
        bool playing;
    } steps[] = {
        {Player::music, Playing, "M", Player::music, QStringLiteral("M"), true},
        // A paused second player never takes the notch from one that plays.
        {Player::spotify, Paused, "S", Player::music, QStringLiteral("M"), true},
        {Player::spotify, Stopped, "S", Player::music, QStringLiteral("M"), true},
        {Player::spotify, Playing, "S", Player::spotify, QStringLiteral("S"), true},
        {Player::spotify, Paused, "S", Player::spotify, QStringLiteral("S"), false},
        // While nothing plays the latest to report is shown.
        {Player::music, Paused, "M2", Player::music, QStringLiteral("M2"), false},
        {Player::music, Stopped, "", std::nullopt, std::nullopt, false},
    };
    int i = 0;
    // All steps run on one model, so the order of the rows matters. Spotify's pause changes
    // nothing in the second row, but in the fifth it is shown, because Spotify took over in the
    // fourth.
    for (const auto& s : steps) {
        model->handle(notice(s.state, s.name), s.from);
        EXPECT_EQ(model->player(), s.shown) << "step " << i;
        EXPECT_EQ(model->track() ? std::optional(model->track()->title) : std::nullopt, s.title) << "step " << i;
        EXPECT_EQ(model->isPlaying(), s.playing) << "step " << i;
        ++i;
    }
}

TEST_F(NowPlayingRules, TrackFieldsAndIds)
{
    PlayerState song;
    song.duration = 215.0;
    song.trackID = QStringLiteral("1234");
    song.artist = QStringLiteral("Band");
    model->handle(notice(Playing, "Song", song), Player::music);
    EXPECT_EQ(model->track(),
        (NowPlaying::Track {QStringLiteral("1234"), QStringLiteral("Song"), QStringLiteral("Band"), QString(), 215.0}));
    // Without a trackID the id is put together from the texts with bars between them: the title
    // Song and two empty texts give "Song||".
    PlayerState noID;
    noID.position = 12.5;
    model->handle(notice(Playing, "Song", noID), Player::spotify);
    EXPECT_EQ(model->track()->id, QStringLiteral("Song||")) << "without an id a track is known by its texts";
    // The artist of the track shown before, Band, must not carry over to a track that names none.
    EXPECT_EQ(model->track()->artist, QString());
    EXPECT_EQ(model->position(), 12.5);
    EXPECT_FALSE(players.calls.contains(QStringLiteral("position 1"))) << "a given position is not asked for";
}

TEST_F(NowPlayingRules, PollAnswersGiveWayToNotices)
{
    model->handle(notice(Playing, "Shown"), Player::music);
    model->handlePoll(notice(Paused, "Polled"), Player::spotify);
    EXPECT_EQ(model->track()->title, QStringLiteral("Shown"));
    model->handlePoll(notice(Stopped, "Polled"), Player::spotify);
    EXPECT_EQ(model->track()->title, QStringLiteral("Shown"));
    // A poll answer takes over from a playing track only when it reports playing itself; the
    // paused and the stopped answers above were ignored.
    model->handlePoll(notice(Playing, "Polled"), Player::spotify);
    EXPECT_EQ(model->track()->title, QStringLiteral("Polled"));
}

TEST_F(NowPlayingRules, PositionIsExtrapolatedWithinTheTrack)
{
    EXPECT_EQ(model->currentPosition(clock.now()), 0) << "no track";
    PlayerState t;
    t.duration = 11;
    t.position = 10;
    // The notice fixes position 10 at the fake clock's present time. Half a second later gives
    // 10.5, two seconds give 12, cut to the duration of 11, and twenty seconds earlier give -10,
    // raised to 0.
    model->handle(notice(Playing, "T", t), Player::music);
    EXPECT_EQ(model->currentPosition(clock.now().addMSecs(500)), 10.5);
    EXPECT_EQ(model->currentPosition(clock.now().addSecs(2)), 11) << "never past the end";
    EXPECT_EQ(model->currentPosition(clock.now().addSecs(-20)), 0) << "never below zero";
    // The model changes its own state at once, without a notice from the player. No fake time has
    // passed since the notice, so the position freezes at 10.
    model->playPause();
    EXPECT_FALSE(model->isPlaying());
    EXPECT_EQ(model->currentPosition(clock.now().addSecs(5)), 10) << "paused stands still";
    EXPECT_TRUE(players.calls.contains(QStringLiteral("send 0 0")));
    model->seek(3);
    EXPECT_EQ(model->currentPosition(clock.now()), 3);
    // The recorded call ends with the position asked for, so the seek reached the player as well
    // as the model's own position.
    EXPECT_TRUE(players.calls.contains(QStringLiteral("seek 0 3")));
}

TEST_F(NowPlayingRules, ArtworkIsAskedOncePerTrackAndLateRepliesAreDropped)
{
    PlayerState x;
    x.trackID = QStringLiteral("x");
    x.artworkURL = QUrl(QStringLiteral("file:///covers/x.png"));
    model->handle(notice(Playing, "X", x), Player::music);
    model->handle(notice(Paused, "X", x), Player::music);
    ASSERT_EQ(artRequests.size(), 1) << "a new state of the same track fetches nothing";
    PlayerState y;
    y.trackID = QStringLiteral("y");
    y.artworkURL = QUrl(QStringLiteral("file:///covers/y.png"));
    model->handle(notice(Playing, "Y", y), Player::music);
    ASSERT_EQ(artRequests.size(), 2);
    // The pixels stay unset, since the test looks only at whether there is artwork, not at what it
    // shows.
    QImage image(4, 4, QImage::Format_RGB32);
    // Runs X's held callback while Y is the current track. The image itself is valid, so only its
    // being late can keep it out.
    artRequests[0].second(image);
    EXPECT_FALSE(model->artwork().has_value()) << "X's cover arrives after Y was asked for";
    artRequests[1].second(image);
    EXPECT_TRUE(model->artwork().has_value());
}

TEST_F(NowPlayingRules, QuittingPlayerClearsOnlyItsOwnTrack)
{
    model->handle(notice(Playing, "S"), Player::spotify);
    // Music never reported a track here, so its end has to leave Spotify's in place.
    Q_EMIT players.terminated(Player::music);
    EXPECT_TRUE(model->hasContent());
    Q_EMIT players.terminated(Player::spotify);
    EXPECT_FALSE(model->hasContent());
}

TEST(ArtworkFiles, LocalCoversLoadUpToFiveMegabytes)
{
    QTemporaryDir dir;
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::blue);
    const QString smallPath = dir.filePath(QStringLiteral("small.png"));
    ASSERT_TRUE(small.save(smallPath));
    // Noise does not compress: well over 5 MB as a PNG.
    QImage big(1600, 1600, QImage::Format_RGB32);
    // The fixed seed makes the same picture on each run. Three random bytes per pixel come to 1600
    // x 1600 x 3 = 7,680,000 bytes.
    QRandomGenerator random(7);
    for (int y = 0; y < big.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(big.scanLine(y));
        for (int x = 0; x < big.width(); ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    const QString bigPath = dir.filePath(QStringLiteral("big.png"));
    ASSERT_TRUE(big.save(bigPath));
    // Checks the premise: for a file within the limit, the null image expected below would prove
    // nothing.
    ASSERT_GT(QFileInfo(bigPath).size(), ArtworkLoader::maxBytes);

    QObject context;
    // The optionals tell "no answer yet" from "answered with a null image", which is what the file
    // that is too large gets.
    std::optional<QImage> loadedSmall, loadedBig;
    ArtworkLoader::load(QUrl::fromLocalFile(smallPath), &context, [&](const QImage& i) { loadedSmall = i; });
    ArtworkLoader::load(QUrl::fromLocalFile(bigPath), &context, [&](const QImage& i) { loadedBig = i; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return loadedSmall && loadedBig; }));
    EXPECT_EQ(loadedSmall->size(), QSize(16, 16));
    EXPECT_TRUE(loadedBig->isNull());
}

TEST(ArtworkFiles, ACoverForAContextThatIsGoneIsDropped)
{
    QTemporaryDir dir;
    QImage cover(16, 16, QImage::Format_RGB32);
    cover.fill(Qt::blue);
    const QString path = dir.filePath(QStringLiteral("cover.png"));
    ASSERT_TRUE(cover.save(path));
    for (const QUrl& url : {QUrl::fromLocalFile(path), QUrl(QStringLiteral("http://example.com/cover.png"))}) {
        int answers = 0;
        auto context = std::make_unique<QObject>();
        ArtworkLoader::load(url, context.get(), [&](const QImage&) { ++answers; });
        context.reset();
        // The order matters: first the pool finishes, then the events it may have posted are run.
        // Draining earlier could miss an answer, and the count of 0 would mean nothing.
        ASSERT_TRUE(Dispatch::userInitiated().waitForDone(10000));
        TestSupport::drainEvents();
        EXPECT_EQ(answers, 0) << url.toString().toStdString();
    }
}
