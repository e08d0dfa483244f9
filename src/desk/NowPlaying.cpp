/*
 * Keeps one shown player with its track, cover and last known position, and tells listeners when
 * they change. Change notices and start-up poll answers meet in handle(), which decides whether
 * the reporting player may take over; play/pause and seeking go out to the player and also change
 * the state here at once. The position is a pair, a value and the moment it held, so both have to
 * be set together. State changes end in publish(), which compares them with the last published
 * copy and emits the signals that apply.
 */
#include "desk/NowPlaying.h"

#include "platform/Clock.h"

NowPlaying::NowPlaying(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    Q_ASSERT_X(m_services.players && m_services.clock, "NowPlaying", "the players and the clock are handed in");
    if (!m_services.loadArtwork)
        m_services.loadArtwork = &ArtworkLoader::load;
    m_positionDate = now();
    MediaPlayers* players = m_services.players;
    connect(players, &MediaPlayers::info, this, [this](Player p, const PlayerState& state) { handle(state, p); });
    connect(players, &MediaPlayers::polled, this, [this](Player p, const PlayerState& state) { handlePoll(state, p); });
    connect(players, &MediaPlayers::position, this, [this](Player p, double seconds) {
        // A reply applies to whatever is shown when it arrives.
        if (!m_player || *m_player != p)
            return;
        m_position = seconds;
        m_positionDate = now();
        publish();
    });
    connect(players, &MediaPlayers::terminated, this, [this](Player p) {
        if (m_player && *m_player == p)
            clear();
    });
    // Asked last, once the connections above exist, so that no answer can arrive unheard.
    players->poll();
}

NowPlaying::~NowPlaying() = default;

void NowPlaying::publish()
{
    // The cover is compared by its cache key, which is cheap and differs between separately loaded
    // images, instead of pixel by pixel.
    const std::optional<qint64> artwork = m_artwork ? std::optional(m_artwork->cacheKey()) : std::nullopt;
    const bool track = m_published.player != m_player || m_published.track != m_track || m_published.artwork != artwork;
    const bool playback = m_published.isPlaying != m_isPlaying || m_published.position != m_position
        || m_published.positionDate != m_positionDate;
    // Recorded before the signals go out: a slot that leads back into publish() then compares with
    // the new state and does not send the same change twice.
    m_published = {m_player, m_track, artwork, m_isPlaying, m_position, m_positionDate};
    if (track)
        Q_EMIT trackChanged();
    if (playback)
        Q_EMIT playbackChanged();
}

QDateTime NowPlaying::now() const
{
    return m_services.clock->now();
}

void NowPlaying::handle(const PlayerState& info, Player player)
{
    using Playback = PlayerState::Playback;
    if (info.state == Playback::stopped) {
        if (m_player && *m_player == player)
            clear();
        return;
    }
    Track track;
    track.title = info.name;
    track.artist = info.artist;
    track.album = info.album;
    track.duration = info.duration;
    // Without an id from the player the texts stand in for one, such as "Song|Artist|Album"; a
    // change of this id is what brings a new cover.
    track.id = !info.trackID.isEmpty() ? info.trackID
                                       : track.title + QLatin1Char('|') + track.artist + QLatin1Char('|') + track.album;

    const bool playing = info.state == Playback::playing;
    // A paused player never takes the notch from one that plays.
    const bool adopt = (m_player && *m_player == player) || !m_isPlaying || playing;
    if (!adopt)
        return;

    // Set before the position is asked for, since a reply for a player that is not shown is
    // dropped.
    m_player = player;
    if (m_track != track)
        m_track = track;
    m_isPlaying = playing;
    m_artworkURL = info.artworkURL;
    if (info.position) {
        m_position = *info.position;
        m_positionDate = now();
    } else {
        m_services.players->fetchPosition(player);
    }
    if (!m_artworkTrackID || *m_artworkTrackID != track.id)
        fetchArtwork(track.id);
    publish();
}

void NowPlaying::handlePoll(const PlayerState& info, Player player)
{
    using Playback = PlayerState::Playback;
    // A stopped player has nothing to show.
    if (info.state == Playback::unknown || info.state == Playback::stopped)
        return;
    // A notice that came first wins unless the polled player plays.
    if (m_track && info.state != Playback::playing)
        return;
    handle(info, player);
}

void NowPlaying::clear()
{
    m_player.reset();
    m_track.reset();
    m_isPlaying = false;
    m_artwork.reset();
    m_artworkTrackID.reset();
    m_artworkURL = QUrl();
    publish();
}

void NowPlaying::fetchArtwork(const QString& id)
{
    m_artworkTrackID = id;
    m_artwork.reset();
    if (!m_artworkURL.isValid() || m_artworkURL.isEmpty())
        return;
    // The loader never answers once its context, this model, is gone.
    m_services.loadArtwork(m_artworkURL, this, [this, id](const QImage& image) {
        // Covers can arrive late: after a track change or clear() the id no longer matches, and
        // the image is dropped.
        if (m_artworkTrackID != id || image.isNull())
            return;
        m_artwork = image;
        publish();
    });
}

double NowPlaying::currentPosition(const QDateTime& at) const
{
    if (!m_track)
        return 0;
    // A position of 10 s, played for 2.5 s since, gives 12.5; a 12 s track caps that at 12. A
    // duration of 0 sets no upper bound.
    double p = m_position;
    if (m_isPlaying)
        p += double(m_positionDate.msecsTo(at)) / 1000.0;
    if (p < 0)
        p = 0;
    if (m_track->duration > 0 && p > m_track->duration)
        p = m_track->duration;
    return p;
}

double NowPlaying::currentPosition() const
{
    return currentPosition(now());
}

void NowPlaying::playPause()
{
    if (!m_player)
        return;
    // Taken before the flip, because extrapolation depends on m_isPlaying: pausing 5 s after a
    // known 30 has to store 35, not 30.
    const double p = currentPosition();
    m_services.players->send(*m_player, MediaPlayers::Command::playPause);
    // The shown state flips at once; the player's notice confirms it later.
    m_isPlaying = !m_isPlaying;
    m_position = p;
    m_positionDate = now();
    publish();
}

void NowPlaying::next()
{
    if (m_player)
        m_services.players->send(*m_player, MediaPlayers::Command::next);
}

void NowPlaying::previous()
{
    if (m_player)
        m_services.players->send(*m_player, MediaPlayers::Command::previous);
}

void NowPlaying::seek(double seconds)
{
    if (!m_player)
        return;
    // Stored as given; currentPosition() brings it within the track when read.
    m_position = seconds;
    m_positionDate = now();
    m_services.players->seek(*m_player, seconds);
    publish();
}

void NowPlaying::openPlayer()
{
    if (m_player)
        m_services.players->open(*m_player);
}

bool NowPlaying::isInstalled(Player player) const
{
    return m_services.players->isInstalled(player);
}

void NowPlaying::open(Player player)
{
    m_services.players->open(player);
}
