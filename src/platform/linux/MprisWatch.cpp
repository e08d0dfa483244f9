/*
 * Turns what media players say on D-Bus into signals for two slots, the desktop's music player and
 * Spotify. Names reach adopt() from a listing of the bus or from an owner change, and readAll()
 * then asks for their properties. readProperties() and plain() cap what comes in before apply()
 * stores it. changed() spaces out the calls to flush(), where choose() picks a name for each slot
 * and the signals go out. Commands go to the names flush() chose last, and no reply is waited for.
 * start() sets up the subscriptions and the first listing; m_starting lasts until its reads are
 * counted down.
 */
#include "platform/linux/MprisWatch.h"

#include "platform/linux/MprisPlayers.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStringList>

namespace {

// The closing dot belongs to the test: the bare "org.mpris.MediaPlayer2" does not count as a
// player.
const QString kMprisPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kSpotify = QStringLiteral("org.mpris.MediaPlayer2.spotify");
const QString kMprisPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kRootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kBusService = QStringLiteral("org.freedesktop.DBus");

// Bounds on what a player hands over; beyond them the rest is not read.
constexpr qsizetype kWatchMaxText = 4096;
// The item bound holds for each list or map that plain() builds. The entry bound holds for the
// property and metadata dictionaries, where keys that are skipped use up entries too.
constexpr int kWatchMaxItems = 16;
constexpr int kWatchMaxEntries = 256;
constexpr int kWatchMaxDepth = 4;
// A flood of changes reaches the main thread at most this often per player.
constexpr int kWatchThrottleMs = 50;

// A suffix counts only after a dot: "org.mpris.MediaPlayer2.spotify.instance7" is Spotify, while
// "org.mpris.MediaPlayer2.spotifyd" falls to the music player's slot.
bool watchIsSpotify(const QString& name)
{
    return name == kSpotify || name.startsWith(kSpotify + QLatin1Char('.'));
}

// readProperties() drops every metadata entry not named here, so a new field must be added to this
// list before it can reach a PlayerState. seek() depends on the track id being kept.
const QStringList& watchMetadataKeys()
{
    static const QStringList keys {QStringLiteral("mpris:trackid"), QStringLiteral("xesam:title"),
        QStringLiteral("xesam:artist"), QStringLiteral("xesam:album"), QStringLiteral("mpris:length"),
        QStringLiteral("mpris:artUrl")};
    return keys;
}

} // namespace

MprisWatch::MprisWatch(QDBusConnection bus)
    : m_bus(std::move(bus))
    , m_throttle(new QTimer(this))
{
    m_throttle->setSingleShot(true);
    m_throttle->setInterval(kWatchThrottleMs);
    // Restarting after a flush keeps a steady stream spaced out. With changes at 0, 10 and 30 ms,
    // one flush runs at 0 and one at 50 ms; if nothing more comes by 100 ms the timer stops, and
    // the next change goes out at once.
    connect(m_throttle, &QTimer::timeout, this, [this] {
        if (std::exchange(m_pending, false)) {
            flush();
            m_throttle->start();
        }
    });
}

MprisWatch::~MprisWatch()
{
    if (!m_bus.isConnected())
        return;
    // The arguments must match those given to connect() in start(), or the subscription is not
    // found and stays.
    m_bus.disconnect(kBusService, QStringLiteral("/org/freedesktop/DBus"), kBusService,
        QStringLiteral("NameOwnerChanged"), this, SLOT(onNameOwnerChanged(QString, QString, QString)));
    m_bus.disconnect(QString(), kMprisPath, kProperties, QStringLiteral("PropertiesChanged"), this,
        SLOT(onPropertiesChanged(QDBusMessage)));
}

void MprisWatch::start()
{
    if (!m_bus.isConnected()) {
        // With no bus there are no start-up reads to wait for. Left true, this flag would make
        // poll() keep a wish that nothing answers.
        m_starting = false;
        return;
    }
    // Subscribing comes before listing, so a player that appears while the list is on its way is
    // still noticed. One that shows up both ways is caught by the look into m_players.
    m_bus.connect(kBusService, QStringLiteral("/org/freedesktop/DBus"), kBusService, QStringLiteral("NameOwnerChanged"),
        this, SLOT(onNameOwnerChanged(QString, QString, QString)));
    m_bus.connect(QString(), kMprisPath, kProperties, QStringLiteral("PropertiesChanged"), this,
        SLOT(onPropertiesChanged(QDBusMessage)));
    // The players already running; nothing here waits for the bus.
    m_startReads = 1;
    // The count begins at 1 for the listing itself. With two players it rises to 3 and falls to 2
    // when the list is handled; each owner reply then adds one for its property read and takes one
    // off for itself, and the two reads bring it to 0.
    listPlayers(true);
}

