// The model's state, switching it on and off, and the polling machinery.
#include "github/GitHubActions.h"

#include "github/GitPushWatcher.h"
#include "platform/Clock.h"
#include "platform/Notifier.h"
#include "platform/UserDefaults.h"
#include "terminals/ProtectedFolders.h"

#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace {

const QString kActionsPrOnlyMine = QStringLiteral("ci.prOnlyMine");
const QString kActionsOnlyMine = QStringLiteral("ci.onlyMine");
const QString kActionsMergeWhenGreen = QStringLiteral("ci.mergeWhenGreen");
const QString kActionsMutedRepos = QStringLiteral("ci.mutedRepos");
const QString kActionsPrFilter = QStringLiteral("ci.prFilter");
const QString kActionsCiFilter = QStringLiteral("ci.ciFilter");

constexpr int kActionsPushTickMs = 3'000;
constexpr int kActionsWatchTickMs = 10'000;
constexpr qint64 kActionsWatchForMs = 120'000;
constexpr qint64 kActionsPullRequestsEveryMs = 25'000;

QDateTime actionsDistantPast()
{
    return QDateTime::fromSecsSinceEpoch(0, Qt::UTC).addYears(-2000);
}

bool actionsStoredBool(const UserDefaults& defaults, const QString& key, bool fallback)
{
    const QVariant v = defaults.object(key);
    return v.typeId() == QMetaType::Bool ? v.toBool() : fallback;
}

std::optional<QString> actionsStoredText(const UserDefaults& defaults, const QString& key)
{
    const QVariant v = defaults.object(key);
    return v.typeId() == QMetaType::QString ? std::optional(v.toString()) : std::nullopt;
}

QSet<QString> actionsStoredSet(const UserDefaults& defaults, const QString& key)
{
    const QStringList list = defaults.stringList(key);
    return QSet<QString>(list.cbegin(), list.cend());
}

QStringList actionsSorted(const QSet<QString>& set)
{
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list;
}

} // namespace

// MARK: Construction

GitHubActions::GitHubActions(QObject* parent)
    : GitHubActions(Services {}, parent)
{
}

GitHubActions::GitHubActions(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    if (!m_services.defaults)
        m_services.defaults = &UserDefaults::standard();
    if (!m_services.clock)
        m_services.clock = &Clock::system();
    if (!m_services.after)
        m_services.after = [](int ms, std::function<void()> fn) { return Dispatch::mainAfter(ms, std::move(fn)); };
    if (!m_services.drawOneInTen)
        m_services.drawOneInTen = [] { return int(QRandomGenerator::global()->bounded(10)); };
    GitHubClient::Config config = m_services.client ? *m_services.client : GitHubClient::Config {};
    if (!m_services.client) {
        config.defaults = m_services.defaults;
        config.clock = m_services.clock;
    }
    m_client = std::make_shared<GitHubClient>(std::move(config));

    const UserDefaults& d = *m_services.defaults;
    m_prOnlyMine = actionsStoredBool(d, kActionsPrOnlyMine, true);
    m_onlyMine = actionsStoredBool(d, kActionsOnlyMine, true);
    m_mergeWhenGreen = actionsStoredSet(d, kActionsMergeWhenGreen);
    // Orders of an earlier run whose pull request the first complete poll does
    // not list are not kept for more polls: they may have been gone for days.
    for (const QString& id : m_mergeWhenGreen)
        m_waitAbsence.insert(id, mergeWaitAbsentPolls - 1);
    m_mutedRepos = actionsStoredSet(d, kActionsMutedRepos);
    m_prFilter = actionsStoredText(d, kActionsPrFilter);
    m_ciFilter = actionsStoredText(d, kActionsCiFilter);
    m_lastPRPoll = actionsDistantPast();
    m_lastFullPoll = actionsDistantPast();
}

GitHubActions::~GitHubActions()
{
    // A poll or merge still running keeps the client, not what this model was lent.
    m_client->detach();
    for (const auto& item : {m_timer, m_latestClear, m_notificationsTimer, m_labelFade})
        if (item)
            item->cancel();
}

void GitHubActions::setFixTitle(std::function<QString()> fixTitle)
{
    m_services.fixTitle = std::move(fixTitle);
}

void GitHubActions::publish(Groups groups)
{
    if (groups & Group::runs)
        Q_EMIT runsChanged();
    if (groups & Group::pullRequests)
        Q_EMIT pullRequestsChanged();
    if (groups & Group::alerts)
        Q_EMIT alertsChanged();
    if (groups & Group::merges)
        Q_EMIT mergesChanged();
    if (groups & Group::filters)
        Q_EMIT filtersChanged();
    if (groups & Group::running)
        Q_EMIT runningChanged();
    Q_EMIT changed();
}

QDateTime GitHubActions::now() const
{
    return m_services.clock->now();
}

Notifier& GitHubActions::notifier() const
{
    return m_services.notifier ? *m_services.notifier : Notifier::standard();
}

