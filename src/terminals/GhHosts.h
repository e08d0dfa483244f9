#pragma once

#include <QString>
#include <QStringList>

#include <optional>

struct DevEnvironment;
struct ProgramEnvironment;

// The GitHub CLI's hosts.yml: where it lies and the logins it names. Read by
// the installed-tools check and by the GitHub client alike.
namespace GhHosts {

// A GitHub CLI: where it is, and whether its `gh auth token` takes --user (2.40
// and later). Before 2.40 it keeps one account per host, and --hostname alone
// names that account's token.
struct Cli
{
    QString path;
    bool knowsUser = false;
    bool operator==(const Cli&) const = default;
};

// The gh the installed-tools check found, with what it knows; none without one.
std::optional<Cli> cli(const DevEnvironment& environment);

// Whether a gh whose `--version` printed this knows --user.
bool knowsUser(const QString& versionOutput);

// The arguments after gh that print the token of `login` on `host`: with
// --user where gh knows it, else the host's one account.
QStringList tokenArguments(const Cli& gh, const QString& host, const QString& login);

// Shell text that sets GH_TOKEN from that gh, by its path, as a command starts
// (POSIX text: the terminal runs it through /bin/sh whatever the login shell).
QString tokenText(const Cli& gh, const QString& login, const QString& host);

// $GH_CONFIG_DIR/hosts.yml, else $XDG_CONFIG_HOME/gh/hosts.yml, else ~/.config/gh/hosts.yml.
QString standardFile(const ProgramEnvironment& environment);

// The logins of one host: the "users:" block, or an older file's single "user:" line.
QStringList logins(const QString& hostsText, const QString& host = QStringLiteral("github.com"));

// The host's active login: the "user:" line of the host's own block, which a
// gh before 2.40 reads as the host's one account; none without one.
std::optional<QString> activeLogin(const QString& hostsText, const QString& host);

// The logins whose tokens `gh` can print: every login of the host where it
// knows --user, else the host's active one alone.
QStringList readableLogins(const QString& hostsText, const QString& host, const Cli& gh);

} // namespace GhHosts
