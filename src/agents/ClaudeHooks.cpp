#include "agents/ClaudeHooks.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ClaudeHooks {

const QString& home()
{
    static const QString path = QDir::homePath();
    return path;
}

QList<QString> configDirs()
{
    QDir dir(home());
    if (!dir.exists())
        return {};
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QList<QString> out;
    for (const QString& name : names) {
        if (name != QLatin1String(".claude") && !name.startsWith(QLatin1String(".claude-")))
            continue;
        const QString path = home() + QLatin1Char('/') + name;
        const QFileInfo info(path); // follows symbolic links
        if (!info.exists() || !info.isDir())
            continue;
        static const char* const markers[] = {"projects", "sessions", "settings.json"};
        const bool marked = std::any_of(std::begin(markers), std::end(markers), [&](const char* m) {
            return QFileInfo::exists(path + QLatin1Char('/') + QLatin1String(m));
        });
        if (marked)
            out.append(path);
    }
    std::stable_sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        const QString na = a.normalized(QString::NormalizationForm_C);
        const QString nb = b.normalized(QString::NormalizationForm_C);
        return std::lexicographical_compare(na.begin(), na.end(), nb.begin(), nb.end(),
                                            [](QChar x, QChar y) { return x.unicode() < y.unicode(); });
    });
    return out;
}

std::optional<QString> profileLabel(const QString& configDir)
{
    const QString name = QFileInfo(configDir).fileName();
    if (name.startsWith(QLatin1String(".claude-")))
        return name.mid(8);
    return std::nullopt;
}

} // namespace ClaudeHooks
