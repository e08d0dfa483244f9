#pragma once

// What the tests of the PRs and CI tabs share: real git repositories (an origin
// served over HTTP by the fake GitHub, a clone of it, commits and branches), a
// GitHub model loaded from the fake GitHub's answers, and the fixer on it.
#include "agents/AgentBridge.h"
#include "agents/Agents.h"
#include "app/ModelSeams.h"
#include "cifix/CIFixer.h"
#include "github/GitHubActions.h"
#include "github/GitHubClient.h"
#include "github/GitHubReviewMaterial.h"
#include "platform/Clock.h"
#include "platform/Notifier.h"
#include "platform/SecureStore.h"
#include "platform/UserDefaults.h"
#include "ui/RightClickMenu.h"

#include "AgentsHarness.h"
#include "FakeGitHub.h"
#include "FakeGitHubClient.h"
#include "FakeTerminal.h"
#include "FakeTools.h"
#include "TestModels.h"
#include "TestSupport.h"
#include "fakes/FakeTimers.h"
#include "fakes/FakeWorkspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMutex>
#include <QPalette>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace PrTabs {

// The real git, never a recording wrapper a test puts on PATH.
inline QString realGit()
{
    static const QString path = [] {
        for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
            const QString candidate = QString::fromLatin1(dir) + QStringLiteral("/git");
            if (QFileInfo(candidate).isExecutable())
                return candidate;
        }
        return QStringLiteral("git");
    }();
    return path;
}

