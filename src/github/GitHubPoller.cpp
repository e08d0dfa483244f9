// The poll timer, the refresh queue, the notifications check and the push watcher.
#include "github/GitHubPoller.h"

#include "github/GitPushWatcher.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>

namespace {

// Runs a self-renewing loop: a timer or a caller starts refresh(), a worker asks the client,
// landed() hands the answer to the apply service, and next() starts another poll or arms the
// timer. One poll runs at a time; requests arriving meanwhile are folded into one queued request.
// The generation number, bumped on switching off, tells a late answer from a current one. Pushes
// seen locally shorten the timer until their runs show or their time is up.
constexpr int kPollerPushTickMs = 3'000;
constexpr int kPollerWatchTickMs = 10'000;
constexpr qint64 kPollerWatchForMs = 120'000;
constexpr qint64 kPollerPullRequestsEveryMs = 25'000;

// A last-poll time this old makes both kinds of poll overdue, so the start-up poll reads pull
// requests although its request does not ask for them.
QDateTime pollerDistantPast()
{
    return QDateTime::fromSecsSinceEpoch(0, Qt::UTC).addYears(-2000);
}

} // namespace

GitHubPoller::GitHubPoller(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_lastPRPoll(pollerDistantPast())
    , m_lastFullPoll(pollerDistantPast())
{
    Q_ASSERT(m_services.client && m_services.clock && m_services.after && m_services.drawOneInTen && m_services.muted
        && m_services.apply);
}

// Holders of live() share the flag itself, so they can still read it, as false, after the poller
// is gone.
GitHubPoller::~GitHubPoller()
{
    *m_live = false;
    // The timers' calls use this poller: none may run once it is gone.
    for (const auto& item : {m_timer, m_notificationsTimer})
        if (item)
            item->cancel();
}

QDateTime GitHubPoller::now() const
{
    return m_services.clock->now();
}

// Built on first use, even when that use is switching off and handing it an empty list.
GitPushWatcher& GitHubPoller::pushWatcher()
{
    if (!m_pushWatcher)
        m_pushWatcher = std::make_unique<GitPushWatcher>(
            this, [this](const QString& repo, const QString& commit) { pushed(repo, commit); });
    return *m_pushWatcher;
}

void GitHubPoller::setEnabled(bool on)
{
    if (on == *m_live)
        return;
    *m_live = on;
    // The flag is already set here, which refresh() needs: it returns at once while the poller is
    // off.
    if (on) {
        refresh(Refresh::startUp());
        checkNotifications(5);
        return;
    }
    disarm();
    if (m_notificationsTimer)
        m_notificationsTimer->cancel();
    m_notificationsTimer.reset();
    m_watchedPushes.clear();
    pushWatcher().watch({});
    // Whatever is in flight now is dropped when it returns.
    ++m_generation;
    // m_refreshing stays set while a worker still runs. Switching on again before it returns
    // therefore queues the start-up poll, and landed() starts it when the old answer arrives.
    m_queuedRefresh.reset();
}

void GitHubPoller::refresh(const Refresh& request)
{
    if (!*m_live)
        return;
    if (m_refreshing) {
        if (!m_queuedRefresh) {
            m_queuedRefresh = request;
        } else {
            Refresh& q = *m_queuedRefresh;
            q.rediscover = q.rediscover || request.rediscover;
            q.pullRequests = q.pullRequests || request.pullRequests;
            // No set means all repositories, so the merged request must keep the wider meaning:
            // {a} with {b} gives {a, b}, but {a} with no set gives no set.
            if (q.only && request.only)
                q.only->unite(*request.only);
            else
                q.only.reset();
        }
        return;
    }
    m_refreshing = true;
    const bool fetchPRs = request.pullRequests || m_lastPRPoll.msecsTo(now()) >= kPollerPullRequestsEveryMs;
    // The worker holds its own reference to the client and copies of the request, and touches no
    // member of the poller.
    Dispatch::then(Dispatch::run(Dispatch::utility(),
                       [client = m_services.client, request, fetchPRs] {
                           if (request.rediscover)
                               client->discover();
                           Poll poll;
                           poll.result = client->fetch(request.only);
                           if (fetchPRs) {
                               const auto prs = client->fetchPullRequests();
                               if (prs)
                                   poll.prs = *prs;
                               // An answer can be partial: the list is kept and the reason for
                               // what is missing is reported beside it.
                               const QString why = prs ? prs->missing : prs.error().message;
                               if (!why.isEmpty())
                                   poll.prError = why;
                           }
                           poll.fetchedPRs = fetchPRs;
                           poll.full = !request.only.has_value();
                           return poll;
                       }),
        this, [this, generation = m_generation](const Poll& poll) { landed(generation, poll); });
}

void GitHubPoller::landed(quint64 generation, const Poll& poll)
{
    // Cleared before anything else, because apply leads to next(), whose refresh() would otherwise
    // only queue its request and start nothing.
    m_refreshing = false;
    if (generation != m_generation) {
        // Switched off while this poll ran: its result goes nowhere.
        if (*m_live && m_queuedRefresh)
            refresh(*std::exchange(m_queuedRefresh, std::nullopt));
        return;
    }
    const QDateTime t = now();
    if (poll.full)
        m_lastFullPoll = t;
    // A poll that asked for pull requests counts even when no account answered,
    // so a signed-out or unreachable GitHub is not asked again every second.
    if (poll.fetchedPRs)
        m_lastPRPoll = t;
    pushWatcher().watch(m_services.client->repoGitDirs());
    m_services.apply(poll);
}

void GitHubPoller::next(const QList<GitHubRun>& runs, bool fast)
{
    GitHubPollApply::Watch watch = GitHubPollApply::watch(m_watchedPushes, runs, now());
    m_watchedPushes = std::move(watch.watched);
    if (m_queuedRefresh) {
        Refresh request = *std::exchange(m_queuedRefresh, std::nullopt);
        // A push whose runs have just shown up may have changed a pull request, so the queued poll
        // reads those too.
        request.pullRequests = request.pullRequests || watch.resolved;
        refresh(request);
    } else if (watch.resolved) {
        refresh(Refresh::pullRequestPoll());
    } else {
        schedule(fast);
    }
}

// There is one poll timer: arming replaces the pending tick, and m_tick mirrors what the timer
// will ask.
void GitHubPoller::arm(int ms, const Refresh& request)
{
    disarm();
    m_tick = Tick {ms, request};
    m_timer = m_services.after(ms, [this, request] {
        m_timer.reset();
        m_tick.reset();
        refresh(request);
    });
}

void GitHubPoller::disarm()
{
    if (m_timer)
        m_timer->cancel();
    m_timer.reset();
    m_tick.reset();
}

void GitHubPoller::schedule(bool fast)
{
    disarm();
    // While pushes are watched, only their repositories are asked, every 10 seconds; the wider
    // pace returns once the watch list is empty.
    if (!m_watchedPushes.isEmpty()) {
        QSet<QString> repos;
        for (auto it = m_watchedPushes.cbegin(); it != m_watchedPushes.cend(); ++it)
            repos.insert(it.key());
        arm(kPollerWatchTickMs, Refresh {false, repos, false});
        return;
    }
    const QDateTime t = now();
    const double base = fast ? 30 : 120;
    const double untilFull = base - m_lastFullPoll.msecsTo(t) / 1000.0;
    const double untilPR = 30 - m_lastPRPoll.msecsTo(t) / 1000.0;
    Refresh next;
    // A full poll due at most 5 seconds after the pull-request poll takes its place. With 20
    // seconds until pull requests and 24 until the full poll, 19 > 20 fails, so a full poll runs
    // in 20 seconds; by then the pull requests are 30 seconds old, past the 25-second limit, and
    // are read along with it.
    if (untilFull - 5 > untilPR)
        next = Refresh::pullRequestPoll();
    else
        next = Refresh {m_services.drawOneInTen() == 0, std::nullopt, false};
    // Overdue polls give negative waits; the floor of one second keeps the loop from spinning.
    const double seconds = std::max(1.0, std::min(untilPR, untilFull));
    arm(int(std::lround(seconds * 1000)), next);
}

void GitHubPoller::checkNotifications(double seconds)
{
    if (m_notificationsTimer)
        m_notificationsTimer->cancel();
    // Never sooner than asked by the model, never so late it stops: whatever GitHub said.
    if (!std::isfinite(seconds) || seconds < 1)
        seconds = GitHubClient::leastPollInterval;
    seconds = std::min(seconds, GitHubClient::mostPollInterval);
    const quint64 generation = m_generation;
    m_notificationsTimer = m_services.after(int(std::lround(seconds * 1000)), [this, generation] {
        if (!*m_live || m_generation != generation)
            return;
        m_notificationsTimer.reset();
        Dispatch::then(Dispatch::run(Dispatch::utility(),
                           [client = m_services.client] { return client->pullRequestNotifications(); }),
            this, [this, generation](const GitHubClient::NotificationsPoll& poll) {
                // Off and on again during the request leaves the poller live but in a new
                // generation, so the old chain ends here and only the new one goes on.
                if (!*m_live || m_generation != generation)
                    return;
                if (poll.changed)
                    refresh(Refresh::pullRequestPoll());
                checkNotifications(poll.interval);
            });
    });
}

void GitHubPoller::pushed(const QString& repo, const QString& commit)
{
    if (!*m_live || m_services.muted(repo))
        return;
    // One entry per repository: a later push replaces the commit and restarts the two minutes.
    m_watchedPushes.insert(repo, {commit, now().addMSecs(kPollerWatchForMs)});
    arm(kPollerPushTickMs, Refresh {false, QSet<QString> {repo}, true});
}
