/*
 * Reads JSON files, moves unreadable ones away, replaces files and reports failing saves. read()
 * sorts a path into missing, ok or unreadable; a caller that gets unreadable can move the file
 * with keepAside() before it calls write(), which replaces what is at the target. These functions
 * share no state; SaveReport has its own, remembering the failure under way behind a lock so that
 * a run of failed saves is told once.
 */
#include "platform/StoredFile.h"

#include "platform/FileSwap.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/PrivateFile.h"
#include "platform/RegularFile.h"
#include "platform/Words.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cerrno>
#include <cstring>

namespace StoredFile {

Contents read(const QString& path, qint64 maxBytes)
{
    Contents out;
    int code = 0;
    const auto status = FileSystem::status(path, &code);
    if (!status) {
        if (code == ENOENT)
            return out; // a dangling link too: writing makes the file
        out.status = Contents::Status::unreadable;
        out.reason = QStringLiteral("can't be reached (%1)").arg(QString::fromLocal8Bit(std::strerror(code)));
        return out;
    }
    // Set early so that each return below only has to give its reason; ok is set once an object
    // has been parsed.
    out.status = Contents::Status::unreadable;
    if (status->kind != FileSystem::Kind::regular) {
        out.reason = QStringLiteral("isn't a regular file");
        return out;
    }
    if (status->size > maxBytes) {
        out.reason = QStringLiteral("is larger than %1").arg(Words::size(maxBytes));
        return out;
    }
    // The limit is passed along again because the file can change after the status check.
    const auto bytes = RegularFile::read(path, maxBytes);
    if (!bytes) {
        out.reason = QStringLiteral("couldn't be read");
        return out;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        out.reason = QStringLiteral("isn't valid JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset);
        return out;
    }
    if (!doc.isObject()) {
        out.reason = QStringLiteral("doesn't hold a JSON object");
        return out;
    }
    out.status = Contents::Status::ok;
    out.object = doc.object();
    return out;
}

Expected<QString> keepAside(const QString& path, const QDateTime& now)
{
    const QString base
        = path + QStringLiteral(".unreadable-") + now.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Tries the bare name, then the endings -2 to -99. A taken name moves on to the next one;
    // break leaves only the switch and reaches the return below it, so another error ends the
    // search at once.
    for (int n = 1; n < 100; ++n) {
        const QString aside = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
        int code = 0;
        switch (FileSwap::moveNew(path, aside, &code)) {
        case FileSwap::Result::done:
            return aside;
        case FileSwap::Result::exists:
            continue;
        // In this fallback exists() follows links, so a dangling one needs the isSymLink() test to
        // count as taken.
        case FileSwap::Result::unsupported:
            // Without an exclusive rename: only a name that is free now.
            if (QFileInfo::exists(aside) || QFileInfo(aside).isSymLink())
                continue;
            if (FileSwap::replace(path, aside, &code) == FileSwap::Result::done)
                return aside;
            break;
        default:
            break;
        }
        return Failure {QString::fromLocal8Bit(std::strerror(code))};
    }
    return Failure {QStringLiteral("every name for it is taken")};
}

std::optional<QString> write(const QString& path, QByteArrayView bytes)
{
    // A settings file kept elsewhere (a dotfiles repository) stays a link.
    const QFileInfo link(path);
    const QString target = link.isSymLink() ? link.symLinkTarget() : path;
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("its folder %1 can't be made").arg(folder);
    if (const Expected<void> replaced = PrivateFile::replace(target, bytes); !replaced)
        return replaced.error().message;
    return std::nullopt;
}

SaveReport::SaveReport(QString what)
    : m_what(std::move(what))
{
}

void SaveReport::saved()
{
    QMutexLocker lock(&m_lock);
    m_failure.reset();
}

void SaveReport::failed(const QString& path, const QString& reason)
{
    QMutexLocker lock(&m_lock);
    // Only the first failure of a run is told: failed, failed, saved, failed gives two log lines,
    // as saved() clears m_failure.
    if (m_failure)
        return;
    m_failure = std::pair(path, reason);
    Log::system(
        QStringLiteral("Quorbel can't save its %1 %2 (%3); it keeps what it saved before").arg(m_what, path, reason));
    // The listener runs with m_lock held, so it must not call this object's methods, which would
    // wait for the same lock.
    if (m_listener)
        m_listener(path, reason);
}

bool SaveReport::failing() const
{
    QMutexLocker lock(&m_lock);
    return m_failure.has_value();
}

void SaveReport::listen(Listener listener)
{
    QMutexLocker lock(&m_lock);
    m_listener = std::move(listener);
    if (m_failure && m_listener)
        m_listener(m_failure->first, m_failure->second);
}

} // namespace StoredFile
