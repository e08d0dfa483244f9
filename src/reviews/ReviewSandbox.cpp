#include "reviews/ReviewSandbox.h"

#include "platform/RegularFile.h"
#include "platform/SandboxFilter.h"
#include "platform/Words.h"
#include "reviews/ReviewConfig.h"
#include "reviews/ReviewGh.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace ReviewSandbox {
namespace {

// The forwarder's port inside: the sandbox's loopback is its own, so any will do.
constexpr quint16 kProxyPort = 3128;
// Where the run's proxy socket and the programs run by name appear inside.
const char* const kInsideSocket = "/run/quorbel-review/proxy.sock";
const char* const kInsideBin = "/run/quorbel-review/bin";
// Where the real git is inside, behind the check.
const char* const kInsideGit = "/run/quorbel-review/git/git";
// The name the wrapper's own messages carry ($0).
const char* const kWrapper = "quorbel-review";
// How a run that reached a limit says so on its standard error.
const char* const kLimitPrefix = "review limit: ";
// The memory of all the run's processes together.
constexpr qint64 kMaxMemoryBytes = 4LL * 1024 * 1024 * 1024;

// Where the run's transcript file on the disk is inside.
const char* const kInsideTranscript = "/run/quorbel-review/transcript.jsonl";

// Sets the limits, starts the forwarder (loopback port to the proxy socket),
// waits until it listens (its socket in the namespace's own TCP table: no
// connection made, no race with claude's first request), then runs claude
// beside a watch that ends the whole sandbox, saying why, once its processes,
// their memory or /tmp reach their limits. The kernel's limits stand behind
// the watch: one process's CPU time and file size end it by a signal, and the
// process count stops new processes (counted in the sandbox's own user
// namespace). Once claude has ended, its session's transcript (claude makes
// it: a session whose file exists is refused) goes to the disk.
QString wrapperScript()
{
    const QString port = QString::number(kProxyPort);
    const QString listening = QStringLiteral(" 0100007F:")
        + QString::number(kProxyPort, 16).toUpper().rightJustified(4, u'0') + QStringLiteral(" 00000000:0000 0A ");
    return QStringLiteral("f=$1 s=$2 t=$3 o=$4\n"
                          "shift 4\n"
                          "ulimit -p %3 && ulimit -f %4 && ulimit -t %5 || {\n"
                          "  echo 'review sandbox: the limits could not be set' >&2\n"
                          "  exit 125\n"
                          "}\n"
                          "\"$f\" TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork,max-children=32 \"UNIX-CONNECT:$s\""
                          " 2>/dev/null &\n"
                          "until grep -q '%2' /proc/net/tcp 2>/dev/null; do\n"
                          "  kill -0 $! 2>/dev/null || {\n"
                          "    echo 'review sandbox: the network forwarder did not start' >&2\n"
                          "    exit 125\n"
                          "  }\n"
                          "  sleep 0.01\n"
                          "done\n"
                          "\"$@\" &\n"
                          "c=$!\n"
                          "pk=$(($(getconf PAGESIZE 2>/dev/null || echo 4096) / 1024))\n"
                          "(\n"
                          "  while :; do\n"
                          "    sleep 0.5 2>/dev/null || :\n"
                          "    set -- /proc/[0-9]*\n"
                          "    [ $# -lt %6 ] || r='it started more than %6 processes'\n"
                          "    kb=0\n"
                          "    for p; do\n"
                          "      read -r _ rss _ < \"$p/statm\" 2>/dev/null && kb=$((kb + rss * pk))\n"
                          "    done\n"
                          "    [ $kb -lt %7 ] || r='its processes used more than %8 of memory'\n"
                          "    set -- $(df -Pk /tmp 2>/dev/null | tail -n 1)\n"
                          "    [ \"${4:-1024}\" -ge 1024 ] || r='it filled its %9 of /tmp'\n"
                          "    if [ -n \"${r-}\" ]; then\n"
                          "      echo \"%10$r\" >&2\n"
                          "      kill -KILL -1\n"
                          "      exit 0\n"
                          "    fi\n"
                          "  done\n"
                          ") &\n"
                          "wait $c\n"
                          "e=$?\n"
                          "case $(kill -l \"$e\" 2>/dev/null) in\n"
                          "XCPU) echo '%10a process of it used more than %11 minutes of processor time' >&2 ;;\n"
                          "XFSZ) echo '%10it wrote a file larger than %12' >&2 ;;\n"
                          "esac\n"
                          "[ ! -f \"$t\" ] || cat -- \"$t\" > \"$o\"\n"
                          "exit $e\n")
        .arg(port, listening, QString::number(kMaxProcesses + 16), QString::number(kMaxFileBytes / 512),
            QString::number(kMaxCpuSeconds), QString::number(kMaxProcesses), QString::number(kMaxMemoryBytes / 1024),
            Words::size(kMaxMemoryBytes), Words::size(kMaxTmpBytes), QString::fromLatin1(kLimitPrefix),
            QString::number(kMaxCpuSeconds / 60), Words::size(kMaxFileBytes));
}

// The folders every program needs, read-only, and the links beside them.
const QStringList& systemTrees()
{
    static const QStringList trees {QStringLiteral("/usr"), QStringLiteral("/etc")};
    return trees;
}
const QStringList& topLinks()
{
    static const QStringList links {QStringLiteral("/bin"), QStringLiteral("/sbin"), QStringLiteral("/lib"),
        QStringLiteral("/lib32"), QStringLiteral("/lib64"), QStringLiteral("/libx32")};
    return links;
}

// Links resolved where the path exists, so that the mount points are the
// places the child's paths lead to.
QString real(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

bool isUsableTop(const QString& path)
{
    return path.startsWith(u'/') && QDir::cleanPath(path) != QLatin1String("/") && QFileInfo(path).isDir();
}

bool isInside(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// Whether the system folders bound read-only already show `path` (resolved).
bool isSystemPath(const QString& path)
{
    for (const QString& tree : systemTrees())
        if (isInside(path, tree))
            return true;
    for (const QString& link : topLinks())
        if (isInside(path, real(link)))
            return true;
    return false;
}

bool isScript(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(2) == "#!";
}

// The system: /usr and /etc, and /bin, /lib, ... as links where they are
// links here (binding onto a link would need a mount point through it).
void addSystem(QStringList& a)
{
    for (const QString& tree : systemTrees())
        a << QStringLiteral("--ro-bind") << tree << tree;
    for (const QString& top : topLinks()) {
        const QFileInfo info(top);
        if (info.isSymLink())
            a << QStringLiteral("--symlink") << info.symLinkTarget() << top;
        else if (info.isDir())
            a << QStringLiteral("--ro-bind") << top << top;
    }
    a << QStringLiteral("--dev") << QStringLiteral("/dev") << QStringLiteral("--size")
      << QString::number(kMaxStateBytes) << QStringLiteral("--tmpfs") << QStringLiteral("/dev/shm")
      << QStringLiteral("--proc") << QStringLiteral("/proc") << QStringLiteral("--size")
      << QString::number(kMaxTmpBytes) << QStringLiteral("--tmpfs") << QStringLiteral("/tmp");
}

// Where claude lives, read-only: the file itself; a script's folder too (a
// package's entry point reads its package); the whole store of a Nix path
// (a store path needs what it refers to). Never the home folder or above it.
void addClaude(QStringList& a, const QString& claude, const QString& home)
{
    if (isSystemPath(claude))
        return;
    const auto roBind = [&](const QString& path) { a << QStringLiteral("--ro-bind") << path << path; };
    if (isInside(claude, QStringLiteral("/nix/store"))) {
        roBind(QStringLiteral("/nix/store"));
        return;
    }
    const QString folder = QFileInfo(claude).path();
    if (isScript(claude) && folder != QLatin1String("/") && !isInside(home, folder))
        roBind(folder);
    else
        roBind(claude);
}

// Every GitHub CLI the sandbox would show: the usual places and the one
// installed here, where the system folders or claude's own folder show them.
QStringList shownGhs(const Setup& s, const QString& claude)
{
    QStringList candidates {QStringLiteral("/usr/bin/gh"), QStringLiteral("/usr/local/bin/gh"),
        QStringLiteral("/bin/gh"), QStringLiteral("/usr/games/gh")};
    if (s.hostGh)
        candidates.append(*s.hostGh);
    const QString claudeFolder = isScript(claude) ? QFileInfo(claude).path() : claude;
    QStringList out;
    for (const QString& candidate : std::as_const(candidates)) {
        const QString path = real(candidate);
        const bool shown
            = isSystemPath(path) || isInside(path, QStringLiteral("/nix/store")) || isInside(path, claudeFolder);
        if (shown && QFileInfo(path).isFile() && !out.contains(path))
            out.append(path);
    }
    return out;
}

// Of the program's environment, what claude needs: the locale and terminal,
// where programs are, and the model's own variables. Nothing else passes: no
// key or token of the user's session, no socket, no display.
bool isPassedOn(const QString& name)
{
    static const QSet<QString> names {QStringLiteral("PATH"), QStringLiteral("HOME"), QStringLiteral("USER"),
        QStringLiteral("LOGNAME"), QStringLiteral("LANG"), QStringLiteral("LANGUAGE"), QStringLiteral("TZ"),
        QStringLiteral("TERM"), QStringLiteral("NODE_EXTRA_CA_CERTS"), QStringLiteral("SSL_CERT_FILE"),
        QStringLiteral("SSL_CERT_DIR"), QStringLiteral("API_TIMEOUT_MS"), QStringLiteral("MAX_THINKING_TOKENS"),
        QStringLiteral("BASH_DEFAULT_TIMEOUT_MS"), QStringLiteral("BASH_MAX_TIMEOUT_MS"),
        QStringLiteral("BASH_MAX_OUTPUT_LENGTH")};
    if (names.contains(name))
        return true;
    for (const char* prefix : {"LC_", "ANTHROPIC_", "CLAUDE_CODE_", "DISABLE_"})
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

void addEnvironment(QStringList& a, const Setup& s, const std::optional<QString>& inBin)
{
    a << QStringLiteral("--clearenv");
    const auto set
        = [&](const QString& name, const QString& value) { a << QStringLiteral("--setenv") << name << value; };
    for (auto it = s.environment.cbegin(); it != s.environment.cend(); ++it)
        if (isPassedOn(it.key()) && !reachesTheDesktop(it.key(), it.value())
            && it.key() != QLatin1String("CLAUDE_CODE_SHELL_PREFIX") && it.key() != QLatin1String("PATH"))
            set(it.key(), it.value());
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
        set(QString::fromLatin1(name), proxyURL());
    set(QStringLiteral("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"), QStringLiteral("1"));
    set(QStringLiteral("CLAUDE_CONFIG_DIR"), s.configDir);
    set(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
    set(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    set(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    // The user's shell where the sandbox shows it: claude otherwise looks for one, at every start.
    const QString shell = s.environment.value(QStringLiteral("SHELL"));
    if (shell.startsWith(u'/') && isSystemPath(real(shell)))
        set(QStringLiteral("SHELL"), shell);
    QString path = s.environment.value(QStringLiteral("PATH"));
    if (path.isEmpty())
        path = QStringLiteral("/usr/local/bin:/usr/bin:/bin");
    if (inBin)
        path.prepend(*inBin + QLatin1Char(':'));
    set(QStringLiteral("PATH"), path);
}

// Every git a command may run by name or by its usual paths, as the system folders show them.
QStringList gitPlaces()
{
    QStringList places;
    for (const char* path : {"/usr/bin/git", "/usr/local/bin/git", "/usr/lib/git-core/git"})
        if (QFileInfo(QString::fromLatin1(path)).isFile())
            places.append(QString::fromLatin1(path));
    return places;
}

// The clone's configuration file, which the sandbox shows in its own form.
std::optional<QString> cloneConfig(const Setup& s)
{
    if (!s.gitDir)
        return std::nullopt;
    const QString path = real(*s.gitDir) + QStringLiteral("/config");
    if (!QFileInfo(path).isFile() || QFileInfo(path).isSymLink())
        return std::nullopt;
    return path;
}

constexpr qint64 kMaxGitConfig = 1024 * 1024;

// The git the check runs: the one on the system folders' usual path.
std::optional<QString> realGit()
{
    for (const char* path : {"/usr/bin/git", "/usr/local/bin/git"})
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return real(QString::fromLatin1(path));
    return std::nullopt;
}

} // namespace

QString proxyURL()
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(kProxyPort);
}

QStringList arguments(const Setup& s, const QStringList& claudeArguments)
{
    const QString home = real(s.home);
    const QString folder = real(s.folder);
    const QString configDir = real(s.configDir);
    const QString claude = real(s.claude);
    QStringList a {
        QStringLiteral("--die-with-parent"),
        QStringLiteral("--new-session"),
        QStringLiteral("--unshare-user"),
        QStringLiteral("--disable-userns"),
        QStringLiteral("--unshare-pid"),
        QStringLiteral("--unshare-net"),
        QStringLiteral("--unshare-ipc"),
        QStringLiteral("--unshare-uts"),
        QStringLiteral("--unshare-cgroup-try"),
        QStringLiteral("--cap-drop"),
        QStringLiteral("ALL"),
    };
    int fd = 3;
    a << QStringLiteral("--seccomp") << QString::number(fd++);
    addSystem(a);
    const bool hideHome = isUsableTop(home);
    if (hideHome)
        a << QStringLiteral("--tmpfs") << home;
    if (!s.runtimeDir.isEmpty() && isUsableTop(s.runtimeDir))
        a << QStringLiteral("--tmpfs") << real(s.runtimeDir) << QStringLiteral("--remount-ro") << real(s.runtimeDir);

    const auto roBind = [&](const QString& from, const QString& to) { a << QStringLiteral("--ro-bind") << from << to; };
    addClaude(a, claude, home);
    roBind(folder, folder);
    // The pull request's own Claude Code settings (permissions, hooks, agents,
    // commands) would be the project's: claude finds an empty folder there.
    const QFileInfo project(folder + QStringLiteral("/.claude"));
    if (project.isDir() && !project.isSymLink())
        a << QStringLiteral("--tmpfs") << project.filePath() << QStringLiteral("--remount-ro") << project.filePath();
    if (s.gitDir)
        roBind(real(*s.gitDir), real(*s.gitDir));
    if (const auto config = cloneConfig(s))
        a << QStringLiteral("--ro-bind-data") << QString::number(fd++) << *config;
    // The git folders of the clone's submodules, each with a configuration
    // of its own: the review's worktree checks none out.
    if (s.gitDir) {
        const QFileInfo modules(real(*s.gitDir) + QStringLiteral("/modules"));
        if (modules.isDir() && !modules.isSymLink())
            a << QStringLiteral("--tmpfs") << modules.filePath() << QStringLiteral("--remount-ro")
              << modules.filePath();
    }
    // The run's Claude Code folder as Quorbel made it, but for the folders of the session's data.
    roBind(configDir, configDir);
    for (const QString& state : ReviewConfig::stateFolders())
        a << QStringLiteral("--size") << QString::number(kMaxStateBytes) << QStringLiteral("--tmpfs")
          << configDir + QLatin1Char('/') + state;
    a << QStringLiteral("--bind") << ReviewConfig::transcriptFile(configDir) << QString::fromLatin1(kInsideTranscript);
    if (s.skills)
        roBind(real(*s.skills), configDir + QStringLiteral("/skills"));
    // The review's GitHub CLI, first on PATH and over any other the sandbox shows.
    std::optional<QString> ghBin;
    if (s.gh) {
        ghBin = QString::fromLatin1(kInsideBin);
        roBind(real(*s.gh), *ghBin + QStringLiteral("/gh"));
        for (const QString& shown : shownGhs(s, claude))
            roBind(real(*s.gh), shown);
    }
    // git behind its check, by name and at its usual paths.
    std::optional<QString> inBin = ghBin;
    if (const auto git = realGit()) {
        roBind(*git, QString::fromLatin1(kInsideGit));
        inBin = QString::fromLatin1(kInsideBin);
        QStringList places = gitPlaces();
        places.append(*inBin + QStringLiteral("/git"));
        for (const QString& place : places)
            a << QStringLiteral("--perms") << QStringLiteral("0555") << QStringLiteral("--ro-bind-data")
              << QString::number(fd++) << place;
    }
    if (s.githubData)
        roBind(real(*s.githubData), ReviewGh::insideFolder());
    roBind(real(s.proxySocket), QString::fromLatin1(kInsideSocket));
    if (s.forwarder.startsWith(u'/') && !isSystemPath(real(s.forwarder)))
        roBind(real(s.forwarder), real(s.forwarder));
    if (hideHome)
        a << QStringLiteral("--remount-ro") << home;
    // The sandbox's own root and /dev are file systems in memory without a
    // size: nothing is written there (/dev/shm is small and of its own).
    a << QStringLiteral("--remount-ro") << QStringLiteral("/dev") << QStringLiteral("--remount-ro")
      << QStringLiteral("/");
    a << QStringLiteral("--chdir") << folder;
    addEnvironment(a, s, inBin);
    // Run by the file it leads to: no mount point where a link stands.
    a << QStringLiteral("--") << QStringLiteral("/bin/sh") << QStringLiteral("-c") << wrapperScript()
      << QString::fromLatin1(kWrapper) << real(s.forwarder) << QString::fromLatin1(kInsideSocket)
      << ReviewConfig::transcriptInside(configDir, folder, s.session) << QString::fromLatin1(kInsideTranscript)
      << claude;
    a += claudeArguments;
    return a;
}

QList<int> Descriptors::numbers() const
{
    QList<int> out;
    for (const ChildProcess::Descriptor& d : held)
        out.append(d.get());
    return out;
}

Descriptors descriptors(const Setup& s)
{
    Descriptors out;
    SandboxFilter::Made filter = SandboxFilter::make();
    if (!filter.program.isValid()) {
        out.error = QStringLiteral("The review sandbox's system-call filter couldn't be made (") + filter.error
            + QLatin1Char(')');
        return out;
    }
    out.held.push_back(std::move(filter.program));
    if (const auto config = cloneConfig(s)) {
        out.held.push_back(ChildProcess::memoryFile(gitConfig(RegularFile::read(*config, kMaxGitConfig).value_or(""))));
        if (!out.held.back().isValid()) {
            out.held.clear();
            out.error = QStringLiteral("The review sandbox's git configuration couldn't be made");
            return out;
        }
    }
    if (const auto git = realGit()) {
        const QByteArray check = gitCheck(real(s.folder), QString::fromLatin1(kInsideGit));
        // One each: bwrap reads each descriptor to its end.
        for (qsizetype i = 0; i <= gitPlaces().size(); ++i) {
            out.held.push_back(ChildProcess::memoryFile(check));
            if (!out.held.back().isValid()) {
                out.held.clear();
                out.error = QStringLiteral("The review sandbox's git check couldn't be made");
                return out;
            }
        }
    }
    return out;
}

QByteArray gitCheck(const QString& folder, const QString& realGit)
{
    const auto quoted = [](QString text) -> QString {
        return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QLatin1String("'\\''")) + QLatin1Char('\'');
    };
    // Options are let through by their exact names (git takes any unambiguous
    // abbreviation: --outp is --output), and only those that neither write a
    // file nor run a program nor read outside the repository; %G runs gpg.
    return QStringLiteral(R"(#!/bin/sh
real=%1
folder=%2
refuse() {
  printf 'git: %s is not available in this review (it may only read the repository)\n' "$1" >&2
  exit 128
}
case ${1-} in
log|diff|show|blame) sub=$1; shift ;;
*) refuse "git ${1-}" ;;
esac
here=$(pwd -P) || refuse 'git here'
case $here/ in "$folder"/*) ;; *) refuse 'git outside the pull request folder' ;; esac
path() {
  case /$1/ in */../*) refuse "the path $1" ;; esac
  case $1 in /*) case $1/ in "$folder"/*) ;; *) refuse "the path $1" ;; esac ;; esac
}
option() {
  case $1 in
  --format=*%G*|--pretty=*%G*) refuse "%G in a format" ;;
  -[0-9]*|-n[0-9]*|-U[0-9]*|-[MCBlL]|-[MCB][0-9]*|-L?*) return ;;
  -S*|-G*) [ "$sub" != blame ] && return ;;
  esac
  case ${1%%=*} in
  -[pusztrRmcabwWDEFPiefnqlhM]) return ;;
  --oneline|--graph|--stat|--numstat|--shortstat|--summary|--name-only|--name-status|--raw|--patch|--no-patch|--patch-with-stat|--patch-with-raw|--compact-summary|--dirstat|--cumulative|--all|--branches|--tags|--remotes|--reverse|--no-merges|--merges|--first-parent|--follow|--no-walk|--do-walk|--abbrev-commit|--no-abbrev-commit|--abbrev|--no-abbrev|--full-diff|--cc|--combined-all-paths|--dd|--decorate|--no-decorate|--source|--use-mailmap|--no-use-mailmap|--mailmap|--no-mailmap|--log-size|--left-right|--cherry-pick|--cherry-mark|--cherry|--boundary|--ancestry-path|--simplify-by-decoration|--full-history|--dense|--sparse|--simplify-merges|--topo-order|--date-order|--author-date-order|--date|--relative-date|--max-count|--skip|--since|--after|--until|--before|--author|--committer|--grep|--all-match|--invert-grep|--regexp-ignore-case|--basic-regexp|--extended-regexp|--fixed-strings|--perl-regexp|--max-parents|--min-parents|--no-max-parents|--no-min-parents|--format|--pretty|--encoding|--expand-tabs|--no-expand-tabs|--notes|--no-notes|--show-notes|--standard-notes|--no-standard-notes|--show-linear-break|--no-color|--color|--color-words|--color-moved|--no-color-moved|--color-moved-ws|--word-diff|--word-diff-regex|--unified|--function-context|--no-renames|--find-renames|--find-copies|--find-copies-harder|--break-rewrites|--irreversible-delete|--diff-filter|--diff-algorithm|--minimal|--patience|--histogram|--anchored|--indent-heuristic|--no-indent-heuristic|--ignore-cr-at-eol|--ignore-space-at-eol|--ignore-space-change|--ignore-all-space|--ignore-blank-lines|--ignore-matching-lines|--inter-hunk-context|--text|--binary|--full-index|--src-prefix|--dst-prefix|--no-prefix|--line-prefix|--relative|--no-relative|--check|--exit-code|--quiet|--ita-invisible-in-index|--ita-visible-in-index|--cached|--staged|--merge-base|--pickaxe-all|--pickaxe-regex|--no-ext-diff|--no-textconv|--stat-width|--stat-name-width|--stat-count|--stat-graph-width|--remerge-diff|--diff-merges|--no-diff-merges|--show-pulls|--clear-decorations|--decorate-refs|--decorate-refs-exclude|--root|--porcelain|--line-porcelain|--incremental|--show-stats|--show-name|--show-number|--show-email|--score-debug|--end-of-options) return ;;
  esac
  refuse "the option $1"
}
paths=
for a; do
  if [ -n "$paths" ]; then path "$a"; continue; fi
  case $a in
  --) paths=1 ;;
  -*) option "$a" ;;
  *) path "$a" ;;
  esac
done
for v in $(env | sed -n 's/^\(GIT_[A-Za-z0-9_]*\)=.*/\1/p'); do unset "$v"; done
unset XDG_CONFIG_HOME
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_ATTR_NOSYSTEM=1 GIT_PAGER=cat PAGER=cat \
  GIT_OPTIONAL_LOCKS=0 GIT_TERMINAL_PROMPT=0 GIT_NO_LAZY_FETCH=1
case $sub in
blame) off=--no-textconv ;;
*) off='--no-ext-diff --no-textconv' ;;
esac
exec "$real" -c core.pager=cat -c core.fsmonitor=false -c core.hooksPath=/dev/null -c core.attributesFile=/dev/null \
  -c core.sshCommand=false -c protocol.allow=never -c safe.bareRepository=explicit -c log.showSignature=false \
  -c gpg.program=false -c gpg.ssh.program=false -c gpg.x509.program=false \
  "$sub" $off "$@"
)")
        .arg(quoted(realGit), quoted(folder))
        .toUtf8();
}

