#include "platform/linux/MprisPlayers.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>

namespace {

const QString kMprisPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kSpotify = QStringLiteral("org.mpris.MediaPlayer2.spotify");
const QString kMprisPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kRootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

bool mprisIsSpotify(const QString& name)
{
    return name == kSpotify || name.startsWith(kSpotify + QLatin1Char('.'));
}

// D-Bus hands nested dictionaries and lists over as arguments still to be read.
QVariant mprisPlain(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return mprisPlain(value.value<QDBusVariant>().variant());
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return value;
    const QDBusArgument arg = value.value<QDBusArgument>();
    switch (arg.currentType()) {
    case QDBusArgument::MapType: {
        QVariantMap map;
        arg.beginMap();
        while (!arg.atEnd()) {
            QString key;
            QVariant inner;
            arg.beginMapEntry();
            arg >> key >> inner;
            arg.endMapEntry();
            map.insert(key, mprisPlain(inner));
        }
        arg.endMap();
        return map;
    }
    case QDBusArgument::ArrayType: {
        QVariantList list;
        arg.beginArray();
        while (!arg.atEnd()) {
            QVariant inner;
            arg >> inner;
            list << mprisPlain(inner);
        }
        arg.endArray();
        return list;
    }
    default:
        return arg.asVariant();
    }
}

QString mprisJoined(const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant& v : value.toList())
            parts << v.toString();
        return parts.join(QStringLiteral(", "));
    }
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

std::unique_ptr<MediaPlayers> MediaPlayers::system(QObject* parent)
{
    return std::make_unique<MprisPlayers>(QDBusConnection::sessionBus(), parent);
}

MprisPlayers::MprisPlayers(QDBusConnection bus, QObject* parent)
    : MediaPlayers(parent)
    , m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
        SLOT(onNameOwnerChanged(QString, QString, QString)));
    m_bus.connect(QString(), kMprisPath, kProperties, QStringLiteral("PropertiesChanged"), this,
        SLOT(onPropertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
    const QStringList names = m_bus.interface() ? m_bus.interface()->registeredServiceNames().value() : QStringList();
    for (const QString& name : names) {
        if (!name.startsWith(kMprisPrefix))
            continue;
        const QString owner = m_bus.interface()->serviceOwner(name).value();
        if (!owner.isEmpty())
            adopt(name, owner);
    }
}

MprisPlayers::~MprisPlayers() = default;

void MprisPlayers::adopt(const QString& name, const QString& owner)
{
    if (!m_names.contains(name))
        m_names << name;
    m_owners.insert(owner, name);
}

void MprisPlayers::forget(const QString& name)
{
    const auto before = playerOf(name);
    m_names.removeAll(name);
    m_state.remove(name);
    for (auto it = m_owners.begin(); it != m_owners.end();) {
        if (it.value() == name)
            it = m_owners.erase(it);
        else
            ++it;
    }
    if (before)
        Q_EMIT terminated(*before);
}

std::optional<QString> MprisPlayers::service(Player player) const
{
    for (const QString& name : m_names) {
        if (mprisIsSpotify(name) == (player == Player::spotify))
            return name;
    }
    return std::nullopt;
}

std::optional<MediaPlayers::Player> MprisPlayers::playerOf(const QString& name) const
{
    if (mprisIsSpotify(name))
        return service(Player::spotify) == name ? std::optional(Player::spotify) : std::nullopt;
    return service(Player::music) == name ? std::optional(Player::music) : std::nullopt;
}

void MprisPlayers::onNameOwnerChanged(const QString& name, const QString&, const QString& newOwner)
{
    if (!name.startsWith(kMprisPrefix))
        return;
    if (newOwner.isEmpty())
        forget(name);
    else
        adopt(name, newOwner);
}

void MprisPlayers::onPropertiesChanged(
    const QString& interface, const QVariantMap& changed, const QStringList&, const QDBusMessage& message)
{
    if (interface != kPlayerInterface)
        return;
    const QString name = m_owners.value(message.service(), message.service());
    const auto player = playerOf(name);
    if (!player)
        return;
    QVariantMap& state = m_state[name];
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        state.insert(it.key(), mprisPlain(it.value()));
    // A change notice carries no position worth trusting; the model asks for it.
    QVariantMap props = state;
    props.remove(QStringLiteral("Position"));
    Q_EMIT info(*player, infoMap(props));
}

QVariantMap MprisPlayers::infoMap(const QVariantMap& properties)
{
    QVariantMap out;
    out.insert(QStringLiteral("Player State"), properties.value(QStringLiteral("PlaybackStatus")).toString());
    const QVariantMap meta = mprisPlain(properties.value(QStringLiteral("Metadata"))).toMap();
    out.insert(QStringLiteral("Name"), mprisJoined(meta.value(QStringLiteral("xesam:title"))));
    out.insert(QStringLiteral("Artist"), mprisJoined(meta.value(QStringLiteral("xesam:artist"))));
    out.insert(QStringLiteral("Album"), mprisJoined(meta.value(QStringLiteral("xesam:album"))));
    bool ok = false;
    const qlonglong length = meta.value(QStringLiteral("mpris:length")).toLongLong(&ok);
    if (ok)
        out.insert(QStringLiteral("Total Time"), double(length) / 1000.0);
    const QString track = mprisPlain(meta.value(QStringLiteral("mpris:trackid"))).toString();
    if (!track.isEmpty())
        out.insert(QStringLiteral("Track ID"), track);
    const QString art = meta.value(QStringLiteral("mpris:artUrl")).toString();
    if (!art.isEmpty())
        out.insert(QStringLiteral("Artwork URL"), art);
    if (properties.contains(QStringLiteral("Position"))) {
        const qlonglong position = properties.value(QStringLiteral("Position")).toLongLong(&ok);
        if (ok)
            out.insert(QStringLiteral("Playback Position"), double(position) / 1e6);
    }
    return out;
}

void MprisPlayers::poll()
{
    for (Player player : {Player::music, Player::spotify}) {
        const auto name = service(player);
        if (!name)
            continue;
        QDBusMessage message = QDBusMessage::createMethodCall(*name, kMprisPath, kProperties, QStringLiteral("GetAll"));
        message << kPlayerInterface;
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, player, name = *name](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<QVariantMap> reply = *w;
            if (reply.isError() || playerOf(name) != player)
                return;
            QVariantMap props;
            const QVariantMap raw = reply.value();
            for (auto it = raw.cbegin(); it != raw.cend(); ++it)
                props.insert(it.key(), mprisPlain(it.value()));
            QVariantMap& state = m_state[name];
            for (auto it = props.cbegin(); it != props.cend(); ++it)
                state.insert(it.key(), it.value());
            Q_EMIT polled(player, infoMap(props));
        });
    }
}

