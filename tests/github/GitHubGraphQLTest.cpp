// Pull-request queries, mutations and the detail query against the fake GitHub.
#include "github/GitHubClient.h"

#include "GitHubTestKit.h"
#include "QtPrinters.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using Reply = FakeGitHub::Reply;
using MergeResult = GitHubClient::MergeResult;

namespace {

// Keeps order and duplicates, so one comparison checks which records came back, where they stand
// and how often.
QStringList graphQLIds(const QList<PullRequest>& prs)
{
    QStringList out;
    for (const auto& pr : prs)
        out.append(pr.id);
    return out;
}

// The default author is ann, who is also the login behind most calls here; tests pass another name
// for somebody else's pull request.
FakeGitHub::PRSpec graphQLSpec(const char* id, const char* author = "ann")
{
    FakeGitHub::PRSpec s;
    s.id = QString::fromLatin1(id);
    s.author = QString::fromLatin1(author);
    return s;
}

// The id holds a quote, brackets and braces, which would end a string literal if it were pasted
// into the query text. login names the account that has to act on the record.
PullRequest graphQLRecord(const QString& login, const QString& method = QStringLiteral("SQUASH"))
{
    PullRequest p;
    p.id = QStringLiteral("PR_kwDOA\"} ) { x }");
    p.login = login;
    p.mergeMethod = method;
    return p;
}

} // namespace

TEST(GitHubGraphQLQuery, RepositoryBlocks)
{
    // Without repositories neither a block nor the place holder line may be left in the query. The
    // exact start and end show that the text around it is still whole.
    const QString none = GitHubGraphQL::pullRequestQuery({});
    EXPECT_FALSE(none.contains(QLatin1String("# repos")));
    EXPECT_FALSE(none.contains(QLatin1String("repository(owner")));
    EXPECT_TRUE(none.startsWith(QLatin1String("query {\n  viewer {\n")));
    EXPECT_TRUE(none.endsWith(QLatin1String("requestedReviewer { ... on User { login } } } }\n}")));

    // The alias number is the position in this list, not a count of accepted names: "c/d" stands
    // third and stays r2 although "bad" before it is dropped. Also dropped are the name "..", an
    // owner with a quote and a name with a space, since these names are written into the query
    // text.
    const QString some = GitHubGraphQL::pullRequestQuery({QStringLiteral("a/b"), QStringLiteral("bad"),
        QStringLiteral("c/d"), QStringLiteral("x/.."), QStringLiteral("e\"/f"), QStringLiteral("g/h i")});
    EXPECT_TRUE(some.contains(QLatin1String(
        "  r0: repository(owner: \"a\", name: \"b\") { pullRequests(states: OPEN, first: 30, orderBy: {field: "
        "UPDATED_AT, direction: DESC}) { nodes { ...pr } } }\n")));
    EXPECT_TRUE(some.contains(QLatin1String("  r2: repository(owner: \"c\", name: \"d\")")));
    // The aliases of the four dropped entries, and traces of their text: a dropped entry leaves a
    // gap in the numbering, not an empty block.
    for (const char* absent : {"r1:", "r3:", "r4:", "r5:", "\"..\"", "e\\\""})
        EXPECT_FALSE(some.contains(QLatin1String(absent))) << absent;
    // The blocks stand where the place holder was: after the searches, before the fragment.
    EXPECT_LT(some.indexOf(QLatin1String("requestedDone:")), some.indexOf(QLatin1String("r0:")));
    EXPECT_LT(some.indexOf(QLatin1String("r2:")), some.indexOf(QLatin1String("fragment pr on PullRequest")));
}