QByteArray gitConfig(const QByteArray& config)
{
    // A section's header alone on its line, and a key with a plain value (no
    // quotes, escapes or continuation: git writes these values so).
    static const QRegularExpression header(QStringLiteral("^\\s*\\[\\s*([A-Za-z0-9.-]+)\\s*\\]\\s*$"));
    static const QRegularExpression entry(
        QStringLiteral("^\\s*([A-Za-z][A-Za-z0-9-]*)\\s*=\\s*([A-Za-z0-9._-]+)\\s*$"));
    QMap<QString, QStringList> kept;
    QString section;
    for (const QByteArray& raw : config.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (const auto h = header.match(line); h.hasMatch()) {
            section = h.captured(1).toLower();
            continue;
        }
        if (line.trimmed().startsWith(u'[')) {
            section.clear(); // a subsection: none is kept
            continue;
        }
        const auto e = entry.match(line);
        if (e.hasMatch() && (section == QLatin1String("core") || section == QLatin1String("extensions")))
            kept[section].append(QLatin1Char('\t') + e.captured(1) + QStringLiteral(" = ") + e.captured(2));
    }
    QByteArray out;
    for (auto it = kept.cbegin(); it != kept.cend(); ++it)
        out += '[' + it.key().toUtf8() + "]\n" + it.value().join(u'\n').toUtf8() + '\n';
    return out;
}

