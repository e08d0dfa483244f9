#pragma once

#include <QString>
#include <QStringList>

// The GitHub model's link to GitHub and to the user's GitHub set-up.
class GitHubClient final
{
public:
    // The public GitHub host: the hosts-file block key and the CLI's --hostname.
    static QString hostName();

    // The logins of the GitHub host in the text of the GitHub CLI's hosts file
    // ("hosts.yml"), in file order; empty for empty or unrelated text. Pure.
    static QStringList parseLogins(const QString& hostsText);
};
