#pragma once

#include <QImage>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// One player's state as it reported it.
struct PlayerState
{
    // A state the player named in no known way counts as paused; none
    // (unknown) is a player that named no state at all.
    enum class Playback { unknown, playing, paused, stopped };

    Playback state = Playback::unknown;
    QString name;
    QString artist;
    QString album;
    double duration = 0; // seconds; 0 when unknown
    QString trackID; // empty when the player gives none
    std::optional<double> position; // seconds, when the report carries it
    QUrl artworkURL;
};

// The music players the notch shows and controls: Spotify and the desktop's
// own music player. Main thread; nothing here blocks.
class MediaPlayers : public QObject
{
    Q_OBJECT
public:
    enum class Player { music, spotify };
    enum class Command { playPause, next, previous };

    using QObject::QObject;
    ~MediaPlayers() override = default;

    // Asks every running player for its state; the answers come as polled().
    virtual void poll() = 0;
    // Asks a player for its position; the answer comes as position().
    virtual void fetchPosition(Player player) = 0;
    virtual void send(Player player, Command command) = 0;
    virtual void seek(Player player, double seconds) = 0;
    // Brings a running player up, else starts it; false when it is not installed.
    virtual bool open(Player player) = 0;
    virtual bool isInstalled(Player player) const = 0;

    // The real players on the session bus.
    static std::unique_ptr<MediaPlayers> system(QObject* parent = nullptr);

Q_SIGNALS:
    // A player's state changed.
    void info(MediaPlayers::Player player, const PlayerState& state);
    // A running player's answer to poll().
    void polled(MediaPlayers::Player player, const PlayerState& state);
    void position(MediaPlayers::Player player, double seconds);
    // A player left (quit).
    void terminated(MediaPlayers::Player player);
};

// Loads a track's cover: a local regular file, or an https address (nothing
// else), at most 5 MB, decoded off the main thread no larger than it is shown.
// The callback runs on the main thread with a null image on failure.
namespace ArtworkLoader {

inline constexpr qint64 maxBytes = 5 * 1024 * 1024;

void load(const QUrl& url, QObject* context, std::function<void(const QImage&)> done);
// Whether an address may be loaded at all.
bool allowed(const QUrl& url);

} // namespace ArtworkLoader

Q_DECLARE_METATYPE(PlayerState)