std::optional<QString> limitFailure(const QByteArray& errors)
{
    const qsizetype at = errors.indexOf(kLimitPrefix);
    if (at < 0 || (at > 0 && errors.at(at - 1) != '\n'))
        return std::nullopt;
    const qsizetype from = at + qsizetype(qstrlen(kLimitPrefix));
    const qsizetype end = errors.indexOf('\n', from);
    const QString why = Words::leftCharacters(QString::fromUtf8(errors.mid(from, end < 0 ? -1 : end - from)), 160);
    return QStringLiteral("The review was stopped: ") + why + QLatin1Char('.');
}

bool reachesTheDesktop(const QString& name, const QString& value)
{
    static const QSet<QString> names {QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"),
        QStringLiteral("WAYLAND_SOCKET"), QStringLiteral("XAUTHORITY"), QStringLiteral("SESSION_MANAGER"),
        QStringLiteral("DBUS_STARTER_ADDRESS"), QStringLiteral("GNOME_KEYRING_CONTROL"),
        QStringLiteral("GNOME_KEYRING_PID"), QStringLiteral("TMUX"), QStringLiteral("TMUX_PANE"), QStringLiteral("STY"),
        QStringLiteral("NVIM"), QStringLiteral("PULSE_SERVER"), QStringLiteral("PIPEWIRE_REMOTE"),
        QStringLiteral("HYPRLAND_INSTANCE_SIGNATURE"), QStringLiteral("SSH_ASKPASS")};
    if (names.contains(name))
        return true;
    const QString upper = name.toUpper();
    for (const char* part : {"SOCK", "_AGENT_INFO", "_AGENT_PID", "_BUS_ADDRESS", "_LISTEN_ON", "_LISTEN_ADDRESS"})
        if (upper.contains(QLatin1String(part)))
            return true;
    if (value.startsWith(QLatin1String("unix:")) || value.contains(QLatin1String("/.X11-unix"))
        || value.contains(QLatin1String("/.ICE-unix")))
        return true;
    // A socket, FIFO or device by its path.
    if (value.startsWith(u'/')) {
        const QFileInfo info(value);
        if (info.exists() && !info.isFile() && !info.isDir())
            return true;
    }
    return false;
}

