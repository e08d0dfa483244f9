/*
 * Finds a session's process id by reading the JSON files in the profiles' "sessions" folders until
 * one names the session and holds a usable pid. Files that cannot be read, parsed or matched are
 * passed over, so nullopt means that no file fitted.
 */
#include "agents/ClaudeSessionLocator.h"

#include "agents/ClaudeHooks.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

namespace ClaudeSessionLocator {

namespace {

// A session file is a few hundred bytes; never read a stray large file whole.
constexpr qint64 kMaxFileSize = 1024 * 1024;

} // namespace

std::optional<qint32> pid(const QString& home, const QString& sessionID)
{
    for (const QString& profile : ClaudeHooks::configDirs(home)) {
        const QDir sessions(profile + QStringLiteral("/sessions"));
        const QStringList names = sessions.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QString& name : names) {
            if (!name.endsWith(QLatin1String(".json")))
                continue;
            const auto bytes = RegularFile::read(sessions.filePath(name), kMaxFileSize);
            if (!bytes)
                continue;
            const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
            if (!doc.isObject())
                continue;
            const QJsonObject o = doc.object();
            const QJsonValue id = o.value(QStringLiteral("sessionId"));
            const QJsonValue pid = o.value(QStringLiteral("pid"));
            // A matching file without a numeric pid does not end the search; a later file may
            // still have one.
            if (!id.isString() || id.toString() != sessionID || !pid.isDouble())
                continue;
            const double value = pid.toDouble();
            // Zero and negative ids name process groups, not a process.
            if (value < 1 || value > std::numeric_limits<qint32>::max())
                continue;
            // The range check has to come first, because converting a double outside qint32 is
            // undefined. A fraction is cut off: 812.9 gives 812. Whether the process still runs is
            // not checked.
            return qint32(value);
        }
    }
    return std::nullopt;
}

} // namespace ClaudeSessionLocator
