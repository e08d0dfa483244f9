#pragma once

#include "platform/MediaPlayers.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QStringList>

// The players' MPRIS services on a bus: Spotify is "org.mpris.MediaPlayer2.spotify",
// the desktop's music player is the first other MPRIS player on the bus.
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
    // A player-information map from MPRIS properties (PlaybackStatus, Metadata, Position).
    static QVariantMap infoMap(const QVariantMap& properties);
    // The program that starts a player, found on PATH.
    static std::optional<QString> program(Player player);

private Q_SLOTS:
    void onNameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    void onPropertiesChanged(
        const QString& interface, const QVariantMap& changed, const QStringList& invalidated, const QDBusMessage& message);

private:
    void adopt(const QString& name, const QString& owner);
    void forget(const QString& name);
    std::optional<Player> playerOf(const QString& name) const;
    void call(Player player, const QString& method, const QVariantList& args = {});

    QDBusConnection m_bus;
    QStringList m_names; // MPRIS names on the bus, in the order they were seen
    QHash<QString, QString> m_owners; // unique owner -> MPRIS name
    QHash<QString, QVariantMap> m_state; // MPRIS name -> last known properties
};
