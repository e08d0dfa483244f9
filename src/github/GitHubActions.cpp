// The front: the user's choices, the current repository, and what a poll publishes.
#include "github/GitHubActions.h"

#include "github/Logging.h"
#include "github/Running.h"
#include "platform/Clock.h"
#include "platform/Notifier.h"
#include "platform/UserDefaults.h"
#include "terminals/ProtectedFolders.h"
#include "terminals/ToolLookup.h"

#include <QRandomGenerator>

namespace {

constexpr qint64 kActionsStuckRunMs = 86'400'000; // a run not done after a day no longer counts as running
// How long runningLabelIsFresh stays true after recompute sees the running label change.
constexpr int kActionsLabelFreshMs = 6'000;

// A QSet has no stable order, so the stored list is sorted: the same muted repositories are always
// written the same way.
QStringList actionsSorted(const QSet<QString>& set)
{
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list;
}

// Fills what the caller left out, so that the constructor can call `after` and `drawOneInTen` and
// dereference `client` without checking them.
GitHubActions::Services actionsFilled(GitHubActions::Services s)
{
    // Q_ASSERT is compiled out of release builds, so passing these three remains the caller's
    // duty.
    Q_ASSERT(s.defaults && s.notifier && s.clock);
    if (!s.after)
        s.after = [](int ms, std::function<void()> fn) { return Dispatch::mainAfter(ms, std::move(fn)); };
    // bounded(10) excludes its upper end, which gives the 0 to 9 that the service promises.
    if (!s.drawOneInTen)
        s.drawOneInTen = [] { return int(QRandomGenerator::global()->bounded(10)); };
    if (!s.client) {
        s.client = GitHubClient::Config {};
        s.client->defaults = s.defaults;
        s.client->clock = s.clock;
        // No GitHub: no PATH either, and no login shell asked.
        s.client->tools = std::make_shared<ToolLookup>(ProgramEnvironment {}, false);
    }
    return s;
}

} // namespace

// MARK: Construction

GitHubActions::GitHubActions(Services services, QObject* parent)
    : QObject(parent)
    , m_services(actionsFilled(std::move(services)))
    , m_client(std::make_shared<GitHubClient>(*m_services.client))
    , m_changes([this](Groups groups) { publish(groups); })
    , m_alerts(m_changes, {m_services.notifier, m_services.after, m_services.fixTitle, [this](const QString& repo) {
                               return m_client->folder(repo).has_value();
                           }})
{
    MergeQueue::Services merging;
    merging.client = m_client;
    merging.defaults = m_services.defaults;
    merging.notifier = m_services.notifier;
    merging.clock = m_services.clock;
    merging.after = m_services.after;
    // m_poller is assigned only further down, so this closure must not run before the constructor
    // has got that far.
    merging.pollPullRequests = [this] { m_poller->refresh(Refresh::pullRequestPoll()); };
    // Takes the merged pull request out of the state that the next poll is applied against;
    // knownPRs may still be empty, and then there is nothing to remove.
    merging.merged = [this](const QString& id) {
        if (m_pollState.knownPRs)
            m_pollState.knownPRs->remove(id);
    };
    // Drops one pull request by id from the open ones. The batch spans the list and what recompute
    // derives from it, so the change goes out as one operation.
    merging.shownMerged = [this](const QString& id) {
        Batch batch(m_changes);
        QList<PullRequest> kept;
        for (const PullRequest& p : m_pullRequests)
            if (p.id != id)
                kept.append(p);
        assign(Group::pullRequests, m_pullRequests, kept);
        // The tab's list drops it now, not at the next poll.
        recompute();
    };
    m_mergeQueue = new MergeQueue(m_changes, std::move(merging), this);

    GitHubPoller::Services polling;
    polling.client = m_client;
    polling.clock = m_services.clock;
    polling.after = m_services.after;
    polling.drawOneInTen = m_services.drawOneInTen;
    polling.muted = [this](const QString& repo) { return m_mutedRepos.contains(repo); };
    polling.apply = [this](const GitHubPoller::Poll& poll) { apply(poll); };
    m_poller = new GitHubPoller(std::move(polling), this);

    // The stored choices go straight into the fields, without a batch, as nothing can be connected
    // to the signals yet. The tabs' lists are not derived here; that waits for a recompute.
    const UserDefaults& d = *m_services.defaults;
    m_prOnlyMine = Keys::prOnlyMine.readStrictly(d);
    m_onlyMine = Keys::onlyMine.readStrictly(d);
    const QStringList muted = Keys::mutedRepos.read(d);
    m_mutedRepos = QSet<QString>(muted.cbegin(), muted.cend());
    m_prFilter = Keys::prFilter.read(d);
    m_ciFilter = Keys::ciFilter.read(d);
}

