// The REST side of the client: workflow runs and the notifications feed.
#include "github/GitHubRest.h"

#include "github/Logging.h"
#include "github/RepoName.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>

namespace {

// Reads workflow runs and notifications over REST and remembers enough to ask cheaply. fetch()
// walks the repositories, runs() tries the accounts for one of them, and request() makes a single
// call and sorts the answer into runs, not modified, no access or failed. Cached runs, ETags,
// errors and notification baselines are shared under m_lock, which is released before each network
// call. A failed call falls back to the cached runs, while its message is kept for currentError().
constexpr qint64 kRestRunsCutoffSecs = 259'200; // 3 days
const QString kRestRateLimited = QStringLiteral("GitHub rate limit reached; retrying later.");

QString restTokenKey(const QString& token)
{
    return token.size() <= 6 ? token : token.right(6);
}

// Yields an invalid date for anything unreadable, so callers test isValid() and choose their own
// fallback.
QDateTime restParseDate(const QJsonValue& v)
{
    if (!v.isString())
        return {};
    const QDateTime d = QDateTime::fromString(v.toString(), Qt::ISODate);
    return d.isValid() ? d.toUTC() : QDateTime();
}

// A value that is not an object reads as an empty one, so a null actor gives an empty login.
QString restLogin(const QJsonValue& v)
{
    const QJsonValue login = v.toObject().value(QLatin1String("login"));
    return login.isString() ? login.toString() : QString();
}

// A page the user may open: https with a host.
std::optional<QUrl> restWebPage(const QJsonValue& v)
{
    if (!v.isString())
        return std::nullopt;
    const QUrl url(v.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

GitHubRest::GitHubRest(
    const GitHubConfig& config, const HttpClient& http, GitHubLogins& logins, std::function<QDateTime()> now)
    : m_config(config)
    , m_http(http)
    , m_logins(logins)
    , m_now(std::move(now))
{
}

// Only the messages go; cached runs and ETags stay, so the next poll can still be answered with
// "not modified".
void GitHubRest::forgetFailures()
{
    QMutexLocker lock(&m_lock);
    m_repoErrors.clear();
}

std::optional<QString> GitHubRest::currentError() const
{
    // A discovery error comes before the error of any one repository, and is read before m_lock is
    // taken.
    if (const auto discovery = m_logins.discoveryError())
        return discovery;
    QMutexLocker lock(&m_lock);
    std::optional<QString> newest;
    quint64 newestSequence = 0;
    for (const auto& [sequence, message] : m_repoErrors) {
        // The hash has no useful order, so the sequence number tells which failure is latest. If
        // one repository failed as 4 and another as 7, the second is shown; once that one is read
        // again, the first shows.
        if (!newest || sequence > newestSequence) {
            newest = message;
            newestSequence = sequence;
        }
    }
    return newest;
}

HttpClient::Request GitHubRest::apiRequest(const QString& pathAndQuery, const QString& token) const
{
    HttpClient::Request r;
    const QString base = m_config.api.toString(QUrl::FullyEncoded);
    // The path is joined as plain text, so it must begin with a slash and already be encoded.
    // Strict parsing turns a malformed result into an invalid address, which request() checks
    // before sending.
    r.url = QUrl(base + pathAndQuery, QUrl::StrictMode);
    r.timeoutMs = m_config.requestTimeoutMs;
    r.maxBytes = GitHubConfig::maxAnswerBytes;
    r.headers = {{"Authorization", "Bearer " + token.toUtf8()}, {"Accept", "application/vnd.github+json"},
        {"X-GitHub-Api-Version", "2022-11-28"}};
    return r;
}

// None means the whole answer is unreadable, which the caller treats as a failure; an empty list
// is a proper answer from a repository without runs.
std::optional<QList<GitHubRun>> GitHubRest::parseRuns(const QByteArray& body, const QString& repo, const QDateTime& now)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    const QJsonValue list = doc.object().value(QLatin1String("workflow_runs"));
    if (!doc.isObject() || !list.isArray())
        return std::nullopt;
    QList<GitHubRun> runs;
    for (const QJsonValue& element : list.toArray()) {
        if (!element.isObject())
            return std::nullopt;
        const QJsonObject o = element.toObject();
        const auto id = positiveInteger(o.value(QLatin1String("id")));
        const auto url = restWebPage(o.value(QLatin1String("html_url")));
        // An entry without a usable id or page is skipped alone, unlike one that is not an object,
        // which rejects the answer.
        if (!id || !url)
            continue;
        GitHubRun run;
        run.id = *id;
        run.repo = repo;
        run.workflow = o.value(QLatin1String("name")).toString(QStringLiteral("Workflow"));
        const QJsonValue title = o.value(QLatin1String("display_title"));
        if (title.isString()) {
            // Empty lines are skipped before the first is taken, so a title of "\nFix\nmore"
            // becomes "Fix".
            const QStringList lines = title.toString().split(u'\n', Qt::SkipEmptyParts);
            run.title = lines.isEmpty() ? QString() : lines.first();
        }
        run.branch = o.value(QLatin1String("head_branch")).toString();
        run.status = GitHubRun::statusFrom(o.value(QLatin1String("status")).toString(QStringLiteral("completed")));
        const QJsonValue conclusion = o.value(QLatin1String("conclusion"));
        // The conclusion is null until the run has finished, and then stays unset here.
        if (conclusion.isString())
            run.conclusion = GitHubRun::conclusionFrom(conclusion.toString());
        run.url = *url;
        run.created = restParseDate(o.value(QLatin1String("created_at")));
        // With the time of the poll as its creation date, the run passes the three-day cutoff in
        // fetch().
        if (!run.created.isValid())
            run.created = now;
        run.updated = restParseDate(o.value(QLatin1String("updated_at")));
        if (!run.updated.isValid())
            run.updated = run.created;
        // On a re-run the triggering actor is whoever started it again, who may differ from the
        // original actor.
        const QJsonValue triggering = o.value(QLatin1String("triggering_actor"));
        run.actor = restLogin(triggering.isObject() ? triggering : o.value(QLatin1String("actor")));
        const QJsonValue sha = o.value(QLatin1String("head_sha"));
        // The run's own id stands in for a missing commit, so two such runs do not appear to share
        // one: id 42 gives "42".
        run.headSHA = sha.isString() ? sha.toString() : QString::number(run.id);
        runs.append(run);
    }
    return runs;
}

// Makes one call for one account and leaves the run cache and the error table to runs(), which
// knows whether another account is still to be tried.
GitHubRest::Response GitHubRest::request(const QString& repo, const QString& token)
{
    // The name becomes part of the path, so anything that is not a repository name is turned away
    // before a request is built.
    if (!isRepoName(repo))
        return {RunsAnswer::noAccess, {}, {}};
    HttpClient::Request r
        = apiRequest(QStringLiteral("/repos/") + repo + QStringLiteral("/actions/runs?per_page=10"), token);
    if (!r.url.isValid())
        return {RunsAnswer::noAccess, {}, {}};
    // The token is part of the key because each account has its own answer for the same
    // repository.
    const QString etagKey = repo + QLatin1Char('|') + restTokenKey(token);
    {
        // The lock covers only the lookup; held during send(), it would make other threads wait
        // for the network.
        QMutexLocker lock(&m_lock);
        const auto it = m_etags.constFind(etagKey);
        if (it != m_etags.cend())
            r.headers.append({"If-None-Match", it->toUtf8()});
    }
    const HttpClient::Response answer = m_http.send(r);
    if (answer.tooLarge || !answer.hasAnswer())
        return {RunsAnswer::failed, {}, failure(answer, repo)};
    const bool exhausted = answer.header("X-RateLimit-Remaining") == QByteArray("0");
    switch (answer.status) {
    case 200: {
        // Cached (with its ETag) only once the body reads: an unreadable answer
        // must not stand in for the repository's runs.
        const auto runs = parseRuns(answer.body, repo, m_now());
        if (!runs)
            return {RunsAnswer::failed, {}, QStringLiteral("GitHub sent an unreadable answer for ") + repo + u'.'};
        if (const auto etag = answer.header("ETag")) {
            QMutexLocker lock(&m_lock);
            m_etags.insert(etagKey, QString::fromUtf8(*etag));
        }
        return {RunsAnswer::runs, *runs, {}};
    }
    // GitHub answers this only when an ETag was sent; runs() then returns the list it cached
    // earlier.
    case 304:
        return {RunsAnswer::notModified, {}, {}};
    case 403:
        // A 403 has two meanings. With no requests left it is a failure, which ends the walk over
        // accounts; otherwise this account lacks access and the next one is tried.
        if (exhausted)
            return {RunsAnswer::failed, {}, failure(answer, repo)};
        return {RunsAnswer::noAccess, {}, {}};
    case 401:
    case 404:
        return {RunsAnswer::noAccess, {}, {}};
    default:
        return {RunsAnswer::failed, {}, failure(answer, repo)};
    }
}

QString GitHubRest::failure(const HttpClient::Response& answer, const QString& what)
{
    const QString about = what.isEmpty() ? QString() : QStringLiteral(" for ") + what;
    // The size is tested first, so an answer cut off for its length is reported as such and not as
    // a connection error.
    if (answer.tooLarge)
        return QStringLiteral("GitHub's answer") + about + QStringLiteral(" is larger than ")
            + HttpClient::sizeWords(GitHubConfig::maxAnswerBytes) + QStringLiteral(": not read.");
    // The transport's own words: "Connection refused", "Host … not found", a TLS failure, a time-out.
    if (!answer.hasAnswer())
        return answer.error.isEmpty() ? QStringLiteral("GitHub is unreachable") : answer.error;
    if (answer.status == 429 || (answer.status == 403 && answer.header("X-RateLimit-Remaining") == QByteArray("0")))
        return kRestRateLimited;
    // With 502 and "o/r" this reads "GitHub returned 502 for o/r."; with nothing named, the middle
    // part is left out.
    return QStringLiteral("GitHub returned ") + QString::number(answer.status) + about + u'.';
}

// Goes on to the next account only when access is refused; any other outcome settles the
// repository.
std::optional<QList<GitHubRun>> GitHubRest::runs(const QString& repo, const QList<GitHubLogins::Account>& accounts)
{
    using Account = GitHubLogins::Account;
    QList<Account> ordered = accounts;
    if (const auto preferred = m_logins.login(repo)) {
        // The account that last worked goes first and the others keep their order: a, b, c with b
        // preferred becomes b, a, c. This usually saves the calls that would be refused.
        std::stable_sort(ordered.begin(), ordered.end(),
            [&](const Account& a, const Account& b) { return a.login == *preferred && b.login != *preferred; });
    }
    const auto cachedList = [&]() -> std::optional<QList<GitHubRun>> {
        QMutexLocker lock(&m_lock);
        // Looked up afresh under the lock and returned as a copy, so the caller can use it after
        // the lock is released.
        const auto it = m_cached.constFind(repo);
        return it == m_cached.cend() ? std::nullopt : std::optional(*it);
    };
    for (const Account& account : ordered) {
        const Response answer = request(repo, account.token);
        switch (answer.kind) {
        case RunsAnswer::runs: {
            m_logins.setLogin(repo, account.login);
            QMutexLocker lock(&m_lock);
            m_cached.insert(repo, answer.runs);
            m_repoErrors.remove(repo);
            return answer.runs;
        }
        case RunsAnswer::failed: {
            QMutexLocker lock(&m_lock);
            // The rising number marks this as the latest failure for currentError().
            m_repoErrors.insert(repo, {++m_errorSequence, answer.message});
            // Released here because cachedList() takes the same lock and would otherwise wait for
            // itself.
            lock.unlock();
            return cachedList();
        }
        case RunsAnswer::notModified: {
            QMutexLocker lock(&m_lock);
            // "Not modified" is a successful answer, so an earlier error for this repository no
            // longer holds.
            m_repoErrors.remove(repo);
            lock.unlock();
            return cachedList();
        }
        case RunsAnswer::noAccess:
            break;
        }
    }
    // Every account was refused, or there was none. The cache is not consulted, so fetch() leaves
    // the repository out.
    return std::nullopt;
}

GitHubRest::Result GitHubRest::fetch(const std::optional<QSet<QString>>& only)
{
    const QList<GitHubLogins::Account> accounts = m_logins.accounts();
    const QStringList repoList = m_logins.repos();
    Result result;
    for (const auto& a : accounts)
        result.logins.insert(a.login);
    const QDateTime cutoff = m_now().addSecs(-kRestRunsCutoffSecs);
    for (const QString& repo : repoList) {
        std::optional<QList<GitHubRun>> list;
        {
            QMutexLocker lock(&m_lock);
            const auto it = m_cached.constFind(repo);
            // A repository outside the requested set is served from the cache, but only if it has
            // been read before. An empty set therefore still asks for those without a cached list.
            if (only && !only->contains(repo) && it != m_cached.cend())
                list = *it;
        }
        // Called outside the lock above, since runs() takes it itself.
        if (!list)
            list = runs(repo, accounts);
        if (!list)
            continue;
        result.repos.append(repo);
        for (const GitHubRun& run : *list)
            if (run.created > cutoff || !run.isCompleted())
                result.runs.append(run);
    }
    // Written once after the loop, when the accounts found by runs() are all known.
    m_logins.storeRepoLogins();
    result.error = currentError();
    return result;
}

double GitHubRest::pollInterval(const std::optional<QByteArray>& header)
{
    bool numeric = false;
    const double seconds = header ? QString::fromLatin1(*header).trimmed().toDouble(&numeric) : 0;
    // Text such as "inf" or "nan" converts to a number, so being numeric is not enough; those get
    // the least interval, as does a missing header.
    if (!numeric || !std::isfinite(seconds))
        return leastPollInterval;
    return std::clamp(seconds, leastPollInterval, mostPollInterval);
}

// JSON numbers arrive as doubles, so 7 is accepted while 0, 2.5 and the text "7" give none.
std::optional<qint64> GitHubRest::positiveInteger(const QJsonValue& value)
{
    constexpr double most = 9007199254740992.0; // 2^53: every whole number up to it is exact
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // Compared before any conversion: a double beyond 64 bits must never become one.
    if (!(d >= 1 && d <= most) || std::floor(d) != d)
        return std::nullopt;
    return qint64(d);
}

// None stands both for an unreadable body and for a feed without pull requests, so the caller
// checks that the body is an array first.
std::optional<QDateTime> GitHubRest::newestPullRequestNotification(const QByteArray& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isArray())
        return std::nullopt;
    std::optional<QDateTime> newest;
    for (const QJsonValue& element : doc.array()) {
        const QJsonObject o = element.toObject();
        if (o.value(QLatin1String("subject")).toObject().value(QLatin1String("type")).toString()
            != QLatin1String("PullRequest"))
            continue;
        const QDateTime d = restParseDate(o.value(QLatin1String("updated_at")));
        if (d.isValid() && (!newest || d > *newest))
            newest = d;
    }
    return newest;
}

// Reports a change when, for some token, the newest pull-request notification is later than the
// one remembered. The first readable answer for a token only sets its baseline, so old
// notifications do not count as news at start-up.
GitHubRest::NotificationsPoll GitHubRest::pullRequestNotifications()
{
    NotificationsPoll poll;
    for (const QString& token : m_logins.tokens()) {
        const QString key = restTokenKey(token);
        HttpClient::Request r = apiRequest(QStringLiteral("/notifications?per_page=50"), token);
        {
            QMutexLocker lock(&m_lock);
            const auto it = m_notificationsModified.constFind(key);
            if (it != m_notificationsModified.cend())
                r.headers.append({"If-Modified-Since", it->toUtf8()});
        }
        const HttpClient::Response answer = m_http.send(r);
        if (answer.tooLarge)
            qCWarning(lcGitHub).noquote() << "the notifications feed's answer is larger than"
                                          << HttpClient::sizeWords(GitHubConfig::maxAnswerBytes) << "and was not read";
        if (!answer.hasAnswer())
            continue;
        // Read before the status is judged, since a "not modified" answer carries the interval
        // too. The longest one asked for any token wins, so none is polled too soon.
        poll.interval = std::max(poll.interval, pollInterval(answer.header("X-Poll-Interval")));
        // An unreadable feed keeps its baseline and its date.
        if (answer.status != 200 || !QJsonDocument::fromJson(answer.body).isArray())
            continue;
        const auto newest = newestPullRequestNotification(answer.body);
        QMutexLocker lock(&m_lock);
        if (const auto modified = answer.header("Last-Modified"))
            m_notificationsModified.insert(key, QString::fromUtf8(*modified));
        const auto prev = m_newestPRNotification.constFind(key);
        const QDateTime distantPast = QDateTime::fromSecsSinceEpoch(0, Qt::UTC).addYears(-2000);
        if (!newest) {
            // A first feed without pull requests still sets a baseline, in the distant past, so
            // the first one to appear later counts as a change.
            if (prev == m_newestPRNotification.cend())
                m_newestPRNotification.insert(key, distantPast);
            continue;
        }
        if (prev != m_newestPRNotification.cend() && *newest > *prev)
            poll.changed = true;
        const QDateTime base = prev == m_newestPRNotification.cend() ? distantPast : *prev;
        // The baseline never moves back. If the newest notification was at 12:00 and it leaves the
        // feed, an answer whose newest is 11:00 keeps 12:00, and only a later one counts as a
        // change.
        m_newestPRNotification.insert(key, std::max(*newest, base));
    }
    return poll;
}
