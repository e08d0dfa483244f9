#pragma once

#include "github/GitHubConfig.h"
#include "github/GitHubLogins.h"
#include "github/GitHubRun.h"
#include "platform/HttpClient.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// GitHub's REST side: the workflow runs of every discovered repository, with
// conditional requests and the last answer kept per repository, and the
// notifications feed. Blocking: background threads only.
class GitHubRest final
{
public:
    // The result of fetch(only:).
    struct Result
    {
        QList<GitHubRun> runs;
        QStringList repos; // the repositories that yielded a run list
        QSet<QString> logins;
        std::optional<QString> error;
    };

    struct NotificationsPoll
    {
        bool changed = false;
        double interval = 60; // seconds until the next poll
    };

    // The notifications feed is polled at most this often, and at least this
    // seldom whatever "X-Poll-Interval" asks.
    static constexpr double leastPollInterval = 60;
    static constexpr double mostPollInterval = 600;

    GitHubRest(
        const GitHubConfig& config, const HttpClient& http, GitHubLogins& logins, std::function<QDateTime()> now);

    // The runs of every discovered repository; those outside `only` (when given)
    // come from the last answer without a request.
    Result fetch(const std::optional<QSet<QString>>& only);
    // One poll of every account's notifications feed.
    NotificationsPoll pullRequestNotifications();
    // A new discovery starts without the repositories' failures.
    void forgetFailures();

    // The runs of one workflow-runs answer; none when the body is not one.
    static std::optional<QList<GitHubRun>> parseRuns(const QByteArray& body, const QString& repo, const QDateTime& now);
    static std::optional<QDateTime> newestPullRequestNotification(const QByteArray& body);
    // The seconds an "X-Poll-Interval" header asks for, within the least and the
    // most interval; the least for a missing, unreadable or non-finite value.
    static double pollInterval(const std::optional<QByteArray>& header);
    // Why an answer that is no success failed, in the user's words, the same for
    // the runs and the pull requests: GitHub out of reach (no network, a name
    // that does not resolve, TLS), a rate limit, another status ("for `what`"
    // when given), an answer too large to read.
    static QString failure(const HttpClient::Response& answer, const QString& what = {});
    // A JSON number that is a whole number from 1 to 2^53 (every id and number
    // GitHub sends); none for anything else: fractions, negatives, 1e300, text.
    static std::optional<qint64> positiveInteger(const QJsonValue& value);

private:
    enum class RunsAnswer { runs, failed, notModified, noAccess };
    struct Response
    {
        RunsAnswer kind = RunsAnswer::failed;
        QList<GitHubRun> runs;
        QString message;
    };

    std::optional<QList<GitHubRun>> runs(const QString& repo, const QList<GitHubLogins::Account>& accounts);
    Response request(const QString& repo, const QString& token);
    HttpClient::Request apiRequest(const QString& pathAndQuery, const QString& token) const;
    // The discovery's message, else the newest failure of a repository.
    std::optional<QString> currentError() const;

    const GitHubConfig& m_config;
    const HttpClient& m_http;
    GitHubLogins& m_logins;
    std::function<QDateTime()> m_now;

    mutable QMutex m_lock;
    QHash<QString, QString> m_etags;
    QHash<QString, QList<GitHubRun>> m_cached;
    QHash<QString, QString> m_notificationsModified;
    QHash<QString, QDateTime> m_newestPRNotification;
    // Each repository's last failure (cleared by its next good answer).
    QHash<QString, std::pair<quint64, QString>> m_repoErrors;
    quint64 m_errorSequence = 0;
};