GitHubActions::~GitHubActions()
{
    // A poll or merge still running keeps the client, not what this model was lent.
    m_client->detach();
    if (m_labelFade)
        m_labelFade->cancel();
    // The parts' calls into this front end with them, before its members go.
    delete m_poller;
    // Left to QObject as children, both parts would be deleted only after this class's members are
    // destroyed, while their closures still refer to m_pollState, m_changes and others. Deleting a
    // child also detaches it from its parent, so it is not deleted twice.
    delete m_mergeQueue;
}

// Turns the groups that m_changes gathered into signals, in this fixed order. One change may
// belong to several groups: m_error is assigned to runs and pullRequests, so it sends runsChanged
// and then pullRequestsChanged.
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
}

QDateTime GitHubActions::now() const
{
    return m_services.clock->now();
}

// MARK: Choices

void GitHubActions::setPrOnlyMine(bool on)
{
    // The four setters share one pattern: assign the field, store the setting, then recompute, as
    // the tabs' lists depend on the choice. Without the last step the tabs would go on showing
    // lists made for the old choice.
    Batch batch(m_changes);
    assign(Group::filters, m_prOnlyMine, on);
    Keys::prOnlyMine.write(*m_services.defaults, on);
    recompute();
}

void GitHubActions::setOnlyMine(bool on)
{
    Batch batch(m_changes);
    assign(Group::filters, m_onlyMine, on);
    Keys::onlyMine.write(*m_services.defaults, on);
    recompute();
}

void GitHubActions::setPrFilter(const std::optional<QString>& repo)
{
    Batch batch(m_changes);
    assign(Group::filters, m_prFilter, repo);
    Keys::prFilter.write(*m_services.defaults, repo);
    recompute();
}

void GitHubActions::setCiFilter(const std::optional<QString>& repo)
{
    Batch batch(m_changes);
    assign(Group::filters, m_ciFilter, repo);
    Keys::ciFilter.write(*m_services.defaults, repo);
    recompute();
}

// Muting also lifts a tab filter set to that repository. With prFilter "a/b" and ciFilter "c/d",
// muting "a/b" clears the first and leaves the second.
void GitHubActions::mute(const QString& repo)
{
    Batch batch(m_changes);
    // The set is changed in a copy and then assigned, so that the change is recorded for the
    // filters group. This comes before the setters below, whose own recompute must already see the
    // repository as muted.
    QSet<QString> muted = m_mutedRepos;
    muted.insert(repo);
    assign(Group::filters, m_mutedRepos, muted);
    // An empty filter never equals a repository name, so a tab showing every repository is left
    // alone. The setter also stores the cleared filter.
    if (m_prFilter == repo)
        setPrFilter(std::nullopt);
    if (m_ciFilter == repo)
        setCiFilter(std::nullopt);
    m_alerts.forget(repo);
    Keys::mutedRepos.write(*m_services.defaults, actionsSorted(m_mutedRepos));
    recompute();
}

// Only the muting is undone: a filter that mute cleared stays cleared.
void GitHubActions::unmute(const QString& repo)
{
    Batch batch(m_changes);
    QSet<QString> muted = m_mutedRepos;
    muted.remove(repo);
    assign(Group::filters, m_mutedRepos, muted);
    Keys::mutedRepos.write(*m_services.defaults, actionsSorted(m_mutedRepos));
    recompute();
}

// MARK: Switching on and off

void GitHubActions::setEnabled(bool on)
{
    // Asking for the present state again must not request authorization a second time.
    if (on == m_poller->isEnabled())
        return;
    // Asked on switching on, before polling starts. The answer is ignored at this point.
    if (on)
        m_services.notifier->requestAuthorization([](bool) {});
    m_poller->setEnabled(on);
}

// MARK: Applying a poll

