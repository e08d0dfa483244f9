// Merging now, merging when green, and giving up on an order.
#include "github/MergeQueue.h"

#include "platform/Clock.h"
#include "platform/Notifier.h"
#include "platform/UserDefaults.h"

namespace {

constexpr int kMergeShownMs = 2'500;
// In milliseconds, three minutes. An entry 179,999 ms old is kept, one of exactly 180,000 ms is
// dropped.
constexpr qint64 kMergeRecentMs = 180'000;

// A QSet has no fixed order, so the ids are sorted to have equal sets stored as equal lists.
QStringList mergeSorted(const QSet<QString>& set)
{
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list;
}

} // namespace

MergeQueue::MergeQueue(GitHubChanges& changes, Services services, QObject* parent)
    : QObject(parent)
    , m_changes(changes)
    , m_services(std::move(services))
{
    // pollPullRequests, merged and shownMerged are called later without a test, so the caller must
    // set them too.
    Q_ASSERT(m_services.client && m_services.defaults && m_services.notifier && m_services.clock && m_services.after);
    const QStringList stored = Keys::mergeWhenGreen.read(*m_services.defaults);
    m_mergeWhenGreen = QSet<QString>(stored.cbegin(), stored.cend());
    // Orders of an earlier run whose pull request the first complete poll does
    // not list are not kept for more polls: they may have been gone for days.
    for (const QString& id : m_mergeWhenGreen)
        m_waitAbsence.insert(id, absentPolls - 1);
}

MergeQueue::~MergeQueue()
{
    // The pending callbacks use `this`, so none may run once the queue is gone.
    for (const auto& item : std::as_const(m_shown))
        item->cancel();
}

void MergeQueue::setConfirmingMerge(const std::optional<PullRequest>& pr)
{
    GitHubChanges::Batch batch(m_changes);
    m_changes.assign(GitHubGroup::merges, m_confirmingMerge, pr);
}

// Each change to the orders after construction goes through here, which keeps the stored list and
// the two maps about waiting ids in step with the set.
void MergeQueue::setMergeWhenGreen(const QSet<QString>& ids)
{
    GitHubChanges::Batch batch(m_changes);
    m_changes.assign(GitHubGroup::merges, m_mergeWhenGreen, ids);
    Keys::mergeWhenGreen.write(*m_services.defaults, mergeSorted(m_mergeWhenGreen));
    // An id that left the list starts afresh if it comes back.
    for (auto it = m_waitAbsence.begin(); it != m_waitAbsence.end();)
        it = ids.contains(it.key()) ? std::next(it) : m_waitAbsence.erase(it);
    for (auto it = m_waitSeen.begin(); it != m_waitSeen.end();)
        it = ids.contains(it.key()) ? std::next(it) : m_waitSeen.erase(it);
}

void MergeQueue::dropOrder(const QString& id)
{
    QSet<QString> ids = m_mergeWhenGreen;
    ids.remove(id);
    setMergeWhenGreen(ids);
}

// Takes the first way open: merge now, hand the wait to GitHub's auto-merge where the repository
// allows it, or keep an order here that polled() carries out. A pull request that fits none of
// these is left alone.
void MergeQueue::merge(const PullRequest& pr)
{
    GitHubChanges::Batch batch(m_changes);
    if (pr.canMerge()) {
        send(pr, false);
    } else if (pr.canMergeWhenGreen()) {
        if (pr.autoMergeAllowed) {
            send(pr, true);
        } else {
            QSet<QString> ids = m_mergeWhenGreen;
            ids.insert(pr.id);
            setMergeWhenGreen(ids);
        }
    }
}

// With no known logins or no author there is nothing to compare, so the answer is no. Bots never
// need confirmation, whether named with the "app/" prefix or the "[bot]" suffix. With logins {a},
// author b gives true, while a and app/b give false.
bool MergeQueue::needsConfirmation(const PullRequest& pr, const QSet<QString>& logins) const
{
    return !logins.isEmpty() && !pr.author.isEmpty() && !logins.contains(pr.author)
        && !pr.author.startsWith(QLatin1String("app/")) && !pr.author.endsWith(QLatin1String("[bot]"));
}

void MergeQueue::stopWaiting(const PullRequest& pr)
{
    GitHubChanges::Batch batch(m_changes);
    dropOrder(pr.id);
    // The order kept here is already gone; GitHub needs to be told only if its own auto-merge is
    // on.
    if (!pr.autoMergeEnabled)
        return;
    // The task holds the client and a copy of the record, not `this`. The poll follows whatever
    // came of the cancelling, so that the list shows GitHub's state.
    Dispatch::then(Dispatch::run(Dispatch::userInitiated(),
                       [client = m_services.client, pr] {
                           client->cancelAutoMerge(pr);
                           return true;
                       }),
        this, [this](bool) { m_services.pollPullRequests(); });
}

