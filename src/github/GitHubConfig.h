#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class Clock;
struct ProgramEnvironment;
class ToolLookup;
class UserDefaults;

// Where GitHub and the tools are, and what the client is lent: the settings
// that keep each repository's account, the clock, the recent folders and the
// one lookup of gh and git (as the installed-tools check finds them). The
// application's platform picks the real ones; tests give their own.
struct GitHubConfig
{
    QUrl api; // the REST endpoint; "/graphql" is beside "/repos/"; empty: no GitHub
    QString host; // the hosts-file block and the CLI's --hostname
    QStringList remoteHosts; // remotes on these hosts name GitHub repositories
    QString hostsFile; // the GitHub CLI's hosts.yml
    std::function<QStringList()> recentFolders; // most recently used first
    UserDefaults* defaults = nullptr; // required
    std::shared_ptr<const ToolLookup> tools; // required: where gh and git are
    const Clock* clock = nullptr; // required
    int transferTimeoutMs = 15'000; // the longest wait for more data
    int requestTimeoutMs = 60'000;

    // The most of an answer that is read (inflated, where it came compressed):
    // beyond it the request fails. Real answers stay far below.
    static constexpr qint64 maxAnswerBytes = 16 * 1024 * 1024;

    // "github.com": the public server's logins and remotes.
    static QString publicHost();
    // The API address from QUORBEL_GITHUB_API's text: https anywhere, http only
    // on a loopback address; none for anything else.
    static std::optional<QUrl> apiOverride(const QString& text);
    // The host of the API's logins and remotes: an Enterprise server's own name
    // ("api." dropped), the public host for a loopback address.
    static QString hostOf(const QUrl& api);
    // The repository's HTTPS address on the host of the API.
    static QUrl cloneURL(const QUrl& api, const QString& repo);
    // GraphQL's own endpoint: "/graphql" beside "/repos/"; an Enterprise
    // server's REST path "/api/v3" has it at "/api/graphql".
    static QUrl graphQLEndpoint(const QUrl& api);
    // $GH_CONFIG_DIR/hosts.yml, else $XDG_CONFIG_HOME/gh/hosts.yml, else
    // ~/.config/gh/hosts.yml.
    static QString standardHostsFile(const ProgramEnvironment& environment);
    // The 40 most recent project folders, with Codex's folders (folder, latest
    // use) among them, as the program's environment finds them.
    static QStringList projectFolders(
        const QList<std::pair<QString, QDateTime>>& codexFolders, const ProgramEnvironment& program);
};