// Two accounts are polled and folded into one result. ann's answer is usable and bob is refused,
// so bob must end up among the failed logins without costing any of ann's records.
TEST(GitHubGraphQLPoll, EveryAccountsBlocksFoldedAndFailedLogins)
{
    // The handler below tells the accounts apart by their tokens, so these must differ.
    GitHubKit kit({{QStringLiteral("ann"), QStringLiteral("tok-ann-111111")},
        {QStringLiteral("bob"), QStringLiteral("tok-bob-222222")}});
    kit.clone(QStringLiteral("acme/app"));
    kit.clone(QStringLiteral("acme/lib"));
    // Both repositories answer with no runs, because this test is about pull requests alone.
    kit.runs(QStringLiteral("acme/app"), {});
    kit.runs(QStringLiteral("acme/lib"), {});
    FakeGitHub::PollAnswer ann;
    ann.open = {FakeGitHub::pullRequestNode(graphQLSpec("A"))};
    ann.done = {FakeGitHub::pullRequestNode(graphQLSpec("D1"))};
    // D2 comes back from two searches. The done list keeps both, unlike the open one, so it is
    // expected twice below.
    ann.reviewedDone = {FakeGitHub::pullRequestNode(graphQLSpec("D2", "carol"))};
    ann.requestedDone = {FakeGitHub::pullRequestNode(graphQLSpec("D2", "carol"))};
    // Asked for a review and already reviewed: one record, with the request.
    ann.requested = {FakeGitHub::pullRequestNode(graphQLSpec("B", "carol"))};
    ann.reviewed = {
        FakeGitHub::pullRequestNode(graphQLSpec("B", "carol")), FakeGitHub::pullRequestNode(graphQLSpec("C", "carol"))};
    // The numbers are positions of repository blocks. E is found through a block alone, while A
    // repeats ann's own open pull request and must not appear a second time.
    ann.repos = {{0, {FakeGitHub::pullRequestNode(graphQLSpec("E", "dave"))}},
        {1, {FakeGitHub::pullRequestNode(graphQLSpec("A"))}}};
    QJsonObject annAnswer = FakeGitHub::pollAnswer(ann);
    // One repository block GitHub could not resolve: the rest still counts.
    annAnswer.insert(QStringLiteral("errors"),
        QJsonArray {QJsonObject {{QStringLiteral("message"), QStringLiteral("Could not resolve to a Repository")}}});
    kit.github.setGraphQL([annAnswer](const FakeGitHub::Request& r) -> std::optional<Reply> {
        if (r.token() == QLatin1String("tok-ann-111111"))
            return Reply::json(annAnswer);
        // Refusing the token makes the whole login fail, whereas the error inside ann's answer
        // stands beside usable data and doesn't.
        return Reply::error(401);
    });

    GitHubClient client(kit.config());
    client.discover();
    // Has to come before the pull requests are fetched: it settles which account reads each
    // repository, and that decides whose query carries the blocks.
    client.fetch(std::nullopt); // the repositories are read by ann
    const auto prs = client.fetchPullRequests();
    ASSERT_TRUE(prs);
    // The order follows the searches: own, requested, reviewed, then the repository blocks. B and
    // A keep the place where they were first found.
    EXPECT_EQ(graphQLIds(prs->open),
        QStringList({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("E")}));
    // Index 1 is B, whose request must survive folding with its reviewed copy. Index 2 is C, which
    // was reviewed without an open request.
    EXPECT_TRUE(prs->open[1].reviewRequested);
    EXPECT_FALSE(prs->open[2].reviewRequested);
    EXPECT_EQ(graphQLIds(prs->done), QStringList({QStringLiteral("D1"), QStringLiteral("D2"), QStringLiteral("D2")}));
    EXPECT_EQ(prs->failed, QSet<QString> {QStringLiteral("bob")});
    for (const auto& p : prs->open)
        EXPECT_EQ(p.login, QStringLiteral("ann"));

    const auto requests = kit.github.graphQLRequests();
    // One request for each account, in the order of the accounts, also when the second one is
    // refused.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-ann-111111");
    EXPECT_EQ(requests[0].graphQLQuery(),
        GitHubGraphQL::pullRequestQuery({QStringLiteral("acme/app"), QStringLiteral("acme/lib")}));
    // The poll writes the repository names into the query text and so sends no variables, unlike
    // the mutations below.
    EXPECT_FALSE(requests[0].json().contains(QStringLiteral("variables")));
    // ann reads both repositories, so bob's query has no blocks and they aren't asked for twice.
    EXPECT_EQ(requests[1].graphQLQuery(), GitHubGraphQL::pullRequestQuery({}));

    // Every account failing: no answer at all.
    kit.github.setGraphQL([](const FakeGitHub::Request&) -> std::optional<Reply> {
        // Null data counts as a failure and not as an empty list; otherwise an outage would look
        // as if there were no pull requests.
        return Reply::json(QJsonObject {{QStringLiteral("data"), QJsonValue(QJsonValue::Null)}});
    });
    EXPECT_FALSE(client.fetchPullRequests().ok());
}