QString missingMessage()
{
    return QStringLiteral("Reviews run in a sandbox, and bubblewrap isn't installed. Install the bubblewrap package.");
}

QString missingForwarderMessage()
{
    return QStringLiteral("Reviews reach the network only through Quorbel, and socat isn't installed. Install the socat"
                          " package.");
}

std::optional<QString> startFailure(const QByteArray& errors)
{
    if (!errors.startsWith("bwrap: ") && !errors.startsWith("review sandbox: "))
        return std::nullopt;
    const QString line
        = QString::fromUtf8(errors.left(errors.indexOf('\n') < 0 ? errors.size() : errors.indexOf('\n')));
    return QStringLiteral("The review sandbox couldn't start (") + Words::leftCharacters(line, 160)
        + QStringLiteral("). Check that the bubblewrap package is installed and may create namespaces.");
}

std::optional<QString> claudeStartFailure(int code, const QByteArray& errors)
{
    // The wrapper's shell could not run claude: "quorbel-review: 20: /x/claude: not found".
    const QByteArray prefix = QByteArray(kWrapper) + ": ";
    if ((code != 126 && code != 127) || !errors.startsWith(prefix))
        return std::nullopt;
    const QByteArray line = errors.left(errors.indexOf('\n') < 0 ? errors.size() : errors.indexOf('\n'));
    return QStringLiteral("Couldn't start Claude: ")
        + QString::fromUtf8(line.mid(line.lastIndexOf(": ") + 2)).trimmed();
}

} // namespace ReviewSandbox
