// The engine's records, their stored form and the queue of runs.
#include "reviews/PRReviews.h"

#include "agents/Agents.h"
#include "github/GitHubActions.h"
#include "github/GitHubClient.h"
#include "github/PullRequest.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Notifier.h"
#include "platform/UserDefaults.h"
#include "reviews/ReviewFolders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace {

const QString kStoreKey = QStringLiteral("prReviews");

// Stored dates count seconds from 2001-01-01 00:00:00 UTC.
const QDateTime& referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

QString newSessionID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// A JSON number that is a whole 64-bit integer.
std::optional<qint64> wholeNumber(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (d != std::floor(d) || d < -9.0e15 || d > 9.0e15)
        return std::nullopt;
    return qint64(d);
}

std::optional<QString> optionalString(const QJsonObject& o, QLatin1String key, bool* ok)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        *ok = false;
    return v.toString();
}

} // namespace

// Records.

QString PRReviews::Review::key() const
{
    return runKey.value_or(prID);
}

bool PRReviews::Review::isCurrent(const PullRequest& pr) const
{
    if (headSHA)
        return pr.headSHA.isEmpty() || pr.headSHA == *headSHA;
    const auto mine = pr.myReview();
    return !(mine && mine->kind == PullRequest::MyReview::Kind::outdated);
}

QString PRReviews::Review::reviewer() const
{
    if (panel) {
        QStringList names;
        for (const ReviewProfile& p : *panel)
            names.append(p.displayName());
        return names.join(QStringLiteral(" + "));
    }
    const QString claude
        = QStringLiteral("Claude ") + (model == Model::opus ? QStringLiteral("Opus") : QStringLiteral("Sonnet"));
    return profile ? profile->displayName() + QStringLiteral(" · ") + claude : claude;
}

QString PRReviews::Review::label() const
{
    return profile ? profile->displayName() : QStringLiteral("Standard review");
}

// The stored form.

QJsonObject PRReviews::encodeVerdict(const Verdict& v)
{
    QJsonArray issues;
    for (const Issue& i : v.issues) {
        QJsonObject o;
        o.insert(QLatin1String("severity"), i.severity);
        if (i.file)
            o.insert(QLatin1String("file"), *i.file);
        if (i.line)
            o.insert(QLatin1String("line"), double(*i.line));
        o.insert(QLatin1String("note"), i.note);
        issues.append(o);
    }
    QJsonObject o;
    o.insert(QLatin1String("verdict"), v.verdict);
    o.insert(QLatin1String("brief"), v.brief);
    o.insert(QLatin1String("issues"), issues);
    return o;
}

std::optional<PRReviews::Verdict> PRReviews::decodeVerdict(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue verdict = o.value(QLatin1String("verdict"));
    const QJsonValue brief = o.value(QLatin1String("brief"));
    const QJsonValue issues = o.value(QLatin1String("issues"));
    if (!verdict.isString() || !brief.isString() || !issues.isArray())
        return std::nullopt;
    Verdict v {verdict.toString(), brief.toString(), {}};
    for (const QJsonValue& item : issues.toArray()) {
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject io = item.toObject();
        const QJsonValue severity = io.value(QLatin1String("severity"));
        const QJsonValue note = io.value(QLatin1String("note"));
        if (!severity.isString() || !note.isString())
            return std::nullopt;
        bool ok = true;
        Issue issue {severity.toString(), optionalString(io, QLatin1String("file"), &ok), std::nullopt, note.toString()};
        const QJsonValue line = io.value(QLatin1String("line"));
        if (!line.isUndefined() && !line.isNull()) {
            issue.line = wholeNumber(line);
            ok = ok && issue.line.has_value();
        }
        if (!ok)
            return std::nullopt;
        v.issues.append(issue);
    }
    return v;
}

