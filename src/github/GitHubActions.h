#pragma once

#include "github/GitHubClient.h"
#include "github/GitHubEvent.h"
#include "github/GitHubRun.h"
#include "github/PullRequest.h"
#include "github/RepoName.h"
#include "platform/Dispatch.h"
#include "platform/Notifier.h"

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
// changes, merges under way and the tabs' filters. Main thread only; polling and
// merges run on the shared background pools and hand their results back.
class GitHubActions final : public QObject
{
    Q_OBJECT
public:
    using Run = GitHubRun;
    using Push = GitHubPush;
    using RepoChip = GitHubRepoChip;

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

    // The groups of published state, each with its change signal.
    enum class Group : quint8 {
        runs = 0x1,
        pullRequests = 0x2,
        alerts = 0x4,
        merges = 0x8,
        filters = 0x10,
        running = 0x20,
    };
    Q_DECLARE_FLAGS(Groups, Group)

    // One poll request.
    struct Refresh
    {
        bool rediscover = false;
        // The repositories whose runs are asked anew; none: all; empty: none.
        std::optional<QSet<QString>> only;
        bool pullRequests = false; // even when the last pull-request poll is recent
        bool operator==(const Refresh&) const = default;

        static Refresh startUp() { return {true, std::nullopt, false}; }
        static Refresh pullRequestPoll() { return {false, QSet<QString> {}, true}; }
    };

    // The poll timer as armed now (tests and diagnostics).
    struct Tick
    {
        int ms = 0;
        Refresh request;
        bool operator==(const Tick&) const = default;
    };

    // Runs fn on the main thread after ms unless the returned item is cancelled.
    using After = std::function<Dispatch::WorkItemPtr(int ms, std::function<void()> fn)>;

    struct Services
    {
        UserDefaults* defaults = nullptr; // standard
        Notifier* notifier = nullptr; // the platform's
        const Clock* clock = nullptr; // the system's
        After after; // Dispatch::mainAfter
        std::function<int()> drawOneInTen; // a uniform draw from 0 to 9
        std::function<QString()> fixTitle; // the CI fixer's title for the "fix" action; "Fix" without one
        std::optional<GitHubClient::Config> client; // none: no GitHub
    };

    // A pull request waiting to be merged when green that this many complete polls
    // in a row do not list is no longer waited for (the user is told).
    static constexpr int mergeWaitAbsentPolls = 3;

    explicit GitHubActions(QObject* parent = nullptr);
    explicit GitHubActions(Services services, QObject* parent = nullptr);
    ~GitHubActions() override;

    // The fix action's title comes from the CI fixer, created after this model.
    void setFixTitle(std::function<QString()> fixTitle);

    // No effect when unchanged; on starts discovery, polling and the notifications
    // check, off stops them (a poll in flight is discarded).
    void setEnabled(bool on);
    bool isEnabled() const { return m_enabled; }

    // The folder the user works in; its repository becomes current.
    void setCurrentFolder(const std::optional<QString>& folder);

    // The token of the account that last read the repository's runs.
    std::optional<QString> token(const QString& repo) const;

    GitHubClient& client() const { return *m_client; }
    // The local clone recorded for a repository at discovery, if any.
    std::optional<QString> localFolder(const QString& repo) const { return m_client->folder(repo); }

    // Published state.
    const QList<Run>& runs() const { return m_runs; }
    const QStringList& repos() const { return m_repos; }
    const QList<PullRequest>& pullRequests() const { return m_pullRequests; }
    const QList<GitHubEvent>& unseen() const { return m_unseen; } // newest first, at most 20
    const std::optional<GitHubEvent>& latest() const { return m_latest; } // for 6 s after its announcement
    const std::optional<QString>& error() const { return m_error; }
    bool isLoaded() const { return m_isLoaded; }
    const QHash<QString, MergeStatus>& merges() const { return m_merges; }
    const std::optional<PullRequest>& confirmingMerge() const { return m_confirmingMerge; }
    void setConfirmingMerge(const std::optional<PullRequest>& pr);
    const QSet<QString>& mergeWhenGreen() const { return m_mergeWhenGreen; }
    void setMergeWhenGreen(const QSet<QString>& ids); // stored at once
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
    const QList<Push>& pushes() const { return m_pushes; }
    const QList<PullRequest>& recentPullRequests() const { return m_recentPullRequests; }
    int olderPullRequestCount() const { return m_olderPullRequestCount; }
    const QList<RepoChip>& prChips() const { return m_prChips; }
    const QList<RepoChip>& ciChips() const { return m_ciChips; }
    const std::optional<QString>& prFilterShown() const { return m_prFilterShown; }
    const std::optional<QString>& ciFilterShown() const { return m_ciFilterShown; }
    int myRunningCount() const { return m_myRunningCount; }
    const std::optional<QString>& runningLabel() const { return m_runningLabel; }
    bool runningLabelIsFresh() const { return m_runningLabelIsFresh; }
    // Whether one of the user's runs still runs (muted repositories included).
    bool myRunningPushes() const { return m_myRunningPushes; }
    // Whether some open pull request's checks still run (muted repositories included).
    bool pullRequestChecksRunning() const { return m_pullRequestChecksRunning; }
    // The newest failed push of a branch among all fetched runs.
    std::optional<Push> failedPush(const QString& repo, const QString& branch) const;

