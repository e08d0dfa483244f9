#pragma once

#include "platform/StoredFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// The user defaults: typed values (Booleans, numbers, strings, lists, dictionaries,
// data, dates) stored in a JSON file that keeps each value's type, plus a registration
// domain kept in memory and never written. Reads fall back to registered values,
// then to the platform's empty values (absent Boolean = false, absent integer = 0).
// A file that cannot be read (damaged, not a file, past `maxBytes`) is never
// written over: it is kept aside beside it, said once in the log, and the run
// starts from nothing stored. A save that fails (no space, no inodes, a
// read-only folder) keeps the file as it was, and is said once (saveReport()).
// Safe to use from any thread.
class UserDefaults final
{
public:
    // Far past what the application stores, enough for what older versions did.
    static constexpr qint64 defaultMaxBytes = 64 * 1024 * 1024;

    // The standard defaults: $XDG_CONFIG_HOME/quorbel/defaults.json.
    static UserDefaults& standard();

    explicit UserDefaults(QString filePath, qint64 maxBytes = defaultMaxBytes);

    const QString& filePath() const { return m_path; }

    // A stored file this run could not read, and what became of it.
    struct Unreadable
    {
        QString reason; // why it could not be read
        std::optional<QString> keptAt; // where it was kept aside; none: left in place, and nothing is written
    };
    const std::optional<Unreadable>& unreadable() const { return m_unreadable; }

    // Whether saving fails now, and who is told when it begins to.
    StoredFile::SaveReport& saveReport() { return m_saveReport; }

    void registerDefaults(const QVariantMap& values);

    // Stored value, else registered value, else an invalid QVariant.
    QVariant object(const QString& key) const;
    // Only what was stored (registered values excluded).
    bool hasStoredValue(const QString& key) const;
    QStringList storedKeys() const;

    // Platform reading rules: a Boolean reads numbers (non-zero) and the strings
    // "YES"/"true"/"1" as true; anything else, or absent, is false.
    bool boolean(const QString& key) const;
    qint64 integer(const QString& key) const;
    double number(const QString& key) const;
    QString string(const QString& key) const; // empty when absent or not text
    QStringList stringList(const QString& key) const; // empty unless a list of texts
    QVariantMap dictionary(const QString& key) const; // empty unless a dictionary
    QByteArray data(const QString& key) const; // empty unless data
    std::optional<QDateTime> date(const QString& key) const; // none unless a date

    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Forgets every stored value (tests).
    void clear();

private:
    void loadLocked();
    void saveLocked();

    QString m_path;
    qint64 m_maxBytes;
    std::optional<Unreadable> m_unreadable;
    StoredFile::SaveReport m_saveReport {QStringLiteral("settings file")};
    mutable QReadWriteLock m_lock;
    QVariantMap m_stored;
    QVariantMap m_registered;
};
