#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// The application's own stored files (the defaults, the secure store): one JSON
// object each. A file that is there but cannot be read is never written over:
// it is kept aside under a dated name beside it, and the application goes on
// without it. Callable from any thread.
namespace StoredFile {

struct Contents
{
    enum class Status { missing, ok, unreadable };
    Status status = Status::missing;
    QJsonObject object; // ok
    QString reason; // unreadable: why, as what the file is ("isn't valid JSON (…)", "is larger than 64 MiB")
};

// The JSON object at `path`, read whole when it is a regular file of at most
// `maxBytes` (symbolic links followed).
Contents read(const QString& path, qint64 maxBytes);

// Moves the file at `path` to "<path>.unreadable-<date>-<time>" beside it (a
// number added when that name is taken; nothing is ever replaced). The new
// path, or none with the reason in `error`.
std::optional<QString> keepAside(const QString& path, const QDateTime& now, QString* error);

} // namespace StoredFile
