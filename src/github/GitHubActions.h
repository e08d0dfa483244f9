#pragma once

#include "github/GitHubAlerts.h"
#include "github/GitHubChanges.h"
#include "github/GitHubClient.h"
#include "github/GitHubEvent.h"
#include "github/GitHubPollApply.h"
#include "github/GitHubPoller.h"
#include "github/GitHubRun.h"
#include "github/GitHubTabLists.h"
#include "github/MergeQueue.h"
#include "github/PullRequest.h"
#include "github/RepoName.h"
#include "platform/Dispatch.h"
#include "platform/Notifier.h"
#include "settings/Setting.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class GitPushWatcher;
class UserDefaults;

// The model of the user's GitHub work: the workflow runs of recent pushes, the
// open pull requests of every signed-in account, the events derived from their
// changes, merges under way and the tabs' filters. The one front the views and
// the assembly use; its parts poll (GitHubPoller), apply a poll (GitHubPollApply),
// merge (MergeQueue), announce (GitHubAlerts) and derive the tabs' lists
// (GitHubTabLists). Main thread only; polling and merges run on the shared
// background pools and hand their results back.
class GitHubActions final : public QObject
{
    Q_OBJECT
public:
    using Run = GitHubRun;
    using Push = GitHubPush;
    using RepoChip = GitHubRepoChip;
    using MergeStatus = MergeQueue::MergeStatus;
    using Group = GitHubGroup;
    using Groups = GitHubGroups;
    using Refresh = GitHubPoller::Refresh;
    using Tick = GitHubPoller::Tick;
    using After = GitHubAfter;

    // The user's choices kept across runs.
    struct Keys
    {
        // Only the user's own pull requests, and runs; on unless switched off with a real Boolean.
        static inline const Setting<bool> prOnlyMine {QStringLiteral("ci.prOnlyMine"), true};
        static inline const Setting<bool> onlyMine {QStringLiteral("ci.onlyMine"), true};
        // The muted repositories, sorted.
        static inline const Setting<QStringList> mutedRepos {QStringLiteral("ci.mutedRepos")};
        // The repository each tab shows alone; none: every one.
        static inline const Setting<std::optional<QString>> prFilter {QStringLiteral("ci.prFilter")};
        static inline const Setting<std::optional<QString>> ciFilter {QStringLiteral("ci.ciFilter")};
    };

    struct Services
    {
        // Required: the settings, the notifier and the clock.
        UserDefaults* defaults = nullptr;
        Notifier* notifier = nullptr;
        const Clock* clock = nullptr;
        After after; // Dispatch::mainAfter
        std::function<int()> drawOneInTen; // a uniform draw from 0 to 9
        std::function<QString()> fixTitle; // the CI fixer's title for the "fix" action; "Fix" without one
        std::optional<GitHubClient::Config> client; // none: no GitHub
    };

    // A pull request waiting to be merged when green that this many complete polls
    // in a row do not list is no longer waited for (the user is told).
    static constexpr int mergeWaitAbsentPolls = MergeQueue::absentPolls;

    explicit GitHubActions(Services services, QObject* parent = nullptr);
    ~GitHubActions() override;

    // No effect when unchanged; on starts discovery, polling and the notifications
    // check, off stops them (a poll in flight is discarded).
    void setEnabled(bool on);
    bool isEnabled() const { return m_poller->isEnabled(); }

    // The folder the user works in; its repository becomes current.
    void setCurrentFolder(const std::optional<QString>& folder);

    // The token of the account that last read the repository's runs.
    std::optional<QString> token(const QString& repo) const;
    // A fetch of what a review reads of the pull request, with the token of
    // the account that reads the repository (taken now), for a background thread.
    std::function<PRMaterialFetched()> reviewMaterial(const QString& repo, qint64 number) const;

    GitHubClient& client() const { return *m_client; }
    // The local clone recorded for a repository at discovery, if any.
    std::optional<QString> localFolder(const QString& repo) const { return m_client->folder(repo); }

