#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <optional>

// Secrets of the application (the hook token): one file readable only by the user
// (mode 0600, folder 0700). Safe to use from any thread.
class SecureStore final
{
public:
    // $XDG_DATA_HOME/quorbel/secrets.json
    static SecureStore& standard();

    explicit SecureStore(QString filePath);

    const QString& filePath() const { return m_path; }

    std::optional<QByteArray> value(const QString& key) const;
    // False when the file could not be written with owner-only access.
    bool setValue(const QString& key, const QByteArray& value);
    bool remove(const QString& key);

private:
    QString m_path;
    mutable QMutex m_mutex;
};
