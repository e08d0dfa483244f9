/*
 * Finds command-line tools along the login shell's PATH, then the program's own, then a short
 * fixed list, and remembers what takes a process run to learn. Lookups go through loginPath(),
 * which runs the shell only when no read has ended yet, while readLoginPath() asks for a newer
 * one. Two locks share the work: m_readLock is taken first and held across the shell run, m_lock
 * only briefly around the remembered values, so no process runs under m_lock.
 */
#include "terminals/ToolLookup.h"

#include "terminals/EnvironmentCheck.h"
#include "terminals/ProcessRunner.h"

#include <QFileInfo>
#include <QMutexLocker>

namespace {

// `gh --version` prints two short lines.
constexpr qint64 kLookupVersionOutput = 64 * 1024;
constexpr double kLookupVersionTimeout = 5;

bool lookupIsProgram(const QString& path)
{
    const QFileInfo file(path);
    return file.isFile() && file.isExecutable();
}

} // namespace

// Without a login shell m_read starts out true, so loginPath() returns the empty value at once.
ToolLookup::ToolLookup(ProgramEnvironment program, bool readsLoginShell)
    : m_program(std::move(program))
    , m_readsLoginShell(readsLoginShell)
    , m_read(!readsLoginShell)
{
}

QStringList ToolLookup::usualPlaces(const QString& command)
{
    if (command == QLatin1String("gh"))
        return {
            QStringLiteral("/opt/homebrew/bin/gh"), QStringLiteral("/usr/local/bin/gh"), QStringLiteral("/usr/bin/gh")};
    if (command == QLatin1String("git"))
        return {QStringLiteral("/usr/bin/git")};
    return {};
}

std::optional<QString> ToolLookup::lookUp(
    const QString& command, const std::optional<QString>& loginPath, const ProgramEnvironment& program)
{
    if (command.isEmpty() || command.contains(u'/'))
        return std::nullopt;
    const QStringList folders = loginPath ? loginPath->split(u':', Qt::SkipEmptyParts) : QStringList();
    for (const QString& folder : folders) {
        // As `command -v` finds it; a relative entry would depend on where Quorbel runs.
        if (!folder.startsWith(u'/'))
            continue;
        const QString path = folder + QLatin1Char('/') + command;
        if (lookupIsProgram(path))
            return path;
    }
    // Debian's login profile resets PATH: what Quorbel itself was given counts too.
    const QString own = program.findExecutable(command);
    if (!own.isEmpty())
        return own;
    for (const QString& path : usualPlaces(command))
        if (lookupIsProgram(path))
            return path;
    return std::nullopt;
}

// The caller must hold m_readLock. A failed read is kept too: m_read turns true with no path, so
// loginPath() doesn't run the shell again.
std::optional<QString> ToolLookup::readLocked() const
{
    const std::optional<QString> path
        = m_readsLoginShell ? EnvironmentCheck::loginPath(m_program.shell) : std::optional<QString>();
    QMutexLocker lock(&m_lock);
    m_read = true;
    ++m_reads;
    m_loginPath = path;
    return path;
}

std::optional<QString> ToolLookup::loginPath() const
{
    QMutexLocker reading(&m_readLock);
    {
        QMutexLocker lock(&m_lock);
        if (m_read)
            return m_loginPath;
    }
    return readLocked();
}

std::optional<QString> ToolLookup::readLoginPath()
{
    // Noted before waiting for m_readLock: if a read under way then raises m_reads from 1 to 2, 2
    // > 1 and its result is taken instead of running the shell again.
    quint64 seen = 0;
    {
        QMutexLocker lock(&m_lock);
        seen = m_reads;
    }
    QMutexLocker reading(&m_readLock);
    {
        // The installed-tools check and the GitHub model both ask at start: one shell.
        QMutexLocker lock(&m_lock);
        if (m_reads > seen)
            return m_loginPath;
    }
    return readLocked();
}

std::optional<QString> ToolLookup::find(const QString& command) const
{
    return lookUp(command, loginPath(), m_program);
}

std::optional<GhHosts::Cli> ToolLookup::gh() const
{
    const auto path = find(QStringLiteral("gh"));
    if (!path)
        return std::nullopt;
    return gh(*path);
}

GhHosts::Cli ToolLookup::gh(const QString& path) const
{
    const QFileInfo file(path);
    // Taken before the program runs, so a gh replaced meanwhile no longer matches the stored entry
    // and is asked again.
    const Identity identity {file.size(), file.lastModified()};
    {
        QMutexLocker lock(&m_lock);
        const auto it = m_clis.constFind(path);
        if (it != m_clis.cend() && it->identity == identity)
            return {path, it->knowsUser};
    }
    const ProcessRunner::Output out = ProcessRunner::run(
        path, {QStringLiteral("--version")}, kLookupVersionTimeout, false, {}, kLookupVersionOutput);
    // A run that failed or timed out is stored as false and stands until the file's size or time
    // changes.
    const bool knowsUser = out.status == 0 && GhHosts::knowsUser(out.text);
    QMutexLocker lock(&m_lock);
    m_clis.insert(path, {identity, knowsUser});
    return {path, knowsUser};
}
