// The GraphQL side of the client: the pull-request poll and the mutations.
#include "github/GitHubGraphQL.h"

#include "github/GitHubRest.h"
#include "github/Logging.h"
#include "github/RepoName.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>

namespace {

const QString kGraphQLNoLogin = QStringLiteral("No GitHub login can see this PR.");
const QString kGraphQLNoAnswer = QStringLiteral("GitHub didn't answer.");
const QString kGraphQLSignIn = QStringLiteral("Sign in with the GitHub CLI (gh auth login) to see your pull requests.");

// Passes a failed request's error on unchanged and turns a body that is not a JSON object into the
// general no-answer failure. An object that holds just GraphQL errors gets through, and
// mutationError() looks into it.
Expected<QJsonObject> graphQLObject(const Expected<QByteArray>& answer)
{
    if (!answer)
        return answer.error();
    const QJsonDocument doc = QJsonDocument::fromJson(*answer);
    if (!doc.isObject())
        return Failure {kGraphQLNoAnswer};
    return doc.object();
}

} // namespace

GitHubGraphQL::GitHubGraphQL(
    const GitHubConfig& config, const HttpClient& http, const GitHubLogins& logins, std::function<QDateTime()> now)
    : m_config(config)
    , m_http(http)
    , m_logins(logins)
    , m_now(std::move(now))
{
}

// The field `mergePullRequest` is also the name under which merge() has the answer checked, so the
// two must change together. GraphQL requires a selection on an object result, hence
// `clientMutationId`, which is not read.
const QString& GitHubGraphQL::mergeMutation()
{
    static const QString text = QStringLiteral(
        "mutation($id: ID!, $method: PullRequestMergeMethod!) {\n"
        "  mergePullRequest(input: {pullRequestId: $id, mergeMethod: $method}) { clientMutationId } }");
    return text;
}

// Declares the same two variables as mergeMutation(), which lets merge() send one set of values
// with either text.
const QString& GitHubGraphQL::autoMergeMutation()
{
    static const QString text = QStringLiteral(
        "mutation($id: ID!, $method: PullRequestMergeMethod!) {\n"
        "  enablePullRequestAutoMerge(input: {pullRequestId: $id, mergeMethod: $method}) { clientMutationId } }");
    return text;
}

const QString& GitHubGraphQL::cancelAutoMergeMutation()
{
    static const QString text
        = QStringLiteral("mutation($id: ID!) {\n"
                         "  disablePullRequestAutoMerge(input: {pullRequestId: $id}) { clientMutationId } }");
    return text;
}

// `$event` is required and postReview() passes its text through unchecked, so callers must use
// GitHub's own names, such as APPROVE. `$body` may be null.
const QString& GitHubGraphQL::reviewMutation()
{
    static const QString text = QStringLiteral("mutation($id: ID!, $event: PullRequestReviewEvent!, $body: String) {\n"
                                               "  addPullRequestReview(input: {pullRequestId: $id, event: $event, "
                                               "body: $body}) { pullRequestReview { state } } }");
    return text;
}

// Asks for the checks of the last commit, at most 40 of them. A check is either a CheckRun or a
// StatusContext, with different fields for name, result and link, and `__typename` tells which one
// came.
const QString& GitHubGraphQL::detailQuery()
{
    static const QString text = QStringLiteral(
        "query($id: ID!) { node(id: $id) { ... on PullRequest { baseRefName additions deletions changedFiles\n"
        "  commits(last: 1) { nodes { commit { statusCheckRollup { contexts(first: 40) { nodes {\n"
        "    __typename\n"
        "    ... on CheckRun { name status conclusion detailsUrl }\n"
        "    ... on StatusContext { context state targetUrl } } } } } } } } } }");
    return text;
}

QString GitHubGraphQL::mergeMethodVariable(const QString& method)
{
    // `$method` may not be null, so an empty or unknown method falls back to a merge commit. The
    // comparison is case-sensitive: "SQUASH" is kept, "squash" becomes "MERGE".
    if (method == QLatin1String("SQUASH") || method == QLatin1String("REBASE"))
        return method;
    return QStringLiteral("MERGE");
}

