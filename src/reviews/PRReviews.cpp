/*
 * Keeps one record per reviewer run in a map and turns requests and the queue's reports into
 * changes of those records. A request inserts queued records, emits runsChanged and calls
 * runQueued, which hands the map to the queue once claude is known. The queue answers with a key
 * and a session ID, and a report whose session ID no longer matches the record is dropped. A
 * finished run is stored in its record, announced through the fold of its pull request, saved, and
 * followed by runQueued again to use the freed place. The fold is cached until runsChanged, so it
 * has to be read after that signal.
 */
#include "reviews/PRReviews.h"

#include "github/PullRequest.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/Notifier.h"
#include "platform/UserDefaults.h"
#include "reviews/Logging.h"
#include "reviews/ReviewFolders.h"
#include "reviews/ReviewQueue.h"
#include "reviews/ReviewResume.h"
#include "settings/Settings.h"

#include <QUuid>

namespace {

// Besides naming the claude session, this ID tells one attempt from the next under the same key:
// finish() and setFolder() compare it.
QString newSessionID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

} // namespace

// `services` is moved into m_services first, so m_folders and the whole body read m_services and
// not the parameter.
PRReviews::PRReviews(Models models, Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_folders(std::make_shared<ReviewFolders>(m_services.folder, m_services.program))
{
    Q_ASSERT_X(models.github.isComplete() && models.sessions && models.material, "PRReviews",
        "what the GitHub model and the session registry offer is required");
    Q_ASSERT_X(m_services.defaults && m_services.settings && m_services.notifier && m_services.profiles
            && m_services.clock && m_services.environment && m_services.bubblewrap && m_services.forwarder
            && m_services.proxy && !m_services.folder.isEmpty() && !m_services.program.home.isEmpty()
            && m_services.workspace,
        "PRReviews", "every service is required");
    ReviewQueue::Services queue;
    // Copied, not moved: the same access is moved into ReviewResume below, so the queue has to be
    // set up before that.
    queue.github = models.github;
    queue.material = models.material;
    queue.home = m_services.program.home;
    queue.variables = m_services.program.variables;
    queue.bubblewrap = m_services.bubblewrap;
    queue.forwarder = m_services.forwarder;
    queue.proxy = m_services.proxy;
    queue.clock = m_services.clock;
    // The GitHub CLI the installed-tools check found, which the review's commands run by name.
    queue.gh = [environment = m_services.environment]() -> std::optional<QString> {
        // The environment is asked at each call, so a gh detected after construction is found
        // without building the queue again.
        const auto gh = GhHosts::cli(environment());
        return gh ? std::optional(gh->path) : std::nullopt;
    };
    queue.maxRunning = m_services.maxRunning;
    queue.timeoutMs = m_services.timeoutMs;
    queue.folderMade = [this](const QString& key, const QString& sessionID, const std::optional<QString>& folder) {
        setFolder(key, sessionID, folder);
    };
    queue.finished = [this](const QString& key, const QString& sessionID, const Expected<Verdict>& result) {
        finish(key, sessionID, result);
    };
    m_queue = std::make_unique<ReviewQueue>(std::move(queue), m_folders);
    // First of all receivers: whoever is told of a change reads the new fold.
    connect(this, &PRReviews::runsChanged, this, [this] { m_combined.reset(); });
    connect(this, &PRReviews::runsChanged, this, &PRReviews::noteDataNoticeSeen);
    m_resume = std::make_unique<ReviewResume>(ReviewResume::Services {std::move(models.github),
        std::move(models.sessions), m_services.settings, m_services.program, [this] { return claudePath(); },
        [environment = m_services.environment] { return GhHosts::cli(environment()); }, m_folders,
        m_services.workspace});
    // Loading comes first because the clean-up is given m_runs; before load() it would be handed
    // an empty map.
    load();
    m_queue->removeStaleFolders(m_runs);
}

// Children still running end with the application.
PRReviews::~PRReviews() = default;

// The pull-request pane says once where a review's data goes: until the first review.
void PRReviews::noteDataNoticeSeen()
{
    // Dismissing the last run also emits runsChanged, with an empty map; the setting then stays as
    // it is and is not set back.
    if (!m_runs.isEmpty())
        m_services.settings->setReviewsDataNoticeSeen(true);
}

// Emits nothing: it runs inside the constructor, before an owner can connect to runsChanged.
void PRReviews::load()
{
    const QMap<QString, Review> stored
        = ReviewRecord::decodeStored(ReviewRecord::storedRuns.read(*m_services.defaults));
    m_runs = ReviewRecord::kept(stored);
    // Stored by an older version, larger: written back as it is kept now.
    if (m_runs != stored)
        save();
}

// The filter is applied to what is written, not to m_runs, so memory may hold more than the store.
// start() and retry() do not save; their changes reach the store with the next save.
void PRReviews::save()
{
    ReviewRecord::storedRuns.write(*m_services.defaults, ReviewRecord::encodeStored(ReviewRecord::kept(m_runs)));
}

void PRReviews::forgetClosed(const QList<PullRequest>& open, bool complete)
{
    // A poll some account did not answer may lack open pull requests.
    if (!complete)
        return;
    QSet<QString> ids;
    for (const PullRequest& pr : open)
        ids.insert(pr.id);
    const QMap<QString, Review> kept = ReviewRecord::withoutClosed(m_runs, ids, m_services.clock->now());
    // Comparing sizes is enough as long as withoutClosed only drops records and changes none.
    if (kept.size() == m_runs.size())
        return;
    // Done before m_runs is replaced, since the dropped records are what tells the queue which
    // checkouts to remove.
    for (const Review& r : std::as_const(m_runs))
        if (!kept.contains(r.key()))
            m_queue->removeCheckout(r);
    m_runs = kept;
    Q_EMIT runsChanged();
    save();
}

// Searches by prID and not by key, because the runs of a panel have keys with a suffix. The result
// is a list of copies, so callers such as start() may remove from m_runs while they walk it.
QList<PRReviews::Review> PRReviews::runs(const QString& prID) const
{
    QList<Review> out;
    for (const Review& r : m_runs)
        if (r.prID == prID)
            out.append(r);
    return ReviewRecord::ordered(out);
}

QMap<QString, PRReviews::Review> PRReviews::combined() const
{
    // An empty optional means not folded yet, which differs from a fold that is an empty map
    // because there are no runs.
    if (!m_combined)
        m_combined = ReviewRecord::combined(m_runs);
    return *m_combined;
}

// Two runs with sessions s1 and s2 give "s1,s2"; a pull request without runs gives an empty mark.
// Retrying one run changes its session ID and with it the mark.
QString PRReviews::postMark(const QString& prID) const
{
    QStringList sessions;
    for (const Review& r : runs(prID))
        sessions.append(r.sessionID);
    return sessions.join(u',');
}

void PRReviews::setPosted(const QString& prID, const QString& mark)
{
    // Only while the runs are those that were posted: a newer review is not.
    if (mark.isEmpty() || mark != postMark(prID))
        return;
    // Every run gets the mark of the whole set, which is what isPosted() compares.
    for (Review& r : m_runs)
        if (r.prID == prID)
            r.postedMark = mark;
    save();
}

bool PRReviews::isPosted(const QString& prID) const
{
    const QList<Review> all = runs(prID);
    const QString mark = postMark(prID);
    // The check for an empty list is needed because all_of is true for no elements.
    return !all.isEmpty()
        && std::all_of(all.cbegin(), all.cend(), [&](const Review& r) { return r.postedMark == mark; });
}

std::optional<QString> PRReviews::claudePath() const
{
    return m_services.environment().claudeProgram();
}

void PRReviews::start(const PullRequest& pr, std::optional<Model> model, const ProfileChoice& choice)
{
    // All runs are checked before any is removed, so a refused start leaves the earlier reviews
    // whole.
    const QList<Review> earlier = runs(pr.id);
    for (const Review& r : earlier)
        if (r.state.isRunning())
            return;
    for (const Review& r : earlier) {
        m_runs.remove(r.key());
        m_queue->removeCheckout(r);
    }

    const ReviewProfiles& stored = *m_services.profiles;
    QList<std::optional<ReviewProfile>> reviewers;
    switch (choice.kind) {
    case ProfileChoice::Kind::exactly:
        // The stored profile is preferred, so edits made since the choice count; a profile no
        // longer stored is used as it was passed.
        if (choice.profile)
            reviewers.append(stored.profile(choice.profile->id).value_or(*choice.profile));
        else
            reviewers.append(std::nullopt);
        break;
    case ProfileChoice::Kind::panel:
        for (const ReviewProfile& p : choice.profiles)
            reviewers.append(stored.profile(p.id).value_or(p));
        break;
    case ProfileChoice::Kind::automatic:
        for (const ReviewProfile& p : stored.profilesForRepo(pr.repo))
            reviewers.append(p);
        break;
    }
    // No profile for the repository, or an empty panel, still gives one run: the standard review.
    if (reviewers.isEmpty())
        reviewers.append(std::nullopt);

    const QDateTime now = m_services.clock->now();
    for (const auto& p : reviewers) {
        Review r;
        r.prID = pr.id;
        r.repo = pr.repo;
        r.number = pr.number;
        r.title = pr.title;
        r.headSHA = pr.headSHA;
        // A model passed in wins for every reviewer, then the profile's own, then sonnet.
        r.model = model ? *model : p ? p->model : Model::sonnet;
        r.sessionID = newSessionID();
        r.started = now;
        r.profile = p;
        // Several reviewers need separate keys, or each insert would replace the one before.
        // Profiles a and b on pull request P give "P#a" and "P#b"; a single reviewer gets no
        // runKey.
        if (reviewers.size() > 1)
            r.runKey = pr.id + QLatin1Char('#') + (p ? p->id : QStringLiteral("standard"));
        m_runs.insert(r.key(), r);
    }
    qCInfo(lcReview, "review %s#%lld: queued, %lld reviewer(s)", qUtf8Printable(pr.repo), pr.number,
        qlonglong(reviewers.size()));
    // Emitted before starting, so the queued runs are shown even when claude is missing and
    // runQueued() returns at once.
    Q_EMIT runsChanged();
    runQueued();
}

// Deleted profiles are not used again: a panel of a and b with b deleted restarts with a alone.
// When none is left the choice becomes automatic, and the old model is dropped along with the
// profile it belonged to.
void PRReviews::restart(const PullRequest& pr, const Review& review)
{
    const ReviewProfiles& stored = *m_services.profiles;
    if (review.panel) {
        QList<ReviewProfile> kept;
        for (const ReviewProfile& p : *review.panel)
            if (stored.profile(p.id))
                kept.append(p);
        start(pr, std::nullopt, kept.isEmpty() ? ProfileChoice::automatic() : ProfileChoice::panelOf(kept));
    } else if (review.profile) {
        if (stored.profile(review.profile->id))
            start(pr, review.model, ProfileChoice::exactly(review.profile));
        else
            start(pr, std::nullopt, ProfileChoice::automatic());
    } else {
        start(pr, review.model, ProfileChoice::exactly(std::nullopt));
    }
}

void PRReviews::retry(const PullRequest& pr, const QString& key)
{
    const auto it = m_runs.find(key);
    if (it == m_runs.end() || it->state.isRunning())
        return;
    // Called while the record still has its old folder and session ID, which the next lines
    // replace.
    m_queue->removeCheckout(*it);
    it->state = Review::State::queued();
    it->folder.reset();
    it->sessionID = newSessionID();
    it->postedMark.reset();
    it->headSHA = pr.headSHA;
    // The profile is refreshed if it still exists, else the run's own copy stays. The run's model
    // is kept either way.
    if (it->profile)
        if (const auto current = m_services.profiles->profile(it->profile->id))
            it->profile = current;
    Q_EMIT runsChanged();
    runQueued();
}

// Accepts a run's key or a pull request's id; an exact key is tried first, and otherwise every run
// of that pull request goes.
void PRReviews::dismiss(const QString& key)
{
    QList<Review> gone;
    if (m_runs.contains(key))
        gone.append(m_runs.value(key));
    else
        gone = runs(key);
    if (gone.isEmpty())
        return;
    for (const Review& r : gone) {
        // Removed before the stop, so a report arriving while the run is being stopped finds no
        // record and changes nothing. `gone` holds copies, which stay valid for the queue.
        m_runs.remove(r.key());
        m_queue->stop(r);
        m_queue->removeCheckout(r);
    }
    Q_EMIT runsChanged();
    save();
    runQueued();
}

void PRReviews::runQueued()
{
    const auto claude = claudePath();
    if (!claude)
        return;
    // The queue is asked once, in the loop's initializer; the loop then emits one signal per run
    // it started.
    for (qsizetype started = m_queue->startQueued(m_runs, *claude).size(); started > 0; --started) {
        Q_EMIT runsChanged();
    }
}

void PRReviews::openInTerminal(const QString& key)
{
    std::optional<Review> review;
    if (m_runs.contains(key))
        review = m_runs.value(key);
    else if (const QList<Review> all = runs(key); !all.isEmpty())
        review = all.first();
    if (review)
        m_resume->open(*review);
}

void PRReviews::finish(const QString& key, const QString& sessionID, const Expected<Verdict>& result)
{
    const auto it = m_runs.find(key);
    // Dismissed, or replaced by a newer run under the same key.
    if (it == m_runs.end() || it->sessionID != sessionID) {
        // An outdated report still means a run has ended, so waiting runs get their chance here
        // too.
        runQueued();
        return;
    }
    if (result) {
        it->state = Review::State::done(ReviewRecord::capped(*result));
        qCInfo(lcReview, "review %s#%lld: %s", qUtf8Printable(it->repo), it->number,
            qUtf8Printable(result->verdict.word()));
    } else {
        it->state = Review::State::failed(result.error().message);
        qCCritical(lcReview, "review %s#%lld failed: %s", qUtf8Printable(it->repo), it->number,
            qUtf8Printable(result.error().message));
    }
    // Copied before the signal, because a receiver may change m_runs and leave the iterator
    // invalid.
    const QString prID = it->prID;
    Q_EMIT runsChanged();
    // Read after the signal has reset the cache, or it could be the fold from before this result.
    // The notification depends on the fold being done with a verdict, not on this one run.
    const auto folded = combined().value(prID);
    if (folded.state.kind == Review::State::Kind::done && folded.state.verdict)
        notify(folded, *folded.state.verdict);
    save();
    runQueued();
}

// Reports of an earlier session are ignored, and an unchanged folder causes no signal. Nothing is
// saved here; the folder is written with the next save.
void PRReviews::setFolder(const QString& key, const QString& sessionID, const std::optional<QString>& folder)
{
    const auto it = m_runs.find(key);
    if (it == m_runs.end() || it->sessionID != sessionID || it->folder == folder)
        return;
    it->folder = folder;
    Q_EMIT runsChanged();
}

void PRReviews::notify(const Review& review, const Verdict& verdict)
{
    Notifier::Request request;
    // The identifier depends only on the pull request, so a later review of it is delivered under
    // the same one.
    request.identifier = QStringLiteral("review-") + review.prID;
    request.title = QLatin1Char('#') + QString::number(review.number) + QStringLiteral(" reviewed: ")
        + verdict.verdict.look().label;
    request.body = verdict.brief;
    m_services.notifier->deliver(request);
}
