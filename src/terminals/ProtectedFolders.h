#pragma once

#include <QString>

// Folders that the desktop guards with privacy prompts: the application never
// scans or runs tools in them, and offers them without touching the disk.
namespace ProtectedFolders {

// True when `path` is such a folder or lies below one. Linux has none, so
// this is always false here; callers keep the test for desktops that do.
bool contains(const QString& path);

} // namespace ProtectedFolders