// Each row gives one reply and checks both directions: what merge() makes of it, and what was sent
// to get it.
TEST(GitHubGraphQLMutations, MergeSendsTheIdAndMethodAsVariables)
{
    GitHubKit kit;
    GitHubClient client(kit.config());
    client.discover();
    const struct
    {
        const char* name;
        // false merges at once through mergePullRequest; true leaves the merge to GitHub through
        // enablePullRequestAutoMerge.
        bool whenGreen;
        QString method;
        Reply reply;
        // A failure carries GitHub's own message if there is one. JSON without a message or a
        // result gives "didn't confirm", worded for the merge or for auto-merge, and an HTTP error
        // or a body that isn't JSON gives "didn't answer".
        MergeResult result;
        const char* field;
        // Equals method except in the last row, where the unknown FAST_FORWARD is sent as MERGE.
        const char* expectedMethod;
    } cases[] = {
        {"merged", false, QStringLiteral("SQUASH"),
            Reply::json(FakeGitHub::mutationAnswer(QStringLiteral("mergePullRequest"))),
            {MergeResult::Kind::merged, {}}, "mergePullRequest", "SQUASH"},
        {"auto-merge on", true, QStringLiteral("REBASE"),
            Reply::json(FakeGitHub::mutationAnswer(QStringLiteral("enablePullRequestAutoMerge"))),
            {MergeResult::Kind::autoMergeEnabled, {}}, "enablePullRequestAutoMerge", "REBASE"},
        {"GitHub's message", false, QStringLiteral("MERGE"),
            Reply::json(FakeGitHub::errorAnswer(
                QStringLiteral("Pull Request is not mergeable"), QStringLiteral("mergePullRequest"))),
            MergeResult::failure(QStringLiteral("Pull Request is not mergeable")), "mergePullRequest", "MERGE"},
        {"data null", false, QStringLiteral("MERGE"),
            Reply::json(QJsonObject {{QStringLiteral("data"), QJsonValue(QJsonValue::Null)}}),
            MergeResult::failure(QStringLiteral("GitHub didn't confirm the merge.")), "mergePullRequest", "MERGE"},
        {"an error without a message", true, QStringLiteral("MERGE"),
            Reply::json(QJsonObject {{QStringLiteral("data"), QJsonValue(QJsonValue::Null)},
                {QStringLiteral("errors"), QJsonArray {QJsonObject {}}}}),
            MergeResult::failure(QStringLiteral("GitHub didn't confirm auto-merge.")), "enablePullRequestAutoMerge",
            "MERGE"},
        {"no JSON", false, QStringLiteral("MERGE"), Reply {200, {}, "oops"},
            MergeResult::failure(QStringLiteral("GitHub didn't answer.")), "mergePullRequest", "MERGE"},
        {"server error", false, QStringLiteral("MERGE"), Reply::error(502),
            MergeResult::failure(QStringLiteral("GitHub didn't answer.")), "mergePullRequest", "MERGE"},
        {"an unknown method merges", false, QStringLiteral("FAST_FORWARD"),
            Reply::json(FakeGitHub::mutationAnswer(QStringLiteral("mergePullRequest"))),
            {MergeResult::Kind::merged, {}}, "mergePullRequest", "MERGE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the requests of the row before, so that the count below covers this row alone.
        kit.github.clearRequests();
        kit.github.setGraphQL([reply = c.reply](const FakeGitHub::Request&) -> std::optional<Reply> { return reply; });
        EXPECT_EQ(client.merge(graphQLRecord(QStringLiteral("ann"), c.method), c.whenGreen), c.result);
        const auto requests = kit.github.graphQLRequests();
        // Holds for the failing rows as well: after a 502 or an unreadable reply the mutation
        // isn't sent again, since the first one may have taken effect.
        ASSERT_EQ(requests.size(), 1);
        EXPECT_TRUE(requests[0].graphQLQuery().contains(QLatin1String(c.field)));
        // The id travels as a variable, never inside the document.
        EXPECT_FALSE(requests[0].graphQLQuery().contains(QLatin1String("PR_kwDOA")));
        // Compares the decoded variables, so the quote and the braces in the id must arrive
        // unchanged.
        EXPECT_EQ(requests[0].variables(),
            (QJsonObject {{QStringLiteral("id"), graphQLRecord(QStringLiteral("ann")).id},
                {QStringLiteral("method"), QString::fromLatin1(c.expectedMethod)}}));
    }
}

// The login stored in the record chooses the account and its token. When no account has that
// login, the call fails instead of trying another one.
TEST(GitHubGraphQLMutations, OnlyTheAccountThatSawThePullRequestActs)
{
    GitHubKit kit({{QStringLiteral("ann"), QStringLiteral("tok-ann-111111")},
        {QStringLiteral("bob"), QStringLiteral("tok-bob-222222")}});
    GitHubClient client(kit.config());
    client.discover();
    // Tells the two mutations apart by the name in the query text; whatever isn't a review gets
    // the answer for switching auto-merge off.
    kit.github.setGraphQL([](const FakeGitHub::Request& r) -> std::optional<Reply> {
        if (r.graphQLQuery().contains(QLatin1String("addPullRequestReview")))
            return Reply::json(FakeGitHub::mutationAnswer(QStringLiteral("addPullRequestReview")));
        return Reply::json(FakeGitHub::mutationAnswer(QStringLiteral("disablePullRequestAutoMerge")));
    });

    // carol isn't one of the kit's accounts. merge and postReview report that as text, detail
    // returns nullopt, and cancelAutoMerge has no result to check, so the empty request list has
    // to speak for it.
    const PullRequest gone = graphQLRecord(QStringLiteral("carol"));
    EXPECT_EQ(client.merge(gone, false), MergeResult::failure(QStringLiteral("No GitHub login can see this PR.")));
    EXPECT_EQ(
        client.postReview(gone, QStringLiteral("APPROVE"), {}), QStringLiteral("No GitHub login can see this PR."));
    client.cancelAutoMerge(gone);
    EXPECT_EQ(client.detail(gone), std::nullopt);
    // Nothing was cleared since the kit was set up, so this also shows that discover() sends no
    // request of its own.
    EXPECT_TRUE(kit.github.requests().isEmpty());

    const PullRequest bobs = graphQLRecord(QStringLiteral("bob"));
    // nullopt means the review was posted; a string would be the message explaining why it wasn't.
    EXPECT_EQ(client.postReview(bobs, QStringLiteral("APPROVE"), QString()), std::nullopt);
    client.cancelAutoMerge(bobs);
    const auto requests = kit.github.graphQLRequests();
    ASSERT_EQ(requests.size(), 2);
    // bob is the second account, so simply taking the first one would show up here as ann's token.
    EXPECT_EQ(requests[0].token(), QStringLiteral("tok-bob-222222"));
    // An empty body is sent as an empty string.
    EXPECT_EQ(requests[0].variables(),
        (QJsonObject {{QStringLiteral("id"), bobs.id}, {QStringLiteral("event"), QStringLiteral("APPROVE")},
            {QStringLiteral("body"), QStringLiteral("")}}));
    // Switching auto-merge off needs the id alone, so no method or event may be sent along.
    EXPECT_EQ(requests[1].variables(), (QJsonObject {{QStringLiteral("id"), bobs.id}}));
    EXPECT_TRUE(requests[1].graphQLQuery().contains(QLatin1String("disablePullRequestAutoMerge")));

    kit.github.setGraphQL([](const FakeGitHub::Request&) -> std::optional<Reply> {
        return Reply::json(FakeGitHub::errorAnswer(
            QStringLiteral("Can not approve your own pull request"), QStringLiteral("addPullRequestReview")));
    });
    // GitHub's message is handed on word for word, because it tells the user more than a general
    // text could.
    EXPECT_EQ(client.postReview(bobs, QStringLiteral("APPROVE"), QStringLiteral("LGTM")),
        QStringLiteral("Can not approve your own pull request"));
    kit.github.setGraphQL([](const FakeGitHub::Request&) -> std::optional<Reply> {
        return Reply::json(QJsonObject {{QStringLiteral("data"), QJsonValue(QJsonValue::Null)}});
    });
    // Null data without any error still isn't a success, so a fixed text takes the place of the
    // missing message.
    EXPECT_EQ(client.postReview(bobs, QStringLiteral("COMMENT"), QStringLiteral("x")),
        QStringLiteral("GitHub didn't confirm the review."));
}

TEST(GitHubGraphQLDetail, OneQueryWithTheIdAsAVariable)
{
    GitHubKit kit;
    GitHubClient client(kit.config());
    client.discover();
    // A null rollup stands for a commit without checks. It must give an empty last field in the
    // expected detail and not make the whole answer fail.
    const QJsonObject commit {{QStringLiteral("statusCheckRollup"), QJsonValue(QJsonValue::Null)}};
    const QJsonObject commits {
        {QStringLiteral("nodes"), QJsonArray {QJsonObject {{QStringLiteral("commit"), commit}}}}};
    const QJsonObject node {{QStringLiteral("baseRefName"), QStringLiteral("main")}, {QStringLiteral("additions"), 3},
        {QStringLiteral("deletions"), 1}, {QStringLiteral("changedFiles"), 1}, {QStringLiteral("commits"), commits}};
    const QJsonObject answer {{QStringLiteral("data"), QJsonObject {{QStringLiteral("node"), node}}}};
    kit.github.setGraphQL([answer](const FakeGitHub::Request&) -> std::optional<Reply> { return Reply::json(answer); });
    const auto detail = client.detail(graphQLRecord(QStringLiteral("ann")));
    ASSERT_TRUE(detail);
    // The fields go by position: base branch, 3 additions, 1 deletion, 1 changed file and no
    // checks.
    EXPECT_EQ(*detail, (GitHubClient::PRDetail {QStringLiteral("main"), 3, 1, 1, {}}));
    const auto requests = kit.github.graphQLRequests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].graphQLQuery(), GitHubGraphQL::detailQuery());
    // As with the mutations, the id travels beside the query, which therefore equals the fixed
    // text of detailQuery() for any pull request.
    EXPECT_EQ(requests[0].variables(), (QJsonObject {{QStringLiteral("id"), graphQLRecord(QStringLiteral("ann")).id}}));

    // A server error gives nullopt, so a failed request can't be mistaken for a pull request with
    // zero changes.
    kit.github.setGraphQL([](const FakeGitHub::Request&) -> std::optional<Reply> { return Reply::error(500); });
    EXPECT_EQ(client.detail(graphQLRecord(QStringLiteral("ann"))), std::nullopt);
}