GitPushWatcher& GitHubActions::pushWatcher()
{
    if (!m_pushWatcher) {
        m_pushWatcher = std::make_unique<GitPushWatcher>([self = QPointer<GitHubActions>(this)](
                                                             const QString& repo, const QString& commit) {
            if (self)
                self->pushed(repo, commit);
        });
    }
    return *m_pushWatcher;
}

// MARK: Choices

void GitHubActions::setPrOnlyMine(bool on)
{
    Batch batch(this);
    assign(Group::filters, m_prOnlyMine, on);
    m_services.defaults->set(kActionsPrOnlyMine, on);
    recompute();
}

void GitHubActions::setOnlyMine(bool on)
{
    Batch batch(this);
    assign(Group::filters, m_onlyMine, on);
    m_services.defaults->set(kActionsOnlyMine, on);
    recompute();
}

void GitHubActions::setPrFilter(const std::optional<QString>& repo)
{
    Batch batch(this);
    assign(Group::filters, m_prFilter, repo);
    if (repo)
        m_services.defaults->set(kActionsPrFilter, *repo);
    else
        m_services.defaults->remove(kActionsPrFilter);
    recompute();
}

void GitHubActions::setCiFilter(const std::optional<QString>& repo)
{
    Batch batch(this);
    assign(Group::filters, m_ciFilter, repo);
    if (repo)
        m_services.defaults->set(kActionsCiFilter, *repo);
    else
        m_services.defaults->remove(kActionsCiFilter);
    recompute();
}

void GitHubActions::mute(const QString& repo)
{
    Batch batch(this);
    QSet<QString> muted = m_mutedRepos;
    muted.insert(repo);
    assign(Group::filters, m_mutedRepos, muted);
    if (m_prFilter == repo)
        setPrFilter(std::nullopt);
    if (m_ciFilter == repo)
        setCiFilter(std::nullopt);
    QList<GitHubEvent> kept;
    for (const GitHubEvent& e : m_unseen)
        if (e.repo != repo)
            kept.append(e);
    if (kept.size() != m_unseen.size()) {
        m_unseen = kept;
        m_dirty |= Group::alerts;
    }
    m_services.defaults->set(kActionsMutedRepos, actionsSorted(m_mutedRepos));
    recompute();
}

void GitHubActions::unmute(const QString& repo)
{
    Batch batch(this);
    QSet<QString> muted = m_mutedRepos;
    muted.remove(repo);
    assign(Group::filters, m_mutedRepos, muted);
    m_services.defaults->set(kActionsMutedRepos, actionsSorted(m_mutedRepos));
    recompute();
}

void GitHubActions::setConfirmingMerge(const std::optional<PullRequest>& pr)
{
    Batch batch(this);
    assign(Group::merges, m_confirmingMerge, pr);
}

void GitHubActions::setMergeWhenGreen(const QSet<QString>& ids)
{
    Batch batch(this);
    assign(Group::merges, m_mergeWhenGreen, ids);
    storeMergeWhenGreen();
    // An id that left the list starts afresh if it comes back.
    for (auto it = m_waitAbsence.begin(); it != m_waitAbsence.end();)
        it = ids.contains(it.key()) ? std::next(it) : m_waitAbsence.erase(it);
    for (auto it = m_waitSeen.begin(); it != m_waitSeen.end();)
        it = ids.contains(it.key()) ? std::next(it) : m_waitSeen.erase(it);
}

void GitHubActions::storeMergeWhenGreen()
{
    m_services.defaults->set(kActionsMergeWhenGreen, actionsSorted(m_mergeWhenGreen));
}

void GitHubActions::setUnseenForTesting(const QList<GitHubEvent>& events)
{
    Batch batch(this);
    m_unseen = events.mid(0, 20);
    m_dirty |= Group::alerts;
}

// MARK: Switching on and off

void GitHubActions::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    if (on) {
        notifier().requestAuthorization([](bool) {});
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
    m_queuedRefresh.reset();
}

// MARK: Polling

void GitHubActions::refresh(const Refresh& request)
{
    if (!m_enabled)
        return;
    if (m_refreshing) {
        if (!m_queuedRefresh) {
            m_queuedRefresh = request;
        } else {
            Refresh& q = *m_queuedRefresh;
            q.rediscover = q.rediscover || request.rediscover;
            q.pullRequests = q.pullRequests || request.pullRequests;
            if (q.only && request.only)
                q.only->unite(*request.only);
            else
                q.only.reset();
        }
        return;
    }
    m_refreshing = true;
    const bool fetchPRs = request.pullRequests || m_lastPRPoll.msecsTo(now()) >= kActionsPullRequestsEveryMs;
    const quint64 generation = m_generation;
    const QPointer<GitHubActions> self(this);
    Dispatch::async(Dispatch::utility(), [self, client = m_client, request, fetchPRs, generation] {
        if (request.rediscover)
            client->discover();
        GitHubClient::Result result = client->fetch(request.only);
        std::optional<GitHubClient::PullRequests> prs;
        if (fetchPRs)
            prs = client->fetchPullRequests();
        Dispatch::mainAsync([self, generation, result = std::move(result), prs = std::move(prs), fetchPRs,
                                full = !request.only.has_value()] {
            if (self)
                self->apply(generation, result, prs, fetchPRs, full);
        });
    });
}

