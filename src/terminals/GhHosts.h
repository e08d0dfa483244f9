#pragma once

#include <QString>
#include <QStringList>

struct ProgramEnvironment;

// The GitHub CLI's hosts.yml: where it lies and the logins it names. Read by
// the installed-tools check and by the GitHub client alike.
namespace GhHosts {

// Shell text that sets GH_TOKEN from the GitHub CLI as a command starts.
QString tokenText(const QString& login, const QString& host);

// $GH_CONFIG_DIR/hosts.yml, else $XDG_CONFIG_HOME/gh/hosts.yml, else ~/.config/gh/hosts.yml.
QString standardFile(const ProgramEnvironment& environment);

// The logins of one host: the "users:" block, or an older file's single "user:" line.
QStringList logins(const QString& hostsText, const QString& host = QStringLiteral("github.com"));

} // namespace GhHosts
