#include "sessions/ClaudeProfiles.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ClaudeHooks {
namespace {

QString profileSortKey(const QString& path)
{
    return path.normalized(QString::NormalizationForm_C);
}

} // namespace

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
    struct Candidate
    {
        QList<uint> key;
        QString path;
    };
    QList<Candidate> found;
    for (const QString& name : names) {
        if (!isProfileName(name))
            continue;
        const QString path = home() + QLatin1Char('/') + name;
        const QFileInfo info(path); // follows symbolic links
        if (!info.exists() || !info.isDir())
            continue;
        static const char* const markers[] = {"projects", "sessions", "settings.json"};
        const bool marked = std::any_of(std::begin(markers), std::end(markers),
            [&](const char* m) { return QFileInfo::exists(path + QLatin1Char('/') + QLatin1String(m)); });
        if (marked)
            found.append({profileSortKey(path).toUcs4(), path});
    }
    // Code-point order, not UTF-16 unit order.
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
    QList<QString> out;
    out.reserve(found.size());
    for (const auto& c : found)
        out.append(c.path);
    return out;
}

bool isProfileName(const QString& name)
{
    return name == QLatin1String(".claude") || name.startsWith(QLatin1String(".claude-"));
}

std::optional<QString> profileLabel(const QString& configDir)
{
    const QString name = QFileInfo(configDir).fileName();
    if (name.startsWith(QLatin1String(".claude-")))
        return name.mid(8);
    return std::nullopt;
}

} // namespace ClaudeHooks
