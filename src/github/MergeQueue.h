#pragma once

#include "github/GitHubChanges.h"
#include "github/GitHubClient.h"
#include "github/PullRequest.h"
#include "settings/Setting.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class Notifier;
class UserDefaults;

// Merging pull requests: now, through GitHub's auto-merge, or from here once
// their checks pass (the orders are stored), the confirmation of a merge of
// someone else's work, and giving up on an order that can no longer be kept.
class MergeQueue final : public QObject
{
    Q_OBJECT
public:
    // The merge state of one pull request.
    struct MergeStatus
    {
        enum class Kind { failed, merging, merged };
        Kind kind = Kind::merging;
        QString message; // failed
        bool operator==(const MergeStatus&) const = default;
        static MergeStatus failed(QString message) { return {Kind::failed, std::move(message)}; }
        static MergeStatus merging() { return {Kind::merging, {}}; }
        static MergeStatus merged() { return {Kind::merged, {}}; }
    };

    // A pull request waiting to be merged when green that this many complete polls
    // in a row do not list is no longer waited for (the user is told).
    static constexpr int absentPolls = 3;

    // What the queue keeps across runs.
    struct Keys
    {
        // The ids of the pull requests to merge once green, sorted.
        static inline const Setting<QStringList> mergeWhenGreen {QStringLiteral("ci.mergeWhenGreen")};
    };

    struct Services
    {
        std::shared_ptr<GitHubClient> client;
        UserDefaults* defaults = nullptr;
        Notifier* notifier = nullptr;
        const Clock* clock = nullptr;
        GitHubAfter after;
        std::function<void()> pollPullRequests; // asks GitHub for the pull requests soon
        std::function<void(const QString& id)> merged; // merged from here just now
        std::function<void(const QString& id)> shownMerged; // its "merged" state has been shown long enough
    };

    MergeQueue(GitHubChanges& changes, Services services, QObject* parent = nullptr);
    ~MergeQueue() override;

    const QHash<QString, MergeStatus>& merges() const { return m_merges; }
    const std::optional<PullRequest>& confirmingMerge() const { return m_confirmingMerge; }
    void setConfirmingMerge(const std::optional<PullRequest>& pr);
    const QSet<QString>& mergeWhenGreen() const { return m_mergeWhenGreen; }
    void setMergeWhenGreen(const QSet<QString>& ids); // stored at once

    void merge(const PullRequest& pr);
    bool needsConfirmation(const PullRequest& pr, const QSet<QString>& logins) const;
    void stopWaiting(const PullRequest& pr);

    // A poll's pull requests: the waiting ones that turned green are merged, the
    // ones that can no longer be are given up. `complete`: every account answered.
    void polled(const QList<PullRequest>& open, const QList<PullRequest>& done, bool complete);
    // The ids merged from here in the last few minutes (older ones are forgotten).
    const QHash<QString, QDateTime>& recentlyMerged(const QDateTime& now);
    // The ids whose "merged" state is on screen.
    QSet<QString> showingMerged() const;

private:
    void send(const PullRequest& pr, bool whenGreen);
    void sent(const PullRequest& pr, bool whenGreen, const GitHubClient::MergeResult& result);
    void justMerged(const PullRequest& pr);
    // Whether the order for `pr` (seen this poll, or null) ends now.
    void check(const QString& id, const PullRequest* pr, bool complete);
    // `pr`: the last record seen of it, if any.
    void giveUp(const QString& id, const std::optional<PullRequest>& pr, const QString& why);
    void dropOrder(const QString& id);

    GitHubChanges& m_changes;
    Services m_services;
    QHash<QString, MergeStatus> m_merges;
    std::optional<PullRequest> m_confirmingMerge;
    QSet<QString> m_mergeWhenGreen;
    QHash<QString, QDateTime> m_mergedHere;
    // Waiting ids missing from the last complete polls, and how many polls in a row.
    QHash<QString, int> m_waitAbsence;
    QHash<QString, PullRequest> m_waitSeen; // the last record seen of each waiting id
    QHash<QString, Dispatch::WorkItemPtr> m_shown; // the "merged" states' ends
};