// Asks the bus for the MPRIS names it has and follows those not followed yet:
// at start, or when room was made for the ones once turned away.
void MprisWatch::listPlayers(bool atStart)
{
    const QDBusMessage list = QDBusMessage::createMethodCall(
        kBusService, QStringLiteral("/org/freedesktop/DBus"), kBusService, QStringLiteral("ListNames"));
    // The watcher is a child of this object, so a reply still due when the watch is destroyed runs
    // no callback.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(list), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, atStart](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        // A failed listing is taken as an empty one, so the counters below still go down.
        const QStringList names = reply.isError() ? QStringList() : reply.value();
        // The owners asked for at once: no more than there is room for.
        int room = maxPlayers - int(m_players.size());
        for (const QString& name : names) {
            if (!name.startsWith(kMprisPrefix) || m_players.contains(name))
                continue;
            // With 30 players known and 5 new names, room is 2: two owners are asked for, and the
            // other three just set the flag that lets makeRoom() list again.
            if (room-- <= 0) {
                m_turnedAway = true;
                continue;
            }
            QDBusMessage owner = QDBusMessage::createMethodCall(
                kBusService, QStringLiteral("/org/freedesktop/DBus"), kBusService, QStringLiteral("GetNameOwner"));
            owner << name;
            if (atStart)
                ++m_startReads;
            else
                ++m_listing;
            auto* ownerWatcher = new QDBusPendingCallWatcher(m_bus.asyncCall(owner), this);
            connect(ownerWatcher, &QDBusPendingCallWatcher::finished, this,
                [this, name, atStart](QDBusPendingCallWatcher* o) {
                    o->deleteLater();
                    const QDBusPendingReply<QString> unique = *o;
                    const bool owned = !unique.isError() && !unique.value().isEmpty();
                    if (atStart) {
                        if (owned && m_starting) {
                            // Counted before startReadDone() takes off the owner request; the
                            // other way round the count could reach 0 with this read still to
                            // come.
                            ++m_startReads;
                            adopt(name, unique.value(), true);
                        }
                        startReadDone();
                        return;
                    }
                    // The name may have been adopted through an owner change since the request
                    // went out; it is then already followed and needs no second read.
                    if (owned && !m_players.contains(name))
                        adopt(name, unique.value());
                    listingDone();
                });
        }
        if (atStart)
            startReadDone();
        else
            listingDone();
    });
}

// Names that came while no room was left are looked for again once a player
// leaves, one listing at a time.
void MprisWatch::makeRoom()
{
    if (!m_turnedAway || m_players.size() >= maxPlayers)
        return;
    if (m_listing > 0) {
        // A listing under way may have counted its room before this player left, so another is
        // noted for when it ends instead of running two side by side.
        m_listAgain = true;
        return;
    }
    m_turnedAway = false;
    m_listing = 1;
    listPlayers(false);
}

void MprisWatch::listingDone()
{
    // The count covers the listing and each owner request it made, so it reaches 0 when the last
    // of them is answered, whether with success or an error.
    if (--m_listing > 0)
        return;
    if (std::exchange(m_listAgain, false))
        makeRoom();
}

void MprisWatch::startReadDone()
{
    if (m_starting && --m_startReads <= 0) {
        m_starting = false;
        // This flush can settle a waiting poll even if no player was found, since m_starting no
        // longer holds the wish open.
        changed();
    }
}

void MprisWatch::onNameOwnerChanged(const QString& name, const QString&, const QString& newOwner)
{
    if (!name.startsWith(kMprisPrefix))
        return;
    // The bus reports an empty new owner when a name is given up. A direct handover from one owner
    // to another goes to adopt(), which keeps the entry and its place in the order.
    if (newOwner.isEmpty())
        forget(name);
    else
        adopt(name, newOwner);
}

