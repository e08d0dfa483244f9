/*
 * Gives review runs their folders under one root, checks a pull request's head out there as a
 * detached git worktree, and clears it away again. checkout() and claim() record which session
 * owns a path; remove() leaves a path alone once another session owns it, and removeStale() skips
 * paths with an owner. A lock per path is held for the whole of the work on it, and checkout()
 * takes a lock per clone inside that one. m_lock guards only the maps and is held briefly, never
 * while waiting for another lock.
 */
#include "reviews/ReviewFolders.h"

#include "platform/FileSystem.h"
#include "platform/RegularFile.h"
#include "terminals/ProcessRunner.h"
#include "terminals/Worktrees.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Bounds the cp in useTrustedClaudeConfig() as well as the git commands.
constexpr double kGitTimeout = 20.0;

ProcessRunner::Output reviewGit(const ProgramEnvironment& program, const QString& folder, const QStringList& args)
{
    return Worktrees::runGit(program, QStringList {QStringLiteral("-C"), folder} + args, kGitTimeout);
}

// Anything at the path, a dangling link included.
bool somethingAt(const QString& path)
{
    return FileSystem::entryStatus(path).has_value();
}

// The folder's absolute path with its parent's links resolved (the entry
// itself is not followed); none when the parent does not exist.
std::optional<QString> resolvedEntry(const QString& path)
{
    // Cleaning drops a trailing slash, so the last part is a real name. If /r/link points to /d,
    // then /r/link/x gives /d/x, which removeInside() can tell is outside /r.
    const QFileInfo info(QDir::cleanPath(QDir(path).absolutePath()));
    const QString parent = QFileInfo(info.path()).canonicalFilePath();
    if (parent.isEmpty() || info.fileName().isEmpty() || info.fileName() == QLatin1String(".."))
        return std::nullopt;
    return parent + QLatin1Char('/') + info.fileName();
}

} // namespace

// The root is cleaned once here because checkout() compares a parent path with it as plain text.
ReviewFolders::ReviewFolders(QString root, ProgramEnvironment program)
    : m_root(QDir::cleanPath(std::move(root)))
    , m_program(std::move(program))
{
}

QString ReviewFolders::defaultFolder(const QString& dataHome)
{
    return dataHome + QStringLiteral("/quorbel/Reviews");
}

// Number 12 of o/r gives o-r-12. With a runKey, the first eight characters of the profile's id
// follow, or "standard" without a profile, so that runs of one pull request under different
// profiles get separate folders.
QString ReviewFolders::folderName(const ReviewRecord& review)
{
    QString repo = review.repo;
    repo.replace(u'/', u'-');
    QString name = repo + QLatin1Char('-') + QString::number(review.number);
    if (review.runKey)
        name += QLatin1Char('-') + (review.profile ? review.profile->id.left(8).toLower() : QStringLiteral("standard"));
    return name;
}

QString ReviewFolders::worktreePath(const ReviewRecord& review) const
{
    return m_root + QLatin1Char('/') + folderName(review);
}

QString ReviewFolders::plainFolder(const ReviewRecord& review) const
{
    return worktreePath(review) + QStringLiteral("-gh");
}

// An id not shaped like a UUID is replaced by its SHA-256 in hex, which keeps its own characters
// out of the path. The leading dot sets these folders apart from worktrees, whose names checkout()
// refuses when they start with one.
QString ReviewFolders::configFolder(const ReviewRecord& review) const
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    const QString session = review.sessionID.toLower();
    const QString name = uuid.match(session).hasMatch()
        ? session
        : QString::fromLatin1(QCryptographicHash::hash(review.sessionID.toUtf8(), QCryptographicHash::Sha256).toHex());
    return m_root + QStringLiteral("/.claude-") + name;
}

QString ReviewFolders::githubFolder(const ReviewRecord& review) const
{
    // Takes what follows the last "/.claude-", so a run's folders share one name even if the
    // root's path contains that text too.
    return m_root + QStringLiteral("/.github-") + configFolder(review).section(QStringLiteral("/.claude-"), -1);
}

