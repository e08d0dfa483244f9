#include "terminals/ProtectedFolders.h"

namespace ProtectedFolders {

bool contains(const QString&)
{
    // Linux guards no folder of the user's with a privacy prompt: Documents,
    // Desktop and Downloads are ordinary folders, checked and offered like any other.
    return false;
}

} // namespace ProtectedFolders
