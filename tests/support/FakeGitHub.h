#pragma once

// A fake GitHub for tests: an HTTP server on loopback answering in the shapes of
// GitHub's REST and GraphQL APIs, and a fake GitHub CLI with signed-in logins.
//
// How to use it:
//
//     FakeGitHub github;                    // listens on 127.0.0.1, its own thread
//     ScopedEnv api("QUORBEL_GITHUB_API", github.url());   // before the model is built
//     TestSupport::FakeTools tools;         // fake executables first on PATH
//     auto gh = FakeGitHub::installGh(tools, {{"ann", "tok-ann"}});  // hosts.yml + gh auth token
//
//     github.setReply("GET", "/repos/acme/app/actions/runs",
//         FakeGitHub::Reply::json(FakeGitHub::workflowRuns({FakeGitHub::workflowRun({...})}))
//             .withHeader("ETag", "\"abc\""));
//     github.setGraphQL([](const FakeGitHub::Request& r) -> std::optional<FakeGitHub::Reply> { ... });
//
//     ... run the code under test ...
//     EXPECT_EQ(github.requests("GET", "/repos/acme/app/actions/runs").size(), 1);
//     EXPECT_EQ(github.requests().last().header("authorization"), "Bearer tok-ann");
//
// Replies: setReply() answers every request of a method and path (the path
// without its query); queueReplies() answers them in turn and repeats the last.
// setGraphQL() answers POST /graphql. A handler (setHandler) sees every request
// first and may answer it or return none to fall through. Anything else gets
// GitHub's 404 {"message":"Not Found",...}. Handlers run on the server's thread:
// they may read what the test set up before, and use atomics for anything else.
//
// The builders (workflowRun, pullRequestNode, notification, ...) fill every
// field GitHub's published examples carry; a spec names only what a test cares
// about, the rest keeps GitHub's example values.
#include "FakeTools.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Sets an environment variable for a scope and puts the old value back.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const QString& value);
    // Unset for the scope.
    explicit ScopedEnv(const char* name);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_old;
};

class FakeGitHub
{
public:
    // Which GitHub CLI a test signs in with.
    enum class Gh {
        // A stand-in for gh 2.40 and later: `gh auth token --user`, several
        // accounts per host in the hosts file's "users:" block.
        current,
        // Debian 12's own gh 2.23 (the `gh` package, /usr/bin/gh), run for real
        // and offline: one account per host, in the file's older form.
        debian,
    };

    // What installGh() set up, undone when it goes.
    class GhInstall
    {
    public:
        GhInstall() = default;
        ~GhInstall();
        GhInstall(const GhInstall&) = delete;
        GhInstall& operator=(const GhInstall&) = delete;
        QString configDir; // GH_CONFIG_DIR
        QString hostsFile;
        QString gh; // the gh the tools hold (a link to the real one for Gh::debian)

    private:
        friend class FakeGitHub;
        std::vector<std::unique_ptr<ScopedEnv>> m_env;
        QString m_profile;
    };

    struct Request
    {
        QByteArray method;
        QString path; // without the query
        QUrlQuery query;
        QString target; // path and query as sent
        QHash<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body;

        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
        bool hasHeader(const QByteArray& name) const { return headers.contains(name.toLower()); }
        // The bearer token of the Authorization header.
        QString token() const;
        QJsonObject json() const;
        // GraphQL: the document and its variables.
        QString graphQLQuery() const;
        QJsonObject variables() const;
    };

    struct Reply
    {
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // A body made while it is sent, after `body`: for each answer this gives a
        // source of pieces, each call the next one, empty at the end. The server
        // holds only a few pieces at a time.
        std::function<std::function<QByteArray()>()> stream = {};
        qint64 streamLength = -1; // the stream's length for Content-Length; -1: none sent

