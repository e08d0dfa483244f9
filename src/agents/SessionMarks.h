#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

class UserDefaults;

// What the registry keeps of the user's marks across runs, by session id:
// acknowledged turns ("acknowledgedTurns", entries under an hour old) and
// hidden Codex threads ("hiddenSessions"). A stored table of any other shape reads as empty.
namespace SessionMarks {

QHash<QString, QDateTime> loadAcknowledged(const UserDefaults& defaults, const QDateTime& now);
void saveAcknowledged(UserDefaults& defaults, const QHash<QString, QDateTime>& table, const QDateTime& now);
QHash<QString, QDateTime> loadHidden(const UserDefaults& defaults);
void saveHidden(UserDefaults& defaults, const QHash<QString, QDateTime>& table);

} // namespace SessionMarks