    // Published state.
    const QList<Run>& runs() const { return m_runs; }
    const QStringList& repos() const { return m_repos; }
    const QList<PullRequest>& pullRequests() const { return m_pullRequests; }
    const QList<GitHubEvent>& unseen() const { return m_alerts.unseen(); } // newest first, at most 20
    const std::optional<GitHubEvent>& latest() const { return m_alerts.latest(); } // for 6 s after its announcement
    const std::optional<QString>& error() const { return m_error; }
    // Why the last pull-request poll could not read them all (the list keeps
    // what the last good one read); none once one reads them.
    const std::optional<QString>& pullRequestsError() const { return m_prError; }
    bool isLoaded() const { return m_isLoaded; }
    const QHash<QString, MergeStatus>& merges() const { return m_mergeQueue->merges(); }
    const std::optional<PullRequest>& confirmingMerge() const { return m_mergeQueue->confirmingMerge(); }
    void setConfirmingMerge(const std::optional<PullRequest>& pr) { m_mergeQueue->setConfirmingMerge(pr); }
    const QSet<QString>& mergeWhenGreen() const { return m_mergeQueue->mergeWhenGreen(); }
    void setMergeWhenGreen(const QSet<QString>& ids) { m_mergeQueue->setMergeWhenGreen(ids); } // stored at once
    const QSet<QString>& logins() const { return m_logins; }
    const std::optional<QString>& currentRepo() const { return m_currentRepo; }

    // The user's choices, stored on every change.
    bool prOnlyMine() const { return m_prOnlyMine; }
    void setPrOnlyMine(bool on);
    bool onlyMine() const { return m_onlyMine; }
    void setOnlyMine(bool on);
    const std::optional<QString>& prFilter() const { return m_prFilter; }
    void setPrFilter(const std::optional<QString>& repo);
    const std::optional<QString>& ciFilter() const { return m_ciFilter; }
    void setCiFilter(const std::optional<QString>& repo);
    const QSet<QString>& mutedRepos() const { return m_mutedRepos; }
    void mute(const QString& repo);
    void unmute(const QString& repo);

    // Derived lists of the tabs.
    const QList<Push>& pushes() const { return m_lists.pushes; }
    const QList<PullRequest>& recentPullRequests() const { return m_lists.recentPullRequests; }
    int olderPullRequestCount() const { return m_lists.olderPullRequestCount; }
    const QList<RepoChip>& prChips() const { return m_lists.prChips; }
    const QList<RepoChip>& ciChips() const { return m_lists.ciChips; }
    const std::optional<QString>& prFilterShown() const { return m_lists.prFilterShown; }
    const std::optional<QString>& ciFilterShown() const { return m_lists.ciFilterShown; }
    int myRunningCount() const { return m_lists.myRunningCount; }
    const std::optional<QString>& runningLabel() const { return m_lists.runningLabel; }
    bool runningLabelIsFresh() const { return m_runningLabelIsFresh; }
    // Whether one of the user's runs still runs (muted repositories included).
    bool myRunningPushes() const { return m_lists.myRunningPushes; }
    // Whether some open pull request's checks still run (muted repositories included).
    bool pullRequestChecksRunning() const { return m_lists.pullRequestChecksRunning; }
    // The newest failed push of a branch among all fetched runs.
    std::optional<Push> failedPush(const QString& repo, const QString& branch) const
    {
        return GitHubTabLists::failedPush(m_runs, repo, branch);
    }

    // Merging.
    void merge(const PullRequest& pr) { m_mergeQueue->merge(pr); }
    bool needsMergeConfirmation(const PullRequest& pr) const { return m_mergeQueue->needsConfirmation(pr, m_logins); }
    void stopWaitingToMerge(const PullRequest& pr) { m_mergeQueue->stopWaiting(pr); }
    // `done` gets the error message, none on success; it is called even when the
    // model is gone by then.
    void postReview(const PullRequest& pr, const QString& event, const QString& body,
        std::function<void(std::optional<QString>)> done);
    // The pull request's detail (base, size, checks), read with the account that
    // saw it on the user-initiated pool; `done` gets it (none when it cannot be
    // read) on the main thread, even when the model is gone by then.
    void detail(const PullRequest& pr, std::function<void(std::optional<GitHubClient::PRDetail>)> done);

