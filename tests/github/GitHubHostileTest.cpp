// GitHub's answers in hostile shapes, served by the fake GitHub on loopback:
// bodies beyond the cap (declared, undeclared, compressed), poll intervals out
// of range, and numbers no 64-bit integer holds.
#include "github/GitHubClient.h"

#include "GitHubTestKit.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Reply = FakeGitHub::Reply;

namespace {

const QString kHostileRuns = QStringLiteral("/repos/acme/app/actions/runs");
const QString kHostileTooLarge = QStringLiteral("GitHub's answer for acme/app is larger than 16 MiB: not read.");

// A runs answer whose only run has this "id".
QJsonObject hostileRuns(const QJsonValue& id, const QDateTime& created = QDateTime::currentDateTimeUtc())
{
    FakeGitHub::RunSpec spec;
    spec.created = created;
    QJsonObject run = FakeGitHub::workflowRun(spec);
    run.insert(QStringLiteral("id"), id);
    return FakeGitHub::workflowRuns({run});
}

// `data` as a gzip body, the way GitHub sends its answers.
QByteArray hostileGzip(const QByteArray& data)
{
    const QByteArray zlib = qCompress(data); // length prefix, zlib header, deflate, adler-32
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    QByteArray out = QByteArray::fromHex("1f8b0800000000000003") + zlib.mid(6, zlib.size() - 10);
    for (quint32 word : {crc, quint32(data.size())})
        for (int k = 0; k < 4; ++k)
            out.append(char((word >> (8 * k)) & 0xFF));
    return out;
}

// A pull-request node with this "number".
QJsonObject hostileNode(const QJsonValue& number)
{
    QJsonObject node = FakeGitHub::pullRequestNode({});
    node.insert(QStringLiteral("number"), number);
    return node;
}

} // namespace

