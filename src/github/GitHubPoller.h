#pragma once

#include "github/GitHubChanges.h"
#include "github/GitHubClient.h"
#include "github/GitHubPollApply.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class GitPushWatcher;

// When GitHub is asked: the poll timer and its pace, one poll at a time with
// the requests that come meanwhile merged into the next, the notifications
// check at the pace GitHub asks for, and the local pushes watched until their
// runs show. Switching off drops whatever is in flight.
class GitHubPoller final : public QObject
{
    Q_OBJECT
public:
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

    // What one poll brought back.
    struct Poll
    {
        GitHubClient::Result result;
        std::optional<GitHubClient::PullRequests> prs; // none when not asked or no account answered
        bool fetchedPRs = false; // the poll asked for pull requests
        bool full = false; // every repository's runs were asked
        // Why it could not read some or all of the pull requests it asked for.
        std::optional<QString> prError;
    };

    struct Services
    {
        std::shared_ptr<GitHubClient> client;
        const Clock* clock = nullptr;
        GitHubAfter after;
        std::function<int()> drawOneInTen; // a uniform draw from 0 to 9
        std::function<bool(const QString& repo)> muted;
        // Applies a poll of the current generation; ends with next().
        std::function<void(const Poll&)> apply;
    };

    explicit GitHubPoller(Services services, QObject* parent = nullptr);
    ~GitHubPoller() override;

    // On polls at once and starts the notifications check; off stops both.
    void setEnabled(bool on);
    bool isEnabled() const { return *m_live; }
    // Reads false once switched off or gone.
    std::shared_ptr<const bool> live() const { return m_live; }

    void refresh(const Refresh& request);
    // After a poll was applied: resolves the watched pushes its runs show, then
    // polls again at once or arms the timer (`fast`: some work still runs).
    void next(const QList<GitHubRun>& runs, bool fast);
    // A poll's answer as if the poll in flight had brought it.
    void land(const Poll& poll) { landed(m_generation, poll); }

    std::optional<Tick> armedTick() const { return m_tick; }
    bool isRefreshing() const { return m_refreshing; }
    const std::optional<Refresh>& queuedRefresh() const { return m_queuedRefresh; }
    const GitHubPollApply::Watched& watchedPushes() const { return m_watchedPushes; }
    GitPushWatcher& pushWatcher();

private:
    void landed(quint64 generation, const Poll& poll);
    void schedule(bool fast);
    void arm(int ms, const Refresh& request);
    void disarm();
    void checkNotifications(double seconds);
    void pushed(const QString& repo, const QString& commit);
    QDateTime now() const;

    Services m_services;
    std::shared_ptr<bool> m_live = std::make_shared<bool>(false);
    quint64 m_generation = 0; // bumped when switched off: results of earlier polls are dropped
    bool m_refreshing = false;
    std::optional<Refresh> m_queuedRefresh;
    Dispatch::WorkItemPtr m_timer;
    std::optional<Tick> m_tick;
    Dispatch::WorkItemPtr m_notificationsTimer;
    QDateTime m_lastPRPoll;
    QDateTime m_lastFullPoll;
    std::unique_ptr<GitPushWatcher> m_pushWatcher;
    GitHubPollApply::Watched m_watchedPushes;
};