void MergeQueue::send(const PullRequest& pr, bool whenGreen)
{
    // The failed default stands for "no entry". Only a request still under way blocks another one;
    // after a failure the user can try again.
    if (m_merges.value(pr.id, MergeStatus::failed({})) == MergeStatus::merging())
        return;
    GitHubChanges::Batch batch(m_changes);
    // m_merges is not edited in place: a changed copy goes through assign(), here and wherever
    // else a status changes.
    auto merges = m_merges;
    merges.insert(pr.id, MergeStatus::merging());
    m_changes.assign(GitHubGroup::merges, m_merges, merges);
    Dispatch::then(Dispatch::run(Dispatch::userInitiated(),
                       [client = m_services.client, pr, whenGreen] { return client->merge(pr, whenGreen); }),
        this, [this, pr, whenGreen](const GitHubClient::MergeResult& result) { sent(pr, whenGreen, result); });
}

void MergeQueue::sent(const PullRequest& pr, bool whenGreen, const GitHubClient::MergeResult& result)
{
    GitHubChanges::Batch done(m_changes);
    switch (result.kind) {
    case GitHubClient::MergeResult::Kind::merged:
        justMerged(pr);
        break;
    case GitHubClient::MergeResult::Kind::autoMergeEnabled:
        // The status stays "merging" for now. polled() removes it once the record shows auto-merge
        // enabled or is no longer among the open ones.
        m_services.pollPullRequests();
        break;
    case GitHubClient::MergeResult::Kind::failed: {
        auto merges = m_merges;
        if (whenGreen) {
            // GitHub refused auto-merge: wait and merge from here instead.
            merges.remove(pr.id);
            // The "merging" entry has to go: send() returns early while it is there, so the later
            // merge from here would never start.
            m_changes.assign(GitHubGroup::merges, m_merges, merges);
            QSet<QString> ids = m_mergeWhenGreen;
            ids.insert(pr.id);
            setMergeWhenGreen(ids);
        } else {
            // The message stays until another attempt replaces it, as polled() removes only
            // "merging" entries.
            merges.insert(pr.id, MergeStatus::failed(result.message));
            m_changes.assign(GitHubGroup::merges, m_merges, merges);
        }
        break;
    }
    }
}

void MergeQueue::justMerged(const PullRequest& pr)
{
    GitHubChanges::Batch batch(m_changes);
    auto merges = m_merges;
    merges.insert(pr.id, MergeStatus::merged());
    m_changes.assign(GitHubGroup::merges, m_merges, merges);
    m_mergedHere.insert(pr.id, m_services.clock->now());
    m_services.merged(pr.id);
    // If the same id was shown as merged a moment ago, its old timer would remove the new status
    // too early.
    if (const auto earlier = m_shown.value(pr.id))
        earlier->cancel();
    // Cancelled when this goes, so `this` is alive whenever it runs.
    m_shown.insert(pr.id, m_services.after(kMergeShownMs, [this, id = pr.id] {
        m_shown.remove(id);
        GitHubChanges::Batch cleanUp(m_changes);
        auto merges = m_merges;
        merges.remove(id);
        m_changes.assign(GitHubGroup::merges, m_merges, merges);
        m_services.shownMerged(id);
    }));
    m_services.pollPullRequests();
}

// Old entries are erased while reading, so this is not const. The result refers to the field
// itself and changes with later merges and calls; copy it to keep it.
const QHash<QString, QDateTime>& MergeQueue::recentlyMerged(const QDateTime& now)
{
    for (auto it = m_mergedHere.begin(); it != m_mergedHere.end();)
        it = it->msecsTo(now) < kMergeRecentMs ? std::next(it) : m_mergedHere.erase(it);
    return m_mergedHere;
}

QSet<QString> MergeQueue::showingMerged() const
{
    QSet<QString> showing;
    for (auto it = m_merges.cbegin(); it != m_merges.cend(); ++it)
        if (it->kind == MergeStatus::Kind::merged)
            showing.insert(it.key());
    return showing;
}

void MergeQueue::polled(const QList<PullRequest>& open, const QList<PullRequest>& done, bool complete)
{
    GitHubChanges::Batch batch(m_changes);
    // A copy, because check() may drop an order and so replace the set during the loop.
    const QSet<QString> waiting = m_mergeWhenGreen;
    for (const QString& id : waiting) {
        const PullRequest* pr = nullptr;
        for (const PullRequest& p : open) {
            if (p.id == id) {
                pr = &p;
                break;
            }
        }
        if (!pr) {
            // Only a record that shows it closed or merged ends the wait at once.
            for (const PullRequest& p : done) {
                if (p.id == id && !p.isOpen()) {
                    pr = &p;
                    break;
                }
            }
        }
        // `pr` points into one of the poll's lists, or is null if neither has a usable record. An
        // open record wins over a finished one.
        check(id, pr, complete);
    }

    // Comes after the orders, so an entry that check() has just added through send() is looked at
    // as well.
    const auto merges = m_merges;
    auto kept = merges;
    for (auto it = merges.cbegin(); it != merges.cend(); ++it) {
        if (it->kind != MergeStatus::Kind::merging)
            continue;
        // A "merging" entry stays only while its pull request is listed as open without
        // auto-merge.
        bool stays = false;
        for (const PullRequest& p : open)
            stays = stays || (p.id == it.key() && !p.autoMergeEnabled);
        if (!stays)
            kept.remove(it.key());
    }
    m_changes.assign(GitHubGroup::merges, m_merges, kept);
}

