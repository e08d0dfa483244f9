#include "terminals/ProtectedFolders.h"

#include <QDir>
#include <QStringList>

namespace ProtectedFolders {

bool contains(const QString& path)
{
    static const QStringList roots = [] {
        const QString home = QDir::homePath();
        QStringList out;
        for (const char* sub :
            {"Documents", "Desktop", "Downloads", "Library/Mobile Documents", "Library/CloudStorage"})
            out.append(home + QLatin1Char('/') + QLatin1String(sub));
        return out;
    }();
    for (const QString& root : roots) {
        if (path == root || (path.startsWith(root) && path.size() > root.size() && path.at(root.size()) == u'/'))
            return true;
    }
    return false;
}

} // namespace ProtectedFolders
