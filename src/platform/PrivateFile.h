#pragma once

#include <QByteArrayView>
#include <QString>

// Small files that only the user may read, which other programs of the user
// read by name (the hook token header).
namespace PrivateFile {

// Puts `bytes` at `path` with mode 0600 in one step: written to a file made new
// beside it (never one reached through a link, nor one another program opened
// first), then renamed over whatever stands at `path`, so a symbolic link there
// is replaced, never written through. A folder in its place is not replaced.
// False on failure, leaving nothing behind.
bool replace(const QString& path, QByteArrayView bytes);

} // namespace PrivateFile
