#pragma once

#include "github/GitHubRun.h"
#include "github/PullRequest.h"
#include "platform/HttpClient.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class Clock;
class UserDefaults;

// The GitHub model's link to GitHub and to the user's GitHub set-up: the GitHub
// CLI's accounts with their tokens, the repositories behind the recent project
// folders, and the REST and GraphQL calls made with those accounts.
//
// Every operation is synchronous. Those that run tools or reach GitHub block for
// seconds and belong on background threads; the lookups only read under the lock
// and may be called from the main thread.
class GitHubClient final
{
public:
    // Where GitHub and the tools are; standard() reads the environment.
    struct Config
    {
        QUrl api; // the REST endpoint; "/graphql" is beside "/repos/"
        QString host; // the hosts-file block and the CLI's --hostname
        QStringList remoteHosts; // remotes on these hosts name GitHub repositories
        QString hostsFile; // the GitHub CLI's hosts.yml
        std::function<QStringList()> recentFolders; // most recently used first
        UserDefaults* defaults = nullptr;
        const Clock* clock = nullptr;
        int transferTimeoutMs = 15'000; // the longest wait for more data
        int requestTimeoutMs = 60'000;

        // The public API (or QUORBEL_GITHUB_API), the recent project folders, the
        // standard defaults and the system clock. gh and git are looked up on PATH
        // (then at their usual places) whenever they run.
        static Config standard();
        // The API address from QUORBEL_GITHUB_API's text: https anywhere, http only
        // on a loopback address; none for anything else.
        static std::optional<QUrl> apiOverride(const QString& text);
        // $GH_CONFIG_DIR/hosts.yml, else $XDG_CONFIG_HOME/gh/hosts.yml, else
        // ~/.config/gh/hosts.yml.
        static QString standardHostsFile();
        // The 40 most recent project folders, with Codex's folders (folder,
        // latest use) among them; standard() gives none of those.
        static QStringList projectFolders(const QList<std::pair<QString, QDateTime>>& codexFolders);
    };

    struct Account
    {
        QString login;
        QString token; // in memory only: never stored or logged
        bool operator==(const Account&) const = default;
    };

    // The result of fetch(only:).
    struct Result
    {
        QList<GitHubRun> runs;
        QStringList repos; // the repositories that yielded a run list
        QSet<QString> logins;
        std::optional<QString> error;
    };

    // One pull-request poll over every account.
    struct PullRequests
    {
        QList<PullRequest> open; // folded to one record per id
        QList<PullRequest> done; // recently merged or closed, unfolded
        QSet<QString> failed; // logins whose query failed
    };

    struct MergeResult
    {
        enum class Kind { failed, merged, autoMergeEnabled };
        Kind kind = Kind::failed;
        QString message; // failed
        bool operator==(const MergeResult&) const = default;
        static MergeResult failure(QString message) { return {Kind::failed, std::move(message)}; }
    };

    struct PRDetail
    {
        struct Check
        {
            enum class State { passed, failed, running, skipped };
            QString name;
            State state = State::running;
            std::optional<QUrl> url; // http or https only
            bool operator==(const Check&) const = default;
        };
        QString base;
        int additions = 0;
        int deletions = 0;
        int files = 0;
        QList<Check> checks; // failed, running, passed, skipped
        bool operator==(const PRDetail&) const = default;
    };

    struct NotificationsPoll
    {
        bool changed = false;
        double interval = 60; // seconds until the next poll
    };

    // The most of an answer that is read (inflated, where it came compressed):
    // beyond it the request fails. Real answers stay far below.
    static constexpr qint64 maxAnswerBytes = 16 * 1024 * 1024;
    // The notifications feed is polled at most this often, and at least this
    // seldom whatever "X-Poll-Interval" asks.
    static constexpr double leastPollInterval = 60;
    static constexpr double mostPollInterval = 600;

    explicit GitHubClient(Config config = Config::standard());

    const Config& config() const { return m_config; }

    // Stops using the settings, the clock and the folder list it was given, once a
    // use under way ends, so that their owner may go while a request still runs.
    // Afterwards the system clock tells the time, no folder is recent and the
    // repositories' accounts are no longer stored.
    void detach();

    // Loads the accounts and finds the repositories of the recent folders.
    void discover();

    QList<Account> currentLogins() const;
    QStringList currentAccounts() const; // the tokens, in account order
    QHash<QString, QStringList> reposByLogin() const;
    QStringList repos() const;
    std::optional<QString> folder(const QString& repo) const;
    std::optional<QString> login(const QString& repo) const;
    // Git common directory to repository, one entry per discovered clone or worktree.
    QHash<QString, QString> repoGitDirs() const;