QString GitHubGraphQL::pullRequestQuery(const QStringList& repos)
{
    // The aliases (open, done, requested, reviewed, reviewedDone, requestedDone) are the keys
    // fetchPullRequests() reads from the answer, so renaming one here silently empties that list
    // there. Open lists ask for 25 entries, finished ones for 10.
    static const QString head = QStringLiteral(
        "query {\n"
        "  viewer {\n"
        "    open: pullRequests(states: OPEN, first: 25, orderBy: {field: UPDATED_AT, direction: DESC}) { nodes { "
        "...pr } }\n"
        "    done: pullRequests(states: [MERGED, CLOSED], first: 10, orderBy: {field: UPDATED_AT, direction: DESC}) { "
        "nodes { ...pr } }\n"
        "  }\n"
        "  requested: search(query: \"is:pr is:open archived:false review-requested:@me\", type: ISSUE, first: 25) { "
        "nodes { ...pr } }\n"
        "  reviewed: search(query: \"is:pr is:open archived:false reviewed-by:@me -author:@me\", type: ISSUE, first: "
        "25) { nodes { ...pr } }\n"
        "  reviewedDone: search(query: \"is:pr is:closed archived:false reviewed-by:@me -author:@me "
        "sort:updated-desc\", type: ISSUE, first: 10) { nodes { ...pr } }\n"
        "  requestedDone: search(query: \"is:pr is:closed archived:false review-requested:@me sort:updated-desc\", "
        "type: ISSUE, first: 10) { nodes { ...pr } }\n");
    // Every list uses this one fragment, so the same parser can read them all.
    static const QString tail
        = QStringLiteral("}\n"
                         "fragment pr on PullRequest {\n"
                         "  id number title url state isDraft mergeable mergeStateStatus reviewDecision headRefName "
                         "headRefOid updatedAt\n"
                         "  author { login }\n"
                         "  mergedBy { login }\n"
                         "  autoMergeRequest { enabledAt }\n"
                         "  repository { nameWithOwner viewerDefaultMergeMethod autoMergeAllowed }\n"
                         "  commits(last: 1) { nodes { commit { statusCheckRollup { state } } } }\n"
                         "  reviews(last: 10) { nodes { id state author { login } commit { oid } } }\n"
                         "  reviewRequests(first: 10) { nodes { requestedReviewer { ... on User { login } } } }\n"
                         "}");
    QString blocks;
    // The alias carries the position in `repos`, not a count of the blocks written. If the second
    // of three names is skipped, the query holds r0 and r2, and fetchPullRequests(), which walks
    // the same list, still matches each block to its place.
    for (qsizetype i = 0; i < repos.size(); ++i) {
        const QStringList parts = repos[i].split(u'/', Qt::SkipEmptyParts);
        // Owner and name go into the text: only checked names do.
        if (parts.size() != 2 || !isRepoPart(parts[0]) || !isRepoPart(parts[1]))
            continue;
        // The number fills %1 first; the two-string form then fills %2 and %3 in one pass.
        blocks += QStringLiteral("  r%1: repository(owner: \"%2\", name: \"%3\") { pullRequests(states: OPEN, first: "
                                 "30, orderBy: {field: UPDATED_AT, direction: DESC}) { nodes { ...pr } } }\n")
                      .arg(i)
                      .arg(parts[0], parts[1]);
    }
    return head + blocks + tail;
}

GitHubGraphQL::Answer GitHubGraphQL::post(
    const QString& query, const QJsonObject& variables, const QString& token) const
{
    QJsonObject body {{QStringLiteral("query"), query}};
    // The poll's query declares no variables, so the key is left out for it.
    if (!variables.isEmpty())
        body.insert(QStringLiteral("variables"), variables);
    HttpClient::Request r;
    r.method = "POST";
    r.url = GitHubConfig::graphQLEndpoint(m_config.api);
    r.timeoutMs = m_config.requestTimeoutMs;
    r.maxBytes = GitHubConfig::maxAnswerBytes;
    r.headers = {{"Authorization", "Bearer " + token.toUtf8()}, {"Content-Type", "application/json"}};
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const HttpClient::Response answer = m_http.send(r);
    // Tested before the status, so an oversized answer is reported by its size whatever status
    // came with it.
    if (answer.tooLarge) {
        qCWarning(lcGitHub).noquote() << "a GraphQL answer is larger than"
                                      << HttpClient::sizeWords(GitHubConfig::maxAnswerBytes) << "and was not read";
        return {std::nullopt,
            QStringLiteral("GitHub's answer is larger than ") + HttpClient::sizeWords(GitHubConfig::maxAnswerBytes)
                + u'.',
            true};
    }
    // Status 200 with a body counts as an answer here even if GraphQL reports errors in it.
    // Telling those apart is left to pollFailure() and mutationError().
    if (answer.status == 200 && !answer.body.isEmpty())
        return {answer.body, {}, false};
    if (answer.status == 200)
        return {std::nullopt, QStringLiteral("GitHub sent an empty answer."), false};
    return {std::nullopt, GitHubRest::failure(answer), false};
}

