#pragma once

#include "platform/MediaPlayers.h"

#include <QDBusConnection>
#include <QThread>

class MprisWatch;

// The players' MPRIS services on a bus: Spotify is "org.mpris.MediaPlayer2.spotify";
// the desktop's music player is the other MPRIS player the user listens to:
// the one playing, else the one that played last. The bus is read on a thread
// of its own (MprisWatch), so no player can hold up the main thread.
class MprisPlayers final : public MediaPlayers
{
    Q_OBJECT
public:
    explicit MprisPlayers(QDBusConnection bus, QObject* parent = nullptr);
    ~MprisPlayers() override;

    void poll() override;
    void fetchPosition(Player player) override;
    void send(Player player, Command command) override;
    void seek(Player player, double seconds) override;
    bool open(Player player) override;
    bool isInstalled(Player player) const override;

    // The bus name that stands for a player now, if any.
    std::optional<QString> service(Player player) const;
    // A player's state from MPRIS properties (PlaybackStatus, Metadata,
    // Position), its texts cut to a length a view can show.
    static PlayerState playerState(const QVariantMap& properties);
    // The program that starts a player, found on PATH.
    static std::optional<QString> program(Player player);

    // The longest title, artist or album kept.
    static constexpr qsizetype maxText = 512;

private:
    QThread m_thread;
    MprisWatch* m_watch = nullptr;
    QString m_services[2];
};