    // Alerts.
    void markSeen(bool pullRequests) { m_alerts.markSeen(pullRequests); }
    std::optional<GitHubEvent> unseenAlert() const { return m_alerts.unseenAlert(); }
    std::optional<GitHubEvent::Tone> unseenTone() const { return m_alerts.unseenTone(); }
    std::optional<GitHubEvent::Tone> unseenTone(bool pullRequests) const { return m_alerts.unseenTone(pullRequests); }

    // Diagnostics and tests.
    std::optional<Tick> armedTick() const { return m_poller->armedTick(); }
    bool isRefreshing() const { return m_poller->isRefreshing(); }
    const std::optional<Refresh>& queuedRefresh() const { return m_poller->queuedRefresh(); }
    const QHash<QString, std::pair<QString, QDateTime>>& watchedPushes() const { return m_poller->watchedPushes(); }
    GitPushWatcher& pushWatcher() { return m_poller->pushWatcher(); }
    // A poll result as if a poll had just returned it (table tests of what a poll does).
    void applyForTesting(const GitHubClient::Result& result, const std::optional<GitHubClient::PullRequests>& prs,
        const std::optional<QString>& prError = std::nullopt);
    // A poll request as the model's own timers and actions make them.
    void refreshForTesting(const Refresh& request) { m_poller->refresh(request); }
    // Puts events in front of the user without a poll.
    void setUnseenForTesting(const QList<GitHubEvent>& events) { m_alerts.setUnseen(events); }

Q_SIGNALS:
    // The groups of published state, each sent once per operation that changed it.
    // runs, repos, pushes, ciChips, ciFilterShown; error and isLoaded (both tabs show them).
    void runsChanged();
    // pullRequests, recentPullRequests, olderPullRequestCount, prChips, prFilterShown,
    // pullRequestsError; error and isLoaded.
    void pullRequestsChanged();
    // unseen, latest.
    void alertsChanged();
    // merges, confirmingMerge, mergeWhenGreen.
    void mergesChanged();
    // The user's choices: prOnlyMine, onlyMine, prFilter, ciFilter, mutedRepos; and currentRepo.
    void filtersChanged();
    // What the notch shows of running work: myRunningCount, runningLabel,
    // runningLabelIsFresh, myRunningPushes and the pull requests' running checks.
    void runningChanged();
    // A poll of the pull requests landed, with the open ones; `complete`: every
    // account answered (else some open ones may be missing).
    void pullRequestsPolled(const QList<PullRequest>& open, bool complete);

private:
    using Batch = GitHubChanges::Batch;
    template <typename T> void assign(Groups groups, T& field, const T& value)
    {
        m_changes.assign(groups, field, value);
    }
    void publish(Groups groups);

    QDateTime now() const;
    void apply(const GitHubPoller::Poll& poll);
    void applyPullRequests(const GitHubClient::PullRequests& prs, QList<GitHubEvent>& events);
    void recompute();
    bool keepsPollingFast() const;

    Services m_services;
    std::shared_ptr<GitHubClient> m_client; // shared with background work
    GitHubChanges m_changes;
    GitHubAlerts m_alerts;
    MergeQueue* m_mergeQueue; // a child
    GitHubPoller* m_poller; // a child

    // Published.
    QList<Run> m_runs;
    QStringList m_repos;
    QList<PullRequest> m_pullRequests;
    bool m_prOnlyMine = true;
    std::optional<QString> m_error;
    std::optional<QString> m_prError;
    bool m_isLoaded = false;
    bool m_onlyMine = true;
    QSet<QString> m_mutedRepos;
    std::optional<QString> m_prFilter;
    std::optional<QString> m_ciFilter;
    std::optional<QString> m_currentRepo;
    GitHubTabLists::Lists m_lists;
    bool m_runningLabelIsFresh = false;
    QSet<QString> m_logins;

    // Bookkeeping.
    GitHubPollApply::State m_pollState;
    Dispatch::WorkItemPtr m_labelFade;
    QHash<QString, std::optional<QString>> m_folderRepos;
    QString m_currentFolder; // the last folder given to setCurrentFolder
};
