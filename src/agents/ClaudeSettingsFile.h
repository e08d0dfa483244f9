#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

// A Claude Code profile's "settings.json": read size-bounded, written atomically
// after a backup, without dropping what another program writes meanwhile.
namespace ClaudeSettingsFile {

// The profile's settings file with every symbolic link resolved, also when the
// file does not exist yet. A link loop stays a link (and reads as unreadable).
QString location(const QString& profileDir);

class Numbers;

struct Contents
{
    enum class Status { missing, unreadable, ok };
    Status status = Status::missing;
    QByteArray bytes; // exactly as read (ok)
    // The top-level object (ok). Its numbers stand as opaque strings, so that
    // none is rounded on the way; update() writes them back as they were.
    QJsonObject object;
    std::shared_ptr<const Numbers> numbers;
};

// Unreadable: not a regular file (a FIFO, a link loop...), a read error, too
// large, invalid JSON, or a top-level value that is not an object.
Contents read(const QString& location);

struct Update
{
    enum class Status {
        written,
        skipped, // missing and not to be made, or nothing to change
        unreadable,
        readOnly, // the user made it read-only: left alone
        failed,
    };
    Status status = Status::written;
    QString message; // failed: what went wrong, for the user
};

// Reads the settings, lets `change` edit them (false leaves the file alone) and
// writes them pretty-printed with sorted keys and plain slashes, in the file's
// own indentation (spaces or tabs, four spaces for a new file) and with a final
// line break only where it had one; empty arrays and objects stay "[]" and
// "{}"; numbers stay as written. The previous content goes to the backup
// "settings.json.sarnwick-backup" first. Right before the new file is swapped
// in, the file is compared with what was read: when another program wrote in
// between, the change is made again on top of its file, so our file is never
// seen in place of one we did not read. When that keeps happening the update
// gives up, leaving the other program's file. A rewritten file keeps its mode;
// a new one is owner-only. `beforeReplace`, when given, runs right before the
// comparison that precedes the swap (tests stand a concurrent writer there).
using BeforeReplace = std::function<void(const QString& location)>;
Update update(const QString& location, bool createMissing, const std::function<bool(QJsonObject&)>& change,
    const BeforeReplace& beforeReplace = {});

} // namespace ClaudeSettingsFile