void MprisPlayers::fetchPosition(Player player)
{
    const auto name = service(player);
    if (!name)
        return;
    QDBusMessage message = QDBusMessage::createMethodCall(*name, kMprisPath, kProperties, QStringLiteral("Get"));
    message << kPlayerInterface << QStringLiteral("Position");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, player](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError())
            return;
        bool ok = false;
        const qlonglong micro = reply.value().variant().toLongLong(&ok);
        if (ok)
            Q_EMIT position(player, double(micro) / 1e6);
    });
}

void MprisPlayers::call(Player player, const QString& method, const QVariantList& args)
{
    const auto name = service(player);
    if (!name)
        return;
    QDBusMessage message = QDBusMessage::createMethodCall(*name, kMprisPath, kPlayerInterface, method);
    message.setArguments(args);
    m_bus.asyncCall(message);
}

void MprisPlayers::send(Player player, Command command)
{
    switch (command) {
    case Command::playPause:
        call(player, QStringLiteral("PlayPause"));
        break;
    case Command::next:
        call(player, QStringLiteral("Next"));
        break;
    case Command::previous:
        call(player, QStringLiteral("Previous"));
        break;
    }
}

void MprisPlayers::seek(Player player, double seconds)
{
    const auto name = service(player);
    if (!name)
        return;
    const qlonglong micro = qlonglong(seconds * 1e6);
    const QVariantMap meta = m_state.value(*name).value(QStringLiteral("Metadata")).toMap();
    const QString track = meta.value(QStringLiteral("mpris:trackid")).toString();
    if (!track.isEmpty()) {
        call(player, QStringLiteral("SetPosition"),
            {QVariant::fromValue(QDBusObjectPath(track)), QVariant::fromValue(micro)});
        return;
    }
    // Without a track id only a relative seek is possible: ask where it stands first.
    QDBusMessage message = QDBusMessage::createMethodCall(*name, kMprisPath, kProperties, QStringLiteral("Get"));
    message << kPlayerInterface << QStringLiteral("Position");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, player, micro](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError())
            return;
        const qlonglong now = reply.value().variant().toLongLong();
        call(player, QStringLiteral("Seek"), {QVariant::fromValue(qlonglong(micro - now))});
    });
}

std::optional<QString> MprisPlayers::program(Player player)
{
    // The desktop's own music player: the first of the common ones that is installed.
    const QStringList candidates = player == Player::spotify
        ? QStringList {QStringLiteral("spotify")}
        : QStringList {QStringLiteral("gnome-music"), QStringLiteral("rhythmbox"), QStringLiteral("elisa"),
              QStringLiteral("lollypop"), QStringLiteral("audacious")};
    for (const QString& candidate : candidates) {
        const QString path = QStandardPaths::findExecutable(candidate);
        if (!path.isEmpty())
            return path;
    }
    return std::nullopt;
}

bool MprisPlayers::isInstalled(Player player) const
{
    return service(player).has_value() || program(player).has_value();
}

bool MprisPlayers::open(Player player)
{
    if (const auto name = service(player)) {
        m_bus.asyncCall(QDBusMessage::createMethodCall(*name, kMprisPath, kRootInterface, QStringLiteral("Raise")));
        return true;
    }
    const auto path = program(player);
    return path && QProcess::startDetached(*path, {});
}