void MprisWatch::adopt(const QString& name, const QString& owner, bool atStart)
{
    auto it = m_players.find(name);
    if (it == m_players.end()) {
        // A program that registers names by the hundred is not followed past the bound.
        if (m_players.size() >= maxPlayers) {
            m_turnedAway = true;
            // The caller counted a property read that will not take place, so it is taken off
            // here; otherwise start-up would not end.
            if (atStart)
                startReadDone();
            return;
        }
        it = m_players.insert(name, Known {});
        it->seen = ++m_counter;
    }
    // Signals are matched by owner, so the old owner's entry must go before the new one is stored,
    // or its late signals would still be credited to this name.
    if (!it->owner.isEmpty() && it->owner != owner)
        m_owners.remove(it->owner);
    it->owner = owner;
    m_owners.insert(owner, name);
    readAll(name, atStart);
    changed();
}

void MprisWatch::forget(const QString& name)
{
    const auto it = m_players.constFind(name);
    if (it == m_players.cend())
        return;
    m_owners.remove(it->owner);
    m_players.erase(it);
    changed();
    // Runs after the entry is erased, because makeRoom() gives up while the table is full.
    makeRoom();
}

void MprisWatch::readAll(const QString& name, bool atStart)
{
    QDBusMessage message = QDBusMessage::createMethodCall(name, kMprisPath, kProperties, QStringLiteral("GetAll"));
    message << kPlayerInterface;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, name, atStart](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        // Looked up again by name: the player may have left while the call was under way, and an
        // iterator kept from before could be stale.
        const auto it = m_players.find(name);
        const QVariant first = reply.arguments().value(0);
        if (reply.type() == QDBusMessage::ReplyMessage && it != m_players.end()
            && first.userType() == qMetaTypeId<QDBusArgument>()) {
            const QVariantMap properties = readProperties(first.value<QDBusArgument>());
            apply(*it, properties);
            it->position = properties.value(QStringLiteral("Position"));
            it->read = true;
            changed();
        }
        // Errors and timeouts count as well, so a program that holds its name but does not answer
        // cannot keep start-up open for good.
        if (atStart)
            startReadDone();
    });
}

void MprisWatch::onPropertiesChanged(const QDBusMessage& message)
{
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2 || args[0].toString() != kPlayerInterface)
        return;
    // A signal carries its sender's unique name, such as ":1.42", not the MPRIS name, hence the
    // detour through m_owners.
    const auto owner = m_owners.constFind(message.service());
    if (owner == m_owners.cend())
        return;
    const auto it = m_players.find(*owner);
    if (it == m_players.end() || args[1].userType() != qMetaTypeId<QDBusArgument>())
        return;
    apply(*it, readProperties(args[1].value<QDBusArgument>()));
    changed();
}

void MprisWatch::apply(Known& known, const QVariantMap& properties)
{
    const auto status = properties.constFind(QStringLiteral("PlaybackStatus"));
    // A notice may hold just some of the properties. What is absent, or a status that is not a
    // string, leaves the stored value as it was.
    if (status != properties.cend() && status->typeId() == QMetaType::QString) {
        const bool was = known.status == QLatin1String("Playing");
        known.status = status->toString().left(16);
        const bool is = known.status == QLatin1String("Playing");
        // Only changes count: a player that says "Playing" with every notice takes nothing from one that began later.
        if (is && !was)
            known.started = known.played = ++m_counter;
        else if (was && !is)
            known.played = ++m_counter;
    }
    const auto metadata = properties.constFind(QStringLiteral("Metadata"));
    if (metadata != properties.cend())
        known.metadata = metadata->toMap();
    known.dirty = true;
}

// The first change after a quiet spell goes out at once; later ones wait for
// the throttle, and only the latest state of each player goes.
void MprisWatch::changed()
{
    if (m_throttle->isActive()) {
        m_pending = true;
        return;
    }
    flush();
    m_throttle->start();
}

// The hash has no fixed order, but the result does not depend on it: each entry has its own `seen`
// number, which settles any tie. An empty result means that no name fits the slot.
QString MprisWatch::choose(int player) const
{
    QString best;
    for (auto it = m_players.cbegin(); it != m_players.cend(); ++it) {
        if (watchIsSpotify(it.key()) != (player == 1))
            continue;
        if (best.isEmpty()) {
            best = it.key();
            continue;
        }
        const Known& a = *it;
        const Known& b = m_players[best];
        const bool aPlays = a.status == QLatin1String("Playing");
        const bool bPlays = b.status == QLatin1String("Playing");
        // One that answered before one that never did (a hung program holds its
        // name as well); then the one playing (the one that began last), else
        // the one that played last, else the first to appear.
        bool better = false;
        if (a.read != b.read)
            better = a.read;
        else if (aPlays != bPlays)
            better = aPlays;
        else if (aPlays && a.started != b.started)
            better = a.started > b.started;
        else if (a.played != b.played)
            better = a.played > b.played;
        else
            better = a.seen < b.seen;
        if (better)
            best = it.key();
    }
    return best;
}