    // Merging.
    void merge(const PullRequest& pr);
    bool needsMergeConfirmation(const PullRequest& pr) const;
    void stopWaitingToMerge(const PullRequest& pr);
    // `done` gets the error message, none on success; it is called even when the
    // model is gone by then.
    void postReview(const PullRequest& pr, const QString& event, const QString& body,
        std::function<void(std::optional<QString>)> done);
    // The pull request's detail (base, size, checks), read with the account that
    // saw it on the user-initiated pool; `done` gets it (none when it cannot be
    // read) on the main thread, even when the model is gone by then.
    void detail(const PullRequest& pr, std::function<void(std::optional<GitHubClient::PRDetail>)> done);

    // Alerts.
    void markSeen(bool pullRequests); // true: the PRs tab's events; false: the CI tab's
    std::optional<GitHubEvent> unseenAlert() const;
    std::optional<GitHubEvent::Tone> unseenTone() const;
    std::optional<GitHubEvent::Tone> unseenTone(bool pullRequests) const;

    // Pure pieces.
    static QList<Push> group(const QList<Run>& runs);
    static void orderPollRuns(QList<Run>& runs);
    static QString summary(const Push& push);
    struct LabelItem
    {
        QString repo;
        QString branch;
        QDateTime date;
    };
    static std::optional<QString> runningLabel(const QList<LabelItem>& items);
    template<typename T>
    static QList<RepoChip> chips(const QList<T>& items, const std::function<QString(const T&)>& repo,
        const std::function<bool(const T&)>& trouble, const std::optional<QString>& current);
    static std::optional<QString> shownFilter(const std::optional<QString>& filter, const QList<RepoChip>& chips);
    static QList<PullRequest> ordered(const QList<PullRequest>& prs);
    static QList<PullRequest> keepingUnanswered(
        const QList<PullRequest>& prs, const QList<PullRequest>& previous, const QSet<QString>& failed);
    static QList<PullRequest> withoutJustMerged(const QList<PullRequest>& prs, const QHash<QString, QDateTime>& mergedHere,
        const QSet<QString>& showing, const QDateTime& now);

    // Diagnostics and tests.
    std::optional<Tick> armedTick() const { return m_tick; }
    bool isRefreshing() const { return m_refreshing; }
    const std::optional<Refresh>& queuedRefresh() const { return m_queuedRefresh; }
    const QHash<QString, std::pair<QString, QDateTime>>& watchedPushes() const { return m_watchedPushes; }
    GitPushWatcher& pushWatcher();
    // A poll result as if a poll had just returned it (table tests of what a poll does).
    void applyForTesting(const GitHubClient::Result& result, const std::optional<GitHubClient::PullRequests>& prs);
    // A poll request as the model's own timers and actions make them.
    void refreshForTesting(const Refresh& request) { refresh(request); }
    // Puts events in front of the user without a poll.
    void setUnseenForTesting(const QList<GitHubEvent>& events);

Q_SIGNALS:
    // Any published change; one per operation. Kept until the views listen to the groups below.
    void changed();
    // The groups of published state, each sent once per operation that changed it.
    // runs, repos, pushes, ciChips, ciFilterShown; error and isLoaded (both tabs show them).
    void runsChanged();
    // pullRequests, recentPullRequests, olderPullRequestCount, prChips, prFilterShown;
    // error and isLoaded.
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

private:
    static void sortChips(QList<RepoChip>& chips, const std::optional<QString>& current);
    // group() and ordered() over records held elsewhere.
    static QList<Push> groupOf(const QList<const Run*>& runs);
    static QList<PullRequest> orderedCopies(const QList<const PullRequest*>& prs);

    // Collects the published changes of one operation into one changed().
    class Batch
    {
    public:
        explicit Batch(GitHubActions* model)
            : m_model(model)
        {
            ++m_model->m_batchDepth;
        }
        ~Batch()
        {
            if (--m_model->m_batchDepth == 0 && m_model->m_dirty)
                m_model->publish(std::exchange(m_model->m_dirty, {}));
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        GitHubActions* m_model;
    };
    template<typename T>
    void assign(Groups groups, T& field, const T& value)
    {
        if (field == value)
            return;
        field = value;
        m_dirty |= groups;
    }
    void publish(Groups groups);

