#include "agents/ClaudeSettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace ClaudeSettingsFile {

namespace {

// Settings files are small; anything past this is not one.
constexpr qint64 kMaxSize = 16 * 1024 * 1024;

std::function<void(const QString&)>& beforeReplaceHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

std::optional<QByteArray> readRaw(const QString& path, bool* exists = nullptr)
{
    QFile f(path);
    const bool present = QFileInfo::exists(path);
    if (exists)
        *exists = present;
    if (!present || !f.open(QIODevice::ReadOnly) || f.size() > kMaxSize)
        return std::nullopt;
    QByteArray bytes = f.read(kMaxSize + 1);
    if (f.error() != QFileDevice::NoError || bytes.size() > kMaxSize)
        return std::nullopt;
    return bytes;
}

QString describe(const QString& what, const QString& path, const QString& reason)
{
    return QStringLiteral("Couldn't %1 %2: %3").arg(what, path, reason);
}

// Writes `bytes` to a new file beside `target` with `mode`, flushed to disk.
// Returns the temporary file (still open, auto-removed unless renamed) or an error.
std::unique_ptr<QTemporaryFile> writeTemporary(
    const QString& target, const QByteArray& bytes, mode_t mode, QString* error)
{
    const QFileInfo info(target);
    auto temp = std::make_unique<QTemporaryFile>(
        info.absolutePath() + QLatin1Char('/') + QLatin1Char('.') + info.fileName() + QStringLiteral(".XXXXXX"));
    if (!temp->open()) {
        *error = describe(QStringLiteral("write"), target, temp->errorString());
        return nullptr;
    }
    if (::fchmod(temp->handle(), mode) != 0) {
        *error = describe(QStringLiteral("write"), target, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    if (temp->write(bytes) != bytes.size() || !temp->flush() || ::fsync(temp->handle()) != 0) {
        *error = describe(QStringLiteral("write"), target, temp->errorString());
        return nullptr;
    }
    return temp;
}

bool moveIntoPlace(QTemporaryFile& temp, const QString& target, QString* error)
{
    if (::rename(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(target).constData()) != 0) {
        *error = describe(QStringLiteral("write"), target, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    temp.setAutoRemove(false);
    return true;
}

} // namespace

QString location(const QString& profileDir)
{
    QString path = profileDir + QStringLiteral("/settings.json");
    // Follow links by hand: a link whose target does not exist yet still says where to write.
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(path);
        if (!info.isSymLink())
            break;
        path = info.symLinkTarget();
    }
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
}

Contents read(const QString& location)
{
    Contents out;
    bool exists = false;
    const auto bytes = readRaw(location, &exists);
    if (!exists)
        return out;
    out.status = Contents::Status::unreadable;
    if (!bytes)
        return out;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return out;
    out.status = Contents::Status::ok;
    out.bytes = *bytes;
    out.object = doc.object();
    return out;
}

WriteResult write(const QString& location, const QJsonObject& settings, const std::optional<QByteArray>& before)
{
    WriteResult result;
    result.status = WriteResult::Status::failed;
    mode_t mode = 0600;
    if (before) {
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(location).constData(), &st) == 0)
            mode = st.st_mode & 07777;

        // The backup holds exactly what was read, which is checked below to still be the file.
        const QString backup = location + QStringLiteral(".sarnwick-backup");
        QFile::remove(backup);
        QString error;
        auto temp = writeTemporary(backup, *before, 0600, &error);
        if (!temp || !moveIntoPlace(*temp, backup, &error)) {
            result.message = error.replace(QStringLiteral("Couldn't write"), QStringLiteral("Couldn't back up"));
            return result;
        }
    }

    const QByteArray bytes = QJsonDocument(settings).toJson(QJsonDocument::Indented);
    QString error;
    auto temp = writeTemporary(location, bytes, mode, &error);
    if (!temp) {
        result.message = error;
        return result;
    }
    if (const auto& hook = beforeReplaceHook())
        hook(location);

    bool exists = false;
    const auto now = readRaw(location, &exists);
    const bool unchanged = before ? (now && *now == *before) : !exists;
    if (!unchanged) {
        result.status = WriteResult::Status::changedMeanwhile;
        return result;
    }
    if (!moveIntoPlace(*temp, location, &error)) {
        result.message = error;
        return result;
    }
    result.status = WriteResult::Status::written;
    return result;
}

void setBeforeReplaceForTesting(std::function<void(const QString& location)> hook)
{
    beforeReplaceHook() = std::move(hook);
}

} // namespace ClaudeSettingsFile