        static Reply json(const QJsonValue& value, int status = 200);
        static Reply error(int code); // with GitHub's error body for the code (empty for 304)
        Reply withHeader(const QByteArray& name, const QByteArray& value) const;
        // `bytes` of `filler` over and over, a JSON array that never ends in time.
        static Reply huge(qint64 bytes);
        // A gzip body (Content-Encoding: gzip) of about 160 times fewer bytes that
        // inflates to at least `bytes` zeros. Only its inflated size is meant to
        // be read: its trailer does not check.
        static Reply inflating(qint64 bytes);
    };

    using Handler = std::function<std::optional<Reply>(const Request&)>;

    FakeGitHub();
    ~FakeGitHub();
    FakeGitHub(const FakeGitHub&) = delete;
    FakeGitHub& operator=(const FakeGitHub&) = delete;

    // "http://127.0.0.1:<port>": the value for QUORBEL_GITHUB_API.
    QString url() const;

    // Off: every connection is refused, those open cut; on again: on the same port.
    void setListening(bool on);

    void setReply(const QByteArray& method, const QString& path, const Reply& reply);
    void queueReplies(const QByteArray& method, const QString& path, const QList<Reply>& replies);
    void setGraphQL(Handler handler);
    void setHandler(Handler handler);

    QList<Request> requests() const;
    QList<Request> requests(const QByteArray& method, const QString& path) const;
    QList<Request> graphQLRequests() const { return requests("POST", QStringLiteral("/graphql")); }
    void clearRequests();

    // GitHub-shaped bodies.
    struct RunSpec
    {
        qint64 id = 30433642;
        QString repo = QStringLiteral("octo-org/octo-repo");
        QString name = QStringLiteral("Build");
        QString title = QStringLiteral("Update README.md");
        QString branch = QStringLiteral("main");
        QString sha = QStringLiteral("acb5820ced9479c074f688cc328bf03f341a511d");
        QString status = QStringLiteral("completed");
        std::optional<QString> conclusion = QStringLiteral("success");
        QDateTime created = QDateTime::fromString(QStringLiteral("2020-01-22T19:33:08Z"), Qt::ISODate);
        QString actor = QStringLiteral("octocat");
    };
    static QJsonObject workflowRun(const RunSpec& spec);
    static QJsonObject workflowRuns(const QList<QJsonObject>& runs);

    struct ReviewSpec
    {
        QString id;
        QString author;
        QString state;
        QString commit;
    };
    struct PRSpec
    {
        QString id = QStringLiteral("PR_kwDOABCD1s5abc");
        QString repo = QStringLiteral("octo-org/octo-repo");
        qint64 number = 1347;
        QString title = QStringLiteral("Amazing new feature");
        QString state = QStringLiteral("OPEN");
        bool isDraft = false;
        QString mergeable = QStringLiteral("MERGEABLE");
        QString mergeState = QStringLiteral("CLEAN");
        std::optional<QString> reviewDecision;
        std::optional<QString> checks = QStringLiteral("SUCCESS");
        QString branch = QStringLiteral("new-topic");
        QString headSHA = QStringLiteral("6dcb09b5b57875f334f61aebed695e2e4193db5e");
        QDateTime updated = QDateTime::fromString(QStringLiteral("2011-01-26T19:01:12Z"), Qt::ISODate);
        QString author = QStringLiteral("octocat");
        std::optional<QString> mergedBy;
        QString mergeMethod = QStringLiteral("MERGE");
        bool autoMergeAllowed = false;
        bool autoMergeEnabled = false;
        QList<ReviewSpec> reviews;
        QStringList requestedReviewers;
    };
    static QJsonObject pullRequestNode(const PRSpec& spec);
    static QJsonObject nodes(const QList<QJsonObject>& items);
    // {"data": {"viewer": {"open": ..., "done": ...}, "requested": ..., ...}} with
    // the given blocks (missing ones empty) and repository blocks r0, r1, ...
    struct PollAnswer
    {
        QList<QJsonObject> open;
        QList<QJsonObject> done;
        QList<QJsonObject> requested;
        QList<QJsonObject> reviewed;
        QList<QJsonObject> reviewedDone;
        QList<QJsonObject> requestedDone;
        QHash<int, QList<QJsonObject>> repos; // index of the r<i> block
    };
    static QJsonObject pollAnswer(const PollAnswer& answer);
    // The answer of the detail query of one pull request: its base, size and
    // the check runs of its head's rollup.
    struct CheckSpec
    {
        QString name;
        QString status = QStringLiteral("COMPLETED"); // QUEUED, IN_PROGRESS, COMPLETED
        std::optional<QString> conclusion = QStringLiteral("SUCCESS");
        std::optional<QString> url;
    };
    struct DetailSpec
    {
        QString base = QStringLiteral("main");
        int additions = 0;
        int deletions = 0;
        int files = 0;
        QList<CheckSpec> checks;
    };
    static QJsonObject detailAnswer(const DetailSpec& spec);
    // The answer of a mutation that went through, and GitHub's error answer.
    static QJsonObject mutationAnswer(const QString& field);
    static QJsonObject errorAnswer(const QString& message, const QString& field = {});