// Narrows post() to a body or a short failure. The poll calls post() directly instead, because it
// shows the user the precise reason.
Expected<QByteArray> GitHubGraphQL::graphQL(
    const QString& query, const QJsonObject& variables, const QString& token) const
{
    Answer answer = post(query, variables, token);
    if (answer.body)
        return std::move(*answer.body);
    // Only a size is said: the mutations name a missing answer in their own words.
    return Failure {answer.tooLarge ? answer.failure : kGraphQLNoAnswer};
}

// None means that the answer can be used and that its body is present, which fetchPullRequests()
// relies on when it reads the body without a test.
std::optional<QString> GitHubGraphQL::pollFailure(const Answer& answer, const QString& login)
{
    if (!answer.body)
        return answer.failure;
    const QJsonDocument doc = QJsonDocument::fromJson(*answer.body);
    const QJsonObject object = doc.object();
    const QJsonValue data = object.value(QLatin1String("data"));
    // The viewer decides, not the absence of errors. GraphQL can send data and errors together,
    // for instance when one repository cannot be resolved, and the remaining lists are still worth
    // reading.
    if (data.isObject() && data.toObject().value(QLatin1String("viewer")).isObject())
        return std::nullopt;
    // GraphQL says what went wrong (a rate limit, a bad token, a query it refused) on status 200.
    const QJsonValue errors = object.value(QLatin1String("errors"));
    // An empty array or a blank message yields no text and falls through to the general reasons
    // below. A usable message is put on one line and cut to 300 characters.
    if (errors.isArray()) {
        const QJsonValue message = errors.toArray().first().toObject().value(QLatin1String("message"));
        if (message.isString() && !message.toString().trimmed().isEmpty())
            return QStringLiteral("GitHub said: ") + message.toString().simplified().left(300);
    }
    // Can wait until here because an unreadable body gives an empty object, in which the lookups
    // above find nothing.
    if (!doc.isObject())
        return QStringLiteral("GitHub sent an unreadable answer.");
    return QStringLiteral("GitHub's answer lists no pull requests of ") + login + u'.';
}

Expected<GitHubGraphQL::PullRequests> GitHubGraphQL::fetchPullRequests() const
{
    // Without an account there is no token to ask with, so no request is sent.
    const QList<GitHubLogins::Account> accounts = m_logins.accounts();
    if (accounts.isEmpty())
        return Failure {kGraphQLSignIn};
    const QHash<QString, QStringList> byLogin = m_logins.reposByLogin();
    PullRequests out;
    QList<PullRequest> open;
    bool succeeded = false;
    std::optional<std::pair<QString, QString>> firstFailure; // login, why
    for (const auto& account : accounts) {
        // A login without repositories gets an empty list, and its query then has just the viewer
        // and search parts.
        const QStringList repoList = byLogin.value(account.login);
        const Answer answer = post(pullRequestQuery(repoList), {}, account.token);
        // One account's failure does not stop the others. Each failed login is recorded, but only
        // the first reason is kept for the message.
        if (const auto why = pollFailure(answer, account.login)) {
            out.failed.insert(account.login);
            if (!firstFailure)
                firstFailure = std::pair {account.login, *why};
            continue;
        }
        const QJsonObject d = QJsonDocument::fromJson(*answer.body).object().value(QLatin1String("data")).toObject();
        const QJsonObject v = d.value(QLatin1String("viewer")).toObject();
        const QDateTime at = m_now();
        open += parsePullRequests(v.value(QLatin1String("open")), account.login, at);
        out.done += parsePullRequests(v.value(QLatin1String("done")), account.login, at);
        out.done += parsePullRequests(d.value(QLatin1String("reviewedDone")), account.login, at);
        out.done += parsePullRequests(d.value(QLatin1String("requestedDone")), account.login, at);
        // What marks these is the search that found them, not a field the parser is told of, so
        // the flag is set here before they join the open ones.
        for (PullRequest pr : parsePullRequests(d.value(QLatin1String("requested")), account.login, at)) {
            pr.reviewRequested = true;
            open.append(pr);
        }
        open += parsePullRequests(d.value(QLatin1String("reviewed")), account.login, at);
        // Must walk the same list, in the same order, as the query was built from. A skipped name
        // has no block and an unresolved repository has a null one; both fail the object test.
        for (qsizetype i = 0; i < repoList.size(); ++i) {
            const QJsonValue block = d.value(QLatin1Char('r') + QString::number(i));
            if (block.isObject())
                open += parsePullRequests(block.toObject().value(QLatin1String("pullRequests")), account.login, at);
        }
        succeeded = true;
    }
    // The list of accounts is not empty here, and each account either succeeds or sets
    // `firstFailure` if it is still unset. With no success it therefore holds a value.
    if (!succeeded)
        return Failure {QStringLiteral("Couldn't load pull requests: ") + firstFailure->second};
    // Whose pull requests are missing, when others' are there.
    if (firstFailure)
        out.missing = QStringLiteral("Couldn't load ") + firstFailure->first + QStringLiteral("'s pull requests: ")
            + firstFailure->second;
    // The same pull request can come from several lists and several accounts, so the open ones are
    // gathered first and merged once at the end.
    out.open = merged(open);
    return out;
}

