/*
 * Creates git worktrees, either with git itself or through the Orca command line, and holds the
 * git calls around them. Git commands go through runGit(), which picks the executable and adds an
 * environment that keeps git from waiting for typed credentials. gitWorktree() checks the name and
 * base before any process starts, then puts the checkout in a folder beside the repository;
 * orcaWorktree() leaves the place to Orca and has to find out where it went.
 */
#include "terminals/Worktrees.h"

#include "platform/FileSystem.h"
#include "platform/ProgramEnvironment.h"
#include "platform/Words.h"
#include "terminals/ToolLookup.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

namespace Worktrees {
namespace {

// Anything at the path, a dangling link included.
bool somethingAt(const QString& path)
{
    return FileSystem::entryStatus(path).has_value();
}

} // namespace

QMap<QString, QString> gitEnvironment(const ProgramEnvironment& program, const QMap<QString, QString>& extra)
{
    QMap<QString, QString> env = extra;
    // Inserted over `extra`, so a caller can't turn prompts back on: git then fails instead of
    // waiting for an answer on the terminal.
    env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    // GIT_SSH_COMMAND wins over GIT_SSH, so either one already set must keep this default out.
    // BatchMode makes ssh fail where it would ask for a passphrase or password.
    if (program.variable(QStringLiteral("GIT_SSH_COMMAND")).isEmpty()
        && program.variable(QStringLiteral("GIT_SSH")).isEmpty())
        env.insert(QStringLiteral("GIT_SSH_COMMAND"), QStringLiteral("ssh -o BatchMode=yes"));
    return env;
}

ProcessRunner::Output runGit(
    const ProgramEnvironment& program, const QStringList& args, double timeout, const QMap<QString, QString>& extra)
{
    // Along the PATH handed in, then at git's usual place; running none fails with -1.
    const QString git
        = ToolLookup::lookUp(QStringLiteral("git"), std::nullopt, program).value_or(QStringLiteral("/usr/bin/git"));
    return ProcessRunner::run(git, args, timeout, true, gitEnvironment(program, extra), gitMaxOutput);
}

bool isGitRepo(const ProgramEnvironment& program, const QString& folder)
{
    return runGit(program,
               {QStringLiteral("-C"), folder, QStringLiteral("rev-parse"), QStringLiteral("--is-inside-work-tree")})
               .status
        == 0;
}

QString slug(const QString& text, const QDateTime& now)
{
    // At most six words, lowercased and joined with dashes, then cut to 40 characters: "Fix the
    // Login page, then add tests" gives "fix-the-login-page-then-add".
    const QStringList pieces = Words::alphanumericRuns(text.toLower());
    const QString joined = pieces.mid(0, 6).join(u'-');
    // Text without a usable word still needs a name: the clock's seconds modulo 100000, so
    // 1700012345 gives "agent-12345".
    if (joined.isEmpty())
        return QStringLiteral("agent-%1").arg(now.toSecsSinceEpoch() % 100000);
    return Words::leftCharacters(joined, 40);
}

std::optional<QString> invalidWorktreeName(const QString& name)
{
    const auto refuse = [&] {
        return std::optional<QString>(
            QLatin1Char('"') + name + QStringLiteral("\" can't be a branch name. Pick another branch name."));
    };
    // The rules git has for branch names, which also keep the folder inside the
    // worktrees folder: no "..", no leading "/" or "-", no empty components.
    if (name.isEmpty() || name.startsWith(u'-') || name.startsWith(u'/') || name.endsWith(u'/') || name.endsWith(u'.')
        || name == QLatin1String("@") || name.contains(QLatin1String("..")) || name.contains(QLatin1String("//"))
        || name.contains(QLatin1String("@{")))
        return refuse();
    for (QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral(" ~^:?*[\\").contains(c))
            return refuse();
    }
    // Checked per component, since git forbids these at every level: "fix/.tmp" and "a.lock/b" are
    // both refused.
    for (const QString& component : name.split(u'/')) {
        if (component.startsWith(u'.') || component.endsWith(QLatin1String(".lock")))
            return refuse();
    }
    return std::nullopt;
}

