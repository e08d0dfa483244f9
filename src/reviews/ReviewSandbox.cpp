#include "reviews/ReviewSandbox.h"

#include "reviews/ReviewGh.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace ReviewSandbox {
namespace {

// The forwarder's port inside: the sandbox's loopback is its own, so any will do.
constexpr quint16 kProxyPort = 3128;
// Where the run's proxy socket and the programs run by name appear inside.
const char* const kInsideSocket = "/run/quorbel-review/proxy.sock";
const char* const kInsideBin = "/run/quorbel-review/bin";
// The name the wrapper's own messages carry ($0).
const char* const kWrapper = "quorbel-review";

// Starts the forwarder (loopback port to the proxy socket), waits until it
// listens (its socket in the namespace's own TCP table: no connection made,
// no race with claude's first request), then becomes claude.
QString wrapperScript()
{
    const QString port = QString::number(kProxyPort);
    const QString listening = QStringLiteral(" 0100007F:")
        + QString::number(kProxyPort, 16).toUpper().rightJustified(4, u'0') + QStringLiteral(" 00000000:0000 0A ");
    return QStringLiteral("f=$1 s=$2\n"
                          "shift 2\n"
                          "\"$f\" TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork,max-children=32 \"UNIX-CONNECT:$s\""
                          " 2>/dev/null &\n"
                          "until grep -q '%2' /proc/net/tcp 2>/dev/null; do\n"
                          "  kill -0 $! 2>/dev/null || {\n"
                          "    echo 'review sandbox: the network forwarder did not start' >&2\n"
                          "    exit 125\n"
                          "  }\n"
                          "  sleep 0.01\n"
                          "done\n"
                          "exec \"$@\"\n")
        .arg(port, listening);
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
    a << QStringLiteral("--dev") << QStringLiteral("/dev") << QStringLiteral("--proc") << QStringLiteral("/proc")
      << QStringLiteral("--tmpfs") << QStringLiteral("/tmp");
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

void addEnvironment(QStringList& a, const Setup& s, const std::optional<QString>& ghBin)
{
    // The desktop's, always, and whatever else of the environment names a socket or an agent.
    QSet<QString> drop {QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("XAUTHORITY"),
        QStringLiteral("SSH_AUTH_SOCK"), QStringLiteral("GPG_AGENT_INFO"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS")};
    for (auto it = s.environment.cbegin(); it != s.environment.cend(); ++it)
        if (reachesTheDesktop(it.key(), it.value()))
            drop.insert(it.key());
    // Nothing goes around the proxy.
    for (const char* name : {"NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy"})
        drop.insert(QString::fromLatin1(name));
    QStringList names = drop.values();
    names.sort();
    for (const QString& name : names)
        a << QStringLiteral("--unsetenv") << name;

    const auto set
        = [&](const QString& name, const QString& value) { a << QStringLiteral("--setenv") << name << value; };
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
        set(QString::fromLatin1(name), proxyURL());
    set(QStringLiteral("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"), QStringLiteral("1"));
    set(QStringLiteral("CLAUDE_CONFIG_DIR"), s.configDir);
    set(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
    set(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    set(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    // The GitHub CLI keeps its state in a writable place; the token comes from GH_TOKEN.
    set(QStringLiteral("GH_CONFIG_DIR"), QStringLiteral("/tmp/gh"));
    if (ghBin) {
        const QString path = s.environment.value(QStringLiteral("PATH"));
        set(QStringLiteral("PATH"), *ghBin + (path.isEmpty() ? QString() : QLatin1Char(':') + path));
    }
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
        QStringLiteral("--unshare-pid"),
        QStringLiteral("--unshare-net"),
        QStringLiteral("--unshare-ipc"),
        QStringLiteral("--unshare-uts"),
        QStringLiteral("--unshare-cgroup-try"),
    };
    addSystem(a);
    const bool hideHome = isUsableTop(home);
    if (hideHome)
        a << QStringLiteral("--tmpfs") << home;
    if (!s.runtimeDir.isEmpty() && isUsableTop(s.runtimeDir))
        a << QStringLiteral("--tmpfs") << real(s.runtimeDir);

    const auto roBind = [&](const QString& from, const QString& to) { a << QStringLiteral("--ro-bind") << from << to; };
    addClaude(a, claude, home);
    roBind(folder, folder);
    if (s.gitDir)
        roBind(real(*s.gitDir), real(*s.gitDir));
    a << QStringLiteral("--bind") << configDir << configDir;
    if (s.credentials)
        a << QStringLiteral("--bind") << real(*s.credentials) << configDir + QStringLiteral("/.credentials.json");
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
    if (s.githubData)
        roBind(real(*s.githubData), ReviewGh::insideFolder());
    roBind(real(s.proxySocket), QString::fromLatin1(kInsideSocket));
    if (s.forwarder.startsWith(u'/') && !isSystemPath(real(s.forwarder)))
        roBind(real(s.forwarder), real(s.forwarder));
    if (hideHome)
        a << QStringLiteral("--remount-ro") << home;

    a << QStringLiteral("--chdir") << folder;
    addEnvironment(a, s, ghBin);
    // Run by the file it leads to: no mount point where a link stands.
    a << QStringLiteral("--") << QStringLiteral("/bin/sh") << QStringLiteral("-c") << wrapperScript()
      << QString::fromLatin1(kWrapper) << real(s.forwarder) << QString::fromLatin1(kInsideSocket) << claude;
    a += claudeArguments;
    return a;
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
    return QStringLiteral("The review sandbox couldn't start (") + line.left(160)
        + QStringLiteral("). Check that the bubblewrap package is installed and may create namespaces.");
}

std::optional<QString> claudeStartFailure(int code, const QByteArray& errors)
{
    // The wrapper's shell could not become claude: "quorbel-review: 9: exec: /x/claude: not found".
    const QByteArray prefix = QByteArray(kWrapper) + ": ";
    if ((code != 126 && code != 127) || !errors.startsWith(prefix) || !errors.contains(": exec: "))
        return std::nullopt;
    const QByteArray line = errors.left(errors.indexOf('\n') < 0 ? errors.size() : errors.indexOf('\n'));
    return QStringLiteral("Couldn't start Claude: ")
        + QString::fromUtf8(line.mid(line.lastIndexOf(": ") + 2)).trimmed();
}

} // namespace ReviewSandbox
