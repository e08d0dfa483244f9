/*
 * Loads and saves two tables of dates by session id, converting between `QDateTime` and seconds
 * since 1970. Both loads go through `loadDateTable`, which checks the stored shape. Acknowledged
 * turns are also filtered by age on load and on save, while hidden sessions are kept at any age.
 */
#include "agents/SessionMarks.h"

#include "agents/SessionMerge.h"
#include "platform/UserDefaults.h"
#include "platform/WholeNumber.h"

#include <QTimeZone>

namespace {

// A stored table of id -> seconds since 1970; any other shape reads as empty.
QHash<QString, QDateTime> loadDateTable(const UserDefaults& defaults, const Setting<QVariantMap>& setting)
{
    QHash<QString, QDateTime> out;
    const QVariantMap map = setting.read(defaults);
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const int type = it.value().typeId();
        const bool number = type == QMetaType::Double || type == QMetaType::Int || type == QMetaType::LongLong
            || type == QMetaType::UInt || type == QMetaType::ULongLong || type == QMetaType::Float;
        // One value that is not a number discards the whole table, also the entries already read,
        // while a number out of range costs only its own entry.
        if (!number)
            return {};
        // A time no count of milliseconds holds (a hand-edited file) is left out.
        const auto ms = wholeNumber(it.value().toDouble() * 1000.0);
        if (!ms)
            continue;
        out.insert(it.key(), QDateTime::fromMSecsSinceEpoch(*ms, QTimeZone::utc()));
    }
    return out;
}

// A mark 3,599,999 ms old is fresh and one of 3,600,000 ms is not. A date after `now` counts as
// fresh.
bool isFresh(const QDateTime& date, const QDateTime& now)
{
    return date.msecsTo(now) < qint64(SessionMerge::yourTurnSeconds * 1000);
}

} // namespace

QHash<QString, QDateTime> SessionMarks::loadAcknowledged(const UserDefaults& defaults, const QDateTime& now)
{
    QHash<QString, QDateTime> table = loadDateTable(defaults, acknowledgedTurns);
    // Dropping old marks loses nothing: a mark covers only updates up to its own time, and
    // `applyYourTurn` ignores updates that old anyway.
    for (auto it = table.begin(); it != table.end();) {
        if (isFresh(*it, now))
            ++it;
        else
            it = table.erase(it);
    }
    return table;
}

void SessionMarks::saveAcknowledged(
    UserDefaults& defaults, const QHash<QString, QDateTime>& table, const QDateTime& now)
{
    QVariantMap stored;
    for (auto it = table.constBegin(); it != table.constEnd(); ++it)
        if (isFresh(*it, now))
            stored.insert(it.key(), double(it->toMSecsSinceEpoch()) / 1000.0);
    acknowledgedTurns.write(defaults, stored);
}

QHash<QString, QDateTime> SessionMarks::loadHidden(const UserDefaults& defaults)
{
    return loadDateTable(defaults, hiddenSessions);
}

// No age limit here, because `filter` hides a session until it is updated after the mark, however
// long that takes.
void SessionMarks::saveHidden(UserDefaults& defaults, const QHash<QString, QDateTime>& table)
{
    QVariantMap stored;
    for (auto it = table.constBegin(); it != table.constEnd(); ++it)
        stored.insert(it.key(), double(it->toMSecsSinceEpoch()) / 1000.0);
    hiddenSessions.write(defaults, stored);
}
