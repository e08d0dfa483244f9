/*
 * Gathers what a review needs of one pull request in up to three blocking requests: a GraphQL POST
 * for its fields, then two REST GETs on one address for the diff and the patch. Each request is
 * made only when the one before it gave something usable, and a failure ends the read with a
 * message and no material. A diff or patch refused with status 406 is the exception, and the
 * material is still returned. Nothing is kept between calls but the constant query text.
 */
#include "github/GitHubReviewMaterial.h"

#include "github/RepoName.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace GitHubReviewMaterial {
namespace {

// An empty token leaves the Authorization header out altogether, so the request goes out as an
// anonymous one instead of carrying a blank credential.
QList<HttpClient::Header> headers(const QString& token, const QByteArray& accept)
{
    QList<HttpClient::Header> out {{"Accept", accept}};
    if (!token.isEmpty())
        out.append(HttpClient::Header {"Authorization", "Bearer " + token.toUtf8()});
    return out;
}

// Turns an unsuccessful answer into words for the user. The order of the checks decides the
// wording: an answer over the size limit is named as such whatever its status, then comes a
// request that got no answer, and only then the HTTP status.
QString statusWords(const HttpClient::Response& answer)
{
    if (answer.tooLarge)
        return QStringLiteral("its answer is too large");
    if (!answer.hasAnswer())
        return answer.error.isEmpty() ? QStringLiteral("GitHub didn't answer") : answer.error;
    // A body that is not JSON, such as a proxy's HTML page, falls through as an empty object and
    // an empty message, leaving just "HTTP 502". With {"message":"Not Found"} and status 404 the
    // result is "HTTP 404: Not Found". The cut at 200 characters keeps a long message from
    // flooding the text.
    QString message = QJsonDocument::fromJson(answer.body).object().value(QLatin1String("message")).toString();
    return QStringLiteral("HTTP ") + QString::number(answer.status)
        + (message.isEmpty() ? QString() : QStringLiteral(": ") + message.left(200));
}

} // namespace

// The text is built on the first call and lives as long as the program, so the reference stays
// valid. Its variables $owner, $repo and $number must match the keys that fetch() sends, and
// `number` must stay among the fields because parsePullRequest() looks for it. Lists are asked for
// without paging: of 130 changed files, 100 come back. The checks are those of the last commit
// only, under the alias statusCheckRollup.
const QString& query()
{
    // The fields the GitHub CLI's pull-request view, comments and checks read,
    // and those its JSON output offers.
    static const QString text = QStringLiteral(
        "query($owner: String!, $repo: String!, $number: Int!) {\n"
        "  repository(owner: $owner, name: $repo) {\n"
        "    pullRequest(number: $number) {\n"
        "      id url number title state body isDraft closed maintainerCanModify mergeable reviewDecision\n"
        "      additions deletions changedFiles baseRefName headRefName headRefOid isCrossRepository\n"
        "      createdAt updatedAt\n"
        "      author { login ... on User { id name } }\n"
        "      reviewRequests(first: 100) { nodes { requestedReviewer { __typename\n"
        "        ... on User { login } ... on Team { organization { login } name slug } } } }\n"
        "      reviews(first: 100) { nodes { id author { login } authorAssociation submittedAt body state\n"
        "        commit { oid } reactionGroups { content users { totalCount } } } }\n"
        "      assignees(first: 100) { nodes { id login name } }\n"
        "      labels(first: 100) { nodes { id name description color } }\n"
        "      projectCards(first: 100) { nodes { project { name } column { name } } }\n"
        "      milestone { number title description dueOn }\n"
        "      comments(first: 100) { nodes { id author { login } authorAssociation body createdAt\n"
        "        includesCreatedEdit isMinimized minimizedReason reactionGroups { content users { totalCount } }\n"
        "        url viewerDidAuthor } }\n"
        "      files(first: 100) { nodes { path additions deletions } }\n"
        "      statusCheckRollup: commits(last: 1) { nodes { commit { statusCheckRollup { contexts(first: 100) {\n"
        "        nodes { __typename\n"
        "          ... on StatusContext { context state targetUrl createdAt isRequired(pullRequestNumber: $number) }\n"
        "          ... on CheckRun { name checkSuite { workflowRun { workflow { name } } } status conclusion\n"
        "            startedAt completedAt detailsUrl isRequired(pullRequestNumber: $number) } } } } } } }\n"
        "    }\n"
        "  }\n"
        "}");
    return text;
}

