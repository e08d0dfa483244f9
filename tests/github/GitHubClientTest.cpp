// The client against a fake GitHub on loopback, a fake gh and real git clones.
#include "github/GitHubClient.h"

#include "platform/ProgramEnvironment.h"

#include "GitHubTestKit.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

using Reply = FakeGitHub::Reply;

namespace {

const QString kClientRunsPath = QStringLiteral("/repos/acme/app/actions/runs");

// Keeps the order of the accounts, so a comparison with its result also checks the order in which
// they are found.
QStringList clientLogins(const QList<GitHubClient::Account>& accounts)
{
    QStringList out;
    for (const auto& a : accounts)
        out.append(a.login);
    return out;
}

// Run ids in the order the client returns them. Comparing ids tells which runs were kept, where a
// bare count could not.
QList<qint64> clientRunIds(const QList<GitHubRun>& runs)
{
    QList<qint64> out;
    for (const auto& r : runs)
        out.append(r.id);
    return out;
}

} // namespace

// MARK: Accounts and discovery

TEST(GitHubClientAccounts, TokensFromTheCliAndTheLoginsOfTheHostsFile)
{
    GitHubKit kit({{QStringLiteral("ann"), QStringLiteral("tok-ann-111111")},
        {QStringLiteral("bob"), QStringLiteral("")}, {QStringLiteral("carol"), QStringLiteral("tok-carol-22")},
        {QStringLiteral("dave"), QStringLiteral("has a space")}});
    GitHubClient client(kit.config());
    // Construction alone finds nobody; the accounts are there only once discover() has run.
    EXPECT_TRUE(client.currentLogins().isEmpty());
    client.discover();
    // Bob has no token; the CLI printed a message instead of dave's.
    EXPECT_EQ(clientLogins(client.currentLogins()), QStringList({QStringLiteral("ann"), QStringLiteral("carol")}));
    EXPECT_EQ(
        client.currentAccounts(), QStringList({QStringLiteral("tok-ann-111111"), QStringLiteral("tok-carol-22")}));
    // gh is asked its version once, then each login's token.
    const QList<QStringList> calls = kit.tools.calls(QStringLiteral("gh"));
    // One version call and four token calls make five: bob and dave are asked for too, though
    // neither ends up as an account. The assertion must stop the test here, because the lines
    // below index into the list.
    ASSERT_EQ(calls.size(), 5);
    EXPECT_EQ(calls[0], QStringList {QStringLiteral("--version")});
    EXPECT_EQ(calls[1],
        QStringList({QStringLiteral("auth"), QStringLiteral("token"), QStringLiteral("--hostname"),
            QStringLiteral("github.com"), QStringLiteral("--user"), QStringLiteral("ann")}));
    // No repository yet: the fetch reports nothing, and no error while signed in.
    const auto result = client.fetch(std::nullopt);
    EXPECT_TRUE(result.runs.isEmpty());
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.logins, (QSet<QString> {QStringLiteral("ann"), QStringLiteral("carol")}));
}

TEST(GitHubClientAccounts, WithoutAnAccountEveryFetchAsksToSignIn)
{
    // An explicitly empty list gives a kit without accounts. The default kit is not the same
    // thing: it has ann signed in.
    GitHubKit kit(QList<std::pair<QString, QString>> {});
    GitHubClient client(kit.config());
    client.discover();
    EXPECT_EQ(client.fetch(std::nullopt).error,
        QStringLiteral("Sign in with the GitHub CLI (gh auth login) to see Actions runs."));
    EXPECT_FALSE(client.fetchPullRequests().ok());
}

TEST(GitHubClientAccounts, AFifoAsTheHostsFileIsNoAccountAndHoldsNothing)
{
    GitHubKit kit;
    GitHubClient::Config config = kit.config();
    config.hostsFile = kit.dir.filePath(QStringLiteral("hosts-fifo.yml"));
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // here does. A regular-file check or a non-blocking open is what lets discover() return. If
    // mkfifo failed, the test would prove nothing, hence the assertion.
    ASSERT_EQ(::mkfifo(QFile::encodeName(config.hostsFile).constData(), 0600), 0);
    GitHubClient client(config);
    // Discovery runs on its own thread so that this one can time it. The future of std::async
    // waits for its task when destroyed, so a reader that stayed blocked would hang the whole test
    // program rather than fail one test.
    auto discovered = std::async(std::launch::async, [&client] { client.discover(); });
    if (discovered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let the blocked open go so the test can end.
        const int fd = ::open(QFile::encodeName(config.hostsFile).constData(), O_WRONLY);
        if (fd >= 0)
            ::close(fd);
        // The task holds a reference to client, so it has to finish before FAIL returns and the
        // locals are destroyed.
        discovered.wait();
        FAIL() << "reading a FIFO as gh's hosts file blocked";
    }
    // The future is ready by now, so discover() has finished and the client can be read from this
    // thread without a race.
    EXPECT_TRUE(client.currentLogins().isEmpty());
}

