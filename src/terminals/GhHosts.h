#pragma once

#include <QString>
#include <QStringList>

struct Environment;

// The GitHub CLI's hosts.yml: where it lies and the logins it names. Read by
// the installed-tools check and by the GitHub client alike.
namespace GhHosts {

// $GH_CONFIG_DIR/hosts.yml, else $XDG_CONFIG_HOME/gh/hosts.yml, else ~/.config/gh/hosts.yml.
QString standardFile(const Environment& environment);

// The logins of one host: the "users:" block, or an older file's single "user:" line.
QStringList logins(const QString& hostsText, const QString& host = QStringLiteral("github.com"));

} // namespace GhHosts