QJsonObject PRReviews::encodeReview(const Review& r)
{
    QJsonObject state;
    switch (r.state.kind) {
    case Review::State::Kind::queued:
        state.insert(QLatin1String("queued"), QJsonObject());
        break;
    case Review::State::Kind::reviewing:
        state.insert(QLatin1String("reviewing"), QJsonObject());
        break;
    case Review::State::Kind::done:
        state.insert(QLatin1String("done"),
            QJsonObject {{QLatin1String("_0"), encodeVerdict(r.state.verdict.value_or(Verdict {}))}});
        break;
    case Review::State::Kind::failed:
        state.insert(QLatin1String("failed"), QJsonObject {{QLatin1String("_0"), r.state.message}});
        break;
    }
    QJsonObject o;
    o.insert(QLatin1String("prID"), r.prID);
    o.insert(QLatin1String("repo"), r.repo);
    o.insert(QLatin1String("number"), double(r.number));
    o.insert(QLatin1String("title"), r.title);
    o.insert(QLatin1String("model"), rawValue(r.model));
    o.insert(QLatin1String("sessionID"), r.sessionID);
    o.insert(QLatin1String("state"), state);
    if (r.folder)
        o.insert(QLatin1String("folder"), *r.folder);
    o.insert(QLatin1String("started"), double(referenceDate().msecsTo(r.started)) / 1000.0);
    if (r.headSHA)
        o.insert(QLatin1String("headSHA"), *r.headSHA);
    if (r.profile)
        o.insert(QLatin1String("profile"), ReviewProfiles::encodeProfile(*r.profile));
    if (r.runKey)
        o.insert(QLatin1String("runKey"), *r.runKey);
    if (r.panel) {
        QJsonArray panel;
        for (const ReviewProfile& p : *r.panel)
            panel.append(ReviewProfiles::encodeProfile(p));
        o.insert(QLatin1String("panel"), panel);
    }
    return o;
}

std::optional<PRReviews::Review> PRReviews::decodeReview(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue prID = o.value(QLatin1String("prID"));
    const QJsonValue repo = o.value(QLatin1String("repo"));
    const auto number = wholeNumber(o.value(QLatin1String("number")));
    const QJsonValue title = o.value(QLatin1String("title"));
    const auto model = reviewModelFromRaw(o.value(QLatin1String("model")).toString());
    const QJsonValue sessionID = o.value(QLatin1String("sessionID"));
    const QJsonValue started = o.value(QLatin1String("started"));
    const QJsonValue stateValue = o.value(QLatin1String("state"));
    if (!prID.isString() || !repo.isString() || !number || !title.isString() || !model || !sessionID.isString()
        || !started.isDouble() || !stateValue.isObject())
        return std::nullopt;

    Review r;
    const QJsonObject state = stateValue.toObject();
    if (state.size() != 1)
        return std::nullopt;
    const QString kind = state.constBegin().key();
    const QJsonValue payload = state.constBegin().value().toObject().value(QLatin1String("_0"));
    if (kind == QLatin1String("queued")) {
        r.state = Review::State::queued();
    } else if (kind == QLatin1String("reviewing")) {
        r.state = Review::State::reviewing();
    } else if (kind == QLatin1String("done")) {
        const auto v = decodeVerdict(payload);
        if (!v)
            return std::nullopt;
        r.state = Review::State::done(*v);
    } else if (kind == QLatin1String("failed") && payload.isString()) {
        r.state = Review::State::failed(payload.toString());
    } else {
        return std::nullopt;
    }

    bool ok = true;
    r.prID = prID.toString();
    r.repo = repo.toString();
    r.number = *number;
    r.title = title.toString();
    r.model = *model;
    r.sessionID = sessionID.toString();
    r.folder = optionalString(o, QLatin1String("folder"), &ok);
    r.started = referenceDate().addMSecs(qint64(std::llround(started.toDouble() * 1000.0)));
    r.headSHA = optionalString(o, QLatin1String("headSHA"), &ok);
    r.runKey = optionalString(o, QLatin1String("runKey"), &ok);
    const QJsonValue profile = o.value(QLatin1String("profile"));
    if (!profile.isUndefined() && !profile.isNull()) {
        r.profile = ReviewProfiles::decodeProfile(profile);
        ok = ok && r.profile.has_value();
    }
    const QJsonValue panel = o.value(QLatin1String("panel"));
    if (!panel.isUndefined() && !panel.isNull()) {
        ok = ok && panel.isArray();
        QList<ReviewProfile> profiles;
        for (const QJsonValue& p : panel.toArray()) {
            const auto decoded = ReviewProfiles::decodeProfile(p);
            ok = ok && decoded.has_value();
            if (decoded)
                profiles.append(*decoded);
        }
        r.panel = profiles;
    }
    if (!ok)
        return std::nullopt;
    return r;
}

