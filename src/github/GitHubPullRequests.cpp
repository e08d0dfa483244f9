// Reading pull-request nodes and the detail of one pull request.
#include "github/GitHubGraphQL.h"
#include "github/GitHubRest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>

#include <algorithm>
#include <limits>

namespace {

// Turns GraphQL JSON into pull requests and the detail of one of them, reading defensively at each
// step. Small readers return nothing for a missing or mistyped value, and the parsers above them
// decide whether that drops the item or falls back to a default. Lists go through
// parsePullRequests(), and merged() then folds together entries with the same id. detail() sends
// its query with the account the pull request was read with and passes the answer to
// parseDetail().
std::optional<QString> prText(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? std::optional(v.toString()) : std::nullopt;
}

// The fallback covers a missing key, a null and a value of another type; an empty string is a
// value and is kept.
QString prText(const QJsonObject& o, const char* key, const QString& fallback)
{
    return prText(o, key).value_or(fallback);
}

// An array's objects; none when it is not an array of objects.
std::optional<QList<QJsonObject>> prObjects(const QJsonValue& v)
{
    if (!v.isArray())
        return std::nullopt;
    // An empty array gives an empty list, which callers can tell from none.
    QList<QJsonObject> out;
    for (const QJsonValue& e : v.toArray()) {
        if (!e.isObject())
            return std::nullopt;
        out.append(e.toObject());
    }
    return out;
}

std::optional<QUrl> prPage(const QJsonValue& v, bool plainHttpToo)
{
    if (!v.isString())
        return std::nullopt;
    const QUrl url(v.toString(), QUrl::StrictMode);
    const bool scheme
        = url.scheme() == QLatin1String("https") || (plainHttpToo && url.scheme() == QLatin1String("http"));
    if (!url.isValid() || !scheme || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// Only the fields that identify the pull request are required; the rest fall back, so a sparse
// node still gives an entry.
std::optional<PullRequest> prFromNode(const QJsonObject& node, const QString& login, const QDateTime& now)
{
    const auto id = prText(node, "id");
    const auto number = GitHubRest::positiveInteger(node.value(QLatin1String("number")));
    const auto url = prPage(node.value(QLatin1String("url")), false);
    const QJsonObject repository = node.value(QLatin1String("repository")).toObject();
    const auto repo = prText(repository, "nameWithOwner");
    if (!id || !number || !url || !repo)
        return std::nullopt;

    PullRequest pr;
    pr.id = *id;
    pr.repo = *repo;
    pr.number = *number;
    pr.url = *url;
    // The checks come from the last commit in the list. Without a rollup, as when no checks exist
    // for it, pr.checks keeps its initial value.
    if (const auto commits = prObjects(node.value(QLatin1String("commits")).toObject().value(QLatin1String("nodes")));
        commits && !commits->isEmpty()) {
        const QJsonObject rollup = commits->last()
                                       .value(QLatin1String("commit"))
                                       .toObject()
                                       .value(QLatin1String("statusCheckRollup"))
                                       .toObject();
        if (const auto checks = prText(rollup, "state"))
            pr.checks = PullRequest::checksFrom(*checks);
    }
    if (const auto reviews = prObjects(node.value(QLatin1String("reviews")).toObject().value(QLatin1String("nodes")))) {
        for (const QJsonObject& r : *reviews) {
            const auto reviewID = prText(r, "id");
            const auto state = prText(r, "state");
            // A review lacking its id or state is passed over by itself; the pull request and its
            // other reviews stay.
            if (!reviewID || !state)
                continue;
            // An author can be null, for instance after the account was deleted, and reads as an
            // empty login. The commit stays optional, so no commit differs from an empty one.
            pr.reviews.append({*reviewID, prText(r.value(QLatin1String("author")).toObject(), "login", {}),
                PullRequest::reviewStateFrom(*state), prText(r.value(QLatin1String("commit")).toObject(), "oid")});
        }
    }
    pr.title = prText(node, "title", {});
    pr.state = PullRequest::stateFrom(prText(node, "state", QStringLiteral("OPEN")));
    pr.isDraft = node.value(QLatin1String("isDraft")).toBool(false);
    // GitHub works out mergeability in the background, so UNKNOWN is an ordinary answer and the
    // natural one when the field is absent.
    pr.mergeable = PullRequest::mergeableFrom(prText(node, "mergeable", QStringLiteral("UNKNOWN")));
    if (const auto decision = prText(node, "reviewDecision"))
        pr.reviewDecision = PullRequest::reviewDecisionFrom(*decision);
    pr.branch = prText(node, "headRefName", {});
    const QDateTime updated = QDateTime::fromString(prText(node, "updatedAt", {}), Qt::ISODate);
    // An unreadable date becomes the time of the poll, so the field holds a usable UTC time.
    pr.updated = updated.isValid() ? updated.toUTC() : now;
    pr.mergeState = PullRequest::mergeStateFrom(prText(node, "mergeStateStatus", QStringLiteral("UNKNOWN")));
    pr.mergeMethod = prText(repository, "viewerDefaultMergeMethod", QStringLiteral("MERGE"));
    pr.autoMergeAllowed = repository.value(QLatin1String("autoMergeAllowed")).toBool(false);
    // Only the presence of the object matters: the field is null while auto-merge is off.
    pr.autoMergeEnabled = node.value(QLatin1String("autoMergeRequest")).isObject();
    pr.headSHA = prText(node, "headRefOid", {});
    pr.mergedBy = prText(node.value(QLatin1String("mergedBy")).toObject(), "login");
    pr.login = login;
    pr.author = prText(node.value(QLatin1String("author")).toObject(), "login", {});
    // The request is matched against the account that asked. A requested reviewer without a login,
    // such as a team, reads as none and equals no account name.
    if (!login.isEmpty()) {
        const auto requests
            = prObjects(node.value(QLatin1String("reviewRequests")).toObject().value(QLatin1String("nodes")));
        for (const QJsonObject& r : requests.value_or(QList<QJsonObject> {}))
            if (prText(r.value(QLatin1String("requestedReviewer")).toObject(), "login") == login)
                pr.reviewRequested = true;
    }
    return pr;
}

// Lower ranks are listed first, so what needs attention leads: failed, running, passed, skipped.
int prCheckRank(GitHubGraphQL::PRDetail::Check::State state)
{
    using S = GitHubGraphQL::PRDetail::Check::State;
    switch (state) {
    case S::failed:
        return 0;
    case S::running:
        return 1;
    case S::passed:
        return 2;
    case S::skipped:
        return 3;
    }
    // Reached only by a value outside the enumeration, which sorts last with the skipped ones.
    return 3;
}

// A count of lines or files: a whole number that fits; 0 for anything else.
int prInteger(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // Zero is taken first because positiveInteger() refuses anything below 1.
    if (v.isDouble() && v.toDouble() == 0)
        return 0;
    const auto n = GitHubRest::positiveInteger(v);
    // The limit is tested before narrowing: 3000000000 passes as a whole number but does not fit
    // an int, so it gives 0.
    return n && *n <= std::numeric_limits<int>::max() ? int(*n) : 0;
}

} // namespace

// Readable nodes keep their order and an unreadable one is left out: of three nodes with the
// second lacking its url, the first and third are returned. An unreadable block gives an empty
// list.
QList<PullRequest> GitHubGraphQL::parsePullRequests(const QJsonValue& block, const QString& login, const QDateTime& now)
{
    const auto nodes = prObjects(block.toObject().value(QLatin1String("nodes")));
    if (!block.isObject() || !nodes)
        return {};
    QList<PullRequest> out;
    for (const QJsonObject& node : *nodes)
        if (auto pr = prFromNode(node, login, now))
            out.append(std::move(*pr));
    return out;
}

// The same pull request can come from several lists or accounts. The first copy wins in position
// and in its fields, its login included, which detail() later uses to choose the account; later
// copies add only a review request.
QList<PullRequest> GitHubGraphQL::merged(const QList<PullRequest>& prs)
{
    QList<PullRequest> out;
    // Positions rather than pointers, since appending to the list may move its elements.
    QHash<QString, qsizetype> at;
    for (const PullRequest& pr : prs) {
        const auto it = at.constFind(pr.id);
        if (it == at.cend()) {
            at.insert(pr.id, out.size());
            out.append(pr);
        } else if (pr.reviewRequested) {
            out[*it].reviewRequested = true;
        }
    }
    return out;
}

// Only the base branch is required. Missing counts become 0 and missing checks an empty list, so
// the detail can still be shown.
std::optional<GitHubGraphQL::PRDetail> GitHubGraphQL::parseDetail(const QJsonObject& json)
{
    const QJsonValue data = json.value(QLatin1String("data"));
    const QJsonValue nodeValue = data.toObject().value(QLatin1String("node"));
    if (!data.isObject() || !nodeValue.isObject())
        return std::nullopt;
    const QJsonObject node = nodeValue.toObject();
    const auto base = prText(node, "baseRefName");
    if (!base)
        return std::nullopt;

    using Check = PRDetail::Check;
    using S = Check::State;
    QList<Check> checks;
    const auto commits = prObjects(node.value(QLatin1String("commits")).toObject().value(QLatin1String("nodes")));
    if (commits && !commits->isEmpty()) {
        const QJsonValue contexts = commits->first()
                                        .value(QLatin1String("commit"))
                                        .toObject()
                                        .value(QLatin1String("statusCheckRollup"))
                                        .toObject()
                                        .value(QLatin1String("contexts"))
                                        .toObject()
                                        .value(QLatin1String("nodes"));
        for (const QJsonObject& c : prObjects(contexts).value_or(QList<QJsonObject> {})) {
            Check check;
            // The list mixes two kinds of entry: check runs carry a name with a status and a
            // conclusion, while the older commit statuses carry a context with a single state.
            if (const auto name = prText(c, "name")) {
                check.name = *name;
                const QString conclusion = prText(c, "conclusion", {});
                // The status is tested before the conclusion, because an unfinished run has a null
                // conclusion and would otherwise end in the last branch as failed.
                if (prText(c, "status") != QLatin1String("COMPLETED"))
                    check.state = S::running;
                else if (conclusion == QLatin1String("SUCCESS") || conclusion == QLatin1String("NEUTRAL"))
                    check.state = S::passed;
                else if (conclusion == QLatin1String("SKIPPED"))
                    check.state = S::skipped;
                else
                    check.state = S::failed;
                check.url = prPage(c.value(QLatin1String("detailsUrl")), true);
            } else if (const auto context = prText(c, "context")) {
                check.name = *context;
                const QString state = prText(c, "state", {});
                // Any state not named here, such as ERROR or FAILURE, or none at all, counts as
                // failed.
                if (state == QLatin1String("SUCCESS"))
                    check.state = S::passed;
                else if (state == QLatin1String("PENDING") || state == QLatin1String("EXPECTED"))
                    check.state = S::running;
                else
                    check.state = S::failed;
                check.url = prPage(c.value(QLatin1String("targetUrl")), true);
            } else {
                // Neither kind of entry can be recognised, and there is no name to show.
                continue;
            }
            checks.append(check);
        }
    }
    // Stable, so checks of equal rank keep GitHub's order: passed A, failed B, passed C, failed D
    // becomes B, D, A, C.
    std::stable_sort(checks.begin(), checks.end(),
        [](const Check& a, const Check& b) { return prCheckRank(a.state) < prCheckRank(b.state); });
    return PRDetail {
        *base, prInteger(node, "additions"), prInteger(node, "deletions"), prInteger(node, "changedFiles"), checks};
}

// A missing account, a failed request and an unreadable answer all give none, with no reason
// attached.
std::optional<GitHubGraphQL::PRDetail> GitHubGraphQL::detail(const PullRequest& pr) const
{
    const auto account = m_logins.account(pr.login);
    if (!account)
        return std::nullopt;
    const auto answer = graphQL(detailQuery(), {{QStringLiteral("id"), pr.id}}, account->token);
    if (!answer)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*answer);
    // A body that is not JSON parses to a null document, which is not an object and ends here too.
    if (!doc.isObject())
        return std::nullopt;
    return parseDetail(doc.object());
}
