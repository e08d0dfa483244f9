#pragma once

#include <QString>

// Folders that the desktop guards with privacy prompts on some systems: the
// application never scans or runs tools in them, and offers them without
// touching the disk.
namespace ProtectedFolders {

// True when `path` is one of the roots (home followed by Documents, Desktop,
// Downloads, Library/Mobile Documents, Library/CloudStorage) or lies below one.
// Compares the strings as given: no tilde expansion, no link resolution.
bool contains(const QString& path);

} // namespace ProtectedFolders
