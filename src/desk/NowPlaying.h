#pragma once

#include "platform/MediaPlayers.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class Clock;

// What Spotify or the desktop's music player is playing, for the Music tab and
// the collapsed notch: the players' change notices are applied as they come,
// the running players are asked once at start, and between notices the
// position is extrapolated from the last known one. Main thread only.
class NowPlaying final : public QObject
{
    Q_OBJECT
public:
    using Player = MediaPlayers::Player;

    struct Track
    {
        QString id;
        QString title;
        QString artist;
        QString album;
        double duration = 0; // seconds
        bool operator==(const Track&) const = default;
    };

    struct Services
    {
        MediaPlayers* players = nullptr;
        const Clock* clock = nullptr;
        // Loads a cover and answers on the main thread, never once the context is gone.
        std::function<void(const QUrl&, QObject*, std::function<void(const QImage&)>)> loadArtwork;
    };

    // The players and the clock are required.
    explicit NowPlaying(Services services, QObject* parent = nullptr);
    ~NowPlaying() override;

    // Published state.
    const std::optional<Player>& player() const { return m_player; }
    const std::optional<Track>& track() const { return m_track; }
    bool isPlaying() const { return m_isPlaying; }
    const std::optional<QImage>& artwork() const { return m_artwork; }
    double position() const { return m_position; }
    // A track is known: the Music tab has something to show.
    bool hasContent() const { return m_track.has_value(); }

    // The position at a moment: extrapolated while playing, within 0 and the duration.
    double currentPosition(const QDateTime& at) const;
    double currentPosition() const;

    void playPause();
    void next();
    void previous();
    void seek(double seconds);
    // Brings the shown player up.
    void openPlayer();
    // Whether a player can be opened (running or installed).
    bool isInstalled(Player player) const;
    // Opens a player that is not shown (the Music tab's empty state).
    void open(Player player);

    // Applies one state from a player's change notice.
    void handle(const PlayerState& info, Player player);
    // Applies a running player's answer to the start-up poll.
    void handlePoll(const PlayerState& info, Player player);

Q_SIGNALS:
    // The player, its track or the track's artwork changed.
    void trackChanged();
    // Playing or paused, or the known position, changed.
    void playbackChanged();

private:
    // Sends the signals of the groups that changed since the last publish.
    void publish();
    void clear();
    void fetchArtwork(const QString& id);
    QDateTime now() const;

    Services m_services;
    std::optional<Player> m_player;
    std::optional<Track> m_track;
    bool m_isPlaying = false;
    std::optional<QImage> m_artwork;
    double m_position = 0;
    QDateTime m_positionDate;
    std::optional<QString> m_artworkTrackID;
    QUrl m_artworkURL;
    // What the last publish sent.
    struct Published
    {
        std::optional<Player> player;
        std::optional<Track> track;
        std::optional<qint64> artwork; // the image's cache key
        bool isPlaying = false;
        double position = 0;
        QDateTime positionDate;
    } m_published;
};
