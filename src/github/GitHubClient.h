#pragma once

#include "github/GitHubConfig.h"
#include "github/GitHubGraphQL.h"
#include "github/GitHubLogins.h"
#include "github/GitHubRest.h"
#include "github/GitHubReviewMaterial.h"
#include "github/GitHubRun.h"
#include "github/PullRequest.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The GitHub model's link to GitHub and to the user's GitHub set-up, in three
// parts: the logins (accounts, discovered repositories and their accounts), the
// REST side (workflow runs, the notifications feed) and the GraphQL side (pull
// requests, their detail, merges and reviews).
//
// Every operation is synchronous. Those that run tools or reach GitHub block for
// seconds and belong on background threads; the lookups only read under the lock
// and may be called from the main thread.
class GitHubClient final
{
public:
    using Config = GitHubConfig;
    using Account = GitHubLogins::Account;
    using Result = GitHubRest::Result;
    using NotificationsPoll = GitHubRest::NotificationsPoll;
    using PullRequests = GitHubGraphQL::PullRequests;
    using MergeResult = GitHubGraphQL::MergeResult;
    using PRDetail = GitHubGraphQL::PRDetail;

    static constexpr double leastPollInterval = GitHubRest::leastPollInterval;
    static constexpr double mostPollInterval = GitHubRest::mostPollInterval;

    // The config's settings and clock are required.
    explicit GitHubClient(Config config);

    const Config& config() const { return m_config; }
    const GitHubLogins& logins() const { return m_logins; }

    // Stops using the settings, the clock and the folder list it was given, once a
    // use under way ends, so that their owner may go while a request still runs.
    // Afterwards the wall clock tells the time, no folder is recent and the
    // repositories' accounts are no longer stored.
    void detach();

    // Loads the accounts and finds the repositories of the recent folders.
    void discover();

    QList<Account> currentLogins() const { return m_logins.accounts(); }
    QStringList currentAccounts() const { return m_logins.tokens(); } // the tokens, in account order
    QHash<QString, QStringList> reposByLogin() const { return m_logins.reposByLogin(); }
    QStringList repos() const { return m_logins.repos(); }
    std::optional<QString> folder(const QString& repo) const { return m_logins.folder(repo); }
    std::optional<QString> login(const QString& repo) const { return m_logins.login(repo); }
    // Git common directory to repository, one entry per discovered clone or worktree.
    QHash<QString, QString> repoGitDirs() const { return m_logins.repoGitDirs(); }
    // The repository (owner/name) of the folder's origin remote.
    std::optional<QString> githubRepo(const QString& folder) const { return m_logins.githubRepo(folder); }
    // The folder's git common directory, absolute, symbolic links resolved.
    std::optional<QString> gitCommonDir(const QString& folder) const { return m_logins.gitCommonDir(folder); }

    // The runs of every discovered repository; those outside `only` (when given)
    // come from the last answer without a request.
    Result fetch(const std::optional<QSet<QString>>& only) { return m_rest.fetch(only); }
    // One poll of every account's notifications feed.
    NotificationsPoll pullRequestNotifications() { return m_rest.pullRequestNotifications(); }

    // The body of a status-200 answer, else why there is none.
    Expected<QByteArray> graphQL(const QString& query, const QJsonObject& variables, const QString& token)
    {
        return m_graphQL.graphQL(query, variables, token);
    }
    // The poll, or why no account answered.
    Expected<PullRequests> fetchPullRequests() { return m_graphQL.fetchPullRequests(); }
    MergeResult merge(const PullRequest& pr, bool whenGreen) { return m_graphQL.merge(pr, whenGreen); }
    void cancelAutoMerge(const PullRequest& pr) { m_graphQL.cancelAutoMerge(pr); }
    // None on success, else a message for the user.
    std::optional<QString> postReview(const PullRequest& pr, const QString& event, const QString& body)
    {
        return m_graphQL.postReview(pr, event, body);
    }
    std::optional<PRDetail> detail(const PullRequest& pr) { return m_graphQL.detail(pr); }
    // What a review reads of a pull request; `token` empty: without one.
    PRMaterialFetched reviewMaterial(const QString& repo, qint64 number, const QString& token) const
    {
        return GitHubReviewMaterial::fetch(m_config, m_http, repo, number, token);
    }

private:
    QDateTime now() const;

    Config m_config;
    HttpClient m_http;
    // Tells the time once the lent clock may be gone.
    SystemClock m_wallClock;
    mutable QMutex m_clockLock;
    bool m_detached = false;

    GitHubLogins m_logins;
    GitHubRest m_rest;
    GitHubGraphQL m_graphQL;
};