QString ReviewFolders::signInFolder(const ReviewRecord& review) const
{
    return m_root + QStringLiteral("/.signin-") + configFolder(review).section(QStringLiteral("/.claude-"), -1);
}

// Returns the mutex unlocked. The caller locks it after m_lock has been released, so long work on
// one path does not hold up the others; the shared pointer keeps it alive meanwhile.
std::shared_ptr<QMutex> ReviewFolders::lockFor(const QString& key)
{
    QMutexLocker locked(&m_lock);
    auto& lock = m_pathLocks[key];
    if (!lock)
        lock = std::make_shared<QMutex>();
    return lock;
}

// True means that nothing is left at the path, also when nothing was there. It refuses when the
// root or the entry's parent does not exist.
bool ReviewFolders::removeInside(const QString& path) const
{
    const QString root = QFileInfo(m_root).canonicalFilePath();
    const auto entry = resolvedEntry(path);
    // The slash after the root matters: without it /r/Reviews2 would count as inside /r/Reviews,
    // and the root itself would be accepted.
    if (root.isEmpty() || !entry || !entry->startsWith(root + QLatin1Char('/')))
        return false;
    const QFileInfo info(*entry);
    // A link goes as a link, whatever it points to; only a real folder is removed with its
    // contents.
    if (info.isSymLink() || !info.isDir())
        return !somethingAt(*entry) || QFile::remove(*entry);
    QDir(*entry).removeRecursively();
    return !somethingAt(*entry);
}

// Finds the git folder that a worktree shares with its clone, by following the files git leaves in
// place. None when the .git file or the folder it leads to is not as expected.
std::optional<QString> ReviewFolders::commonGitDir(const QString& worktree)
{
    const auto dotGit = RegularFile::read(worktree + QStringLiteral("/.git"), 4096);
    if (!dotGit || !dotGit->startsWith("gitdir: "))
        return std::nullopt;
    QString gitDir = QString::fromUtf8(dotGit->mid(8)).trimmed();
    if (QFileInfo(gitDir).isRelative())
        gitDir = worktree + QLatin1Char('/') + gitDir;
    QString common = gitDir;
    // git writes this file for a linked worktree, usually with ../.. in it: from
    // /c/.git/worktrees/w that leads to /c/.git. Without the file, the git folder counts as the
    // common one.
    if (const auto link = RegularFile::read(gitDir + QStringLiteral("/commondir"), 4096)) {
        const QString text = QString::fromUtf8(*link).trimmed();
        common = QFileInfo(text).isRelative() ? gitDir + QLatin1Char('/') + text : text;
    }
    const QString resolved = QFileInfo(common).canonicalFilePath();
    if (resolved.isEmpty() || !QFileInfo(resolved).isDir())
        return std::nullopt;
    return resolved;
}

// Keeps a real .claude folder at the top but not a file or link of that name, and removes every
// one found deeper. False when one of them could not be removed.
bool ReviewFolders::withoutNestedClaude(const QString& folder)
{
    const QString own = folder + QStringLiteral("/.claude");
    QStringList found;
    if (const auto top = FileSystem::entryStatus(own); top && top->kind != FileSystem::Kind::folder)
        found.append(own);
    // Links are listed, never entered.
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    // Paths are gathered first and removed afterwards, so the iterator never walks a tree that is
    // being deleted under it.
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName() == QLatin1String(".claude") && path != own)
            found.append(path);
    }
    bool removed = true;
    for (const QString& path : std::as_const(found)) {
        const auto entry = FileSystem::entryStatus(path);
        if (!entry)
            continue; // inside one removed before
        if (entry->kind == FileSystem::Kind::folder)
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
        removed = removed && !somethingAt(path);
    }
    return removed;
}

