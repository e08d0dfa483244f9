#pragma once

#include "platform/Expected.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

// Small files that only the user may read, which other programs of the user
// read by name (the hook token header, scripts a terminal runs).
namespace PrivateFile {

// Puts `bytes` at `path` with mode 0600 in one step: written to a file made new
// beside it (never one reached through a link, nor one another program opened
// first), then renamed over whatever stands at `path`, so a symbolic link there
// is replaced, never written through. A folder in its place is not replaced.
// Every byte is written and flushed to the disk before the rename, so a full
// disk (no space, no inodes) or a read-only folder leaves the old file whole.
// On failure, the reason (the system's words), and nothing left behind.
Expected<void> replace(const QString& path, QByteArrayView bytes, uint mode = 0600);

// A folder of this user inside one that others share (the temporary folder):
// `parent`/`name` when it is a real folder of this user that nobody else can
// write into; anything else in its place (a link, a file, someone else's
// folder) is left alone and a fresh `parent`/`name`-XXXXXX is made instead.
// It is held open, so that what is written lands in the folder that was checked.
class Folder final
{
public:
    // The failure names the path.
    static Expected<Folder> open(const QString& parent, const QString& name);

    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&&) = delete;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    const QString& path() const { return m_path; }

    // Puts `bytes` at `name` inside with exactly `mode`, as replace() does: a
    // new file of its own renamed over the old one, so nothing planted under
    // either name is opened or followed.
    Expected<void> replace(const QString& name, QByteArrayView bytes, uint mode) const;

private:
    Folder(int fd, QString path);

    int m_fd = -1;
    QString m_path;
};

} // namespace PrivateFile
