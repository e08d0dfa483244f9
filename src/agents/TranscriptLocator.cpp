/*
 * Maps session and thread ids to transcript files, and decides which paths may be read at all. A
 * search checks the id, tries the remembered path, then walks the folders and passes each
 * candidate through the same acceptance test that paths from outside go through. That test
 * resolves links first and compares folders afterwards, so what is returned and remembered is the
 * canonical path. The remembered paths are the only shared state; a mutex guards them and is not
 * held during file access.
 */
#include "agents/TranscriptLocator.h"

#include "agents/ClaudeHooks.h"
#include "platform/RegularFile.h"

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
    // Session ids and thread ids share this one map; the values are canonical paths, which
    // cachedPath relies on.
    QHash<QString, QString> paths;
};

Cache& cache()
{
    // Never deleted, so threads still running while the process exits do not meet a destroyed
    // mutex or map.
    static Cache* c = new Cache; // process-wide, never pruned
    return *c;
}

void remember(const QString& id, const QString& path)
{
    std::lock_guard guard(cache().lock);
    cache().paths.insert(id, path);
}

// Expects `path` to be canonical already, since only the root is resolved here.
bool isInside(const QString& path, const QString& root)
{
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    // A root that does not exist resolves to an empty string; the prefix would then be just "/"
    // and match every absolute path.
    if (canonicalRoot.isEmpty())
        return false;
    // The added slash keeps siblings out: "/h/projects-old/a.jsonl" does not start with
    // "/h/projects/".
    return path.startsWith(canonicalRoot + QLatin1Char('/'));
}

} // namespace

bool isSafeID(const QString& id)
{
    // An empty id would turn the suffix in codexRollout into plain ".jsonl", which fits every
    // rollout.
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

QString codexHome(const QString& home)
{
    return home + QStringLiteral("/.codex");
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
    // Outside the lock. Stored paths are canonical: one that no longer resolves to
    // itself has a folder that became a link since, and is searched again.
    if (QFileInfo(path).canonicalFilePath() == path)
        return path;
    // The stale entry stays in the map until a successful search overwrites it.
    return std::nullopt;
}

std::optional<QString> claudeTranscript(const QString& home, const QString& sessionID)
{
    if (!isSafeID(sessionID))
        return std::nullopt;
    if (auto hit = cachedPath(sessionID))
        return hit;
    const QString fileName = sessionID + QStringLiteral(".jsonl");
    for (const QString& profile : ClaudeHooks::configDirs(home)) {
        const QString projects = profile + QStringLiteral("/projects");
        // The names come without their folder, and hidden ones are included. Only direct
        // subfolders of "projects" are looked into.
        const QStringList folders
            = QDir(projects).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QString& folder : folders) {
            const QString candidate = projects + QLatin1Char('/') + folder + QLatin1Char('/') + fileName;
            if (!QFileInfo::exists(candidate))
                continue;
            // A link that leads out of the projects folders is not a transcript.
            if (const auto real = acceptedClaudeTranscript(home, candidate)) {
                remember(sessionID, *real);
                return real;
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> codexRollout(const QString& home, const QString& threadID)
{
    if (!isSafeID(threadID))
        return std::nullopt;
    if (auto hit = cachedPath(threadID))
        return hit;
    const QString root = codexHome(home) + QStringLiteral("/sessions");
    if (!QFileInfo(root).isDir())
        return std::nullopt;
    const QString suffix = threadID + QStringLiteral(".jsonl");
    // Goes through all levels below the root, but does not descend into linked folders, as
    // FollowSymlinks is not set.
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The id only has to end the name: "abc" finds "rollout-1-abc.jsonl". The first accepted
        // match in directory order wins.
        if (!path.endsWith(suffix))
            continue;
        if (const auto real = acceptedCodexRollout(home, path)) {
            remember(threadID, *real);
            return real;
        }
    }
    return std::nullopt;
}

// The resolved path of a regular ".jsonl" file; empty for anything else.
static QString canonicalTranscript(const QString& path)
{
    if (path.isEmpty() || !path.endsWith(QStringLiteral(".jsonl")))
        return {};
    const QString real = QFileInfo(path).canonicalFilePath();
    // The ending is tested again because a link named "a.jsonl" may lead to "notes.txt". A missing
    // file resolves to an empty path, and a folder named like a transcript fails the regular file
    // test.
    if (real.isEmpty() || !real.endsWith(QStringLiteral(".jsonl")) || !RegularFile::isRegular(real))
        return {};
    return real;
}

std::optional<QString> acceptedClaudeTranscript(const QString& home, const QString& path)
{
    const QString real = canonicalTranscript(path);
    if (real.isEmpty())
        return std::nullopt;
    for (const QString& profile : ClaudeHooks::configDirs(home))
        if (isInside(real, profile + QStringLiteral("/projects")))
            return real;
    return std::nullopt;
}

std::optional<QString> acceptedCodexRollout(const QString& home, const QString& path)
{
    const QString real = canonicalTranscript(path);
    if (real.isEmpty() || !isInside(real, codexHome(home) + QStringLiteral("/sessions")))
        return std::nullopt;
    return real;
}

bool isClaudeTranscriptPath(const QString& home, const QString& path)
{
    return acceptedClaudeTranscript(home, path).has_value();
}

bool isCodexRolloutPath(const QString& home, const QString& path)
{
    return acceptedCodexRollout(home, path).has_value();
}

bool isTranscriptPath(const QString& home, const QString& path)
{
    // Both tests resolve the path on disk, so a transcript that does not exist yet gives false.
    return isClaudeTranscriptPath(home, path) || isCodexRolloutPath(home, path);
}

} // namespace TranscriptLocator