QMap<QString, PRReviews::Review> PRReviews::decodeStored(const QByteArray& bytes)
{
    QMap<QString, Review> out;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    const QJsonObject o = doc.object();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        // An entry that does not read, or whose key is not its own, is skipped alone.
        const auto r = decodeReview(it.value());
        if (r && r->key() == it.key())
            out.insert(it.key(), *r);
    }
    return out;
}

QByteArray PRReviews::encodeStored(const QMap<QString, Review>& runs)
{
    QJsonObject o;
    for (auto it = runs.cbegin(); it != runs.cend(); ++it)
        o.insert(it.key(), encodeReview(it.value()));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The engine.

PRReviews::PRReviews(GitHubActions* ci, Agents* agents, Services services, QObject* parent)
    : QObject(parent)
    , m_ci(ci)
    , m_agents(agents)
    , m_services(std::move(services))
    , m_folders(std::make_shared<ReviewFolders>(m_services.folder))
{
    Q_ASSERT_X(m_ci && m_agents, "PRReviews", "the GitHub model and the session registry are required");
    Q_ASSERT_X(m_services.defaults && m_services.notifier && m_services.profiles && m_services.clock
            && m_services.environment && m_services.bubblewrap && !m_services.folder.isEmpty()
            && !m_services.home.isEmpty(),
        "PRReviews", "every service is required");
    load();
    removeStaleFolders();
}

PRReviews::~PRReviews()
{
    // Children still running end with the application.
    for (const Running& r : std::as_const(m_processes))
        r.control->stop();
}

void PRReviews::load()
{
    for (const Review& r : decodeStored(m_services.defaults->data(kStoreKey)))
        if (r.state.kind == Review::State::Kind::done)
            m_runs.insert(r.key(), r);
}

void PRReviews::save()
{
    QMap<QString, Review> done;
    for (auto it = m_runs.cbegin(); it != m_runs.cend(); ++it)
        if (it.value().state.kind == Review::State::Kind::done)
            done.insert(it.key(), it.value());
    m_services.defaults->set(kStoreKey, encodeStored(done));
}

QList<PRReviews::Review> PRReviews::runs(const QString& prID) const
{
    QList<Review> out;
    for (const Review& r : m_runs)
        if (r.prID == prID)
            out.append(r);
    return ordered(out);
}

std::optional<QString> PRReviews::claudePath() const
{
    for (const DevEnvironment::Tool& tool : m_services.environment().agents) {
        if (tool.id != QLatin1String("claude"))
            continue;
        if (tool.path && tool.path->startsWith(u'/'))
            return tool.path;
        return std::nullopt;
    }
    return std::nullopt;
}

void PRReviews::start(const PullRequest& pr, std::optional<Model> model, const ProfileChoice& choice)
{
    const QList<Review> earlier = runs(pr.id);
    for (const Review& r : earlier)
        if (r.state.isRunning())
            return;
    for (const Review& r : earlier) {
        m_runs.remove(r.key());
        removeCheckout(r);
    }

    const ReviewProfiles& stored = *m_services.profiles;
    QList<std::optional<ReviewProfile>> reviewers;
    switch (choice.kind) {
    case ProfileChoice::Kind::exactly:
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
        r.model = model ? *model : p ? p->model : Model::sonnet;
        r.sessionID = newSessionID();
        r.started = now;
        r.profile = p;
        if (reviewers.size() > 1)
            r.runKey = pr.id + QLatin1Char('#') + (p ? p->id : QStringLiteral("standard"));
        m_runs.insert(r.key(), r);
    }
    qCInfo(lcReview, "review %s#%lld: queued, %lld reviewer(s)", qUtf8Printable(pr.repo), pr.number,
        qlonglong(reviewers.size()));
    Q_EMIT changed();
    runQueued();
}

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
    removeCheckout(*it);
    it->state = Review::State::queued();
    it->folder.reset();
    it->sessionID = newSessionID();
    it->headSHA = pr.headSHA;
    if (it->profile)
        if (const auto current = m_services.profiles->profile(it->profile->id))
            it->profile = current;
    Q_EMIT changed();
    runQueued();
}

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
        m_runs.remove(r.key());
        const auto running = m_processes.find(r.key());
        if (running != m_processes.end() && running->sessionID == r.sessionID) {
            running->control->stop();
            m_ending.insert(r.sessionID);
            m_processes.erase(running);
        }
        removeCheckout(r);
    }
    Q_EMIT changed();
    save();
    runQueued();
}

