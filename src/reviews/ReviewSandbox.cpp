#include "reviews/ReviewSandbox.h"

#include <QDir>
#include <QFileInfo>

namespace ReviewSandbox {
namespace {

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

} // namespace

QStringList arguments(const Setup& s, const QStringList& claudeArguments)
{
    const QString home = real(s.home);
    const QString folder = real(s.folder);
    const QString configDir = real(s.configDir);
    QStringList a {
        QStringLiteral("--die-with-parent"),
        QStringLiteral("--new-session"),
        QStringLiteral("--unshare-pid"),
        QStringLiteral("--ro-bind"),
        QStringLiteral("/"),
        QStringLiteral("/"),
        QStringLiteral("--dev"),
        QStringLiteral("/dev"),
        QStringLiteral("--proc"),
        QStringLiteral("/proc"),
        QStringLiteral("--tmpfs"),
        QStringLiteral("/tmp"),
    };
    const bool hideHome = isUsableTop(home);
    if (hideHome)
        a << QStringLiteral("--tmpfs") << home;
    if (!s.runtimeDir.isEmpty() && isUsableTop(s.runtimeDir))
        a << QStringLiteral("--tmpfs") << real(s.runtimeDir);

    const auto roBind = [&](const QString& path) { a << QStringLiteral("--ro-bind") << path << path; };
    // The executable by the path it is started with and by the file it leads to.
    const QString claude = QDir::cleanPath(s.claude);
    roBind(real(claude));
    if (real(claude) != claude)
        a << QStringLiteral("--ro-bind") << real(claude) << claude;
    roBind(folder);
    if (s.gitDir)
        roBind(real(*s.gitDir));
    a << QStringLiteral("--bind") << configDir << configDir;
    a << QStringLiteral("--ro-bind-try") << configDir + QStringLiteral("/skills")
      << configDir + QStringLiteral("/skills");
    if (s.defaultAccount && hideHome) {
        const QString state = home + QStringLiteral("/.claude.json");
        a << QStringLiteral("--bind-try") << state << state;
    }
    if (hideHome)
        a << QStringLiteral("--remount-ro") << home;

    a << QStringLiteral("--chdir") << folder;
    for (const char* name : {"SSH_AUTH_SOCK", "GPG_AGENT_INFO", "DBUS_SESSION_BUS_ADDRESS"})
        a << QStringLiteral("--unsetenv") << QString::fromLatin1(name);
    a << QStringLiteral("--setenv") << QStringLiteral("GIT_CONFIG_GLOBAL") << QStringLiteral("/dev/null");
    a << QStringLiteral("--setenv") << QStringLiteral("GIT_CONFIG_NOSYSTEM") << QStringLiteral("1");
    a << QStringLiteral("--setenv") << QStringLiteral("TMPDIR") << QStringLiteral("/tmp");
    // The GitHub CLI keeps its state in a writable place; the token comes from GH_TOKEN.
    a << QStringLiteral("--setenv") << QStringLiteral("GH_CONFIG_DIR") << QStringLiteral("/tmp/gh");
    a << QStringLiteral("--") << claude;
    a += claudeArguments;
    return a;
}

QString missingMessage()
{
    return QStringLiteral("Reviews run in a sandbox, and bubblewrap isn't installed. Install the bubblewrap package.");
}

std::optional<QString> startFailure(const QByteArray& errors)
{
    if (!errors.startsWith("bwrap: "))
        return std::nullopt;
    const QString line
        = QString::fromUtf8(errors.left(errors.indexOf('\n') < 0 ? errors.size() : errors.indexOf('\n')));
    return QStringLiteral("The review sandbox couldn't start (") + line.left(160)
        + QStringLiteral("). Check that the bubblewrap package is installed and may create namespaces.");
}

} // namespace ReviewSandbox