Expected<QJsonObject> parsePullRequest(const QByteArray& answer)
{
    const QJsonDocument doc = QJsonDocument::fromJson(answer);
    // A missing or null level turns into an empty object on the way down, so one test at the end
    // covers a broken body, an unknown repository and an unknown pull request alike.
    const QJsonValue pr = doc.object()
                              .value(QLatin1String("data"))
                              .toObject()
                              .value(QLatin1String("repository"))
                              .toObject()
                              .value(QLatin1String("pullRequest"));
    // A numeric `number` is the proof that this is a pull request. When it is there, the object is
    // used even if the answer also lists errors.
    if (pr.isObject() && pr.toObject().value(QLatin1String("number")).isDouble())
        return pr.toObject();
    // GraphQL reports its errors in the body, often with status 200, so they surface here and not
    // in the status check of fetch(). Without any errors the array's first() is undefined and the
    // fixed sentence is used.
    const QJsonValue message
        = doc.object().value(QLatin1String("errors")).toArray().first().toObject().value(QLatin1String("message"));
    return Failure {
        message.isString() ? message.toString().left(200) : QStringLiteral("GitHub's answer holds no pull request")};
}

PRMaterialFetched fetch(
    const GitHubConfig& config, const HttpClient& http, const QString& repo, qint64 number, const QString& token)
{
    const QStringList parts = repo.split(u'/');
    // Nothing is sent for a malformed name, a number below 1 or an unset API address. The check
    // must stay ahead of the reads of parts[0] and parts[1] below.
    if (!isRepoName(repo) || number <= 0 || config.api.isEmpty())
        return {std::nullopt, QStringLiteral("there is no GitHub pull request to read")};
    HttpClient::Request r;
    r.method = "POST";
    r.url = GitHubConfig::graphQLEndpoint(config.api);
    r.timeoutMs = config.requestTimeoutMs;
    r.maxBytes = GitHubConfig::maxAnswerBytes;
    r.headers = headers(token, "application/json");
    r.headers.append(HttpClient::Header {"Content-Type", "application/json"});
    const QJsonObject variables {
        {QStringLiteral("owner"), parts[0]}, {QStringLiteral("repo"), parts[1]}, {QStringLiteral("number"), number}};
    r.body = QJsonDocument(QJsonObject {{QStringLiteral("query"), query()}, {QStringLiteral("variables"), variables}})
                 .toJson(QJsonDocument::Compact);
    const HttpClient::Response answer = http.send(r);
    if (answer.status != 200)
        return {std::nullopt, statusWords(answer)};
    const Expected<QJsonObject> pr = parsePullRequest(answer.body);
    if (!pr)
        return {std::nullopt, pr.error().message};

    PRMaterial material;
    material.pullRequest = *pr;
    // The fully encoded form keeps any percent-escapes of the configured address, which the strict
    // parsing below needs.
    const QString base = config.api.toString(QUrl::FullyEncoded);
    // The diff and the patch share one address; the Accept header alone chooses which form GitHub
    // sends. These reads are capped at maxDiffBytes (32 MiB) and not at the limit of the GraphQL
    // answer.
    const auto rest = [&](const QByteArray& accept) {
        HttpClient::Request get;
        get.url = QUrl(base + QStringLiteral("/repos/") + repo + QStringLiteral("/pulls/") + QString::number(number),
            QUrl::StrictMode);
        get.timeoutMs = config.requestTimeoutMs;
        get.maxBytes = maxDiffBytes;
        get.headers = headers(token, accept);
        get.headers.append(HttpClient::Header {"X-GitHub-Api-Version", "2022-11-28"});
        return http.send(get);
    };
    // A diff GitHub will not make (406: too large) is an answer, which gh
    // itself gives the review too; any other failure fails the read.
    const auto tooLarge = [](const HttpClient::Response& answer) { return answer.status == 406; };
    const HttpClient::Response diff = rest("application/vnd.github.v3.diff");
    if (diff.status != 200 && !tooLarge(diff))
        return {std::nullopt, statusWords(diff)};
    // The patch is not asked for once the diff is refused. The reason goes into diffError while
    // the returned message stays empty, since the read as a whole succeeded.
    if (tooLarge(diff)) {
        material.diffError = statusWords(diff);
        return {material, QString()};
    }
    material.diff = diff.body;
    const HttpClient::Response patch = rest("application/vnd.github.v3.patch");
    if (patch.status != 200 && !tooLarge(patch))
        return {std::nullopt, statusWords(patch)};
    // A patch refused with 406 is simply left out, and the diff already read is still returned.
    if (patch.status == 200)
        material.patch = patch.body;
    return {material, QString()};
}

} // namespace GitHubReviewMaterial
