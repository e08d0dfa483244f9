#pragma once

#include "platform/Expected.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QMutex>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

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
// path, or why it stays.
Expected<QString> keepAside(const QString& path, const QDateTime& now);

// Puts `bytes` at `path` (through a symbolic link there, to its target), only
// the user may read it, in one step: the old file stays whole when any part of
// the write fails (no space, no inodes, a read-only folder), and no temporary
// file is left. The reason on failure.
std::optional<QString> write(const QString& path, QByteArrayView bytes);

// Says a stored file that cannot be saved, once each time saving begins to
// fail: a line on standard error, and the listener (on the saving thread). A
// save that works again ends it. Thread-safe.
class SaveReport final
{
public:
    using Listener = std::function<void(const QString& path, const QString& reason)>;

    // `what`: the file as a sentence names it ("settings file").
    explicit SaveReport(QString what);

    void saved();
    void failed(const QString& path, const QString& reason);
    // Whether saving fails now.
    bool failing() const;
    // Told of each failure from now on, and at once of one under way; an empty
    // listener tells nobody.
    void listen(Listener listener);

private:
    QString m_what;
    mutable QMutex m_lock;
    Listener m_listener;
    std::optional<std::pair<QString, QString>> m_failure;
};

} // namespace StoredFile