void GitHubActions::apply(const GitHubPoller::Poll& poll)
{
    // The steps below depend on their order: logins and pull requests first, since the pushes are
    // worked out from them, then the runs, the tabs' lists, the alerts and last the pace of the
    // next poll.
    Batch batch(m_changes);
    const QDateTime t = now();
    // Belongs to no group and so sends no signal itself; its effect reaches the views through the
    // lists that recompute derives from it.
    m_logins = poll.result.logins;
    assign(Group::runs, m_repos, poll.result.repos);
    assign(Group::runs | Group::pullRequests, m_error, poll.result.error);

    // A poll that did not fetch the pull requests says nothing about their error, so the earlier
    // one stays.
    if (poll.fetchedPRs && poll.prError != m_prError) {
        // Once per failure until it changes, however often the poll repeats it.
        if (poll.prError)
            qCWarning(lcGitHub).noquote() << *poll.prError;
        else
            qCInfo(lcGitHub) << "pull requests load again";
        assign(Group::pullRequests, m_prError, poll.prError);
    }

    QList<GitHubEvent> events;
    // Without a list, the pull requests of the last good poll stay. This must precede the pushes,
    // which read m_pullRequests and the m_pollState it leaves behind.
    if (poll.prs)
        applyPullRequests(*poll.prs, events);

    // A copy, because ordering works in place and the poll is const.
    QList<Run> runs = poll.result.runs;
    GitHubTabLists::orderPollRuns(runs);
    // m_isLoaded is passed as it was before this poll, so it is false for the first one. Setting
    // it to true any earlier would hide that from the pushes.
    GitHubPollApply::Pushes pushes
        = GitHubPollApply::pushes(m_pollState, GitHubTabLists::group(runs), m_pullRequests, m_logins, m_isLoaded, t);
    m_pollState = std::move(pushes.state);
    events += pushes.events;
    assign(Group::runs, m_runs, runs);
    recompute();
    assign(Group::runs | Group::pullRequests, m_isLoaded, true);
    // Neither step above is given the muted repositories, so their events come out too and are
    // dropped here.
    for (const GitHubEvent& e : events)
        if (!m_mutedRepos.contains(e.repo))
            m_alerts.announce(e);
    m_alerts.notifyAnnounced(m_poller->live());
    // Comes last because keepsPollingFast reads the runs and pull requests that were just applied.
    m_poller->next(m_runs, keepsPollingFast());
}

// Runs inside apply's batch. Events are added to the caller's list instead of being announced, so
// that apply filters and announces them together with those of the pushes.
void GitHubActions::applyPullRequests(const GitHubClient::PullRequests& prs, QList<GitHubEvent>& events)
{
    const QDateTime t = now();
    GitHubPollApply::PullRequests applied = GitHubPollApply::pullRequests(
        m_pollState, prs, m_logins, m_mergeQueue->recentlyMerged(t), m_mergeQueue->showingMerged(), t);
    m_pollState = std::move(applied.state);
    events += applied.events;
    assign(Group::pullRequests, m_pullRequests, applied.open);
    // The queue gets the list as applied, not as fetched. The last argument is true only when no
    // account failed: with one of two accounts failing, a pull request missing from the list may
    // still be open.
    m_mergeQueue->polled(m_pullRequests, prs.done, prs.failed.isEmpty());
    // Emitted directly rather than through m_changes, so it is sent for each applied list, even an
    // unchanged one. It goes out before apply derives the tabs' lists, so a receiver should use
    // the list it is handed.
    Q_EMIT pullRequestsPolled(m_pullRequests, prs.failed.isEmpty());
}

void GitHubActions::applyForTesting(const GitHubClient::Result& result,
    const std::optional<GitHubClient::PullRequests>& prs, const std::optional<QString>& prError)
{
    // Pull requests count as fetched when either a list or an error is given; with neither, this
    // stands for a poll of the runs alone.
    m_poller->land({result, prs, prs.has_value() || prError.has_value(), true, prError});
}

// One running run or pull request is enough for the fast pace. The limit is 86,400,000 ms, or 24
// hours, so a run stuck for 25 hours no longer counts.
bool GitHubActions::keepsPollingFast() const
{
    // Muted repositories and runs stuck in a queue for a day would otherwise keep
    // the fast pace forever.
    const Running::Scope everyoneUnmuted {nullptr, &m_mutedRepos, kActionsStuckRunMs, now()};
    return Running::any(m_runs, everyoneUnmuted) || Running::any(m_pullRequests, everyoneUnmuted);
}

// MARK: The tabs' lists

void GitHubActions::recompute()
{
    // Derives every list anew from the fields, so it can be called at any time and must be called
    // after any change to one of its inputs. Its batch nests inside the caller's.
    Batch batch(m_changes);
    // The inputs are matched by position. The two "only mine" flags share a type, as do the two
    // filters, so swapping a pair would still compile; the runs' choice comes before the pull
    // requests' in both.
    const GitHubTabLists::Lists lists = GitHubTabLists::of({m_runs, m_pullRequests, m_logins, m_mutedRepos, m_onlyMine,
        m_prOnlyMine, m_ciFilter, m_prFilter, m_currentRepo, now()});
    // Assigned one by one, not as a whole struct, so that each value is recorded for the group
    // whose signal announces it.
    assign(Group::runs, m_lists.ciChips, lists.ciChips);
    assign(Group::runs, m_lists.ciFilterShown, lists.ciFilterShown);
    assign(Group::runs, m_lists.pushes, lists.pushes);
    assign(Group::running, m_lists.myRunningCount, lists.myRunningCount);
    assign(Group::running, m_lists.myRunningPushes, lists.myRunningPushes);
    assign(Group::running, m_lists.pullRequestChecksRunning, lists.pullRequestChecksRunning);
    // Only a changed label restarts the time. recompute runs at every poll, and restarting it each
    // time could keep an old label fresh for good.
    if (lists.runningLabel != m_lists.runningLabel) {
        assign(Group::running, m_lists.runningLabel, lists.runningLabel);
        // Without this, a label set at 0 s and replaced at 4 s would have its first timer fire at
        // 6 s and end the new label's freshness after 2 s.
        if (m_labelFade)
            m_labelFade->cancel();
        m_labelFade.reset();
        // When the label has gone this becomes false at once, and no timer is needed.
        assign(Group::running, m_runningLabelIsFresh, lists.runningLabel.has_value());
        // Cancelled when this model goes, so `this` is alive whenever it runs.
        if (lists.runningLabel)
            m_labelFade = m_services.after(kActionsLabelFreshMs, [this] {
                // The timer fires outside any other operation, so it needs a batch of its own.
                Batch fade(m_changes);
                m_labelFade.reset();
                assign(Group::running, m_runningLabelIsFresh, false);
            });
    }
    assign(Group::pullRequests, m_lists.prChips, lists.prChips);
    assign(Group::pullRequests, m_lists.prFilterShown, lists.prFilterShown);
    assign(Group::pullRequests, m_lists.recentPullRequests, lists.recentPullRequests);
    assign(Group::pullRequests, m_lists.olderPullRequestCount, lists.olderPullRequestCount);
}