QVariantMap MprisWatch::state(const Known& known)
{
    return {{QStringLiteral("PlaybackStatus"), known.status}, {QStringLiteral("Metadata"), known.metadata}};
}

void MprisWatch::flush()
{
    QString chosen[2] = {choose(0), choose(1)};
    // Sent ahead of the states below, so a receiver knows the new names before it hears what those
    // players do.
    if (chosen[0] != m_chosen[0] || chosen[1] != m_chosen[1])
        Q_EMIT servicesChanged(chosen[0], chosen[1]);
    for (int player : {0, 1}) {
        const bool moved = chosen[player] != m_chosen[player];
        m_chosen[player] = chosen[player];
        if (chosen[player].isEmpty()) {
            // During start-up an empty slot proves nothing, as players may still be waiting to be
            // read, so the wish is kept.
            if (!m_starting)
                m_pollWanted[player] = false; // nothing runs to answer it
            if (moved)
                Q_EMIT terminated(player);
            continue;
        }
        Known& known = m_players[chosen[player]];
        // `moved` is lost here for a player not read yet, but its first read marks it dirty and
        // its state goes out then.
        if (!known.read)
            continue;
        if (m_pollWanted[player]) {
            // The answer to the start-up poll: with the position as read.
            m_pollWanted[player] = false;
            known.dirty = false;
            QVariantMap properties = state(known);
            if (known.position.isValid())
                properties.insert(QStringLiteral("Position"), known.position);
            Q_EMIT polled(player, MprisPlayers::playerState(properties));
        } else if (moved || known.dirty) {
            known.dirty = false;
            Q_EMIT info(player, MprisPlayers::playerState(state(known)));
        }
    }
    // What the others did is kept, not sent.
    for (Known& known : m_players)
        if (known.read)
            known.dirty = false;
}

void MprisWatch::poll()
{
    for (int player : {0, 1}) {
        // After start-up, a slot with no player gets no wish, and so no polled() signal.
        m_pollWanted[player] = m_starting || !m_chosen[player].isEmpty();
        if (!m_chosen[player].isEmpty())
            readAll(m_chosen[player]);
    }
}

void MprisWatch::fetchPosition(int player)
{
    const QString name = m_chosen[player];
    if (name.isEmpty())
        return;
    QDBusMessage message = QDBusMessage::createMethodCall(name, kMprisPath, kProperties, QStringLiteral("Get"));
    message << kPlayerInterface << QStringLiteral("Position");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, player](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError())
            return;
        const QVariant value = reply.value().variant();
        if (value.typeId() != QMetaType::LongLong && value.typeId() != QMetaType::ULongLong
            && value.typeId() != QMetaType::Int)
            return;
        // MPRIS counts in microseconds: 1500000 becomes 1.5 seconds.
        Q_EMIT position(player, double(value.toLongLong()) / 1e6);
    });
}

void MprisWatch::call(int player, const QString& method, const QVariantList& args)
{
    const QString name = m_chosen[player];
    if (name.isEmpty())
        return;
    QDBusMessage message = QDBusMessage::createMethodCall(name, kMprisPath, kPlayerInterface, method);
    message.setArguments(args);
    // The reply is dropped, so a player that refuses the command or is gone causes no signal here.
    m_bus.asyncCall(message);
}

void MprisWatch::raise(int player)
{
    const QString name = m_chosen[player];
    if (!name.isEmpty())
        m_bus.asyncCall(QDBusMessage::createMethodCall(name, kMprisPath, kRootInterface, QStringLiteral("Raise")));
}

void MprisWatch::seek(int player, qint64 micro)
{
    const QString name = m_chosen[player];
    if (name.isEmpty())
        return;
    const QString track = m_players.value(name).metadata.value(QStringLiteral("mpris:trackid")).toString();
    // QDBusObjectPath clears a path that is not valid, so the comparison fails for a malformed id
    // and the relative way below is taken.
    if (!track.isEmpty() && QDBusObjectPath(track).path() == track) {
        call(player, QStringLiteral("SetPosition"),
            {QVariant::fromValue(QDBusObjectPath(track)), QVariant::fromValue(micro)});
        return;
    }
    // Without a track id only a relative seek is possible: ask where it stands first.
    QDBusMessage message = QDBusMessage::createMethodCall(name, kMprisPath, kProperties, QStringLiteral("Get"));
    message << kPlayerInterface << QStringLiteral("Position");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, player, micro](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError())
            return;
        bool ok = false;
        const qlonglong now = reply.value().variant().toLongLong(&ok);
        // Seek takes an offset: for a target of 90000000 with the player at 60000000 it is
        // 30000000, and it is negative when going back.
        if (ok)
            call(player, QStringLiteral("Seek"), {QVariant::fromValue(qlonglong(micro - now))});
    });
}

