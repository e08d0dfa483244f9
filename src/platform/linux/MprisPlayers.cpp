/*
 * Drives media players over D-Bus through an MprisWatch that lives on a thread of its own.
 * Requests such as poll(), send() and seek() are queued to that thread and return at once; answers
 * come back as the watch's signals, which are passed on with the player's number turned into a
 * Player again. The watch also reports the service names, kept here so that service(),
 * isInstalled() and open() can answer without a bus call. playerState() is the separate step that
 * turns raw MPRIS properties into a PlayerState.
 */
#include "platform/linux/MprisPlayers.h"

#include "platform/linux/MprisWatch.h"

#include <QDBusObjectPath>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Lists become "a, b, c"; anything else that is no text is none.
QString mprisJoined(const QVariant& value)
{
    QStringList parts;
    if (value.typeId() == QMetaType::QStringList)
        parts = value.toStringList();
    else if (value.typeId() == QMetaType::QVariantList)
        for (const QVariant& v : value.toList())
            if (v.typeId() == QMetaType::QString)
                parts << v.toString();
    // At most eight entries are joined, and the result is cut to maxText as well. A list without
    // any strings falls through and gives an empty string.
    if (!parts.isEmpty())
        return parts.mid(0, 8).join(QStringLiteral(", ")).left(MprisPlayers::maxText);
    return value.typeId() == QMetaType::QString ? value.toString().left(MprisPlayers::maxText) : QString();
}

} // namespace

std::unique_ptr<MediaPlayers> MediaPlayers::system(QObject* parent)
{
    return std::make_unique<MprisPlayers>(QDBusConnection::sessionBus(), parent);
}

MprisPlayers::MprisPlayers(QDBusConnection bus, QObject* parent)
    : MediaPlayers(parent)
{
    m_thread.setObjectName(QStringLiteral("mpris"));
    // Created without a parent, since Qt refuses to move an object that has one to another thread;
    // the destructor has to delete it.
    m_watch = new MprisWatch(std::move(bus));
    m_watch->moveToThread(&m_thread);
    // With this as the context object, a signal from the watch's thread is queued to ours, so
    // m_services needs no lock. The indexes 0 and 1 must match the Player values that service()
    // uses as an index.
    connect(m_watch, &MprisWatch::servicesChanged, this, [this](const QString& music, const QString& spotify) {
        m_services[0] = music;
        m_services[1] = spotify;
    });
    connect(m_watch, &MprisWatch::info, this, [this](int p, const PlayerState& s) { Q_EMIT info(Player(p), s); });
    connect(m_watch, &MprisWatch::polled, this, [this](int p, const PlayerState& s) { Q_EMIT polled(Player(p), s); });
    connect(m_watch, &MprisWatch::position, this, [this](int p, double s) { Q_EMIT position(Player(p), s); });
    connect(m_watch, &MprisWatch::terminated, this, [this](int p) { Q_EMIT terminated(Player(p)); });
    m_thread.start();
    // Queued so that start() runs on the watch's thread rather than on the caller's.
    QMetaObject::invokeMethod(
        m_watch, [watch = m_watch] { watch->start(); }, Qt::QueuedConnection);
}

MprisPlayers::~MprisPlayers()
{
    // Ended on its own thread, where its calls and timers live.
    QMetaObject::invokeMethod(
        m_watch, [watch = m_watch] { delete watch; }, Qt::BlockingQueuedConnection);
    // Quit only after the blocking delete: that call needs a running event loop on the thread, and
    // would wait forever without one.
    m_thread.quit();
    m_thread.wait();
}

std::optional<QString> MprisPlayers::service(Player player) const
{
    const QString& name = m_services[int(player)];
    return name.isEmpty() ? std::nullopt : std::optional(name);
}