    // One pull request as GitHub's GraphQL API gives it to the GitHub CLI's
    // pull-request commands and to Quorbel's read before a review, with its diff.
    struct PageSpec
    {
        struct Comment
        {
            QString author;
            QString association = QStringLiteral("NONE");
            QString body;
            QString createdAt = QStringLiteral("2023-01-02T09:00:00Z");
            bool edited = false;
            bool minimized = false;
        };
        struct Review
        {
            QString author;
            QString association = QStringLiteral("NONE");
            QString state = QStringLiteral("COMMENTED");
            QString body;
            QString submittedAt = QStringLiteral("2023-01-02T10:00:00Z");
        };
        struct Check
        {
            QString name;
            QString workflow; // empty: none
            QString status = QStringLiteral("COMPLETED");
            QString conclusion = QStringLiteral("SUCCESS"); // a status context's state
            QString startedAt = QStringLiteral("2023-01-02T10:00:00Z");
            std::optional<QString> completedAt = QStringLiteral("2023-01-02T10:01:05Z");
            QString url;
            bool required = false;
            bool isStatus = false; // a commit status rather than a check run
        };
        QString repo = QStringLiteral("acme/app");
        qint64 number = 1;
        QString title = QStringLiteral("Change");
        QString body;
        QString state = QStringLiteral("OPEN");
        bool isDraft = false;
        QString author = QStringLiteral("bob");
        QString branch = QStringLiteral("change");
        QStringList labels;
        QStringList assignees;
        QStringList requested;
        std::optional<QString> milestone;
        int additions = 0;
        int deletions = 0;
        QList<Comment> comments;
        QList<Review> reviews;
        QList<Check> checks;
        std::optional<QByteArray> diff; // none: GitHub refuses it (406)
        QByteArray patch;
    };
    static QJsonObject pullRequestPage(const PageSpec& spec);
    // The answer to a read of one of `pages` (the CLI's view and checks
    // queries, Quorbel's review query, the REST diff and patch); none for any
    // other request.
    static std::optional<Reply> answerPage(const Request& request, const QList<PageSpec>& pages);

    static QJsonObject notification(
        const QString& type, const QDateTime& updated, const QString& id = QStringLiteral("1"));

    // Signs the test in with gh until the returned guard goes: a hosts file with
    // these logins (the first one active) in a fresh folder set as GH_CONFIG_DIR,
    // and `gh` among `tools`, which are put first on the login shell's PATH too
    // (the test's login shell is sh, its ~/.profile puts them there, as a
    // user's rc file would), with no token variable to pass gh's files by.
    // Gh::current: a stand-in that prints each login's token ("auth token
    // --hostname github.com --user <login>"; without --user the active one's)
    // and refuses a login with an empty token as gh does. Gh::debian: the real
    // gh 2.23 and the first login only, as that gh keeps one account.
    static std::unique_ptr<GhInstall> installGh(TestSupport::FakeTools& tools,
        const QList<std::pair<QString, QString>>& loginsAndTokens, Gh kind = Gh::current);
    // The stand-in's `gh --version`.
    static QByteArray currentGhVersion();

private:
    class Server;
    std::unique_ptr<Server> m_server;
};