// MARK: The current repository, tokens, reviews and details

void GitHubActions::setCurrentFolder(const std::optional<QString>& folder)
{
    // Having no folder, or a protected one, keeps the current repository instead of clearing it.
    if (!folder || ProtectedFolders::contains(*folder))
        return;
    // Set before the cache is consulted, because a lookup still under way for another folder
    // compares itself with it when it ends.
    m_currentFolder = *folder;
    // An entry holding none means that the folder has no repository or that its lookup has not
    // ended; either way no new lookup starts.
    const auto known = m_folderRepos.constFind(*folder);
    if (known != m_folderRepos.cend()) {
        if (*known != m_currentRepo) {
            Batch batch(m_changes);
            assign(Group::filters, m_currentRepo, *known);
            recompute();
        }
        return;
    }
    // Entered before the work starts, so that coming back to the folder meanwhile does not start a
    // second lookup.
    m_folderRepos.insert(*folder, std::nullopt);
    // The lookup runs on a background thread with its own share of the client and a copy of the
    // folder; the fields are touched only in the continuation, which is tied to this model.
    Dispatch::then(Dispatch::run(Dispatch::utility(),
                       [client = m_client, folder = *folder] { return client->githubRepo(folder); }),
        this, [this, folder = *folder](const std::optional<QString>& repo) {
            m_folderRepos.insert(folder, repo);
            // A lookup that ends after the user moved on to another folder
            // only fills the cache.
            if (folder == m_currentFolder && repo != m_currentRepo) {
                Batch batch(m_changes);
                assign(Group::filters, m_currentRepo, repo);
                recompute();
            }
        });
}

// Takes two steps: the client names the login recorded for the repository, then the current logins
// give that login's token. The result is none when no login is recorded or it is no longer among
// the current ones.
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

std::function<PRMaterialFetched()> GitHubActions::reviewMaterial(const QString& repo, qint64 number) const
{
    // The token is read while the closure is being made, on the calling thread. The closure holds
    // no `this`, only copies and a share of the client, so it can outlive the model.
    return [client = m_client, repo, number, token = token(repo).value_or(QString())] {
        return client->reviewMaterial(repo, number, token);
    };
}

void GitHubActions::postReview(
    const PullRequest& pr, const QString& event, const QString& body, std::function<void(std::optional<QString>)> done)
{
    // `done` hears back even when this model is gone; the poll that follows a
    // posted review only while it is here.
    auto posted = Dispatch::handBack<bool>(this, [this](bool ok) {
        if (ok)
            m_poller->refresh(Refresh::pullRequestPoll());
    });
    // The post runs in the background, and both callbacks return to the main thread. `done` may be
    // empty, so it is checked before the call.
    Dispatch::async(Dispatch::userInitiated(),
        [client = m_client, pr, event, body, done = std::move(done), posted = std::move(posted)] {
            const auto error = client->postReview(pr, event, body);
            Dispatch::mainAsync([error, done, posted] {
                // No error means success. The poll is requested before the caller hears back.
                posted(!error);
                if (done)
                    done(error);
            });
        });
}

void GitHubActions::detail(const PullRequest& pr, std::function<void(std::optional<GitHubClient::PRDetail>)> done)
{
    // Capturing no `this` is what lets the answer arrive after the model has gone: the client is
    // shared, and the pull request is a copy.
    Dispatch::async(Dispatch::userInitiated(), [client = m_client, pr, done = std::move(done)] {
        auto detail = client->detail(pr);
        Dispatch::mainAsync([detail = std::move(detail), done] {
            if (done)
                done(detail);
        });
    });
}