TEST(GitHubHostileAnswers, BeyondTheCapEveryRequestFailsWithAClearError)
{
    GitHubKit kit;
    kit.clone(QStringLiteral("acme/app"));
    GitHubClient client(kit.config());
    client.discover();
    Reply undeclared = Reply::huge(768LL * 1024 * 1024);
    undeclared.streamLength = -1; // no Content-Length: only counting can stop it
    const struct
    {
        const char* name;
        Reply reply;
    } cases[] = {
        {"768 MiB, declared", Reply::huge(768LL * 1024 * 1024)},
        {"768 MiB, undeclared", undeclared},
        {"4 GiB inflated from gzip", Reply::inflating(4LL * 1024 * 1024 * 1024)},
        {"17 MiB inflated from gzip", Reply::inflating(17LL * 1024 * 1024)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kit.github.setReply("GET", kHostileRuns, c.reply);
        kit.github.setGraphQL([&](const FakeGitHub::Request&) -> std::optional<Reply> { return c.reply; });
        const auto result = client.fetch(std::nullopt);
        EXPECT_EQ(result.error, kHostileTooLarge);
        EXPECT_TRUE(result.runs.isEmpty());
        // The pull-request poll of the account fails; a merge says why.
        EXPECT_FALSE(client.fetchPullRequests().ok());
        PullRequest pr;
        pr.id = QStringLiteral("PR_1");
        pr.login = QStringLiteral("ann");
        const auto merge = client.merge(pr, false);
        EXPECT_EQ(merge, GitHubClient::MergeResult::failure(QStringLiteral("GitHub's answer is larger than 16 MiB.")));
    }

    // Under the cap a compressed answer is read as GitHub sends it (gzip), or
    // deflated; one whose compression is broken is no answer.
    const QByteArray json = QJsonDocument(hostileRuns(30433642, kit.now())).toJson(QJsonDocument::Compact);
    const struct
    {
        const char* encoding;
        QByteArray body;
        bool read;
    } compressed[] = {
        {"gzip", hostileGzip(json), true},
        {"deflate", qCompress(json).mid(4), true}, // without qCompress's length prefix: a zlib stream
        {"gzip", hostileGzip(json).left(40) + QByteArray(40, 'x'), false},
    };
    for (const auto& c : compressed) {
        SCOPED_TRACE(c.encoding);
        Reply reply;
        reply.body = c.body;
        reply.headers.append({QByteArray("Content-Encoding"), QByteArray(c.encoding)});
        kit.github.setReply("GET", kHostileRuns, reply);
        const auto result = client.fetch(std::nullopt);
        // A broken one leaves the list read before, and says why.
        ASSERT_EQ(result.runs.size(), 1);
        EXPECT_EQ(result.runs.first().id, 30433642);
        EXPECT_EQ(
            result.error, c.read ? std::nullopt : std::optional(QStringLiteral("The answer's compression is broken.")));
        EXPECT_EQ(kit.github.requests().last().header("accept-encoding"), "gzip, deflate");
    }
}

TEST(GitHubHostileNumbers, OutOfRangeIdsAndNumbersSkipTheirItem)
{
    const double beyond = std::pow(2.0, 53) + 2;
    const struct
    {
        const char* name;
        QJsonValue value;
        std::optional<qint64> read;
    } cases[] = {
        {"1e300", 1e300, std::nullopt},
        {"-1e300", -1e300, std::nullopt},
        {"largest double", std::numeric_limits<double>::max(), std::nullopt},
        {"beyond 2^53", beyond, std::nullopt},
        {"2^53", std::pow(2.0, 53), qint64(1) << 53},
        {"negative", -7, std::nullopt},
        {"zero", 0, std::nullopt},
        {"fraction", 12.5, std::nullopt},
        {"text", QStringLiteral("12"), std::nullopt},
        {"null", QJsonValue(QJsonValue::Null), std::nullopt},
        {"plain", 30433642, 30433642},
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GitHubRest::positiveInteger(c.value), c.read);
        // A run with that id, and a pull request with that number, next to a sound one.
        const QJsonObject runs = hostileRuns(c.value);
        QJsonObject both = runs;
        QJsonArray list = runs.value(QLatin1String("workflow_runs")).toArray();
        list.append(hostileRuns(7).value(QLatin1String("workflow_runs")).toArray().first());
        both.insert(QStringLiteral("workflow_runs"), list);
        const auto parsed = GitHubRest::parseRuns(QJsonDocument(both).toJson(), QStringLiteral("acme/app"), now);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->size(), c.read ? 2 : 1);
        EXPECT_EQ(parsed->last().id, 7);
        if (c.read) {
            EXPECT_EQ(parsed->first().id, *c.read);
        }

        QJsonObject sound = hostileNode(1347);
        sound.insert(QStringLiteral("id"), QStringLiteral("PR_sound"));
        const QList<PullRequest> prs = GitHubGraphQL::parsePullRequests(
            FakeGitHub::nodes({hostileNode(c.value), sound}), QStringLiteral("ann"), now);
        ASSERT_EQ(prs.size(), c.read ? 2 : 1);
        EXPECT_EQ(prs.last().number, 1347);

        // A count of the detail out of range reads as none.
        const QJsonObject detail {{QStringLiteral("data"),
            QJsonObject {{QStringLiteral("node"),
                QJsonObject {{QStringLiteral("baseRefName"), QStringLiteral("main")},
                    {QStringLiteral("additions"), c.value}, {QStringLiteral("deletions"), 3},
                    {QStringLiteral("changedFiles"), 0}}}}}};
        const auto read = GitHubGraphQL::parseDetail(detail);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->additions, c.read && *c.read <= std::numeric_limits<int>::max() ? int(*c.read) : 0);
        EXPECT_EQ(read->deletions, 3);
    }
}

TEST(GitHubHostilePollInterval, GitHubsIntervalStaysBetweenOneAndTenMinutes)
{
    const struct
    {
        std::optional<QByteArray> header;
        double seconds;
    } cases[] = {
        {std::nullopt, 60},
        {"60", 60},
        {"120", 120},
        {" 90 ", 90},
        {"30", 60},
        {"0", 60},
        {"-5", 60},
        {"1e308", 600},
        {"1e9", 600},
        {"3600", 600},
        {"nan", 60},
        {"inf", 60},
        {"-inf", 60},
        {"soon", 60},
        {"", 60},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GitHubRest::pollInterval(c.header), c.seconds) << c.header.value_or("(none)").toStdString();

    // Two accounts: the larger wins, within the range.
    GitHubKit kit({{QStringLiteral("ann"), QStringLiteral("tok-ann-111111")},
        {QStringLiteral("bob"), QStringLiteral("tok-bob-222222")}});
    GitHubClient client(kit.config());
    client.discover();
    kit.github.queueReplies("GET", QStringLiteral("/notifications"),
        {Reply::json(QJsonArray {}).withHeader("X-Poll-Interval", "1e308"),
            Reply::json(QJsonArray {}).withHeader("X-Poll-Interval", "-1")});
    EXPECT_EQ(client.pullRequestNotifications().interval, 600);
}