void GitHubActions::arm(int ms, const Refresh& request)
{
    disarm();
    m_tick = Tick {ms, request};
    m_timer = m_services.after(ms, [self = QPointer<GitHubActions>(this), request] {
        if (!self)
            return;
        self->m_timer.reset();
        self->m_tick.reset();
        self->refresh(request);
    });
}

void GitHubActions::disarm()
{
    if (m_timer)
        m_timer->cancel();
    m_timer.reset();
    m_tick.reset();
}

void GitHubActions::schedule(bool fast)
{
    disarm();
    if (!m_watchedPushes.isEmpty()) {
        QSet<QString> repos;
        for (auto it = m_watchedPushes.cbegin(); it != m_watchedPushes.cend(); ++it)
            repos.insert(it.key());
        arm(kActionsWatchTickMs, Refresh {false, repos, false});
        return;
    }
    const QDateTime t = now();
    const double base = fast ? 30 : 120;
    const double untilFull = base - m_lastFullPoll.msecsTo(t) / 1000.0;
    const double untilPR = 30 - m_lastPRPoll.msecsTo(t) / 1000.0;
    Refresh next;
    if (untilFull - 5 > untilPR)
        next = Refresh::pullRequestPoll();
    else
        next = Refresh {m_services.drawOneInTen() == 0, std::nullopt, false};
    const double seconds = std::max(1.0, std::min(untilPR, untilFull));
    arm(int(std::lround(seconds * 1000)), next);
}

void GitHubActions::checkNotifications(double seconds)
{
    if (m_notificationsTimer)
        m_notificationsTimer->cancel();
    // Never sooner than asked by the model, never so late it stops: whatever GitHub said.
    if (!std::isfinite(seconds) || seconds < 1)
        seconds = GitHubClient::leastPollInterval;
    seconds = std::min(seconds, GitHubClient::mostPollInterval);
    const quint64 generation = m_generation;
    const QPointer<GitHubActions> self(this);
    m_notificationsTimer = m_services.after(int(std::lround(seconds * 1000)), [self, generation] {
        if (!self || !self->m_enabled || self->m_generation != generation)
            return;
        self->m_notificationsTimer.reset();
        Dispatch::async(Dispatch::utility(), [self, generation, client = self->m_client] {
            const GitHubClient::NotificationsPoll poll = client->pullRequestNotifications();
            Dispatch::mainAsync([self, generation, poll] {
                if (!self || !self->m_enabled || self->m_generation != generation)
                    return;
                if (poll.changed)
                    self->refresh(Refresh::pullRequestPoll());
                self->checkNotifications(poll.interval);
            });
        });
    });
}

void GitHubActions::pushed(const QString& repo, const QString& commit)
{
    if (!m_enabled || m_mutedRepos.contains(repo))
        return;
    m_watchedPushes.insert(repo, {commit, now().addMSecs(kActionsWatchForMs)});
    arm(kActionsPushTickMs, Refresh {false, QSet<QString> {repo}, true});
}

// MARK: The current repository and tokens

void GitHubActions::setCurrentFolder(const std::optional<QString>& folder)
{
    if (!folder || ProtectedFolders::contains(*folder))
        return;
    m_currentFolder = *folder;
    const auto known = m_folderRepos.constFind(*folder);
    if (known != m_folderRepos.cend()) {
        if (*known != m_currentRepo) {
            Batch batch(this);
            assign(Group::filters, m_currentRepo, *known);
            recompute();
        }
        return;
    }
    m_folderRepos.insert(*folder, std::nullopt);
    const QPointer<GitHubActions> self(this);
    Dispatch::async(Dispatch::utility(), [self, client = m_client, folder = *folder] {
        const auto repo = client->githubRepo(folder);
        Dispatch::mainAsync([self, folder, repo] {
            if (!self)
                return;
            self->m_folderRepos.insert(folder, repo);
            // A lookup that ends after the user moved on to another folder
            // only fills the cache.
            if (folder == self->m_currentFolder && repo != self->m_currentRepo) {
                Batch batch(self);
                self->assign(Group::filters, self->m_currentRepo, repo);
                self->recompute();
            }
        });
    });
}

std::optional<QString> GitHubActions::token(const QString& repo) const
{
    const auto login = m_client->login(repo);
    if (!login)
        return std::nullopt;
    for (const auto& account : m_client->currentLogins())
        if (account.login == *login)
            return account.token;
    return std::nullopt;
}
