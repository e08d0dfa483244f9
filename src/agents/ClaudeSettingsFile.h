#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

// A Claude Code profile's "settings.json": read whole, written atomically after
// a backup, without overwriting what another program wrote in the meantime.
namespace ClaudeSettingsFile {

// The profile's settings file with every symbolic link resolved, also when the
// file does not exist yet.
QString location(const QString& profileDir);

struct Contents
{
    enum class Status { missing, unreadable, ok };
    Status status = Status::missing;
    QByteArray bytes; // exactly as read (ok)
    QJsonObject object; // the top-level object (ok)
};

// Unreadable: a read error, invalid JSON, or a top-level value that is not an object.
Contents read(const QString& location);

struct WriteResult
{
    enum class Status { written, changedMeanwhile, failed };
    Status status = Status::written;
    QString message; // failed: what went wrong, for the user
};

// Writes `settings` pretty-printed with sorted keys and plain slashes. `before`
// is what was read (none: there was no file). The previous content goes to the
// backup "settings.json.sarnwick-backup" first. Just before the new file is
// moved into place the current file is compared with `before`; if it changed,
// nothing is replaced and the caller reads and merges again. A rewritten file
// keeps its mode; files created here are readable by the user only.
WriteResult write(const QString& location, const QJsonObject& settings, const std::optional<QByteArray>& before);

// Runs right before the final comparison (tests simulate a concurrent writer).
void setBeforeReplaceForTesting(std::function<void(const QString& location)> hook);

} // namespace ClaudeSettingsFile