    // The runs of every discovered repository; those outside `only` (when given)
    // come from the last answer without a request.
    Result fetch(const std::optional<QSet<QString>>& only);
    // One poll of every account's notifications feed.
    NotificationsPoll pullRequestNotifications();

    // The body of a status-200 answer, else none; `error` gets why, when asked for.
    std::optional<QByteArray> graphQL(
        const QString& query, const QJsonObject& variables, const QString& token, QString* error = nullptr);
    std::optional<PullRequests> fetchPullRequests();
    MergeResult merge(const PullRequest& pr, bool whenGreen);
    void cancelAutoMerge(const PullRequest& pr);
    // None on success, else a message for the user.
    std::optional<QString> postReview(const PullRequest& pr, const QString& event, const QString& body);
    std::optional<PRDetail> detail(const PullRequest& pr);

    // The repository (owner/name) of the folder's origin remote.
    std::optional<QString> githubRepo(const QString& folder) const;
    // The folder's git common directory, absolute, symbolic links resolved.
    std::optional<QString> gitCommonDir(const QString& folder) const;

    // Pure readers and texts.
    static QString publicHost();
    // owner/name of a remote URL on one of `hosts`; none for other hosts.
    static std::optional<QString> parseRemote(const QString& url, const QStringList& hosts);
    // Letters, digits, "_", "." and "-", not "." or "..".
    static bool isRepoPart(const QString& part);
    static bool isRepoName(const QString& repo);
    // The runs of one workflow-runs answer; none when the body is not one.
    static std::optional<QList<GitHubRun>> parseRuns(const QByteArray& body, const QString& repo, const QDateTime& now);
    static std::optional<QDateTime> newestPullRequestNotification(const QByteArray& body);
    // The seconds an "X-Poll-Interval" header asks for, within the least and the
    // most interval; the least for a missing, unreadable or non-finite value.
    static double pollInterval(const std::optional<QByteArray>& header);
    // A JSON number that is a whole number from 1 to 2^53 (every id and number
    // GitHub sends); none for anything else: fractions, negatives, 1e300, text.
    static std::optional<qint64> positiveInteger(const QJsonValue& value);
    static QList<PullRequest> parsePullRequests(const QJsonValue& block, const QString& login, const QDateTime& now);
    static QList<PullRequest> merged(const QList<PullRequest>& prs);
    static std::optional<PRDetail> parseDetail(const QJsonObject& json);
    static QString pullRequestQuery(const QStringList& repos);
    static const QString& mergeMutation();
    static const QString& autoMergeMutation();
    static const QString& cancelAutoMergeMutation();
    static const QString& reviewMutation();
    static const QString& detailQuery();
    // MERGE, SQUASH or REBASE; anything else merges.
    static QString mergeMethodVariable(const QString& method);

private:
    enum class RunsAnswer { runs, failed, notModified, noAccess };
    struct Response
    {
        RunsAnswer kind = RunsAnswer::failed;
        QList<GitHubRun> runs;
        QString message;
    };

    QList<Account> loadAccounts() const;
    std::optional<QList<GitHubRun>> runs(const QString& repo, const QList<Account>& accounts);
    Response request(const QString& repo, const QString& token);
    QString gitOutput(const QString& folder, const QStringList& args) const;
    std::optional<Account> accountOf(const PullRequest& pr) const;
    // The answer of a mutation: none when `field` came back, else the message.
    std::optional<QString> mutationError(
        const QString& text, const QJsonObject& variables, const PullRequest& pr, const QString& field,
        const QString& unconfirmed);
    HttpClient::Request apiRequest(const QString& pathAndQuery, const QString& token) const;
    QDateTime now() const;
    std::optional<QString> currentErrorLocked() const;

    Config m_config;
    HttpClient m_http;
    // Held while the settings, clock or folder list are in use.
    mutable QMutex m_lentLock;
    bool m_detached = false;

    mutable QMutex m_lock;
    QList<Account> m_accounts;
    QStringList m_repos;
    QHash<QString, QString> m_repoAccount;
    QHash<QString, QString> m_repoFolders;
    QHash<QString, QString> m_repoGitDirs;
    QHash<QString, QString> m_etags;
    QHash<QString, QList<GitHubRun>> m_cached;
    QHash<QString, QString> m_notificationsModified;
    QHash<QString, QDateTime> m_newestPRNotification;
    // The discovery's message, and each repository's last failure (cleared by its
    // next good answer), newest reported.
    std::optional<QString> m_discoveryError;
    QHash<QString, std::pair<quint64, QString>> m_repoErrors;
    quint64 m_errorSequence = 0;
};
