#include "agents/TranscriptLocator.h"

#include "agents/ClaudeHooks.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>

#include <mutex>

namespace TranscriptLocator {

namespace {

struct Cache
{
    std::mutex lock;
    QHash<QString, QString> paths;
};

Cache& cache()
{
    static Cache* c = new Cache; // process-wide, never pruned
    return *c;
}

void remember(const QString& id, const QString& path)
{
    std::lock_guard guard(cache().lock);
    cache().paths.insert(id, path);
}

bool isInside(const QString& path, const QString& root)
{
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return false;
    return path.startsWith(canonicalRoot + QLatin1Char('/'));
}

} // namespace

bool isSafeID(const QString& id)
{
    if (id.isEmpty() || id.size() > 256)
        return false;
    for (QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok
            = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

QString codexHome()
{
    return ClaudeHooks::home() + QStringLiteral("/.codex");
}

std::optional<QString> cachedPath(const QString& id)
{
    QString path;
    {
        std::lock_guard guard(cache().lock);
        const auto it = cache().paths.constFind(id);
        if (it == cache().paths.constEnd())
            return std::nullopt;
        path = *it;
    }
    // The existence test runs outside the lock.
    if (QFileInfo::exists(path))
        return path;
    return std::nullopt;
}

std::optional<QString> claudeTranscript(const QString& sessionID)
{
    if (!isSafeID(sessionID))
        return std::nullopt;
    if (auto hit = cachedPath(sessionID))
        return hit;
    const QString fileName = sessionID + QStringLiteral(".jsonl");
    for (const QString& profile : ClaudeHooks::configDirs()) {
        const QString projects = profile + QStringLiteral("/projects");
        const QStringList folders
            = QDir(projects).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QString& folder : folders) {
            const QString candidate = projects + QLatin1Char('/') + folder + QLatin1Char('/') + fileName;
            if (QFileInfo::exists(candidate)) {
                remember(sessionID, candidate);
                return candidate;
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> codexRollout(const QString& threadID)
{
    if (!isSafeID(threadID))
        return std::nullopt;
    if (auto hit = cachedPath(threadID))
        return hit;
    const QString root = codexHome() + QStringLiteral("/sessions");
    if (!QFileInfo(root).isDir())
        return std::nullopt;
    const QString suffix = threadID + QStringLiteral(".jsonl");
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(suffix)) {
            remember(threadID, path);
            return path;
        }
    }
    return std::nullopt;
}

static QString canonicalTranscript(const QString& path)
{
    if (path.isEmpty() || !path.endsWith(QStringLiteral(".jsonl")))
        return {};
    return QFileInfo(path).canonicalFilePath();
}

bool isClaudeTranscriptPath(const QString& path)
{
    const QString real = canonicalTranscript(path);
    if (real.isEmpty())
        return false;
    for (const QString& profile : ClaudeHooks::configDirs())
        if (isInside(real, profile + QStringLiteral("/projects")))
            return true;
    return false;
}

bool isCodexRolloutPath(const QString& path)
{
    const QString real = canonicalTranscript(path);
    return !real.isEmpty() && isInside(real, codexHome() + QStringLiteral("/sessions"));
}

bool isTranscriptPath(const QString& path)
{
    return isClaudeTranscriptPath(path) || isCodexRolloutPath(path);
}

} // namespace TranscriptLocator
