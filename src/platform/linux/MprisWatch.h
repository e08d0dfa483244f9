#pragma once

#include "platform/MediaPlayers.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

class QDBusArgument;

// The MPRIS players on a bus, followed on a thread of its own: what players
// send (any size, any rate) is read, capped and digested there, and the main
// thread gets at most one change per player every 50 ms. Players are numbered
// as MediaPlayers::Player: 0 the desktop's music player, 1 Spotify. The
// music player is the one playing (the one that started last), else the one
// that played last, else the first that appeared.
class MprisWatch final : public QObject
{
    Q_OBJECT
public:
    explicit MprisWatch(QDBusConnection bus);
    ~MprisWatch() override;

    // All on the watch's thread.
    void start();
    void poll();
    void fetchPosition(int player);
    void call(int player, const QString& method, const QVariantList& args = {});
    void raise(int player);
    void seek(int player, qint64 micro);

    // The most MPRIS names followed at once.
    static constexpr int maxPlayers = 32;

    // The properties of the player interface, read from a D-Bus dictionary:
    // the known keys only, strings, lists and maps cut to a bounded size.
    static QVariantMap readProperties(const QDBusArgument& dictionary);
    // One value as plain Qt values, within the same bounds.
    static QVariant plain(const QVariant& value, int depth = 0);

Q_SIGNALS:
    // The bus names that stand for the two players now (empty: none).
    void servicesChanged(const QString& music, const QString& spotify);
    void info(int player, const PlayerState& state);
    void polled(int player, const PlayerState& state);
    void position(int player, double seconds);
    void terminated(int player);

private Q_SLOTS:
    void onNameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    void onPropertiesChanged(const QDBusMessage& message);

private:
    struct Known
    {
        QString owner;
        quint64 seen = 0; // order of appearance
        quint64 started = 0; // when it last began to play
        quint64 played = 0; // when it was last known to play; 0: never
        QString status;
        QVariantMap metadata;
        QVariant position; // as last read, for the answer to a poll
        bool read = false; // its properties were read once
        bool dirty = false;
    };

    // `atStart`: one of the players found running at start; its read counts
    // towards the answer to the start-up poll.
    void adopt(const QString& name, const QString& owner, bool atStart = false);
    void forget(const QString& name);
    void listPlayers(bool atStart);
    void makeRoom();
    void listingDone();
    void readAll(const QString& name, bool atStart = false);
    void startReadDone();
    void apply(Known& known, const QVariantMap& properties);
    void changed();
    void flush();
    QString choose(int player) const;
    static QVariantMap state(const Known& known);

    QDBusConnection m_bus;
    QHash<QString, Known> m_players; // MPRIS name -> what is known of it
    QHash<QString, QString> m_owners; // unique name -> MPRIS name
    QString m_chosen[2];
    // A poll waits for the players that run at start to be read.
    bool m_pollWanted[2] = {false, false};
    bool m_starting = true;
    int m_startReads = 0;
    quint64 m_counter = 0;
    // Some MPRIS name was not followed for want of room.
    bool m_turnedAway = false;
    // Listings of the bus under way after a player left, and whether another is due.
    int m_listing = 0;
    bool m_listAgain = false;
    QTimer* m_throttle; // a child: it moves to the watch's thread with it
    bool m_pending = false;
};