// Works from the map alone. A missing property or one of an unexpected type leaves its field at
// the default or empty, so one bad entry does not spoil the rest.
PlayerState MprisPlayers::playerState(const QVariantMap& properties)
{
    PlayerState out;
    const QVariant status = properties.value(QStringLiteral("PlaybackStatus"));
    const QString playback = status.typeId() == QMetaType::QString ? status.toString() : QString();
    if (playback == QLatin1String("Playing"))
        out.state = PlayerState::Playback::playing;
    else if (playback == QLatin1String("Stopped"))
        out.state = PlayerState::Playback::stopped;
    else if (!playback.isEmpty())
        out.state = PlayerState::Playback::paused;
    const QVariantMap meta = properties.value(QStringLiteral("Metadata")).toMap();
    out.name = mprisJoined(meta.value(QStringLiteral("xesam:title")));
    out.artist = mprisJoined(meta.value(QStringLiteral("xesam:artist")));
    out.album = mprisJoined(meta.value(QStringLiteral("xesam:album")));
    const QVariant length = meta.value(QStringLiteral("mpris:length"));
    if (length.typeId() == QMetaType::LongLong || length.typeId() == QMetaType::ULongLong
        || length.typeId() == QMetaType::Int || length.typeId() == QMetaType::UInt
        || length.typeId() == QMetaType::Double) {
        const double micro = length.toDouble();
        // Microseconds become seconds: 215000000 gives 215. Negative, huge and NaN lengths fail
        // the comparison and leave the duration unset.
        if (micro >= 0 && micro < 1e15)
            out.duration = micro / 1e6;
    }
    // A track id is a D-Bus object path; one cut short would name another track.
    const QString track = meta.value(QStringLiteral("mpris:trackid")).toString();
    if (track.size() <= maxText)
        out.trackID = track;
    const QVariant art = meta.value(QStringLiteral("mpris:artUrl"));
    // An overlong address is left out whole, as a shortened one would point elsewhere.
    if (art.typeId() == QMetaType::QString && art.toString().size() <= 4096)
        out.artworkURL = QUrl(art.toString());
    const QVariant position = properties.value(QStringLiteral("Position"));
    if (position.typeId() == QMetaType::LongLong || position.typeId() == QMetaType::ULongLong
        || position.typeId() == QMetaType::Int)
        out.position = double(position.toLongLong()) / 1e6;
    return out;
}

void MprisPlayers::poll()
{
    // The pointer is captured by value, and the destructor's delete is queued behind earlier
    // requests, so these still find the watch alive.
    QMetaObject::invokeMethod(
        m_watch, [watch = m_watch] { watch->poll(); }, Qt::QueuedConnection);
}

void MprisPlayers::fetchPosition(Player player)
{
    QMetaObject::invokeMethod(
        m_watch, [watch = m_watch, player] { watch->fetchPosition(int(player)); }, Qt::QueuedConnection);
}

void MprisPlayers::send(Player player, Command command)
{
    QString method;
    switch (command) {
    case Command::playPause:
        method = QStringLiteral("PlayPause");
        break;
    case Command::next:
        method = QStringLiteral("Next");
        break;
    case Command::previous:
        method = QStringLiteral("Previous");
        break;
    }
    // The method name is copied into the queued call, which runs after this function has returned.
    QMetaObject::invokeMethod(
        m_watch, [watch = m_watch, player, method] { watch->call(int(player), method); }, Qt::QueuedConnection);
}

void MprisPlayers::seek(Player player, double seconds)
{
    // Clamped before the conversion: 12.5 gives 12500000 and -3 gives 0. The upper bound yields
    // 1e18, which still fits a qint64, where a larger double could overflow.
    const qint64 micro = qint64(qBound(0.0, seconds, 1e12) * 1e6);
    QMetaObject::invokeMethod(
        m_watch, [watch = m_watch, player, micro] { watch->seek(int(player), micro); }, Qt::QueuedConnection);
}
std::optional<QString> MprisPlayers::program(Player player)
{
    // The desktop's own music player: the first of the common ones that is installed.
    const QStringList candidates = player == Player::spotify
        ? QStringList {QStringLiteral("spotify")}
        : QStringList {QStringLiteral("gnome-music"), QStringLiteral("rhythmbox"), QStringLiteral("elisa"),
            QStringLiteral("lollypop"), QStringLiteral("audacious")};
    // The order is the preference: the first name found on PATH wins.
    for (const QString& candidate : candidates) {
        const QString path = QStandardPaths::findExecutable(candidate);
        if (!path.isEmpty())
            return path;
    }
    return std::nullopt;
}

bool MprisPlayers::isInstalled(Player player) const
{
    // A player on the bus counts even when its program is not found on PATH under one of the known
    // names.
    return service(player).has_value() || program(player).has_value();
}

bool MprisPlayers::open(Player player)
{
    // A running player is raised instead of started again. True then means that the request was
    // queued, not that a window appeared.
    if (service(player)) {
        QMetaObject::invokeMethod(
            m_watch, [watch = m_watch, player] { watch->raise(int(player)); }, Qt::QueuedConnection);
        return true;
    }
    const auto path = program(player);
    // Started detached, so the player keeps running after the application ends; false when no
    // program was found or it could not be started.
    return path && QProcess::startDetached(*path, {});
}
