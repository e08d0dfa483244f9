// Every GraphQL document the client sends, with its variables, checked against
// GitHub's published schema (tests/github/schema, installed by scripts/install-deps).
#include "github/GitHubClient.h"

#include "GitHubTestKit.h"
#include "GraphQLSchema.h"
#include "QtPrinters.h"

#include <QJsonArray>

#include <gtest/gtest.h>

// Runs a client through its calls against the fake GitHub, then hands the GraphQL requests
// recorded there, each with its variables, to a schema checker in one batch. The client's return
// values are ignored, since only what it sent matters here. The checker's lines are matched to the
// documents by position, so the order of sending is kept up to the last check.
TEST(GitHubSchema, EveryDocumentTheClientSendsIsValid)
{
    GitHubKit kit;
    kit.clone(QStringLiteral("acme/app"));
    kit.clone(QStringLiteral("acme/web.site"));
    kit.runs(QStringLiteral("acme/app"), {});
    kit.runs(QStringLiteral("acme/web.site"), {});
    // One empty poll answer serves every GraphQL request, mutations included; a call that gets an
    // answer of the wrong shape has still sent its document.
    kit.github.setGraphQL([](const FakeGitHub::Request&) -> std::optional<FakeGitHub::Reply> {
        return FakeGitHub::Reply::json(FakeGitHub::pollAnswer({}));
    });
    GitHubClient client(kit.config());
    client.discover();
    client.fetch(std::nullopt);
    client.fetchPullRequests();
    PullRequest pr;
    pr.id = QStringLiteral("PR_kwDOABCD1s5abc");
    pr.login = QStringLiteral("ann");
    for (const QString& method : {QStringLiteral("MERGE"), QStringLiteral("SQUASH"), QStringLiteral("REBASE")}) {
        pr.mergeMethod = method;
        client.merge(pr, false);
        client.merge(pr, true);
    }
    client.cancelAutoMerge(pr);
    for (const char* event : {"APPROVE", "REQUEST_CHANGES", "COMMENT"})
        client.postReview(pr, QString::fromLatin1(event), QStringLiteral("Looks good"));
    client.detail(pr);

    QJsonArray documents;
    const auto sent = kit.github.graphQLRequests();
    // One poll, six merges (three methods, each with false and true), one cancel, three reviews
    // and one detail make 12. A new call above has to raise this number.
    ASSERT_EQ(sent.size(), 12);
    for (qsizetype i = 0; i < sent.size(); ++i)
        documents.append(QJsonObject {{QStringLiteral("name"), QStringLiteral("request %1").arg(i)},
            {QStringLiteral("query"), sent[i].graphQLQuery()}, {QStringLiteral("variables"), sent[i].variables()}});
    // A document with mistakes must fail, or the check proves nothing.
    documents.append(QJsonObject {{QStringLiteral("name"), QStringLiteral("wrong on purpose")},
        {QStringLiteral("query"), QStringLiteral("query { viewer { nope } }")}});
    const QStringList lines = TestSupport::checkGraphQL(documents);
    ASSERT_EQ(lines.size(), documents.size());
    // The bound stops one short of the end, because the last line belongs to the document that has
    // to fail.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i], QStringLiteral("request %1: ok").arg(i));
    EXPECT_TRUE(lines.last().startsWith(QLatin1String("wrong on purpose: Cannot query field")));
}
