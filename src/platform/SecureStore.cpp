#include "platform/SecureStore.h"

#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {

QJsonObject readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.read(1024 * 1024)).object();
}

bool writeAll(const QString& path, const QJsonObject& o)
{
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Owner-only before any byte is written.
    if (!f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    f.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    return f.commit();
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

std::optional<QByteArray> SecureStore::value(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const auto o = readAll(m_path);
    if (!o.contains(key))
        return std::nullopt;
    return QByteArray::fromBase64(o.value(key).toString().toLatin1());
}

bool SecureStore::setValue(const QString& key, const QByteArray& value)
{
    QMutexLocker lock(&m_mutex);
    auto o = readAll(m_path);
    o.insert(key, QString::fromLatin1(value.toBase64()));
    const bool ok = writeAll(m_path, o);
    if (!ok)
        qCWarning(lcPlatform) << "cannot write the secure store" << m_path;
    return ok;
}

bool SecureStore::remove(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    auto o = readAll(m_path);
    if (!o.contains(key))
        return true;
    o.remove(key);
    return writeAll(m_path, o);
}
