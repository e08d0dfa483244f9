// The GitHub CLI as users have it, through the application's real object graph:
// Debian 12's own gh 2.23 (run for real, offline) and one that keeps several
// accounts, found where the user's login shell finds it. The first-run window,
// the GitHub model and the tabs all use the same gh.
#include "app/AppAssembly.h"
#include "github/GitHubActions.h"
#include "notch/NotchPanelController.h"
#include "onboarding/SetupStep.h"
#include "pr_tabs/PullRequestRow.h"
#include "pr_tabs/PullRequestsView.h"
#include "terminals/EnvironmentCheck.h"

#include "AppHarness.h"
#include "FakeGitHub.h"
#include "FakeTools.h"
#include "GitFixture.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using TestSupport::waitUntil;
using Reply = FakeGitHub::Reply;
using Gh = FakeGitHub::Gh;
using Accounts = QList<std::pair<QString, QString>>;

namespace {

// A fake GitHub whose pull-request poll answers each token with its own
// account's pull request ("PR_<login>"), and a clone of acme/app among the
// recent projects; the harness of the application's graph.
class GhCliRoad
{
public:
    explicit GhCliRoad(const Accounts& accounts)
        : api("QUORBEL_GITHUB_API", github.url())
        , projects(TestSupport::outsideTmpTemplate(QStringLiteral("ghcli")))
    {
        clone = TestSupport::makeGitHubClone(
            projects.path(), QStringLiteral("app"), QStringLiteral("git@github.com:acme/app.git"));
        history = TestSupport::writePromptHistory(clone.folder, harness.timers.clock.now(), QStringLiteral("hi"));
        github.setReply(
            "GET", QStringLiteral("/repos/acme/app/actions/runs"), Reply::json(FakeGitHub::workflowRuns({})));
        QHash<QString, QJsonObject> byToken;
        qint64 number = 1;
        for (const auto& [login, token] : accounts) {
            FakeGitHub::PRSpec spec;
            spec.id = QStringLiteral("PR_") + login;
            spec.repo = QStringLiteral("acme/app");
            spec.number = number++;
            spec.title = QStringLiteral("Work of ") + login;
            spec.author = login;
            spec.updated = harness.timers.clock.now().addSecs(-600);
            FakeGitHub::PollAnswer poll;
            poll.open = {FakeGitHub::pullRequestNode(spec)};
            byToken.insert(token, FakeGitHub::pollAnswer(poll));
        }
        github.setGraphQL([byToken](const FakeGitHub::Request& r) -> std::optional<Reply> {
            if (!byToken.contains(r.token()))
                return Reply::error(401);
            return Reply::json(byToken.value(r.token()));
        });
        harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
    }
    ~GhCliRoad()
    {
        harness.app.reset();
        QFile::remove(history);
    }

    AppAssembly& start()
    {
        harness.start();
        EXPECT_TRUE(waitUntil([&] { return !app().tools().isChecking(); }, 20000));
        EXPECT_TRUE(waitUntil([&] { return app().ci().isLoaded() && !app().ci().isRefreshing(); }, 30000));
        TestSupport::drainEvents();
        return app();
    }
    AppAssembly& app() const { return *harness.app; }

    // The ids of the pull requests the PRs tab lists, once it shows them.
    QStringList prsTabRows()
    {
        NotchPanelController& notch = app().notch();
        if (!notch.isExpanded())
            notch.toggleFromKeyboard();
        notch.setTab(NotchPanelController::Tab::prs);
        PullRequestsView* view = nullptr;
        waitUntil([&] { return (view = harness.shown<PullRequestsView>()) && !view->rows().isEmpty(); }, 10000);
        QStringList ids;
        if (view)
            for (PullRequestRow* row : view->rows())
                ids.append(row->content().pr.id);
        ids.sort();
        return ids;
    }