QVariantMap MprisWatch::readProperties(const QDBusArgument& dictionary)
{
    QVariantMap out;
    // Anything but a dictionary of strings to variants is not read at all.
    if (dictionary.currentType() != QDBusArgument::MapType || dictionary.currentSignature() != QLatin1String("a{sv}"))
        return out;
    dictionary.beginMap();
    for (int i = 0; i < kWatchMaxEntries && !dictionary.atEnd(); ++i) {
        QString key;
        QDBusVariant value;
        dictionary.beginMapEntry();
        // Key and value are taken out even for entries that are not wanted, since reading is what
        // moves on to the next one.
        dictionary >> key >> value;
        dictionary.endMapEntry();
        if (key == QLatin1String("Metadata")) {
            QVariantMap metadata;
            const QVariant raw = value.variant();
            if (raw.userType() == qMetaTypeId<QDBusArgument>()) {
                const QDBusArgument inner = raw.value<QDBusArgument>();
                if (inner.currentType() == QDBusArgument::MapType
                    && inner.currentSignature() == QLatin1String("a{sv}")) {
                    inner.beginMap();
                    for (int j = 0; j < kWatchMaxEntries && !inner.atEnd(); ++j) {
                        QString name;
                        QDBusVariant entry;
                        inner.beginMapEntry();
                        inner >> name >> entry;
                        inner.endMapEntry();
                        if (watchMetadataKeys().contains(name))
                            metadata.insert(name, plain(entry.variant(), 1));
                    }
                    inner.endMap();
                }
            }
            // Stored even when the metadata had an unexpected shape: the empty map then replaces
            // the old track in apply() instead of leaving it standing.
            out.insert(key, metadata);
        } else if (key == QLatin1String("PlaybackStatus") || key == QLatin1String("Position")) {
            out.insert(key, plain(value.variant(), 1));
        }
    }
    dictionary.endMap();
    return out;
}

QVariant MprisWatch::plain(const QVariant& value, int depth)
{
    // Each unwrapping or nesting adds one, and values at depths 1 to 4 are read. Deeper ones
    // become invalid variants, which bounds the recursion whatever a player sends.
    if (depth > kWatchMaxDepth)
        return {};
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return plain(value.value<QDBusVariant>().variant(), depth + 1);
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path().left(kWatchMaxText);
    if (value.typeId() == QMetaType::QString)
        return value.toString().left(kWatchMaxText);
    if (value.typeId() == QMetaType::QStringList) {
        QStringList list = value.toStringList().mid(0, kWatchMaxItems);
        for (QString& item : list)
            item.truncate(kWatchMaxText);
        return list;
    }
    // What is neither text, a list nor packed D-Bus data, such as a number or a bool, has a small
    // fixed size and passes as it is.
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return value;
    const QDBusArgument arg = value.value<QDBusArgument>();
    switch (arg.currentType()) {
    case QDBusArgument::ArrayType: {
        QVariantList list;
        arg.beginArray();
        while (!arg.atEnd() && list.size() < kWatchMaxItems) {
            QVariant inner;
            arg >> inner;
            list << plain(inner, depth + 1);
        }
        arg.endArray();
        return list;
    }
    case QDBusArgument::MapType: {
        // Keys other than strings are not read.
        if (!arg.currentSignature().startsWith(QLatin1String("a{s")))
            return {};
        QVariantMap map;
        arg.beginMap();
        for (int i = 0; i < kWatchMaxItems && !arg.atEnd(); ++i) {
            QString key;
            QVariant inner;
            arg.beginMapEntry();
            arg >> key >> inner;
            arg.endMapEntry();
            map.insert(key.left(kWatchMaxText), plain(inner, depth + 1));
        }
        arg.endMap();
        return map;
    }
    case QDBusArgument::BasicType:
    case QDBusArgument::VariantType:
        // Goes through plain() again so that an unpacked string or list meets the same cuts.
        return plain(arg.asVariant(), depth + 1);
    default:
        return {};
    }
}