// Runs git in a folder and returns its trimmed output; fails the test on an error.
inline QString git(const QString& folder, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Ann"));
    env.insert(QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("ann@example.com"));
    env.insert(QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Ann"));
    env.insert(QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("ann@example.com"));
    env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.start(realGit(), args);
    p.waitForFinished(30000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    EXPECT_EQ(p.exitCode(), 0) << "git " << args.join(u' ').toStdString() << ": "
                               << p.readAllStandardError().toStdString();
    return out;
}

// A git on PATH that records its arguments and the environment git's fetches
// depend on, answers `rules` itself and hands every other call to the real git.
inline void recordGit(TestSupport::FakeTools& tools, const QList<TestSupport::FakeRule>& rules = {})
{
    tools.add(QStringLiteral("git"), rules, {}, 0,
        {QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("QUORBEL_GH_TOKEN"), QStringLiteral("GIT_SSH_COMMAND")});
    const QString script = tools.path(QStringLiteral("git"));
    QString text = QString::fromUtf8(TestSupport::readFile(script));
    const QString fallback = QStringLiteral("cat '%1.%2.out'\nexit 0\n").arg(script).arg(rules.size());
    EXPECT_TRUE(text.endsWith(fallback)) << text.toStdString();
    text.replace(fallback, QStringLiteral("exec ") + realGit() + QStringLiteral(" \"$@\"\n"));
    TestSupport::writeFile(script, text.toUtf8(), true);
}

// A repository on "GitHub": a bare origin served over plain HTTP by the fake
// GitHub (git's dumb protocol: the files of the bare repository), optionally only
// with the token, and a local clone of it whose origin is that address.
class Repository
{
public:
    Repository(const QString& root, const QString& repo, const QString& base)
        : name(repo)
        , bare(root + QLatin1Char('/') + repo.section(u'/', 1) + QStringLiteral("-origin.git"))
        , clone(root + QLatin1Char('/') + repo.section(u'/', 1))
        , url(base + QLatin1Char('/') + repo + QStringLiteral(".git"))
    {
        QDir().mkpath(bare);
        git(bare,
            {QStringLiteral("init"), QStringLiteral("--quiet"), QStringLiteral("--bare"),
                QStringLiteral("--initial-branch=main")});
        const QString seed = root + QStringLiteral("/seed-") + repo.section(u'/', 1);
        QDir().mkpath(seed);
        git(seed, {QStringLiteral("init"), QStringLiteral("--quiet"), QStringLiteral("--initial-branch=main")});
        TestSupport::writeFile(seed + QStringLiteral("/README"), "hello\n");
        git(seed, {QStringLiteral("add"), QStringLiteral("README")});
        git(seed, {QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("-m"), QStringLiteral("first")});
        git(seed, {QStringLiteral("push"), QStringLiteral("--quiet"), bare, QStringLiteral("main")});
        m_seed = seed;
        publish();
        git(root, {QStringLiteral("clone"), QStringLiteral("--quiet"), bare, clone});
        git(clone, {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"), url});
        clone = QDir(clone).canonicalPath();
    }

    // A new commit on a branch of the origin (made from main); its id.
    QString pushBranch(const QString& branch, const QString& file = QStringLiteral("change"))
    {
        git(m_seed,
            {QStringLiteral("checkout"), QStringLiteral("--quiet"), QStringLiteral("-B"), branch,
                QStringLiteral("main")});
        TestSupport::writeFile(m_seed + QLatin1Char('/') + file, branch.toUtf8() + "\n");
        git(m_seed, {QStringLiteral("add"), file});
        git(m_seed, {QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("-m"), branch});
        git(m_seed, {QStringLiteral("push"), QStringLiteral("--quiet"), QStringLiteral("--force"), bare, branch});
        publish();
        return git(m_seed, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    }
    // A pull request's head as GitHub keeps it on the origin (refs/pull/<n>/head):
    // a new commit made from main on `from` in the seed, whose branch the origin
    // does not get (a fork's); its id.
    QString pushPullHead(qint64 number, const QString& from, const QString& file = QStringLiteral("forked"))
    {
        git(m_seed,
            {QStringLiteral("checkout"), QStringLiteral("--quiet"), QStringLiteral("-B"), from,
                QStringLiteral("main")});
        TestSupport::writeFile(m_seed + QLatin1Char('/') + file, from.toUtf8() + "\n");
        git(m_seed, {QStringLiteral("add"), file});
        git(m_seed, {QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("-m"), from});
        git(m_seed,
            {QStringLiteral("push"), QStringLiteral("--quiet"), QStringLiteral("--force"), bare,
                QStringLiteral("HEAD:refs/pull/%1/head").arg(number)});
        publish();
        return git(m_seed, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    }
    // Drops a branch from the origin (its commit stays where it was fetched).
    void deleteBranch(const QString& branch)
    {
        git(bare, {QStringLiteral("branch"), QStringLiteral("-D"), branch});
        publish();
    }

    // Serves the origin's files: a request for <path>/<repo>.git/<file>.
    std::optional<FakeGitHub::Reply> serve(const FakeGitHub::Request& request, const QString& needsToken = {}) const
    {
        const QString prefix = QLatin1Char('/') + name + QStringLiteral(".git/");
        if (!request.path.startsWith(prefix))
            return std::nullopt;
        if (!needsToken.isEmpty()) {
            const QByteArray expected
                = "Basic " + QByteArray(QByteArrayLiteral("x-access-token:") + needsToken.toUtf8()).toBase64();
            if (request.header("authorization") != expected)
                return FakeGitHub::Reply::error(401).withHeader("WWW-Authenticate", "Basic realm=\"GitHub\"");
        }
        const QString relative = request.path.mid(prefix.size());
        if (relative.contains(QLatin1String("..")))
            return FakeGitHub::Reply::error(404);
        QFile file(bare + QLatin1Char('/') + relative);
        if (!file.open(QIODevice::ReadOnly))
            return FakeGitHub::Reply::error(404);
        FakeGitHub::Reply reply;
        reply.body = file.readAll();
        return reply;
    }

    const QString name;
    const QString bare;
    QString clone;
    const QString url;

private:
    void publish() { git(bare, {QStringLiteral("update-server-info")}); }
    QString m_seed;
};

// The GitHub model on the fake GitHub, with one signed-in account.
class ModelKit
{
public:
    explicit ModelKit(
        const QList<std::pair<QString, QString>>& logins = {{QStringLiteral("ann"), QStringLiteral("tok-ann-1")}},
        const QString& repositoryRoot = {})
        : defaults(dir.filePath(QStringLiteral("defaults.json")))
        , root(repositoryRoot.isEmpty() ? dir.path() : repositoryRoot)
        , m_gh(FakeGitHub::installGh(tools, logins))
    {
        timers.clock.set(QDateTime::currentDateTimeUtc());
        github.setGraphQL(
            [this](const FakeGitHub::Request& r) -> std::optional<FakeGitHub::Reply> { return answerGraphQL(r); });
        github.setHandler([this](const FakeGitHub::Request& r) -> std::optional<FakeGitHub::Reply> {
            QMutexLocker locked(&m_lock);
            if (m_pageFailure && isPageRead(r, m_pageFailure->diffOnly))
                return FakeGitHub::Reply::error(m_pageFailure->status);
            if (auto reply = FakeGitHub::answerPage(r, pagesFor(r)))
                return reply;
            for (const auto& repo : repositories) {
                if (auto reply = repo->serve(r, tokenOnly.value(repo->name)))
                    return reply;
            }
            return std::nullopt;
        });
    }

    Repository& repository(const QString& repo)
    {
        QMutexLocker locked(&m_lock);
        repositories.push_back(std::make_unique<Repository>(root, repo, github.url()));
        folders.append(repositories.back()->clone);
        return *repositories.back();
    }

    GitHubClient::Config config()
    {
        return TestSupport::fakeGitHubClient(
            github, [this] { return folders; }, defaults, timers.clock, {QStringLiteral("127.0.0.1")});
    }

    GitHubActions::Services services()
    {
        GitHubActions::Services s;
        s.defaults = &defaults;
        s.notifier = &notifier;
        s.clock = &timers.clock;
        s.after = [this](int ms, std::function<void()> fn) { return timers.after(ms, std::move(fn)); };
        s.drawOneInTen = [] { return 0; };
        s.fixTitle = [] { return QStringLiteral("Fix"); };
        s.client = config();
        return s;
    }

    // The runs GitHub lists for a repository.
    void runs(const QString& repo, const QList<FakeGitHub::RunSpec>& specs) { serveRuns(github, repo, specs); }
    static void serveRuns(FakeGitHub& github, const QString& repo, const QList<FakeGitHub::RunSpec>& specs)
    {
        QList<QJsonObject> list;
        for (FakeGitHub::RunSpec s : specs) {
            s.repo = repo;
            list.append(FakeGitHub::workflowRun(s));
        }
        github.setReply("GET", QStringLiteral("/repos/") + repo + QStringLiteral("/actions/runs"),
            FakeGitHub::Reply::json(FakeGitHub::workflowRuns(list)));
    }

    // Loads the model once (discovery, runs, pull requests) and waits for it.
    void load(GitHubActions& ci)
    {
        ci.setEnabled(true);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return ci.isLoaded() && !ci.isRefreshing(); }));
    }

    QTemporaryDir dir;
    TestSupport::FakeTools tools;
    UserDefaults defaults;
    const QString root; // where the repositories are made
    FakeTimers timers;
    FakeNotifier notifier;
    QStringList folders;
    std::vector<std::unique_ptr<Repository>> repositories;
    // Repository -> the token its origin asks for (set before the first request).
    QHash<QString, QString> tokenOnly;

    // The pull requests of the viewer's poll answer.
    void setPullRequests(const QList<FakeGitHub::PRSpec>& specs)
    {
        QMutexLocker locked(&m_lock);
        m_pullRequests = specs;
    }
    // The status GitHub answers the pull-request poll with; none: the pull requests.
    void failPolls(std::optional<int> status)
    {
        QMutexLocker locked(&m_lock);
        m_pollFailure = status;
    }
    // What GitHub gives of one pull request (its text, comments, checks, diff);
    // a pull request of a repository here that has none gets a plain one.
    void setPage(const FakeGitHub::PageSpec& page)
    {
        QMutexLocker locked(&m_lock);
        m_pages.removeIf([&](const FakeGitHub::PageSpec& p) { return p.repo == page.repo && p.number == page.number; });
        m_pages.append(page);
    }
    static FakeGitHub::PageSpec plainPage(const QString& repo, qint64 number)
    {
        FakeGitHub::PageSpec page;
        page.repo = repo;
        page.number = number;
        page.title = QStringLiteral("Change %1").arg(number);
        page.body = QStringLiteral("The change of pull request %1.").arg(number);
        page.branch = QStringLiteral("change-%1").arg(number);
        page.diff = QStringLiteral("diff --git a/file-%1 b/file-%1\nnew file mode 100644\nindex 0000000..e69de29\n"
                                   "--- /dev/null\n+++ b/file-%1\n@@ -0,0 +1 @@\n+change %1\n")
                        .arg(number)
                        .toUtf8();
        page.patch = "From abc123 Mon Sep 17 00:00:00 2001\nSubject: [PATCH] change\n\n---\n" + *page.diff;
        return page;
    }
    // GitHub fails what a review reads of pull requests with `status` (their
    // text and diff, or their diff and patch alone); none: they are served.
    void failPages(std::optional<int> status, bool diffOnly = false)
    {
        QMutexLocker locked(&m_lock);
        m_pageFailure.reset();
        if (status)
            m_pageFailure = PageFailure {*status, diffOnly};
    }
    // GitHub's message for the next review posts; none: they go through.
    void failReviews(const std::optional<QString>& message)
    {
        QMutexLocker locked(&m_lock);
        m_reviewError = message;
    }
    // What the detail query answers for a pull request.
    void setDetail(const QString& id, const FakeGitHub::DetailSpec& spec)
    {
        QMutexLocker locked(&m_lock);
        m_details.insert(id, spec);
    }
    // The GraphQL mutations GitHub received, as their documents' first words.
    QList<FakeGitHub::Request> mutations() const
    {
        QList<FakeGitHub::Request> out;
        for (const auto& r : github.graphQLRequests())
            if (r.graphQLQuery().trimmed().startsWith(QLatin1String("mutation")))
                out.append(r);
        return out;
    }

private:
    std::optional<FakeGitHub::Reply> answerGraphQL(const FakeGitHub::Request& r)
    {
        const QString query = r.graphQLQuery();
        if (query.trimmed().startsWith(QLatin1String("mutation"))) {
            if (query.contains(QLatin1String("addPullRequestReview"))) {
                QMutexLocker locked(&m_lock);
                if (m_reviewError)
                    return FakeGitHub::Reply::json(
                        FakeGitHub::errorAnswer(*m_reviewError, QStringLiteral("addPullRequestReview")));
                return FakeGitHub::Reply::json(QJsonObject {{QStringLiteral("data"),
                    QJsonObject {{QStringLiteral("addPullRequestReview"),
                        QJsonObject {{QStringLiteral("pullRequestReview"),
                            QJsonObject {{QStringLiteral("state"), QStringLiteral("APPROVED")}}}}}}}});
            }
            const QString field = query.contains(QLatin1String("enablePullRequestAutoMerge"))
                ? QStringLiteral("enablePullRequestAutoMerge")
                : query.contains(QLatin1String("disablePullRequestAutoMerge"))
                ? QStringLiteral("disablePullRequestAutoMerge")
                : QStringLiteral("mergePullRequest");
            return FakeGitHub::Reply::json(FakeGitHub::mutationAnswer(field));
        }
        QMutexLocker locked(&m_lock);
        if (query == GitHubGraphQL::detailQuery()) {
            // A pull request's detail, when the test gave one; otherwise no such node.
            const QString id = r.variables().value(QLatin1String("id")).toString();
            if (m_details.contains(id))
                return FakeGitHub::Reply::json(FakeGitHub::detailAnswer(m_details.value(id)));
            return FakeGitHub::Reply::json(QJsonObject {
                {QStringLiteral("data"), QJsonObject {{QStringLiteral("node"), QJsonValue(QJsonValue::Null)}}}});
        }
        if (m_pollFailure)
            return FakeGitHub::Reply::error(*m_pollFailure);
        FakeGitHub::PollAnswer answer;
        for (const FakeGitHub::PRSpec& spec : m_pullRequests)
            answer.open.append(FakeGitHub::pullRequestNode(spec));
        return FakeGitHub::Reply::json(FakeGitHub::pollAnswer(answer));
    }

    // The pages a request may ask for: those set, and a plain one for the
    // pull request it names when none is set. Under the lock.
    QList<FakeGitHub::PageSpec> pagesFor(const FakeGitHub::Request& r) const
    {
        QList<FakeGitHub::PageSpec> out = m_pages;
        QString repo;
        qint64 number = 0;
        if (r.method == "POST") {
            const QJsonObject v = r.variables();
            repo = v.value(QLatin1String("owner")).toString() + QLatin1Char('/')
                + v.value(QLatin1String("repo")).toString();
            number = v.value(QLatin1String("number")).toInteger(v.value(QLatin1String("pr_number")).toInteger());
        } else if (const QStringList parts = r.path.split(u'/');
                   parts.size() == 6 && parts[1] == QLatin1String("repos") && parts[4] == QLatin1String("pulls")) {
            repo = parts[2] + QLatin1Char('/') + parts[3];
            number = parts[5].toLongLong();
        }
        const bool set = std::any_of(out.cbegin(), out.cend(),
            [&](const FakeGitHub::PageSpec& p) { return p.repo == repo && p.number == number; });
        if (number > 0 && !set)
            out.append(plainPage(repo, number));
        return out;
    }

    // A read of a pull request's text (the review's query) or of its diff or patch.
    static bool isPageRead(const FakeGitHub::Request& r, bool diffOnly)
    {
        if (r.method == "POST")
            return !diffOnly && r.graphQLQuery() == GitHubReviewMaterial::query();
        const QStringList parts = r.path.split(u'/');
        return r.method == "GET" && parts.size() == 6 && parts[1] == QLatin1String("repos")
            && parts[4] == QLatin1String("pulls") && !r.header("accept").contains("json");
    }

    struct PageFailure
    {
        int status = 500;
        bool diffOnly = false;
    };
    QList<FakeGitHub::PageSpec> m_pages;
    std::optional<PageFailure> m_pageFailure;
    std::unique_ptr<FakeGitHub::GhInstall> m_gh;
    QMutex m_lock;
    QList<FakeGitHub::PRSpec> m_pullRequests;
    QHash<QString, FakeGitHub::DetailSpec> m_details;
    std::optional<QString> m_reviewError;
    std::optional<int> m_pollFailure;

public:
    // Last, so it goes first: its thread answers from the repositories and the
    // state above until it stops.
    FakeGitHub github;
};

// The tabs' models on the fake GitHub: the GitHub model, a session registry
// driven by the test, and the fixer with a clipboard of its own.
class TabsKit
{
public:
    // No agent installed: the tabs' fix road copies a prompt for whatever agent
    // the user runs; tests that offer agents name them.
    TabsKit()
    {
        terminal.add(QStringLiteral("x-terminal-emulator"));
        fixing.environment = {};
    }

    // Makes the models and loads the GitHub model once.
    void load()
    {
        ci = std::make_unique<GitHubActions>(kit.services());
        kit.load(*ci);
        fixer = std::make_unique<CIFixer>(
            ModelSeams::fixer(*ci, *agents.agents), fixing.services(kit.defaults, workspace));
    }
    // A run of a repository, created `minutesAgo` minutes ago.
    static FakeGitHub::RunSpec run(qint64 id, const QString& workflow, const QString& branch, const QString& sha,
        const char* conclusion, int minutesAgo = 10, const QString& actor = QStringLiteral("ann"))
    {
        FakeGitHub::RunSpec r;
        r.id = id;
        r.name = workflow;
        r.title = QStringLiteral("Fix login");
        r.branch = branch;
        r.sha = sha;
        if (conclusion) {
            r.status = QStringLiteral("completed");
            r.conclusion = QString::fromLatin1(conclusion);
        } else {
            r.status = QStringLiteral("in_progress");
            r.conclusion.reset();
        }
        r.created = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
        r.actor = actor;
        return r;
    }

    ModelKit kit;
    TestSupport::FakeTerminal terminal {kit.tools};
    TestSupport::FakeWorkspace workspace;
    AgentsHarness agents;
    TestSupport::FixerKit fixing;
    std::unique_ptr<GitHubActions> ci;
    std::unique_ptr<CIFixer> fixer;
};

// Shows the widget on black at a width (its natural height when none is given)
// and saves its picture when QUORBEL_SNAPSHOT_DIR is set.
inline void showAt(
    QWidget* widget, const QString& name, int width, int height = 0, const QString& suite = QStringLiteral("pr_tabs"))
{
    widget->setAutoFillBackground(true);
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, Qt::black);
    widget->setPalette(p);
    widget->show();
    widget->resize(width, 10);
    const int natural = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    widget->resize(width, height > 0 ? height : qMax(40, natural));
    TestSupport::drainEvents();
    TestSupport::saveSnapshot(widget, suite + u'-' + name);
}

// The widgets of a view that a style sheet styles (their own or an ancestor's):
// each costs Qt style data of its own.
inline QStringList styledBySheets(QWidget* view)
{
    QStringList out;
    for (QWidget* w : view->findChildren<QWidget*>())
        if (w->testAttribute(Qt::WA_StyleSheet))
            out << QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName();
    return out;
}

// A menu as texts: "---" for a divider, "# title" for a section, "title ✓" for a
// checked entry, "title > [entries]" for a submenu.
inline QStringList menuTexts(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            out << (a->text().isEmpty() ? QStringLiteral("---") : QStringLiteral("# ") + a->text());
        else if (a->menu())
            out << a->text() + QStringLiteral(" > [") + menuTexts(a->menu()).join(QStringLiteral(", ")) + u']';
        else
            out << a->text() + (a->isChecked() ? QStringLiteral(" ✓") : QString());
    }
    return out;
}

// The same for menu entries before they become a menu.
inline QStringList itemTexts(const QList<MenuItem>& items)
{
    std::unique_ptr<QMenu> menu(RightClickMenu::build(items, nullptr));
    return menuTexts(menu.get());
}

// Runs the entry with this title (a submenu's entries included).
inline bool trigger(QMenu* menu, const QString& title)
{
    for (QAction* a : menu->actions()) {
        if (a->menu() && trigger(a->menu(), title))
            return true;
        if (!a->isSeparator() && !a->menu() && a->text() == title) {
            a->trigger();
            return true;
        }
    }
    return false;
}

} // namespace PrTabs