Expected<QString> gitWorktree(const ProgramEnvironment& program, const QString& repo, const QString& name,
    const std::optional<QString>& base, bool reuse, bool existingBranch, double timeout)
{
    if (const auto why = invalidWorktreeName(name))
        return LaunchError {*why};
    // A leading dash would look like an option to git. The base is checked even when
    // existingBranch leaves it unused.
    if (base && (base->isEmpty() || base->startsWith(u'-')))
        return LaunchError {QLatin1Char('"') + *base + QStringLiteral("\" isn't a branch or commit.")};

    const auto top = runGit(
        program, {QStringLiteral("-C"), repo, QStringLiteral("rev-parse"), QStringLiteral("--show-toplevel")}, timeout);
    if (top.status != 0)
        return LaunchError {QFileInfo(repo).fileName() + QStringLiteral(" isn't a git repository.")};
    const QString topFolder = top.text.trimmed();
    const QFileInfo topInfo(topFolder);
    // For a repository at /src/app and the name "fix/login" the folder is
    // /src/app-worktrees/fix/login. Starting from git's top folder gives the same place when
    // `repo` is a subfolder.
    const QString container = topInfo.path() + QLatin1Char('/') + topInfo.fileName() + QStringLiteral("-worktrees");
    const QString folder = container + QLatin1Char('/') + name;
    // A second guard behind the name rules, for a path that resolves outside the container.
    // invalidWorktreeName() refuses "..", so the dereference has a value.
    if (!QDir::cleanPath(folder).startsWith(container + QLatin1Char('/')))
        return LaunchError {*invalidWorktreeName(QStringLiteral(".."))};

    // Must come before the check below, which would turn down the very worktree to be reused. A
    // linked worktree has a .git file rather than a folder; either one counts.
    if (reuse && somethingAt(folder + QStringLiteral("/.git")))
        return folder;
    if (somethingAt(folder))
        return LaunchError {folder + QStringLiteral(" already exists. Pick another branch name.")};
    QDir().mkpath(container);

    // "--" ends the options: nothing positional is read as one.
    QStringList args {QStringLiteral("-C"), topFolder, QStringLiteral("worktree"), QStringLiteral("add")};
    if (existingBranch) {
        args << QStringLiteral("--") << folder << name;
    } else {
        args << QStringLiteral("-b") << name << QStringLiteral("--") << folder;
        if (base)
            args << *base;
    }
    const auto added = runGit(program, args, timeout);
    if (added.status == 0)
        return folder;
    return LaunchError {QStringLiteral("git worktree add failed: ")
        + (added.status == ProcessRunner::timedOut ? QStringLiteral("timed out") : added.text.trimmed())};
}

ProcessRunner::Output fetchWithToken(const ProgramEnvironment& program, const QString& folder,
    const QStringList& options, const QUrl& url, const QString& refspec, const QString& token)
{
    // The first -c clears the user's helpers, the second answers with the
    // token from the environment.
    const QString helper = QStringLiteral(
        "credential.helper=!f() { echo username=x-access-token; echo \"password=$QUORBEL_GH_TOKEN\"; }; f");
    // The caller's options must precede --end-of-options; after it git takes the URL and refspec
    // as plain values, even with a leading dash.
    const QStringList args
        = QStringList {QStringLiteral("-C"), folder, QStringLiteral("-c"), QStringLiteral("credential.helper="),
              QStringLiteral("-c"), helper, QStringLiteral("fetch"), QStringLiteral("--quiet")}
        + options + QStringList {QStringLiteral("--end-of-options"), url.toString(QUrl::FullyEncoded), refspec};
    // The helper names only the variable, so the token itself doesn't appear among the command's
    // arguments, which a process listing can show.
    return runGit(program, args, gitTimeout, {{QStringLiteral("QUORBEL_GH_TOKEN"), token}});
}

Expected<QString> orcaWorktree(
    const ProgramEnvironment& program, const QString& repo, const QString& name, const QStringList& extra)
{
    const QStringList args
        = QStringList {QStringLiteral("worktree"), QStringLiteral("create"), QStringLiteral("--repo"), repo,
              OrcaCLI::option(QStringLiteral("name"), name), QStringLiteral("--no-parent"), QStringLiteral("--json")}
        + extra;
    const auto created = OrcaCLI::run(program, args);
    if (const Outcome failed = AgentLauncher::check(created, QStringLiteral("create the worktree")))
        return *failed;
    // The path may sit in a nested "worktree" object or directly in the result; both shapes are
    // read.
    QJsonObject where = created->result;
    if (where.value(QLatin1String("worktree")).isObject())
        where = where.value(QLatin1String("worktree")).toObject();
    if (where.value(QLatin1String("path")).isString())
        return where.value(QLatin1String("path")).toString();

    const auto listed = OrcaCLI::run(program,
        {QStringLiteral("worktree"), QStringLiteral("list"), QStringLiteral("--repo"), repo, QStringLiteral("--json")});
    QJsonArray list;
    if (listed) {
        const QJsonValue v = listed->result.value(QLatin1String("worktrees"));
        const QJsonArray a = v.toArray();
        // One entry that isn't an object discards the whole list, and the search then ends in the
        // error at the bottom.
        if (v.isArray() && std::all_of(a.begin(), a.end(), [](const QJsonValue& e) { return e.isObject(); }))
            list = a;
    }
    for (const QJsonValue& v : list) {
        const QJsonObject entry = v.toObject();
        const QJsonValue branch = entry.value(QLatin1String("branch"));
        const QJsonValue display = entry.value(QLatin1String("displayName"));
        // The slash keeps "hotfix" from matching the name "fix", while "refs/heads/fix" does
        // match. The display name must be equal.
        const bool matches = (branch.isString() && branch.toString().endsWith(QLatin1Char('/') + name))
            || (display.isString() && display.toString() == name);
        if (!matches)
            continue;
        if (entry.value(QLatin1String("path")).isString())
            return entry.value(QLatin1String("path")).toString();
        // The first match settles it: when it has no path, later entries aren't tried.
        break;
    }
    return LaunchError {QStringLiteral("Orca created the worktree but didn't report where.")};
}

} // namespace Worktrees

// Takes full ids in lowercase hex, 40 digits for SHA-1 or 64 for SHA-256; a shortened id or a
// branch name like "main" doesn't match.
bool Worktrees::isCommitID(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^(?:[0-9a-f]{40}|[0-9a-f]{64})$"));
    return hex.match(text).hasMatch();
}