void ReviewFolders::useTrustedClaudeConfig(const QString& worktree, const QString& clone) const
{
    // Whatever the pull request put there (settings, hooks, commands, skills) goes.
    const QString mine = worktree + QStringLiteral("/.claude");
    if (QFileInfo(mine).isSymLink() || QFileInfo(mine).isFile())
        QFile::remove(mine);
    else
        QDir(mine).removeRecursively();
    // Comes before the copy, so it only clears what the checkout brought and does not reach into
    // the clone's skills.
    withoutNestedClaude(worktree);
    const QString skills = clone + QStringLiteral("/.claude/skills");
    if (!QFileInfo(skills).isDir())
        return;
    // Creates .claude but not skills in it: were the target already there, cp -R would put the
    // copy inside it, as skills/skills.
    QDir().mkpath(mine);
    // cp keeps the skills' own folders and files; links are copied as links.
    ProcessRunner::run(ProcessRunner::tool(m_program, QStringLiteral("/bin/cp")),
        {QStringLiteral("-R"), QStringLiteral("--"), skills, mine + QStringLiteral("/skills")}, kGitTimeout, false, {},
        64 * 1024);
}

// Gives the cleaned path, or an error. The session stays the recorded owner even after an error,
// so remove() with the same session can still clear away what was left.
ReviewFolders::Expected<QString> ReviewFolders::checkout(
    const QString& path, const QString& session, const QString& clone, const Head& head)
{
    using AgentLauncher::LaunchError;
    const QString cleanPath = QDir::cleanPath(path);
    // Only a direct child of the root is accepted, and no dot name, since the runs' configuration
    // folders have those.
    if (QFileInfo(cleanPath).path() != m_root || QFileInfo(cleanPath).fileName().startsWith(u'.'))
        return LaunchError {QStringLiteral("The review folder isn't inside the Reviews folder.")};
    const auto pathLock = lockFor(cleanPath);
    QMutexLocker pathLocked(pathLock.get());
    {
        // Recorded before any git work: a remove() by an older session that waits for this path
        // then sees a different owner and leaves the new worktree in place.
        QMutexLocker locked(&m_lock);
        m_owners.insert(cleanPath, session);
    }

    // Fails when no such worktree exists, which is the usual case, so the result is not looked at.
    // git goes first, then removeInside() takes what is left, then prune drops the records of
    // missing folders; a leftover of either kind could make `worktree add` refuse the path.
    reviewGit(
        m_program, clone, {QStringLiteral("worktree"), QStringLiteral("remove"), QStringLiteral("--force"), cleanPath});
    if (!QDir().mkpath(m_root))
        return LaunchError {QStringLiteral("Couldn't create ") + m_root};
    removeInside(cleanPath);
    reviewGit(m_program, clone, {QStringLiteral("worktree"), QStringLiteral("prune")});

    // pull/<N>/head is the pull request's own head: a fork's branch named like
    // one of origin's never stands in for it. One fetch of a clone at a time,
    // so that FETCH_HEAD is this one's.
    const QString ref = QStringLiteral("pull/") + QString::number(head.number) + QStringLiteral("/head");
    QString commit;
    {
        // The prefix keeps clone keys apart from path keys in the same map. The lock is held until
        // rev-parse has turned FETCH_HEAD into a commit id; from then on another fetch may
        // overwrite it.
        const auto cloneLock = lockFor(QStringLiteral("clone:") + QFileInfo(clone).absoluteFilePath());
        QMutexLocker cloneLocked(cloneLock.get());
        auto fetched = reviewGit(m_program, clone,
            {QStringLiteral("fetch"), QStringLiteral("--quiet"), QStringLiteral("--no-tags"),
                QStringLiteral("--end-of-options"), QStringLiteral("origin"), ref});
        // The clone's own origin and sign-in are tried first; the token is used only when that
        // fails and there is one.
        if (fetched.status != 0 && head.token)
            fetched = Worktrees::fetchWithToken(
                m_program, clone, {QStringLiteral("--no-tags")}, head.cloneURL, ref, *head.token);
        if (fetched.status != 0)
            return LaunchError {QStringLiteral("Couldn't fetch the PR")};
        // The suffix makes git resolve the name to a commit and fail if it cannot.
        const auto parsed = reviewGit(m_program, clone,
            {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                QStringLiteral("FETCH_HEAD^{commit}")});
        commit = parsed.text.trimmed();
        if (parsed.status != 0 || !Worktrees::isCommitID(commit))
            return LaunchError {QStringLiteral("Couldn't fetch the PR")};
    }
    // Compares full ids; the seven digits are only for the message. Without an expected id,
    // whatever was fetched is accepted.
    if (head.sha && !head.sha->isEmpty() && *head.sha != commit)
        return LaunchError {QStringLiteral("The PR's head moved to ") + commit.left(7) + QStringLiteral(" (expected ")
            + head.sha->left(7) + QStringLiteral(")")};

    // Adding by commit id with `--detach` neither creates a branch nor occupies one of the
    // clone's.
    const auto added = reviewGit(m_program, clone,
        {QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("--detach"), QStringLiteral("--"), cleanPath,
            commit});
    if (added.status != 0)
        return LaunchError {added.status == ProcessRunner::timedOut ? QStringLiteral("timed out") : added.text};
    useTrustedClaudeConfig(cleanPath, clone);
    return cleanPath;
}

