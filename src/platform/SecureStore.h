#pragma once

#include "platform/StoredFile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QString>

#include <optional>

// Secrets of the application (the hook token): one file readable only by the user
// (mode 0600, folder 0700). A file that cannot be read is never written over:
// the first use keeps it aside beside it (said once in the log) and goes on
// without it. Safe to use from any thread.
class SecureStore final
{
public:
    // $XDG_DATA_HOME/quorbel/secrets.json
    static SecureStore& standard();

    explicit SecureStore(QString filePath);

    const QString& filePath() const { return m_path; }

    // Where an unreadable file was kept aside, once a use found one.
    std::optional<QString> keptAside() const;

    std::optional<QByteArray> value(const QString& key) const;
    // False when the file could not be written with owner-only access.
    bool setValue(const QString& key, const QByteArray& value);
    bool remove(const QString& key);

    // Whether saving fails now (no space, no inodes...), and who is told when it begins to.
    StoredFile::SaveReport& saveReport() { return m_saveReport; }

private:
    bool saveLocked(const QJsonObject& o);
    QJsonObject readLocked() const;
    bool writableLocked() const;

    QString m_path;
    mutable QMutex m_mutex;
    // An unreadable file found: where it went (empty: it could not be moved,
    // so it stays and nothing is written).
    mutable std::optional<QString> m_keptAside;
    StoredFile::SaveReport m_saveReport {QStringLiteral("secrets file")};
};