// Returns none on success, else the text to show. `field` is the mutation's name in the answer,
// and `unconfirmed` is said when neither an error message nor that field came back.
std::optional<QString> GitHubGraphQL::mutationError(const QString& text, const QJsonObject& variables,
    const PullRequest& pr, const QString& field, const QString& unconfirmed) const
{
    // Acts as the login recorded in the pull request; if that account is no longer there, nothing
    // is sent.
    const auto account = m_logins.account(pr.login);
    if (!account)
        return kGraphQLNoLogin;
    const auto answer = graphQLObject(graphQL(text, variables, account->token));
    if (!answer)
        return answer.error().message;
    // Here an error message wins even if data came with it, the reverse of the poll, because a
    // change must not be reported as done when GitHub objected. Errors without a readable message
    // go on to the test of the field.
    const QJsonValue errors = answer->value(QLatin1String("errors"));
    if (errors.isArray()) {
        const QJsonValue message = errors.toArray().first().toObject().value(QLatin1String("message"));
        if (message.isString())
            return message.toString();
    }
    // Success is GitHub's answer for the mutation, not the absence of an error.
    if (!answer->value(QLatin1String("data")).toObject().value(field).isObject())
        return unconfirmed;
    return std::nullopt;
}

GitHubGraphQL::MergeResult GitHubGraphQL::merge(const PullRequest& pr, bool whenGreen) const
{
    const QJsonObject variables {
        {QStringLiteral("id"), pr.id}, {QStringLiteral("method"), mergeMethodVariable(pr.mergeMethod)}};
    // Text, field name and fallback message belong together in each branch; a field that does not
    // match its mutation would make a successful merge read as unconfirmed.
    const auto error = whenGreen
        ? mutationError(autoMergeMutation(), variables, pr, QStringLiteral("enablePullRequestAutoMerge"),
            QStringLiteral("GitHub didn't confirm auto-merge."))
        : mutationError(mergeMutation(), variables, pr, QStringLiteral("mergePullRequest"),
            QStringLiteral("GitHub didn't confirm the merge."));
    if (error)
        return MergeResult::failure(*error);
    // The result tells a finished merge from one that GitHub has merely agreed to carry out later.
    return {whenGreen ? MergeResult::Kind::autoMergeEnabled : MergeResult::Kind::merged, {}};
}

void GitHubGraphQL::cancelAutoMerge(const PullRequest& pr) const
{
    // The answer is dropped, so the caller hears nothing of a failure, and without an account no
    // request is made.
    if (const auto account = m_logins.account(pr.login))
        graphQL(cancelAutoMergeMutation(), {{QStringLiteral("id"), pr.id}}, account->token);
}

std::optional<QString> GitHubGraphQL::postReview(const PullRequest& pr, const QString& event, const QString& body) const
{
    // The body is sent even when empty, as an empty string rather than a missing variable.
    const QJsonObject variables {
        {QStringLiteral("id"), pr.id}, {QStringLiteral("event"), event}, {QStringLiteral("body"), body}};
    return mutationError(reviewMutation(), variables, pr, QStringLiteral("addPullRequestReview"),
        QStringLiteral("GitHub didn't confirm the review."));
}