void PRReviews::runQueued()
{
    const auto claude = claudePath();
    if (!claude)
        return;
    qsizetype reviewing = 0;
    QList<Review> queued;
    for (const Review& r : std::as_const(m_runs)) {
        if (r.state.kind == Review::State::Kind::reviewing)
            ++reviewing;
        else if (r.state.kind == Review::State::Kind::queued)
            queued.append(r);
    }
    // A dismissed run whose child has not ended yet still holds its slot: no
    // more claude processes run at once than the limit.
    const qsizetype busy = reviewing + m_ending.size();
    const qsizetype free = qMax<qsizetype>(0, m_services.maxRunning - busy);
    std::stable_sort(queued.begin(), queued.end(), [](const Review& a, const Review& b) {
        if (a.started != b.started)
            return a.started < b.started;
        return a.key() < b.key();
    });
    for (qsizetype i = 0; i < qMin(free, queued.size()); ++i)
        run(queued[i], *claude);
}

void PRReviews::finish(const QString& key, const QString& sessionID, const Expected<Verdict>& result)
{
    m_ending.remove(sessionID);
    const auto running = m_processes.find(key);
    if (running != m_processes.end() && running->sessionID == sessionID)
        m_processes.erase(running);
    const auto it = m_runs.find(key);
    // Dismissed, or replaced by a newer run under the same key.
    if (it == m_runs.end() || it->sessionID != sessionID) {
        runQueued();
        return;
    }
    if (result) {
        it->state = Review::State::done(*result);
        qCInfo(lcReview, "review %s#%lld: %s", qUtf8Printable(it->repo), it->number,
            qUtf8Printable(result->verdict));
    } else {
        it->state = Review::State::failed(result.error().message);
        qCCritical(lcReview, "review %s#%lld failed: %s", qUtf8Printable(it->repo), it->number,
            qUtf8Printable(result.error().message));
    }
    const QString prID = it->prID;
    Q_EMIT changed();
    const auto folded = combined().value(prID);
    if (folded.state.kind == Review::State::Kind::done && folded.state.verdict)
        notify(folded, *folded.state.verdict);
    save();
    runQueued();
}

void PRReviews::setFolder(const QString& key, const QString& sessionID, const std::optional<QString>& folder)
{
    const auto it = m_runs.find(key);
    if (it == m_runs.end() || it->sessionID != sessionID || it->folder == folder)
        return;
    it->folder = folder;
    Q_EMIT changed();
}

void PRReviews::notify(const Review& review, const Verdict& verdict)
{
    QString word = QStringLiteral("Comment");
    if (verdict.verdict == QLatin1String("approve"))
        word = QStringLiteral("Approve");
    else if (verdict.verdict == QLatin1String("request_changes"))
        word = QStringLiteral("Request changes");
    Notifier::Request request;
    request.identifier = QStringLiteral("review-") + review.prID;
    request.title = QLatin1Char('#') + QString::number(review.number) + QStringLiteral(" reviewed: ") + word;
    request.body = verdict.brief;
    m_services.notifier->deliver(request);
}
