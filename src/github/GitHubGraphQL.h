#pragma once

#include "github/GitHubConfig.h"
#include "github/GitHubLogins.h"
#include "github/PullRequest.h"
#include "platform/Expected.h"
#include "platform/HttpClient.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// GitHub's GraphQL side: the pull-request poll over every account, one pull
// request's detail, and the merge and review mutations, each made with the
// account that sees the pull request. Blocking: background threads only.
class GitHubGraphQL final
{
public:
    // One pull-request poll over every account.
    struct PullRequests
    {
        QList<PullRequest> open; // folded to one record per id
        QList<PullRequest> done; // recently merged or closed, unfolded
        QSet<QString> failed; // logins whose query failed
        // Why those accounts' pull requests are missing, in one line for the
        // PRs tab; empty when every account answered.
        QString missing;
    };

    // The pull-request poll, or why no account answered, in one line for the
    // PRs tab: no account signed in, GitHub out of reach, a status, a rate
    // limit, GitHub's own GraphQL error.
    Expected<PullRequests> fetchPullRequests() const;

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

    GitHubGraphQL(
        const GitHubConfig& config, const HttpClient& http, const GitHubLogins& logins, std::function<QDateTime()> now);

    // The body of a status-200 answer, else why there is none.
    Expected<QByteArray> graphQL(const QString& query, const QJsonObject& variables, const QString& token) const;
    MergeResult merge(const PullRequest& pr, bool whenGreen) const;
    void cancelAutoMerge(const PullRequest& pr) const;
    // None on success, else a message for the user.
    std::optional<QString> postReview(const PullRequest& pr, const QString& event, const QString& body) const;
    std::optional<PRDetail> detail(const PullRequest& pr) const;

    // Pure readers and texts.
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
    // One document's answer: its body on status 200; else why not, and whether
    // it was too large to read.
    struct Answer
    {
        std::optional<QByteArray> body;
        QString failure;
        bool tooLarge = false;
    };
    Answer post(const QString& query, const QJsonObject& variables, const QString& token) const;
    // Why one account's poll brought no pull requests; none when it did.
    static std::optional<QString> pollFailure(const Answer& answer, const QString& login);

    // The answer of a mutation: none when `field` came back, else the message.
    std::optional<QString> mutationError(const QString& text, const QJsonObject& variables, const PullRequest& pr,
        const QString& field, const QString& unconfirmed) const;

    const GitHubConfig& m_config;
    const HttpClient& m_http;
    const GitHubLogins& m_logins;
    std::function<QDateTime()> m_now;
};
