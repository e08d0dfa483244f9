// Merging now, merging when green, and posting reviews.
#include "github/GitHubActions.h"

#include "platform/Clock.h"
#include "platform/Notifier.h"

#include <QPointer>

namespace {

// How long a row shows "merged" before justMerged clears it away.
constexpr int kMergeShownMs = 2'500;
// Matches the three minutes after which apply prunes m_mergedHere. Dropping entries sooner there
// would end the hiding early.
constexpr qint64 kMergeHideMs = 180'000;

} // namespace

// Merges at once if possible. Otherwise, if the pull request can wait for green, GitHub's own
// auto-merge is used where allowed, and a wait kept here where not. In any other state nothing
// happens.
void GitHubActions::merge(const PullRequest& pr)
{
    Batch batch(this);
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

// Asks only about another person's pull request; authors that look like apps or bots are exempt.
// With no known login or no author the answer is no.
bool GitHubActions::needsMergeConfirmation(const PullRequest& pr) const
{
    return !m_logins.isEmpty() && !pr.author.isEmpty() && !m_logins.contains(pr.author)
        && !pr.author.startsWith(QLatin1String("app/")) && !pr.author.endsWith(QLatin1String("[bot]"));
}

// Ends the wait kept here and, if GitHub's auto-merge is on, cancels that in the background too.
// The poll afterwards picks up the state GitHub really has.
void GitHubActions::stopWaitingToMerge(const PullRequest& pr)
{
    Batch batch(this);
    QSet<QString> ids = m_mergeWhenGreen;
    ids.remove(pr.id);
    setMergeWhenGreen(ids);
    if (!pr.autoMergeEnabled)
        return;
    const QPointer<GitHubActions> self(this);
    // The background part works on its own copies of the client and the pull request. The object
    // is checked and used only back on the main thread, where the pointer is null if it is gone.
    Dispatch::async(Dispatch::userInitiated(), [self, client = m_client, pr] {
        client->cancelAutoMerge(pr);
        Dispatch::mainAsync([self] {
            if (self)
                self->refresh(Refresh::pullRequestPoll());
        });
    });
}

// done receives the error text, or nothing on success. It is called even if this object is gone by
// then, so it must not rely on it.
void GitHubActions::postReview(const PullRequest& pr, const QString& event, const QString& body,
    std::function<void(std::optional<QString>)> done)
{
    const QPointer<GitHubActions> self(this);
    Dispatch::async(Dispatch::userInitiated(), [self, client = m_client, pr, event, body, done = std::move(done)] {
        const auto error = client->postReview(pr, event, body);
        Dispatch::mainAsync([self, error, done] {
            if (!error && self)
                self->refresh(Refresh::pullRequestPoll());
            if (done)
                done(error);
        });
    });
}

// Captures no pointer to this object, as nothing here is updated: the answer goes straight to the
// callback.
void GitHubActions::detail(const PullRequest& pr, std::function<void(std::optional<GitHubClient::PRDetail>)> done)
{
    Dispatch::async(Dispatch::userInitiated(), [client = m_client, pr, done = std::move(done)] {
        auto detail = client->detail(pr);
        Dispatch::mainAsync([detail = std::move(detail), done] {
            if (done)
                done(detail);
        });
    });
}

// Marks the pull request as merging, asks GitHub in the background and handles the three possible
// results on the main thread.
void GitHubActions::send(const PullRequest& pr, bool whenGreen)
{
    if (m_merges.value(pr.id, MergeStatus::failed({})) == MergeStatus::merging())
        return;
    Batch batch(this);
    auto merges = m_merges;
    merges.insert(pr.id, MergeStatus::merging());
    assign(Group::merges, m_merges, merges);
    const QPointer<GitHubActions> self(this);
    Dispatch::async(Dispatch::userInitiated(), [self, client = m_client, pr, whenGreen] {
        const GitHubClient::MergeResult result = client->merge(pr, whenGreen);
        Dispatch::mainAsync([self, pr, whenGreen, result] {
            if (!self)
                return;
            Batch done(self);
            switch (result.kind) {
            case GitHubClient::MergeResult::Kind::merged:
                self->justMerged(pr);
                break;
            case GitHubClient::MergeResult::Kind::autoMergeEnabled:
                // The merging status stays for now; mergeTheGreenOnes removes it once a poll shows
                // auto-merge as enabled.
                self->refresh(Refresh::pullRequestPoll());
                break;
            case GitHubClient::MergeResult::Kind::failed: {
                auto merges = self->m_merges;
                if (whenGreen) {
                    // GitHub refused auto-merge: wait and merge from here instead.
                    merges.remove(pr.id);
                    // The merging entry has to go, or the check at the top of send would block the
                    // later merge from here.
                    self->assign(Group::merges, self->m_merges, merges);
                    QSet<QString> ids = self->m_mergeWhenGreen;
                    ids.insert(pr.id);
                    self->setMergeWhenGreen(ids);
                } else {
                    // This status outlives the clean-up in mergeTheGreenOnes, which touches only
                    // merging entries, so the message stays until a new attempt replaces it.
                    merges.insert(pr.id, MergeStatus::failed(result.message));
                    self->assign(Group::merges, self->m_merges, merges);
                }
                break;
            }
            }
        });
    });
}

void GitHubActions::justMerged(const PullRequest& pr)
{
    Batch batch(this);
    auto merges = m_merges;
    merges.insert(pr.id, MergeStatus::merged());
    assign(Group::merges, m_merges, merges);
    // From this time on withoutJustMerged can hide the row while GitHub still lists the pull
    // request as open.
    m_mergedHere.insert(pr.id, now());
    // Without an earlier record the next poll finds no change to report, so a merge made here is
    // not announced as news.
    if (m_knownPRs)
        m_knownPRs->remove(pr.id);
    m_services.after(kMergeShownMs, [self = QPointer<GitHubActions>(this), id = pr.id] {
        if (!self)
            return;
        Batch cleanUp(self);
        auto merges = self->m_merges;
        // With this entry gone the row loses its protection in apply, and polls within the three
        // minutes leave it out.
        merges.remove(id);
        self->assign(Group::merges, self->m_merges, merges);
        QList<PullRequest> kept;
        for (const PullRequest& p : self->m_pullRequests)
            if (p.id != id)
                kept.append(p);
        // Must precede recompute, which derives the tab's list from m_pullRequests.
        self->assign(Group::pullRequests, self->m_pullRequests, kept);
        // The tab's list drops it now, not at the next poll.
        self->recompute();
    });
    refresh(Refresh::pullRequestPoll());
}

// Decides for each waiting id whether to merge, keep waiting or give up, then clears outdated
// merging marks. apply calls it after storing the new list; complete is true when no account
// failed to answer.
void GitHubActions::mergeTheGreenOnes(const QList<PullRequest>& done, bool complete)
{
    Batch batch(this);
    // A copy, because the member is changed while the loop runs.
    const QSet<QString> waiting = m_mergeWhenGreen;
    for (const QString& id : waiting) {
        const PullRequest* pr = nullptr;
        for (const PullRequest& p : m_pullRequests) {
            if (p.id == id) {
                pr = &p;
                break;
            }
        }
        if (!pr) {
            // Only a record that shows it closed or merged ends the wait at once.
            for (const PullRequest& p : done) {
                if (p.id == id && p.state != QLatin1String("OPEN")) {
                    pr = &p;
                    break;
                }
            }
        }
        if (!pr) {
            // Missing from a poll or two is no reason to give up; missing longer,
            // its row is gone and the wait with it: a merge must never follow an
            // order the user can no longer see or cancel.
            if (!complete)
                continue;
            // An incomplete poll neither adds to this count nor resets it. If the limit were 3,
            // two absences would be tolerated and the third would end the wait.
            const int absent = m_waitAbsence.value(id, 0) + 1;
            if (absent < mergeWaitAbsentPolls) {
                m_waitAbsence.insert(id, absent);
                continue;
            }
            // The last record seen supplies the title and link for the notice; there is none if
            // the pull request has not been seen in this run.
            const auto seen = m_waitSeen.constFind(id);
            const std::optional<PullRequest> last = seen == m_waitSeen.cend() ? std::nullopt : std::optional(*seen);
            QSet<QString> ids = m_mergeWhenGreen;
            ids.remove(id);
            setMergeWhenGreen(ids);
            giveUpWaiting(id, last, QStringLiteral("it no longer shows among your open pull requests"));
            continue;
        }
        // Being found starts the count over, so scattered absences do not add up.
        m_waitAbsence.remove(id);
        m_waitSeen.insert(id, *pr);
        const bool open = pr->state == QLatin1String("OPEN");
        const bool conflicting = pr->mergeable == QLatin1String("CONFLICTING");
        const bool changesRequested = pr->reviewDecision == QLatin1String("CHANGES_REQUESTED");
        // Nothing stands in the way: it is merged if ready, and otherwise the wait goes on, for
        // example while checks still run.
        if (open && !pr->checksFailed() && !conflicting && !changesRequested) {
            if (pr->canMerge()) {
                // The copy does not depend on the list that pr points into. The wait is ended
                // before sending, so the next poll does not order the same merge again.
                const PullRequest ready = *pr;
                QSet<QString> ids = m_mergeWhenGreen;
                ids.remove(id);
                setMergeWhenGreen(ids);
                send(ready, false);
            }
            continue;
        }
        const PullRequest ended = *pr;
        QSet<QString> ids = m_mergeWhenGreen;
        ids.remove(id);
        setMergeWhenGreen(ids);
        // Already merged, so the wish is fulfilled and no notice is needed.
        if (ended.state == QLatin1String("MERGED"))
            continue;
        // The first reason that applies is given: with failed checks and conflicts together, the
        // notice names the checks. Only requested changes remain for the last case.
        const QString why = !open ? QStringLiteral("it was closed")
            : ended.checksFailed() ? QStringLiteral("its checks failed")
            : conflicting          ? QStringLiteral("it has merge conflicts")
                                   : QStringLiteral("changes were requested");
        giveUpWaiting(id, ended, why);
    }

    // A merging mark stays only while its pull request is still listed and auto-merge is off. One
    // map is walked and the other edited, so removal does not disturb the loop.
    const auto merges = m_merges;
    auto kept = merges;
    for (auto it = merges.cbegin(); it != merges.cend(); ++it) {
        if (it->kind != MergeStatus::Kind::merging)
            continue;
        bool stays = false;
        for (const PullRequest& p : m_pullRequests)
            stays = stays || (p.id == it.key() && !p.autoMergeEnabled);
        if (!stays)
            kept.remove(it.key());
    }
    assign(Group::merges, m_merges, kept);
}

void GitHubActions::giveUpWaiting(const QString& id, const std::optional<PullRequest>& pr, const QString& why)
{
    Notifier::Request request;
    request.identifier = QStringLiteral("gh-wait-") + id;
    request.title = QStringLiteral("\u2717 Stopped waiting to merge");
    if (pr) {
        request.subtitle = QStringLiteral("GitHub · ") + pr->repoName() + QStringLiteral(" · ") + pr->branch;
        // Reads, for example, "#42 Fix login: its checks failed."
        request.body = QLatin1Char('#') + QString::number(pr->number) + QLatin1Char(' ') + pr->title
            + QStringLiteral(": ") + why + QLatin1Char('.');
        request.userInfo = {{QStringLiteral("url"), pr->url.toString(QUrl::FullyEncoded)},
            {QStringLiteral("repo"), pr->repo}, {QStringLiteral("branch"), pr->branch}};
    } else {
        // Not seen in this run: a click shows the user's pull requests on GitHub.
        request.subtitle = QStringLiteral("GitHub");
        request.body = QStringLiteral("A pull request you asked to merge when green: ") + why + QLatin1Char('.');
        QUrl pulls;
        pulls.setScheme(QStringLiteral("https"));
        // The host comes from the client's configuration, so the link leads to the GitHub server
        // in use.
        pulls.setHost(m_client->config().host);
        pulls.setPath(QStringLiteral("/pulls"));
        request.userInfo = {{QStringLiteral("url"), pulls.toString(QUrl::FullyEncoded)}};
    }
    request.sound = true;
    Notifier& center = notifier();
    // The request is copied into the callback, which may run after this method returns; the
    // notifier is held by reference and must outlive it.
    center.requestAuthorization([&center, request](bool granted) {
        if (granted)
            center.deliver(request);
    });
}

// Keeps the earlier pull requests of accounts that failed to answer; otherwise they would look as
// if they had gone. If account A answers and B fails, B's old rows follow A's new ones, except
// those A's answer already contains.
QList<PullRequest> GitHubActions::keepingUnanswered(
    const QList<PullRequest>& prs, const QList<PullRequest>& previous, const QSet<QString>& failed)
{
    if (failed.isEmpty())
        return prs;
    QSet<QString> ids;
    for (const PullRequest& pr : prs)
        ids.insert(pr.id);
    QList<PullRequest> out = prs;
    for (const PullRequest& pr : previous)
        if (failed.contains(pr.login) && !ids.contains(pr.id))
            out.append(pr);
    return out;
}

// Leaves out pull requests merged here less than three minutes ago, since GitHub may still list
// them as open. After a merge at 12:00, one listed at 12:01 is dropped, while at 12:03 it would
// show again. Ids in showing are kept.
QList<PullRequest> GitHubActions::withoutJustMerged(const QList<PullRequest>& prs,
    const QHash<QString, QDateTime>& mergedHere, const QSet<QString>& showing, const QDateTime& now)
{
    QList<PullRequest> out;
    for (const PullRequest& pr : prs) {
        const auto it = mergedHere.constFind(pr.id);
        if (it != mergedHere.cend() && it->msecsTo(now) < kMergeHideMs && !showing.contains(pr.id))
            continue;
        out.append(pr);
    }
    return out;
}