void MergeQueue::check(const QString& id, const PullRequest* pr, bool complete)
{
    if (!pr) {
        // Missing from a poll or two is no reason to give up; missing longer,
        // its row is gone and the wait with it: a merge must never follow an
        // order the user can no longer see or cancel.
        if (!complete)
            return;
        // With absentPolls at 3, an order made in this run counts 1, 2, 3 and ends at the third
        // complete poll without it. One loaded at the start begins at 2 and ends at the first.
        const int absent = m_waitAbsence.value(id, 0) + 1;
        if (absent < absentPolls) {
            m_waitAbsence.insert(id, absent);
            return;
        }
        // Read before dropOrder(), which also erases the last record seen, needed for the
        // notification.
        const auto seen = m_waitSeen.constFind(id);
        const std::optional<PullRequest> last = seen == m_waitSeen.cend() ? std::nullopt : std::optional(*seen);
        dropOrder(id);
        giveUp(id, last, QStringLiteral("it no longer shows among your open pull requests"));
        return;
    }
    // Being listed, even in an incomplete poll, starts the count of absences afresh.
    m_waitAbsence.remove(id);
    m_waitSeen.insert(id, *pr);
    const bool open = pr->isOpen();
    const bool conflicting = pr->isConflicting();
    const bool changesRequested = pr->changesRequested();
    if (open && !pr->checksFailed() && !conflicting && !changesRequested) {
        if (pr->canMerge()) {
            const PullRequest ready = *pr;
            // The order goes before the request is sent, so the next poll cannot send it again. If
            // the merge fails, the failure is shown and not retried.
            dropOrder(id);
            send(ready, false);
        }
        // Also reached when nothing stands in the way but it cannot be merged yet: the order stays
        // for the next poll.
        return;
    }
    const PullRequest ended = *pr;
    dropOrder(id);
    // What the user wanted has happened, wherever it was merged, so no notification is sent.
    if (ended.state == PullRequest::State::merged)
        return;
    // The first reason that holds is the one told: a closed pull request with failed checks reads
    // "it was closed". The last needs no test, since only requested changes are left by then.
    const QString why = !open  ? QStringLiteral("it was closed")
        : ended.checksFailed() ? QStringLiteral("its checks failed")
        : conflicting          ? QStringLiteral("it has merge conflicts")
                               : QStringLiteral("changes were requested");
    giveUp(id, ended, why);
}

void MergeQueue::giveUp(const QString& id, const std::optional<PullRequest>& pr, const QString& why)
{
    Notifier::Request request;
    request.identifier = QStringLiteral("gh-wait-") + id;
    request.title = QStringLiteral("\u2717 Stopped waiting to merge");
    if (pr) {
        request.subtitle = QStringLiteral("GitHub · ") + pr->repoName() + QStringLiteral(" · ") + pr->branch;
        request.body = QLatin1Char('#') + QString::number(pr->number) + QLatin1Char(' ') + pr->title
            + QStringLiteral(": ") + why + QLatin1Char('.');
        // NotificationRouter reads these keys; "url" is the page a click opens.
        request.userInfo = {{QStringLiteral("url"), pr->url.toString(QUrl::FullyEncoded)},
            {QStringLiteral("repo"), pr->repo}, {QStringLiteral("branch"), pr->branch}};
    } else {
        // Not seen in this run: a click shows the user's pull requests on GitHub.
        request.subtitle = QStringLiteral("GitHub");
        request.body = QStringLiteral("A pull request you asked to merge when green: ") + why + QLatin1Char('.');
        QUrl pulls;
        pulls.setScheme(QStringLiteral("https"));
        pulls.setHost(m_services.client->config().host);
        pulls.setPath(QStringLiteral("/pulls"));
        request.userInfo = {{QStringLiteral("url"), pulls.toString(QUrl::FullyEncoded)}};
    }
    request.sound = true;
    Notifier& center = *m_services.notifier;
    // The answer may come after this returns, so the request is captured by copy, while the
    // notifier must still exist then. Without permission nothing is shown.
    center.requestAuthorization([&center, request](bool granted) {
        if (granted)
            center.deliver(request);
    });
}
