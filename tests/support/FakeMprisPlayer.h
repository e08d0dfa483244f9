/*
 * Two D-Bus adaptors hang off one QObject and answer for it on the bus: property reads return
 * plain fields the test has set, and method calls are appended as text to one shared list. The
 * player's constructor creates the adaptors, appear() puts the object and its service name on the
 * bus, and leave() takes both off again. Incoming calls arrive through the event loop of the
 * player's thread, so that loop must run before a test looks at the list.
 */
#pragma once

// A small MPRIS player on a bus: its state is set by the test, and it records
// the calls it gets. Announces changes with PropertiesChanged as players do.
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace TestSupport {

class FakeMprisPlayer;

// Holds a borrowed pointer to the player's list, so it must not outlive the player. The
// Q_CLASSINFO name, not the class name, is the interface clients see.
class FakeMprisRoot final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(QString Identity READ identity)
public:
    explicit FakeMprisRoot(QObject* parent, QStringList* calls)
        : QDBusAbstractAdaptor(parent)
        , m_calls(calls)
    {
    }
    QString identity() const { return QStringLiteral("Fake"); }
public Q_SLOTS:
    void Raise() { *m_calls << QStringLiteral("Raise"); }

private:
    QStringList* m_calls;
};

class FakeMprisControls final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ status)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qint64 Position READ position)
public:
    FakeMprisControls(QObject* parent, QStringList* calls)
        : QDBusAbstractAdaptor(parent)
        , m_calls(calls)
    {
    }
    QString status() const { return statusValue; }
    QVariantMap metadata() const { return metadataValue; }
    qint64 position() const { return positionValue; }

    // Writing these fields changes what a property read returns but sends no signal; the player's
    // methods add that.
    QString statusValue = QStringLiteral("Stopped");
    QVariantMap metadataValue;
    qlonglong positionValue = 0;

public Q_SLOTS:
    void PlayPause() { *m_calls << QStringLiteral("PlayPause"); }
    void Next() { *m_calls << QStringLiteral("Next"); }
    void Previous() { *m_calls << QStringLiteral("Previous"); }
    // Recorded with its arguments: track /t/1 and position 5000000 give "SetPosition /t/1
    // 5000000".
    void SetPosition(const QDBusObjectPath& track, qlonglong position)
    {
        *m_calls << QStringLiteral("SetPosition %1 %2").arg(track.path()).arg(position);
    }
    void Seek(qlonglong offset) { *m_calls << QStringLiteral("Seek %1").arg(offset); }

private:
    QStringList* m_calls;
};

class FakeMprisPlayer final : public QObject
{
    Q_OBJECT
public:
    FakeMprisPlayer(QDBusConnection bus, const QString& service)
        : m_bus(bus)
        , m_service(service)
    {
        // ExportAdaptors finds adaptors among the registered object's direct children, so the
        // player must be their parent; that also deletes them with it.
        m_root = new FakeMprisRoot(this, &calls);
        m_controls = new FakeMprisControls(this, &calls);
    }
    ~FakeMprisPlayer() override { leave(); }

    // The object goes first, so a client that sees the name appear can already read its
    // properties. If the name can't be taken this returns false and the object stays registered
    // until leave().
    bool appear()
    {
        return m_bus.registerObject(QStringLiteral("/org/mpris/MediaPlayer2"), this, QDBusConnection::ExportAdaptors)
            && m_bus.registerService(m_service);
    }
    void leave()
    {
        m_bus.unregisterService(m_service);
        m_bus.unregisterObject(QStringLiteral("/org/mpris/MediaPlayer2"));
    }

    // Sets the state and announces what changed.
    void play(const QString& status, const QVariantMap& metadata)
    {
        // State is stored before the signal goes out, so a client that reads back on the signal
        // gets the new values. Position keeps its old value.
        m_controls->statusValue = status;
        m_controls->metadataValue = metadata;
        announce({{QStringLiteral("PlaybackStatus"), status}, {QStringLiteral("Metadata"), metadata}});
    }
    void setStatus(const QString& status)
    {
        m_controls->statusValue = status;
        announce({{QStringLiteral("PlaybackStatus"), status}});
    }
    // Sends no signal, as MPRIS has it for Position: clients see the new value only when they read
    // the property.
    void setPosition(qlonglong micro) { m_controls->positionValue = micro; }
    // Announces a change whose second argument is whatever the test gives
    // (a hostile player's notice), without changing the state.
    void sendChanged(const QVariant& changed)
    {
        auto message = QDBusMessage::createSignal(QStringLiteral("/org/mpris/MediaPlayer2"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        // The variant's own type becomes the argument's type, so a string here gives the signature
        // "ssas" instead of "sa{sv}as".
        message << QStringLiteral("org.mpris.MediaPlayer2.Player") << changed << QStringList();
        m_bus.send(message);
    }

    static QVariantMap track(const QString& id, const QString& title, const QStringList& artists, const QString& album,
        qlonglong lengthMicro, const QString& artUrl = {})
    {
        // The id must be a valid D-Bus object path, such as /track/1, and the length is in
        // microseconds: 180000000 is three minutes.
        QVariantMap m {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(id))},
            {QStringLiteral("xesam:title"), title}, {QStringLiteral("xesam:artist"), artists},
            {QStringLiteral("xesam:album"), album}, {QStringLiteral("mpris:length"), lengthMicro}};
        if (!artUrl.isEmpty())
            m.insert(QStringLiteral("mpris:artUrl"), artUrl);
        return m;
    }

    QStringList calls;

private:
    // Adaptors don't emit PropertiesChanged by themselves, so it is built by hand. The empty last
    // list is the invalidated names: the new values travel in the map.
    void announce(const QVariantMap& changed)
    {
        auto message = QDBusMessage::createSignal(QStringLiteral("/org/mpris/MediaPlayer2"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        message << QStringLiteral("org.mpris.MediaPlayer2.Player") << changed << QStringList();
        m_bus.send(message);
    }

    QDBusConnection m_bus;
    QString m_service;
    FakeMprisRoot* m_root;
    FakeMprisControls* m_controls;
};

} // namespace TestSupport
