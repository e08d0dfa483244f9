#pragma once

#include "settings/Setting.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariantMap>

class UserDefaults;

// What the registry keeps of the user's marks across runs, by session id:
// acknowledged turns (entries under an hour old) and hidden Codex threads.
// A stored table of any other shape reads as empty.
namespace SessionMarks {

// Tables of id -> seconds since 1970.
inline const Setting<QVariantMap> acknowledgedTurns {QStringLiteral("acknowledgedTurns")};
inline const Setting<QVariantMap> hiddenSessions {QStringLiteral("hiddenSessions")};

QHash<QString, QDateTime> loadAcknowledged(const UserDefaults& defaults, const QDateTime& now);
void saveAcknowledged(UserDefaults& defaults, const QHash<QString, QDateTime>& table, const QDateTime& now);
QHash<QString, QDateTime> loadHidden(const UserDefaults& defaults);
void saveHidden(UserDefaults& defaults, const QHash<QString, QDateTime>& table);

} // namespace SessionMarks