// Makes nothing on disk. Waiting for the path's lock lets a removal already under way finish
// before the new owner is recorded.
void ReviewFolders::claim(const QString& path, const QString& session)
{
    const QString cleanPath = QDir::cleanPath(path);
    const auto pathLock = lockFor(cleanPath);
    QMutexLocker pathLocked(pathLock.get());
    QMutexLocker locked(&m_lock);
    m_owners.insert(cleanPath, session);
}

void ReviewFolders::remove(const QString& path, const QString& session)
{
    const QString cleanPath = QDir::cleanPath(path);
    const auto pathLock = lockFor(cleanPath);
    QMutexLocker pathLocked(pathLock.get());
    {
        QMutexLocker locked(&m_lock);
        const auto owner = m_owners.constFind(cleanPath);
        // A path without a recorded owner may be removed by any session, for instance one left by
        // an earlier process.
        if (owner != m_owners.cend() && *owner != session)
            return; // a newer run's worktree
        m_owners.remove(cleanPath);
    }
    removeLocked(cleanPath);
}

// The caller holds the path's lock. The clone has to be found first, because the .git file that
// names it goes away with the worktree.
void ReviewFolders::removeLocked(const QString& path)
{
    // Through the clone the worktree names, so that git forgets it too; then
    // whatever is left, inside the Reviews folder only.
    const auto common = commonGitDir(path);
    if (common)
        Worktrees::runGit(m_program,
            {QStringLiteral("--git-dir=") + *common, QStringLiteral("worktree"), QStringLiteral("remove"),
                QStringLiteral("--force"), path},
            kGitTimeout);
    removeInside(path);
    if (common)
        Worktrees::runGit(m_program,
            {QStringLiteral("--git-dir=") + *common, QStringLiteral("worktree"), QStringLiteral("prune")}, kGitTimeout);
}

// Hidden entries are listed too, so configuration folders not named in `keep` go as well as
// worktrees.
void ReviewFolders::removeStale(const QSet<QString>& keep)
{
    QSet<QString> kept;
    for (const QString& k : keep)
        kept.insert(QDir::cleanPath(k));
    const QStringList entries
        = QDir(m_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        const QString path = m_root + QLatin1Char('/') + name;
        if (kept.contains(path))
            continue;
        const auto pathLock = lockFor(path);
        QMutexLocker pathLocked(pathLock.get());
        {
            // Ownership is tested under the path's lock, which is then kept during the removal: a
            // checkout of the same path either has its owner recorded by now or waits until the
            // removal is over.
            QMutexLocker locked(&m_lock);
            if (m_owners.contains(path))
                continue; // made by a run of this process meanwhile
        }
        removeLocked(path);
    }
}
