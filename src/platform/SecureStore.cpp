/*
 * Keeps secrets as base64 strings in one JSON object on disk. Nothing is cached: each lookup or
 * change takes the mutex and reads the whole file again, and a change then writes the whole object
 * back. An unreadable file is moved aside when first met, and the outcome, kept in m_keptAside,
 * decides whether later saves may go ahead.
 */
#include "platform/SecureStore.h"

#include "platform/Log.h"
#include "platform/StoredFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace {

// A few short secrets.
constexpr qint64 kMaxSecretsFile = 1024 * 1024;

// Owner-only, in a folder only the user can enter.
std::optional<QString> writeAll(const QString& path, const QJsonObject& o)
{
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return StoredFile::write(path, QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

SecureStore& SecureStore::standard()
{
    // Never destroyed: pool threads may still use it while the process exits.
    static SecureStore* store = new SecureStore(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/quorbel/secrets.json"));
    return *store;
}

SecureStore::SecureStore(QString filePath)
    : m_path(std::move(filePath))
{
}

QJsonObject SecureStore::readLocked() const
{
    const StoredFile::Contents contents = StoredFile::read(m_path, kMaxSecretsFile);
    if (contents.status != StoredFile::Contents::Status::unreadable)
        return contents.object;
    // Runs once per store: m_keptAside stays set afterwards, so neither the move nor the log line
    // is repeated. A failed move is stored as an empty string, which is not the same as unset.
    if (!m_keptAside) {
        const Expected<QString> aside = StoredFile::keepAside(m_path, QDateTime::currentDateTimeUtc());
        m_keptAside = aside ? *aside : QString();
        Log::system(!aside
                ? QStringLiteral("Quorbel: the secrets file %1 %2 and couldn't be kept aside (%3): Quorbel keeps no "
                                 "secrets in this run")
                      .arg(m_path, contents.reason, aside.error().message)
                : QStringLiteral("Quorbel: the secrets file %1 %2; it was kept aside as %3 (readable only by you), "
                                 "and Quorbel makes new secrets")
                      .arg(m_path, contents.reason, *m_keptAside));
    }
    return {};
}

bool SecureStore::writableLocked() const
{
    // Relies on readLocked() having run first under the same lock, since m_keptAside is set there.
    // Unset or a path allows saving; an empty string forbids it, because the unreadable file is
    // still in place.
    return !m_keptAside || !m_keptAside->isEmpty();
}

std::optional<QString> SecureStore::keptAside() const
{
    QMutexLocker lock(&m_mutex);
    if (!m_keptAside || m_keptAside->isEmpty())
        return std::nullopt;
    return m_keptAside;
}

std::optional<QByteArray> SecureStore::value(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const auto o = readLocked();
    if (!o.contains(key))
        return std::nullopt;
    // A stored value that isn't a string comes back as empty bytes, not as none.
    return QByteArray::fromBase64(o.value(key).toString().toLatin1());
}

bool SecureStore::setValue(const QString& key, const QByteArray& value)
{
    QMutexLocker lock(&m_mutex);
    auto o = readLocked();
    o.insert(key, QString::fromLatin1(value.toBase64()));
    return writableLocked() && saveLocked(o);
}

bool SecureStore::remove(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    auto o = readLocked();
    // A key that isn't there counts as removed, and nothing is saved.
    if (!o.contains(key))
        return true;
    o.remove(key);
    return writableLocked() && saveLocked(o);
}

bool SecureStore::saveLocked(const QJsonObject& o)
{
    // Runs with m_mutex held, so a listener of the save report must not call back into the store.
    if (const auto error = writeAll(m_path, o)) {
        m_saveReport.failed(m_path, *error);
        return false;
    }
    m_saveReport.saved();
    return true;
}