    QDateTime now() const;
    void refresh(const Refresh& request);
    // `fetchedPRs`: the poll asked for pull requests (`prs` is none when no account answered).
    void apply(quint64 generation, const GitHubClient::Result& result,
        const std::optional<GitHubClient::PullRequests>& prs, bool fetchedPRs, bool full);
    void schedule(bool fast);
    void arm(int ms, const Refresh& request);
    void disarm();
    void checkNotifications(double seconds);
    void pushed(const QString& repo, const QString& commit);
    void recompute();
    Notifier& notifier() const;
    // Puts the event before the user; its notification waits in the outbox.
    void announce(const GitHubEvent& event);
    // The outbox's notifications: one permission request and one fix title for all.
    void notifyAnnounced();
    Notifier::Request notification(const GitHubEvent& event, bool fixable) const;
    void send(const PullRequest& pr, bool whenGreen);
    void justMerged(const PullRequest& pr);
    // `complete`: every account's pull-request query answered this poll.
    void mergeTheGreenOnes(const QList<PullRequest>& done, bool complete);
    // `pr`: the last record seen of it, if any.
    void giveUpWaiting(const QString& id, const std::optional<PullRequest>& pr, const QString& why);
    void storeMergeWhenGreen();
    bool keepsPollingFast() const;

    Services m_services;
    std::shared_ptr<GitHubClient> m_client; // shared with background work

    // Published.
    QList<Run> m_runs;
    QStringList m_repos;
    QList<PullRequest> m_pullRequests;
    bool m_prOnlyMine = true;
    QList<GitHubEvent> m_unseen;
    std::optional<GitHubEvent> m_latest;
    std::optional<QString> m_error;
    bool m_isLoaded = false;
    bool m_onlyMine = true;
    QHash<QString, MergeStatus> m_merges;
    std::optional<PullRequest> m_confirmingMerge;
    QSet<QString> m_mergeWhenGreen;
    QList<Push> m_pushes;
    QList<PullRequest> m_recentPullRequests;
    int m_olderPullRequestCount = 0;
    QSet<QString> m_mutedRepos;
    std::optional<QString> m_prFilter;
    std::optional<QString> m_ciFilter;
    std::optional<QString> m_prFilterShown;
    std::optional<QString> m_ciFilterShown;
    QList<RepoChip> m_prChips;
    QList<RepoChip> m_ciChips;
    std::optional<QString> m_currentRepo;
    int m_myRunningCount = 0;
    bool m_myRunningPushes = false;
    bool m_pullRequestChecksRunning = false;
    std::optional<QString> m_runningLabel;
    bool m_runningLabelIsFresh = false;

    // Bookkeeping.
    QHash<QString, QDateTime> m_mergedHere;
    // Waiting ids missing from the last complete polls, and how many polls in a row.
    QHash<QString, int> m_waitAbsence;
    QHash<QString, PullRequest> m_waitSeen; // the last record seen of each waiting id
    QSet<QString> m_logins;
    bool m_enabled = false;
    quint64 m_generation = 0; // bumped when switched off: results of earlier polls are dropped
    Dispatch::WorkItemPtr m_timer;
    std::optional<Tick> m_tick;
    Dispatch::WorkItemPtr m_latestClear;
    Dispatch::WorkItemPtr m_notificationsTimer;
    Dispatch::WorkItemPtr m_labelFade;
    QHash<QString, bool> m_knownActive;
    std::optional<QHash<QString, PullRequest>> m_knownPRs;
    QDateTime m_lastPRPoll;
    std::unique_ptr<GitPushWatcher> m_pushWatcher;
    QHash<QString, std::pair<QString, QDateTime>> m_watchedPushes; // repo -> (commit, until)
    QList<std::pair<GitHubEvent, bool>> m_outbox; // announced events not yet notified, and whether fixable
    bool m_refreshing = false;
    quint64 m_refreshingGeneration = 0;
    QDateTime m_lastFullPoll;
    std::optional<Refresh> m_queuedRefresh;
    QHash<QString, std::optional<QString>> m_folderRepos;
    QString m_currentFolder; // the last folder given to setCurrentFolder
    Groups m_dirty;
    int m_batchDepth = 0;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(GitHubActions::Groups)

template<typename T>
QList<GitHubActions::RepoChip> GitHubActions::chips(const QList<T>& items, const std::function<QString(const T&)>& repo,
    const std::function<bool(const T&)>& trouble, const std::optional<QString>& current)
{
    QList<RepoChip> out;
    QHash<QString, qsizetype> at;
    for (const T& item : items) {
        const QString r = repo(item);
        auto it = at.constFind(r);
        if (it == at.cend()) {
            it = at.insert(r, out.size());
            out.append({r, repoShortName(r), 0, false});
        }
        RepoChip& chip = out[*it];
        ++chip.count;
        chip.hasTrouble = chip.hasTrouble || trouble(item);
    }
    sortChips(out, current);
    return out;
}
