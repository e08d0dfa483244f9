/*
 * Reads the logins out of hosts.yml text and builds the gh call that prints one login's token. The
 * text is walked line by line, with indentation alone deciding which block a line belongs to. One
 * flag, Cli::knowsUser, ties the parts together: readableLogins() uses it to pick the logins on
 * offer, and tokenArguments() uses it to decide whether the login is passed on. Nothing is kept
 * between calls, and the caller supplies the file's text.
 */
#include "terminals/GhHosts.h"

#include "terminals/DevEnvironment.h"
#include "terminals/LaunchHosts.h"

#include <QRegularExpression>

namespace {

// Strips spaces and tabs only. The second loop stops at `from`, so a blank line gives an empty
// string.
QString ghHostsTrimmed(const QString& s)
{
    qsizetype from = 0;
    qsizetype to = s.size();
    while (from < to && (s.at(from) == u' ' || s.at(from) == u'\t'))
        ++from;
    while (to > from && (s.at(to - 1) == u' ' || s.at(to - 1) == u'\t'))
        --to;
    return s.mid(from, to - from);
}

// The spaces that start a line of hosts.yml: its depth in the YAML.
qsizetype indentOf(const QString& line)
{
    qsizetype indent = 0;
    while (indent < line.size() && line.at(indent) == u' ')
        ++indent;
    return indent;
}

} // namespace

QString GhHosts::standardFile(const ProgramEnvironment& environment)
{
    // An empty GH_CONFIG_DIR counts as unset; otherwise the path would become "/hosts.yml".
    const QString configDir = environment.variable(QStringLiteral("GH_CONFIG_DIR"));
    if (!configDir.isEmpty())
        return configDir + QStringLiteral("/hosts.yml");
    return environment.configHome + QStringLiteral("/gh/hosts.yml");
}

QStringList GhHosts::logins(const QString& hostsText, const QString& host)
{
    // Pass 1: the "users:" block (indent 4) inside the host's block (indent 0),
    // one login per line at indent 8.
    const QString hostLine = host + QLatin1Char(':');
    QStringList logins;
    bool inHost = false;
    bool inUsers = false;
    for (const QString& line : hostsText.split(u'\n')) {
        const qsizetype indent = indentOf(line);
        const QString content = ghHostsTrimmed(line);
        // A line at depth 0 starts another top-level key, so both flags are set anew and a
        // "users:" block never carries over into the next host.
        if (indent == 0) {
            inHost = content == hostLine;
            inUsers = false;
        } else if (!inHost) {
            continue;
        } else if (indent == 4) {
            // Another key at indent 4, such as "user: alice", ends the block again.
            inUsers = content == QLatin1String("users:");
        } else if (inUsers && indent == 8 && content.endsWith(u':')) {
            // "alice:" gives "alice"; the login's own settings lie deeper than 8 and are passed
            // over.
            logins.append(content.chopped(1));
        }
    }
    if (!logins.isEmpty())
        return logins;

    // Pass 2: older files name one login on a "user:" line.
    for (const QString& line : hostsText.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.contains(QLatin1String("user:")) || line.contains(QLatin1String("users:")))
            continue;
        // "    user: alice" splits into "    user" and " alice"; the last piece, trimmed, is the
        // login.
        const QStringList pieces = line.split(u':', Qt::SkipEmptyParts);
        const QString login = pieces.isEmpty() ? QString() : ghHostsTrimmed(pieces.last());
        return login.isEmpty() ? QStringList {} : QStringList {login};
    }
    return {};
}

std::optional<QString> GhHosts::activeLogin(const QString& hostsText, const QString& host)
{
    const QString hostLine = host + QLatin1Char(':');
    bool inHost = false;
    for (const QString& line : hostsText.split(u'\n')) {
        const qsizetype indent = indentOf(line);
        const QString content = ghHostsTrimmed(line);
        if (indent == 0) {
            inHost = content == hostLine;
        } else if (inHost && indent == 4 && content.startsWith(QLatin1String("user:"))) {
            // 5 is the length of "user:". A "users:" line does not get here, as its fifth
            // character is "s".
            const QString login = ghHostsTrimmed(content.mid(5));
            return login.isEmpty() ? std::nullopt : std::optional(login);
        }
    }
    return std::nullopt;
}

QStringList GhHosts::readableLogins(const QString& hostsText, const QString& host, const Cli& gh)
{
    // An older gh is never given the login, so offering any but the active one would pair a name
    // with another account's token.
    if (gh.knowsUser)
        return logins(hostsText, host);
    if (const auto active = activeLogin(hostsText, host))
        return {*active};
    return {};
}

std::optional<GhHosts::Cli> GhHosts::cli(const DevEnvironment& environment)
{
    if (!environment.gh || !environment.gh->path || !environment.gh->path->startsWith(u'/'))
        return std::nullopt;
    return Cli {*environment.gh->path, environment.ghKnowsUser};
}

bool GhHosts::knowsUser(const QString& versionOutput)
{
    // "gh version 2.23.0 (2023-02-27 Debian 2.23.0+dfsg1-1)"
    static const QRegularExpression version(
        QStringLiteral("^gh version (\\d{1,6})\\.(\\d{1,6})\\."), QRegularExpression::MultilineOption);
    // Six digits at most keep toInt() in range. 2.23 gives false, 2.40 and 3.0 give true.
    const auto match = version.match(versionOutput);
    if (!match.hasMatch())
        return false;
    const int major = match.captured(1).toInt();
    const int minor = match.captured(2).toInt();
    return major > 2 || (major == 2 && minor >= 40);
}

QStringList GhHosts::tokenArguments(const Cli& gh, const QString& host, const QString& login)
{
    QStringList args {QStringLiteral("auth"), QStringLiteral("token"), QStringLiteral("--hostname"), host};
    if (gh.knowsUser)
        args << QStringLiteral("--user") << login;
    return args;
}

QString GhHosts::tokenText(const Cli& gh, const QString& login, const QString& host)
{
    // The host and the login come from outside: quoted like the path.
    static const QStringList plain {
        QStringLiteral("auth"), QStringLiteral("token"), QStringLiteral("--hostname"), QStringLiteral("--user")};
    QStringList words {LaunchHosts::shellQuoted(gh.path)};
    // For github.com and alice the words after the path are: auth token --hostname 'github.com'
    // --user 'alice'.
    for (const QString& arg : tokenArguments(gh, host, login))
        words.append(plain.contains(arg) ? arg : LaunchHosts::shellQuoted(arg));
    // Quoting starts afresh inside $(...), so the single quotes work within the double ones. If gh
    // fails without output, GH_TOKEN is set but empty.
    return QStringLiteral("GH_TOKEN=\"$(") + words.join(u' ') + QStringLiteral(" 2>/dev/null)\"");
}