    FakeGitHub github;
    ScopedEnv api;
    QTemporaryDir projects;
    TestSupport::GitHubClone clone;
    QString history;
    TestSupport::AppHarness harness;
};

QStringList logins(const Accounts& accounts)
{
    QStringList out;
    for (const auto& account : accounts)
        out.append(account.first);
    return out;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// Each gh signs the model in with every account it can name: Debian's 2.23 the
// one of its older hosts file (no --user there), a current one all of its own.
// The first-run window says the same accounts, and the tabs fill from GitHub.
TEST(GhCliRoads, EachGhSignsTheTabsInWithItsAccounts)
{
    const struct
    {
        const char* name;
        Gh kind;
        Accounts accounts;
    } ghs[] = {
        {"Debian's gh 2.23", Gh::debian, {{QStringLiteral("newuser"), QStringLiteral("gho_16C7e42F292c6912E7710c8")}}},
        {"a gh with several accounts", Gh::current,
            {{QStringLiteral("ann"), QStringLiteral("gho_ann_111")},
                {QStringLiteral("bob"), QStringLiteral("gho_bob_222")}}},
    };
    for (const auto& g : ghs) {
        SCOPED_TRACE(g.name);
        TestSupport::FakeTools tools;
        const auto gh = FakeGitHub::installGh(tools, g.accounts, g.kind);
        GhCliRoad road(g.accounts);
        AppAssembly& app = road.start();

        const DevEnvironment& seen = app.tools().environment();
        ASSERT_TRUE(seen.gh && seen.gh->path);
        EXPECT_EQ(*seen.gh->path, gh->gh);
        EXPECT_EQ(
            SetupStep::ghDetail(seen), QStringLiteral("Signed in as ") + logins(g.accounts).join(QStringLiteral(", ")));
        // The model reads with each account's own token.
        QStringList modelLogins(app.ci().logins().cbegin(), app.ci().logins().cend());
        EXPECT_EQ(sorted(modelLogins), sorted(logins(g.accounts)));
        QStringList tokens;
        for (const auto& request : road.github.graphQLRequests())
            tokens.append(request.token());
        for (const auto& [login, token] : g.accounts)
            EXPECT_TRUE(tokens.contains(token)) << login.toStdString();
        EXPECT_EQ(app.ci().pullRequestsError(), std::nullopt);
        EXPECT_EQ(app.ci().error(), std::nullopt);
        QStringList expected;
        for (const QString& login : logins(g.accounts))
            expected.append(QStringLiteral("PR_") + login);
        EXPECT_EQ(road.prsTabRows(), sorted(expected));
    }
}

// A gh that only the login shell's own rc file puts on PATH (fish's
// config.fish, as Homebrew on Linux or ~/.local/bin are added): the first-run
// window and the PRs tab both use it, with both of its accounts.
TEST(GhCliRoads, AGhOnlyTheLoginShellFindsIsTheOneEveryPartUses)
{
    const QString fish = QStandardPaths::findExecutable(QStringLiteral("fish"));
    ASSERT_FALSE(fish.isEmpty()) << "fish is needed (scripts/install-deps installs it)";
    const Accounts accounts {
        {QStringLiteral("ann"), QStringLiteral("gho_ann_111")}, {QStringLiteral("bob"), QStringLiteral("gho_bob_222")}};
    // Not on Quorbel's own PATH.
    TestSupport::FakeTools loginOnly(false);
    const auto gh = FakeGitHub::installGh(loginOnly, accounts, Gh::current);
    ASSERT_FALSE(qEnvironmentVariable("PATH").contains(loginOnly.dir()));
    QFile::remove(QDir::homePath() + QStringLiteral("/.profile"));
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/fish/config.fish");
    ASSERT_TRUE(TestSupport::writeFile(config,
        QStringLiteral("set -gx PATH %1 $PATH\n").arg(TestSupport::FakeTools::quoted(loginOnly.dir())).toUtf8()));
    ScopedEnv shell("SHELL", fish);
    GhCliRoad road(accounts);
    AppAssembly& app = road.start();

    const DevEnvironment& seen = app.tools().environment();
    ASSERT_TRUE(seen.gh && seen.gh->path);
    EXPECT_EQ(*seen.gh->path, gh->gh);
    EXPECT_TRUE(SetupStep::ghRow(seen).ok);
    EXPECT_EQ(SetupStep::ghDetail(seen), QStringLiteral("Signed in as ann, bob"));
    QStringList modelLogins(app.ci().logins().cbegin(), app.ci().logins().cend());
    EXPECT_EQ(sorted(modelLogins), (QStringList {QStringLiteral("ann"), QStringLiteral("bob")}));
    // That gh was asked for both tokens, by --user.
    int tokenCalls = 0;
    for (const QStringList& call : loginOnly.calls(QStringLiteral("gh")))
        tokenCalls += call.contains(QStringLiteral("--user")) ? 1 : 0;
    EXPECT_EQ(tokenCalls, 2);
    EXPECT_EQ(road.prsTabRows(), (QStringList {QStringLiteral("PR_ann"), QStringLiteral("PR_bob")}));
    QFile::remove(config);
}