TEST(GitHubClientDiscovery, RepositoriesFoldersAndGitDirectoriesOfTheRecentFolders)
{
    GitHubKit kit;
    const auto newer = kit.clone(QStringLiteral("acme/app"), QStringLiteral("app"));
    const auto older = kit.clone(QStringLiteral("acme/app"), QStringLiteral("app-second"));
    // The scp-like SSH form with capitals: the name must come out as Acme/Lib, with its case kept.
    const auto other = TestSupport::makeGitHubClone(
        kit.dir.path(), QStringLiteral("lib"), QStringLiteral("git@github.com:Acme/Lib.git"));
    kit.folders.append(other.folder);
    // A real clone with a well-formed remote, but on a host that is not GitHub, so it must add no
    // repository.
    const auto lab = TestSupport::makeGitHubClone(
        kit.dir.path(), QStringLiteral("lab"), QStringLiteral("https://gitlab.com/acme/lab.git"));
    kit.folders.append(lab.folder);
    // A host that only contains the word is someone else's.
    const auto lookalike = TestSupport::makeGitHubClone(
        kit.dir.path(), QStringLiteral("look"), QStringLiteral("https://github.com.example.net/acme/look.git"));
    kit.folders.append(lookalike.folder);
    // A recent folder may have been deleted since; it has to be passed over without stopping the
    // search.
    kit.folders.append(kit.dir.filePath(QStringLiteral("missing")));
    // A worktree of the first clone leads to the same repository.
    const QString worktree = kit.dir.filePath(QStringLiteral("app-wt"));
    TestSupport::git(newer.folder, {QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"), worktree});
    kit.folders.append(worktree);
    // Documents is an ordinary folder here: nothing of the user's is guarded.
    const auto documents = TestSupport::makeGitHubClone(QDir::homePath() + QStringLiteral("/Documents"),
        QStringLiteral("secret"), QStringLiteral("https://github.com/acme/secret.git"));
    // Put in front, so that acme/secret has to lead the list of repositories below.
    kit.folders.prepend(documents.folder);

    GitHubClient client(kit.config());
    client.discover();
    // Each repository is listed once although acme/app has two clones and a worktree. The gitlab
    // clone, the lookalike host and the missing folder add nothing.
    EXPECT_EQ(client.repos(),
        QStringList({QStringLiteral("acme/secret"), QStringLiteral("acme/app"), QStringLiteral("Acme/Lib")}));
    // Several folders lead to acme/app, yet folder() gives a single one: that of the first clone
    // made, not app-second or the worktree.
    EXPECT_EQ(client.folder(QStringLiteral("acme/app")), newer.folder);
    EXPECT_EQ(client.folder(QStringLiteral("Acme/Lib")), other.folder);
    // The map goes from git directory to repository, so both clones of acme/app keep an entry of
    // their own, while folder() can only name one of them.
    const QHash<QString, QString> dirs = client.repoGitDirs();
    EXPECT_EQ(dirs.value(newer.gitDir), QStringLiteral("acme/app"));
    EXPECT_EQ(dirs.value(older.gitDir), QStringLiteral("acme/app"));
    EXPECT_EQ(dirs.value(other.gitDir), QStringLiteral("Acme/Lib"));
    EXPECT_EQ(dirs.value(documents.gitDir), QStringLiteral("acme/secret"));
    EXPECT_EQ(dirs.size(), 4); // the worktree shares its clone's directory
    EXPECT_EQ(client.githubRepo(worktree), QStringLiteral("acme/app"));
    // A worktree has its own folder but shares the common git directory of its clone, which is why
    // it adds no fifth entry to the map.
    EXPECT_EQ(client.gitCommonDir(worktree), newer.gitDir);
    EXPECT_EQ(client.githubRepo(lab.folder), std::nullopt);
}

TEST(GitHubClientDiscovery, RemoteAddresses)
{
    const QStringList hosts {QStringLiteral("github.com")};
    // The host must match a known one as a whole, ignoring case: GitHub.com counts,
    // github.com-work does not. A plain path has no host, even with github.com among its folders.
    // The last two path parts make the name, less a slash or .git at the end, so
    // group/sub/owner/name.git gives owner/name and my.repo.git gives my.repo. A part that is ..
    // or holds a space refuses the address.
    const struct
    {
        const char* url;
        std::optional<QString> repo;
    } cases[] = {
        {"git@github.com:Owner/Repo.git", QStringLiteral("Owner/Repo")},
        {"https://github.com/owner/name/", QStringLiteral("owner/name")},
        {"https://github.com/owner/name", QStringLiteral("owner/name")},
        {"ssh://git@github.com/owner/name.git", QStringLiteral("owner/name")},
        {"https://user@GitHub.com/owner/my.repo.git", QStringLiteral("owner/my.repo")},
        {"https://github.com/group/sub/owner/name.git", QStringLiteral("owner/name")},
        {"https://gitlab.com/owner/name.git", std::nullopt},
        {"git@github.com-work:owner/name.git", std::nullopt},
        {"https://github.com.evil.example/owner/name.git", std::nullopt},
        {"/srv/git/github.com/owner/name.git", std::nullopt},
        {"https://github.com/owner/..", std::nullopt},
        {"https://github.com/../name", std::nullopt},
        {"https://github.com/owner/na me", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GitHubLogins::parseRemote(QString::fromUtf8(c.url), hosts), c.repo) << c.url;
    // An Enterprise server's remotes count once its host is known.
    EXPECT_EQ(GitHubLogins::parseRemote(QStringLiteral("git@ghe.example.com:o/n.git"),
                  {QStringLiteral("github.com"), QStringLiteral("ghe.example.com")}),
        QStringLiteral("o/n"));
}

TEST(GitHubClientConfig, ApiAddressAndHostsFile)
{
    const struct
    {
        const char* text;
        std::optional<QString> api;
    } cases[] = {
        {"https://api.github.com", QStringLiteral("https://api.github.com")},
        {"https://ghe.example.com/api/v3/", QStringLiteral("https://ghe.example.com/api/v3")},
        {"http://127.0.0.1:8080", QStringLiteral("http://127.0.0.1:8080")},
        {"http://localhost:9", QStringLiteral("http://localhost:9")},
        {"http://[::1]:9", QStringLiteral("http://[::1]:9")},
        {"http://api.github.com", std::nullopt},
        {"http://10.0.0.1", std::nullopt},
        {"ftp://127.0.0.1", std::nullopt},
        {"https://user:pw@api.github.com", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& c : cases) {
        // The result is turned into text only if there is one, so a refused address compares equal
        // to the std::nullopt of its row.
        const auto api = GitHubClient::Config::apiOverride(QString::fromUtf8(c.text));
        EXPECT_EQ(api ? std::optional(api->toString()) : std::nullopt, c.api) << c.text;
    }
    ProgramEnvironment environment;
    environment.configHome = QStringLiteral("/y");
    // Without the variable the path is the config home plus gh/hosts.yml.
    EXPECT_EQ(GitHubClient::Config::standardHostsFile(environment), QStringLiteral("/y/gh/hosts.yml"));
    environment.variables.insert(QStringLiteral("GH_CONFIG_DIR"), QString());
    EXPECT_EQ(GitHubClient::Config::standardHostsFile(environment), QStringLiteral("/y/gh/hosts.yml"));
    // GH_CONFIG_DIR names gh's own directory, so only the file name is added: /x/gh gives
    // /x/gh/hosts.yml, not /x/gh/gh/hosts.yml.
    environment.variables.insert(QStringLiteral("GH_CONFIG_DIR"), QStringLiteral("/x/gh"));
    EXPECT_EQ(GitHubClient::Config::standardHostsFile(environment), QStringLiteral("/x/gh/hosts.yml"));
}

// MARK: Workflow runs

TEST(GitHubClientRuns, RequestShapeConditionalRequestsAndTheCache)
{
    GitHubKit kit;
    kit.clone(QStringLiteral("acme/app"));
    FakeGitHub::RunSpec recent;
    recent.id = 1;
    recent.created = kit.now().addSecs(-3600);
    FakeGitHub::RunSpec old = recent;
    old.id = 2;
    old.created = kit.now().addSecs(-259'201); // 3 days and a second
    // Older than the run that gets dropped, but still queued and without a conclusion. Age alone
    // must not hide a run that has not finished.
    FakeGitHub::RunSpec stuck = old;
    stuck.id = 3;
    stuck.status = QStringLiteral("queued");
    stuck.conclusion = std::nullopt;
    stuck.created = kit.now().addDays(-5);
    kit.runs(QStringLiteral("acme/app"), {recent, old, stuck}, "\"etag-1\"");

    GitHubClient client(kit.config());
    client.discover();
    auto result = client.fetch(std::nullopt);
    // Run 2 is one second past the three days and goes; run 3 is five days old and stays because
    // it is still queued.
    EXPECT_EQ(clientRunIds(result.runs), QList<qint64>({1, 3}));
    EXPECT_EQ(result.repos, QStringList({QStringLiteral("acme/app")}));
    ASSERT_EQ(kit.github.requests().size(), 1);
    const auto first = kit.github.requests().first();
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.path, kClientRunsPath);
    EXPECT_EQ(first.query.toString(), QStringLiteral("per_page=10"));
    EXPECT_EQ(first.header("Authorization"), "Bearer tok-ann-111111");
    EXPECT_EQ(first.header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(first.header("X-GitHub-Api-Version"), "2022-11-28");
    // There is no cached answer yet, so no ETag to send. A conditional header here could bring a
    // 304 with nothing to stand in for it.
    EXPECT_FALSE(first.hasHeader("If-None-Match"));
    // The successful read also stores which login could read the repository, so that a later start
    // can begin with that account.
    EXPECT_EQ(kit.defaults.dictionary(GitHubLogins::repoLogins.key()),
        (QVariantMap {{QStringLiteral("acme/app"), QStringLiteral("ann")}}));

    // Unchanged: GitHub answers 304 and the cached runs stand in.
    kit.github.setReply("GET", kClientRunsPath, Reply::error(304));
    result = client.fetch(std::nullopt);
    EXPECT_EQ(clientRunIds(result.runs), QList<qint64>({1, 3}));
    // The ETag goes back exactly as it came, quotes included.
    EXPECT_EQ(kit.github.requests().last().header("If-None-Match"), "\"etag-1\"");

    // Only the named repositories are asked: an empty set asks none with a cached list.
    kit.github.clearRequests();
    result = client.fetch(QSet<QString> {});
    EXPECT_EQ(clientRunIds(result.runs), QList<qint64>({1, 3}));
    EXPECT_TRUE(kit.github.requests().isEmpty());
    // The fake still answers 304 here; only the number of requests matters.
    result = client.fetch(QSet<QString> {QStringLiteral("acme/app")});
    EXPECT_EQ(kit.github.requests().size(), 1);
}

TEST(GitHubClientRuns, FailuresAndTheirMessages)
{
    // Each row replaces a good answer with a failing one. Failures that may pass keep the cached
    // run on show beside a message. A 404 means the account cannot see the repository, so its run
    // is dropped, and without a message.
    const struct
    {
        const char* name;
        Reply reply;
        std::optional<QString> error;
        bool keepsCache;
    } cases[] = {
        {"rate limit exhausted", Reply::error(403).withHeader("X-RateLimit-Remaining", "0"),
            QStringLiteral("GitHub rate limit reached; retrying later."), true},
        {"secondary rate limit", Reply::error(429), QStringLiteral("GitHub rate limit reached; retrying later."), true},
        {"server error", Reply::error(502), QStringLiteral("GitHub returned 502 for acme/app."), true},
        {"unreadable answer", Reply {200, {{"ETag", "\"bad\""}}, "<html>"},
            QStringLiteral("GitHub sent an unreadable answer for acme/app."), true},
        {"no access", Reply::error(404), std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh kit and client for each row, so that no cache, ETag or message carries over from
        // the row before.
        GitHubKit kit;
        kit.clone(QStringLiteral("acme/app"));
        FakeGitHub::RunSpec spec;
        // Created now, so the age limit cannot drop the run and upset the counts.
        spec.created = kit.now();
        kit.runs(QStringLiteral("acme/app"), {spec}, "\"good\"");
        GitHubClient client(kit.config());
        client.discover();
        // The cache must hold a run before the failure, or the check of what is kept would mean
        // nothing.
        ASSERT_EQ(client.fetch(std::nullopt).runs.size(), 1);

        kit.github.setReply("GET", kClientRunsPath, c.reply);
        const auto failed = client.fetch(std::nullopt);
        EXPECT_EQ(failed.error, c.error);
        EXPECT_EQ(failed.runs.size(), c.keepsCache ? 1 : 0);

        // The next good answer clears the message; an unreadable answer left no ETag behind.
        kit.runs(QStringLiteral("acme/app"), {spec, spec});
        const auto later = client.fetch(std::nullopt);
        EXPECT_EQ(later.error, std::nullopt);
        EXPECT_EQ(later.runs.size(), 2);
        // This is the header of the request just sent, so it shows what survived the failure: the
        // ETag of the last good answer, not "bad". That is expected of every row, also the 404
        // that emptied the list.
        EXPECT_EQ(kit.github.requests().last().header("If-None-Match"), "\"good\"");
    }
}

TEST(GitHubClientRuns, UnreachableGitHub)
{
    GitHubKit kit;
    kit.clone(QStringLiteral("acme/app"));
    auto config = kit.config();
    config.api = QUrl(QStringLiteral("http://127.0.0.1:1")); // nothing listens there
    GitHubClient client(config);
    client.discover();
    const auto result = client.fetch(std::nullopt);
    // A repository that could not be read is not reported as one of the result's repositories.
    EXPECT_TRUE(result.repos.isEmpty());
    ASSERT_TRUE(result.error);
    // Only the presence of a message is checked, not its wording.
    EXPECT_FALSE(result.error->isEmpty());
}

TEST(GitHubClientRuns, TheAccountThatCanReadTheRepository)
{
    GitHubKit kit({{QStringLiteral("ann"), QStringLiteral("tok-ann-111111")},
        {QStringLiteral("bob"), QStringLiteral("tok-bob-222222")}});
    kit.clone(QStringLiteral("acme/app"));
    // Stored before the client is built, as an earlier session would have left it.
    kit.defaults.set(GitHubLogins::repoLogins.key(), QVariantMap {{QStringLiteral("acme/app"), QStringLiteral("bob")}});
    FakeGitHub::RunSpec spec;
    spec.created = kit.now();
    const Reply runs = Reply::json(FakeGitHub::workflowRuns({FakeGitHub::workflowRun(spec)}));
    // Bob, remembered, lost access; Ann can read it.
    kit.github.setHandler([runs](const FakeGitHub::Request& r) -> std::optional<Reply> {
        return r.token() == QLatin1String("tok-bob-222222") ? Reply::error(404) : runs;
    });
    GitHubClient client(kit.config());
    client.discover();
    // The remembered login is in use before the first fetch, and that is why bob is asked ahead of
    // ann.
    EXPECT_EQ(client.login(QStringLiteral("acme/app")), QStringLiteral("bob"));
    EXPECT_EQ(client.fetch(std::nullopt).runs.size(), 1);
    const auto requests = kit.github.requests();
    // Both requests belong to one fetch: a 404 moves on to the next account at once instead of
    // waiting for the next poll.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].token(), QStringLiteral("tok-bob-222222"));
    EXPECT_EQ(requests[1].token(), QStringLiteral("tok-ann-111111"));
    EXPECT_EQ(client.login(QStringLiteral("acme/app")), QStringLiteral("ann"));
    EXPECT_EQ(kit.defaults.dictionary(GitHubLogins::repoLogins.key()),
        (QVariantMap {{QStringLiteral("acme/app"), QStringLiteral("ann")}}));
    // Bob has no entry left, not even an empty list, once his only repository has moved to ann.
    EXPECT_EQ(
        client.reposByLogin(), (QHash<QString, QStringList> {{QStringLiteral("ann"), {QStringLiteral("acme/app")}}}));

    // A rate limit stops the search: the next account is not asked.
    kit.github.clearRequests();
    kit.github.setHandler([](const FakeGitHub::Request&) -> std::optional<Reply> {
        return Reply::error(403).withHeader("X-RateLimit-Remaining", "0");
    });
    client.fetch(std::nullopt);
    // Two accounts are signed in, yet one request is made. A 404 says that this account cannot
    // read the repository; a rate limit says nothing about access, so it gives no reason to try
    // another.
    EXPECT_EQ(kit.github.requests().size(), 1);
}

// A poll that learns no login stores none: a first run without repositories
// writes no settings file.
TEST(GitHubClientRuns, APollThatLearnsNoLoginStoresNone)
{
    GitHubKit kit({{QStringLiteral("ann"), QStringLiteral("tok-ann-111111")}});
    GitHubClient client(kit.config());
    client.discover();
    client.fetch(std::nullopt);
    // Checked apart from the file: a value held in memory but not yet written would already be
    // wrong.
    EXPECT_FALSE(kit.defaults.hasStoredValue(GitHubLogins::repoLogins.key()));
    EXPECT_FALSE(QFileInfo::exists(kit.defaults.filePath()));
}

// The stored logins are read only as a dictionary of texts: anything else is
// no login, and the first good read writes a sound dictionary over it.
TEST(GitHubClientRuns, StoredLoginsOfAnotherShapeAreNotUsed)
{
    // In turn a plain text, a number in place of a login, one sound entry beside a bad one, and a
    // list.
    const QVariant stored[] = {
        QVariant(QStringLiteral("acme/app=bob")),
        QVariant(QVariantMap {{QStringLiteral("acme/app"), 42}}),
        QVariant(QVariantMap {{QStringLiteral("acme/app"), QStringLiteral("bob")},
            {QStringLiteral("acme/lib"), QVariantList {QStringLiteral("bob")}}}),
        QVariant(QVariantList {QStringLiteral("acme/app"), QStringLiteral("bob")}),
    };
    for (const QVariant& value : stored) {
        GitHubKit kit({{QStringLiteral("ann"), QStringLiteral("tok-ann-111111")},
            {QStringLiteral("bob"), QStringLiteral("tok-bob-222222")}});
        kit.clone(QStringLiteral("acme/app"));
        kit.defaults.set(GitHubLogins::repoLogins.key(), value);
        // An empty list of runs is still a successful read, and enough to learn the login.
        kit.runs(QStringLiteral("acme/app"), {});
        GitHubClient client(kit.config());
        client.discover();
        // In the third shape the entry for acme/app is sound, but the bad acme/lib beside it makes
        // the whole dictionary count as unusable.
        EXPECT_EQ(client.login(QStringLiteral("acme/app")), std::nullopt) << value.toString().toStdString();
        client.fetch(std::nullopt);
        // The stored value is replaced, not merged: the broken acme/lib entry is gone as well.
        EXPECT_EQ(kit.defaults.object(GitHubLogins::repoLogins.key()),
            QVariant(QVariantMap {{QStringLiteral("acme/app"), QStringLiteral("ann")}}));
    }
}

TEST(GitHubClientTransport, TheTokenNeverFollowsARedirectToAnotherHost)
{
    GitHubKit kit;
    kit.clone(QStringLiteral("acme/app"));
    // This server would give a good answer, so a redirect that was followed would show twice: as a
    // request here and as a repository in the result.
    FakeGitHub elsewhere;
    elsewhere.setReply("GET", kClientRunsPath, Reply::json(FakeGitHub::workflowRuns({})));
    kit.github.setReply("GET", kClientRunsPath,
        Reply {301, {{"Location", (elsewhere.url() + kClientRunsPath + QStringLiteral("?per_page=10")).toUtf8()}}, {}});
    GitHubClient client(kit.config());
    client.discover();
    const auto result = client.fetch(std::nullopt);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
    EXPECT_TRUE(result.repos.isEmpty());
    // A redirect that is not followed is reported like any other unexpected status.
    EXPECT_EQ(result.error, QStringLiteral("GitHub returned 301 for acme/app."));

    // The same host may move a repository: that redirect is followed.
    kit.github.setReply("GET", kClientRunsPath,
        Reply {301,
            {{"Location", (kit.github.url() + QStringLiteral("/repositories/1/actions/runs?per_page=10")).toUtf8()}},
            {}});
    kit.github.setReply(
        "GET", QStringLiteral("/repositories/1/actions/runs"), Reply::json(FakeGitHub::workflowRuns({})));
    // The result keeps the name from the remote, although the answer came from the /repositories/1
    // path.
    EXPECT_EQ(client.fetch(std::nullopt).repos, QStringList({QStringLiteral("acme/app")}));
    // The last request is the redirected one; without the token there, a private repository could
    // not be read after a move.
    EXPECT_EQ(kit.github.requests().last().token(), QStringLiteral("tok-ann-111111"));
}

// MARK: Notifications

TEST(GitHubClientNotifications, BaselineChangesAndInterval)
{
    GitHubKit kit({{QStringLiteral("ann"), QStringLiteral("tok-ann-111111")},
        {QStringLiteral("bob"), QStringLiteral("tok-bob-222222")}});
    GitHubClient client(kit.config());
    client.discover();
    const QDateTime t = kit.now();
    const auto feed = [](const QList<QJsonObject>& items) {
        QJsonArray array;
        for (const auto& i : items)
            array.append(i);
        return array;
    };
    const QString path = QStringLiteral("/notifications");
    // The issue is 100 seconds newer than the pull request on purpose. If issues counted towards
    // the baseline, the pull request at t plus 5 seconds further down would look old.
    kit.github.setReply("GET", path,
        Reply::json(feed({FakeGitHub::notification(QStringLiteral("PullRequest"), t),
                        FakeGitHub::notification(QStringLiteral("Issue"), t.addSecs(100))}))
            .withHeader("Last-Modified", "Thu, 25 Oct 2012 15:16:27 GMT")
            .withHeader("X-Poll-Interval", "120"));
    auto poll = client.pullRequestNotifications();
    EXPECT_FALSE(poll.changed); // the first poll sets the baseline
    EXPECT_EQ(poll.interval, 120);
    const auto first = kit.github.requests(QByteArrayLiteral("GET"), path);
    // One request for each account, since notifications belong to a user and not to a repository.
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0].query.toString(), QStringLiteral("per_page=50"));
    EXPECT_EQ(first[1].token(), QStringLiteral("tok-bob-222222"));
    EXPECT_FALSE(first[0].hasHeader("If-Modified-Since"));

    kit.github.clearRequests();
    kit.github.setReply("GET", path, Reply::error(304).withHeader("X-Poll-Interval", "30"));
    poll = client.pullRequestNotifications();
    EXPECT_FALSE(poll.changed);
    // The server's interval is used only down to a floor of 60 seconds: 120 passed unchanged, 30
    // is raised to 60.
    EXPECT_EQ(poll.interval, 60);
    // The date goes back as the text the server sent, not parsed and formatted again.
    EXPECT_EQ(kit.github.requests().first().header("If-Modified-Since"), "Thu, 25 Oct 2012 15:16:27 GMT");

    // An older or equal pull-request notification is no change; a newer one is.
    kit.github.setReply("GET", path, Reply::json(feed({FakeGitHub::notification(QStringLiteral("PullRequest"), t)})));
    // The time equals the baseline t, so it is the notification already seen.
    EXPECT_FALSE(client.pullRequestNotifications().changed);
    kit.github.setReply(
        "GET", path, Reply::json(feed({FakeGitHub::notification(QStringLiteral("PullRequest"), t.addSecs(5))})));
    EXPECT_TRUE(client.pullRequestNotifications().changed);
    // The same feed again: the poll before moved the baseline to t plus 5 seconds, so one
    // notification is reported once.
    EXPECT_FALSE(client.pullRequestNotifications().changed);
    // An unreadable feed changes nothing.
    kit.github.setReply("GET", path, Reply {200, {}, "{"});
    EXPECT_FALSE(client.pullRequestNotifications().changed);
}

TEST(GitHubClientNotifications, AFirstQuietFeedMakesTheFirstPullRequestNotificationAChange)
{
    GitHubKit kit;
    GitHubClient client(kit.config());
    client.discover();
    const QString path = QStringLiteral("/notifications");
    kit.github.setReply("GET", path, Reply::json(QJsonArray {}));
    // An empty first feed still sets a baseline, one that any later pull-request notification will
    // pass.
    EXPECT_FALSE(client.pullRequestNotifications().changed);
    kit.github.setReply("GET", path,
        Reply::json(QJsonArray {FakeGitHub::notification(QStringLiteral("PullRequest"), kit.now().addYears(-3))}));
    // Three years old and still a change: what counts is the account's baseline, not the clock.
    // Treating this poll as the first would swallow the notification.
    EXPECT_TRUE(client.pullRequestNotifications().changed);
}
