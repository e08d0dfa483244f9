/*
 * Checks the composer that starts a coding agent in a chosen folder and terminal: first its model
 * alone, then the view over that model. A test writes stored settings and a prompt history, builds
 * the model or view from the fixture's services, loads it, and calls settle() until the background
 * work and its queued results are through. Agents and hosts are there right after loading, while
 * projects and git state come with settle(). Launches run real processes against fake programs
 * that log their arguments, and those logs are the evidence that an agent started. A gate file can
 * hold git back for one folder, which fixes the order of events where a test depends on it.
 */
#include "agents_tab/NewAgentModel.h"

#include "agents/Agents.h"
#include "agents_tab/NewAgentView.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "settings/Settings.h"
#include "terminals/AgentLauncher.h"
#include "terminals/ProcessRunner.h"
#include "ui/HoverRegistry.h"
#include "ui/Palette.h"
#include "ui/Text.h"
#include "ui/ToolBadge.h"

#include "AgentsTabSupport.h"
#include "FakeTerminal.h"
#include "FakeTools.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeWorkspace.h"

#include <QApplication>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>

using namespace AgentLauncher;
using namespace LaunchHosts;
using AgentsTabTest::showsText;
using RecentProjects::Project;
using TestSupport::FakeTools;

namespace {

// The logging git hands its calls on to this one. The fixtures also call it directly, so making a
// repository leaves no entries in the log that the tests count.
const QString realGit = QStringLiteral("/usr/bin/git");

// Lets the composer's background work finish and applies what it handed back,
// until nothing more is started.
bool settle()
{
    // Handling events can start more work: when the recent list arrives, for example, the chosen
    // folder gets its git check. So a round waits for the pool, delivers the results, and ends the
    // loop only if the pool is still idle. It gives false after a 30-second wait or 50 rounds.
    // Work held by holdGit() must be released first, or the wait runs out.
    QThreadPool& pool = Dispatch::userInitiated();
    for (int round = 0; round < 50; ++round) {
        if (!pool.waitForDone(30000))
            return false;
        TestSupport::drainEvents();
        if (pool.waitForDone(0))
            return true;
    }
    return false;
}

// Dividers become "---", so comparing the list checks where they stand as well as the entries. The
// overload below does the same for items not yet made into a menu.
QStringList titles(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("---") : a->text());
    return out;
}

QStringList titles(const QList<MenuItem>& items)
{
    QStringList out;
    for (const MenuItem& item : items)
        out << (item.kind == MenuItem::Kind::divider ? QStringLiteral("---") : item.title);
    return out;
}

// Runs the first action with this title, as a click in the menu would. A title that is not there
// is reported as a failure without ending the test, so the checks after it still run.
void choose(const QList<MenuItem>& items, const QString& title)
{
    for (const MenuItem& item : items) {
        if (item.kind == MenuItem::Kind::action && item.title == title) {
            item.handler();
            return;
        }
    }
    ADD_FAILURE() << "no entry " << title.toStdString();
}

// The user's machine for the composer: Claude Code and Codex folders in the
// test home with a prompt history naming project folders (outside /tmp, where
// no project is offered), a git that logs its calls and can be held for one
// folder, a login shell and a terminal emulator that record what they run, and
// a workspace where only Terminal is installed unless a test says otherwise.
class ComposerTest : public ::testing::Test
{
protected:
    // The members are ready when the body runs: folders before base, as they are declared, and the
    // tools before both. base is the canonical path, so links above the folder do not upset the
    // comparisons with paths that come back. The environment is set here, before a test builds its
    // first model.
    ComposerTest()
        : folders(TestSupport::outsideTmpTemplate(QStringLiteral("composer")))
        , base(QDir(folders.path()).canonicalPath())
    {
        // A terminal named in the environment of whoever runs the tests must not decide which one
        // is started.
        qunsetenv("TERMINAL");
        // No repository above the fixtures counts, wherever they lie.
        qputenv("GIT_CEILING_DIRECTORIES", QFile::encodeName(base));
        workspace.installed = {appID(Host::terminal)};

        const QString slow = tools.quoted(tools.dir() + QStringLiteral("/slow"));
        const QString gate = tools.quoted(tools.dir() + QStringLiteral("/gate"));
        // The composer calls git as "git -C folder ...", so $2 is the folder. If it equals the
        // text in the slow file, the script sleeps in steps of 0.02 seconds until the gate file
        // exists. Then it runs the real git, keeps its exit status, adds the folder to git.done
        // and exits with that status. The caller sees git's own result, just later.
        tools.add(QStringLiteral("git"),
            {{{}, "", 0,
                QStringLiteral("if [ \"$2\" = \"$(cat %1 2>/dev/null)\" ]; then\n"
                               "  while [ ! -e %2 ]; do sleep 0.02; done\nfi\n"
                               "%3 \"$@\"; s=$?\nprintf '%s\\n' \"$2\" >> %4\nexit $s")
                    .arg(slow, gate, tools.quoted(realGit), tools.quoted(tools.dir() + QStringLiteral("/git.done")))}});

        // Puts the fake tools first on PATH and runs its second argument when the first is -lc, as
        // a login shell given a command would. It exits with 0 whatever the command did, so a test
        // has to look at the logged calls to learn whether an agent ran.
        shell = tools.dir() + QStringLiteral("/login-shell");
        TestSupport::writeFile(shell,
            QStringLiteral("#!/bin/sh\nPATH=%1:$PATH\n[ \"$1\" = -lc ] && eval \"$2\"\nexit 0\n")
                .arg(tools.dir())
                .toUtf8(),
            true);
        qputenv("SHELL", shell.toLocal8Bit());
        // Drops its arguments up to and including -e and runs the rest. From "-e shell -lc
        // command" it runs the shell with the other two.
        tools.add(QStringLiteral("x-terminal-emulator"),
            {{{}, "", 0, QStringLiteral("while [ $# -gt 0 ] && [ \"$1\" != -e ]; do shift; done; shift; \"$@\"")}});
        // What the installed-tools check found.
        for (const char* agent : {"claude", "codex"}) {
            // The two fake agents do nothing but leave a log of their arguments. Their paths go
            // into found, which the model gets through a callback.
            const QString name = QString::fromLatin1(agent);
            found.agents.append({name, name, tools.add(name, {}), true});
        }

        claudeDir = home(QStringLiteral(".claude"));
        QDir().mkpath(claudeDir + QStringLiteral("/projects"));
        home(QStringLiteral(".codex"));
    }

    ~ComposerTest() override
    {
        // Work may still be running in the temporary folders with the variables set above, so it
        // has to finish before either is taken away.
        settle();
        qunsetenv("SHELL");
        qunsetenv("GIT_CEILING_DIRECTORIES");
        // Removed by name because .claude is in madeInHome only if this test created it. In a
        // folder that was there before, the history would otherwise stay for the next test.
        QFile::remove(claudeDir + QStringLiteral("/history.jsonl"));
        for (const QString& made : madeInHome)
            QDir(made).removeRecursively();
    }

    // A folder below the test home, removed afterwards when the test made it.
    QString home(const QString& relative)
    {
        const QString path = TestSupport::homeDir() + QLatin1Char('/') + relative;
        // What gets recorded is the first part of the path: for "Documents/app" it is Documents,
        // and the destructor removes that whole tree. The check comes before mkpath(), since
        // afterwards the folder would exist in any case and one that was there before could not be
        // told apart.
        const QString top = TestSupport::homeDir() + QLatin1Char('/') + relative.section(u'/', 0, 0);
        if (!QFileInfo::exists(top))
            madeInHome.append(top);
        QDir().mkpath(path);
        return path;
    }
    QString folder(const QString& name) const
    {
        const QString path = base + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return path;
    }
    // Returns void because the ASSERT macros need that, so a failure here does not stop the
    // caller. The identity is passed with -c, which makes the commit work without any git
    // configuration. The empty commit gives the repository a HEAD, from which a new worktree can
    // be made.
    static void gitInit(const QString& path)
    {
        ASSERT_EQ(
            ProcessRunner::run(realGit, {QStringLiteral("init"), QStringLiteral("-q"), path}, 20, true).status, 0);
        ASSERT_EQ(ProcessRunner::run(realGit,
                      {QStringLiteral("-C"), path, QStringLiteral("-c"), QStringLiteral("user.name=Test"),
                          QStringLiteral("-c"), QStringLiteral("user.email=test@example.com"), QStringLiteral("commit"),
                          QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
                          QStringLiteral("start")},
                      20, true)
                      .status,
            0);
    }
    QString repo(const QString& name) const
    {
        const QString path = folder(name);
        gitInit(path);
        return path;
    }
    // The Claude Code prompt history: each folder used at the given minute.
    void history(const QList<std::pair<QString, int>>& uses) const
    {
        // One JSON object a line, with the time in milliseconds. Minute 1 gives 1700000060000 and
        // minute 5 gives 1700000300000, so a higher number means a more recent use. The order of
        // the pairs in the list does not matter for that.
        QByteArray bytes;
        for (const auto& [path, minute] : uses) {
            bytes += QJsonDocument(QJsonObject {{QStringLiteral("project"), path},
                                       {QStringLiteral("timestamp"), 1.7e12 + minute * 60000.0}})
                         .toJson(QJsonDocument::Compact)
                + '\n';
        }
        TestSupport::writeFile(claudeDir + QStringLiteral("/history.jsonl"), bytes);
    }
    // Puts an Orca on the fake PATH that answers "repo list --json" with these ids and paths. It
    // also makes Orca count as installed, so it has to be called before the model loads.
    void orcaKnows(const QList<std::pair<QString, QString>>& repos)
    {
        QJsonArray list;
        for (const auto& [id, path] : repos)
            list.append(QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("path"), path}});
        const QJsonObject reply {
            {QStringLiteral("ok"), true}, {QStringLiteral("result"), QJsonObject {{QStringLiteral("repos"), list}}}};
        tools.addOrca({{{QStringLiteral("repo"), QStringLiteral("list"), QStringLiteral("--json")},
                          QJsonDocument(reply).toJson(QJsonDocument::Compact)}},
            R"({"ok":true})");
    }
    // Git checks of the folder so far.
    int gitChecks(const QString& path) const
    {
        // Picks the work-tree checks of one folder out of the log, where index 1 is the path after
        // -C. A call is logged before the script's own lines run, so a held check already counts
        // here, while gitFinished() reports it after it has ended.
        int n = 0;
        for (const QStringList& call : tools.calls(QStringLiteral("git")))
            n += call.value(1) == path && call.contains(QStringLiteral("--is-inside-work-tree"));
        return n;
    }
    void holdGit(const QString& path) const
    {
        // The gate of an earlier release goes first. Left in place, it would let the newly held
        // folder straight through. There is one slow file, so holding a second folder ends the
        // hold on the first.
        QFile::remove(tools.dir() + QStringLiteral("/gate"));
        TestSupport::writeFile(tools.dir() + QStringLiteral("/slow"), path.toUtf8());
    }
    // The slow file stays, but with the gate open later calls for that folder run through without
    // a wait.
    void releaseGit() const { TestSupport::writeFile(tools.dir() + QStringLiteral("/gate"), {}); }
    bool gitFinished(const QString& path) const
    {
        // Compares whole lines, so a folder whose path merely begins with this one is not taken
        // for it. Any finished call for the folder counts, not just the last.
        return QString::fromUtf8(TestSupport::readFile(tools.dir() + QStringLiteral("/git.done")))
            .split(u'\n')
            .contains(path);
    }
    QString claudeID() const { return QStringLiteral("claude:") + claudeDir; }
    NewAgentModel::Services services()
    {
        // The home is copied in when this is called, so a test that changes userHome must do so
        // before it builds the model. found is read through the callback instead, and captures the
        // fixture, which therefore has to outlive the model.
        ProgramEnvironment program = ProgramEnvironment::current();
        program.home = userHome;
        return {&settings, [this] { return found; }, &clock, &workspace, program};
    }

    FakeTools tools;
    DevEnvironment found;
    // The home the application hands in: its profiles and history are offered.
    QString userHome = TestSupport::homeDir();
    SystemClock clock;
    TestSupport::FakeWorkspace workspace;
    // The next two members build on this one in turn: the defaults live in a file inside it, and
    // the settings read those defaults. The order of the declarations has to stay.
    QTemporaryDir defaultsDir;
    UserDefaults defaults {defaultsDir.filePath(QStringLiteral("defaults.json"))};
    Settings settings {defaults};
    QTemporaryDir folders;
    QString base;
    QString shell;
    QString claudeDir;
    QStringList madeInHome;
};

} // namespace

// Model

TEST_F(ComposerTest, StartsFromStoredKeys)
{
    defaults.set(Settings::Keys::launcherAgent.key(), QStringLiteral("codex"));
    defaults.set(Settings::Keys::launcherProject.key(), QStringLiteral("/work/app"));
    defaults.set(Settings::Keys::launcherTerminal.key(), QStringLiteral("iterm"));
    NewAgentModel model(services());
    EXPECT_EQ(model.agentID(), QStringLiteral("codex"));
    EXPECT_EQ(model.projectPath(), QStringLiteral("/work/app"));
    // iTerm is stored, yet the host is still Terminal: before load() the list of hosts is empty,
    // so there is nothing the stored name could be matched with. The agent and the folder are
    // taken over as stored, without a check that they exist.
    EXPECT_EQ(model.host(), Host::terminal);
    EXPECT_EQ(model.placement(), Placement::checkout);
    EXPECT_TRUE(model.isLoading());
    EXPECT_FALSE(model.isLaunching());
    EXPECT_FALSE(model.isGitRepo());
    EXPECT_TRUE(model.agents().isEmpty());
    EXPECT_TRUE(model.hosts().isEmpty());
    EXPECT_FALSE(model.canLaunch());
    // Nothing is asked of git before load().
    settle();
    EXPECT_TRUE(tools.calls(QStringLiteral("git")).isEmpty());

    defaults.remove(Settings::Keys::launcherAgent.key());
    defaults.remove(Settings::Keys::launcherProject.key());
    NewAgentModel fresh(services());
    EXPECT_EQ(fresh.agentID(), QString());
    EXPECT_EQ(fresh.projectPath(), QString());
}

TEST_F(ComposerTest, PreferredTerminalReadsAnyStoredValueAndNeverStoresOrca)
{
    // A missing key and a name that is not known, such as "wezterm", both read as Terminal instead
    // of failing. "orca" is read if it stands there, although the setter below does not write it.
    const struct
    {
        std::optional<QString> stored;
        Host reads;
    } cases[] = {
        {std::nullopt, Host::terminal},
        {QStringLiteral("terminal"), Host::terminal},
        {QStringLiteral("iterm"), Host::iterm},
        {QStringLiteral("ghostty"), Host::ghostty},
        {QStringLiteral("orca"), Host::orca},
        {QStringLiteral("wezterm"), Host::terminal},
        {QString(), Host::terminal},
    };
    for (const auto& c : cases) {
        if (c.stored)
            defaults.set(Settings::Keys::launcherTerminal.key(), *c.stored);
        else
            defaults.remove(Settings::Keys::launcherTerminal.key());
        EXPECT_EQ(NewAgentModel(services()).preferredTerminal(), c.reads)
            << c.stored.value_or(QStringLiteral("<none>")).toStdString();
    }
    NewAgentModel model(services());
    // Ghostty is set first so that there is a value to lose: the call with Orca has to leave it as
    // it was, neither replacing nor clearing it.
    model.setPreferredTerminal(Host::ghostty);
    model.setPreferredTerminal(Host::orca);
    EXPECT_EQ(defaults.string(Settings::Keys::launcherTerminal.key()), QStringLiteral("ghostty"));
}

TEST_F(ComposerTest, FirstUseTakesFirstAgentAndMostRecentProject)
{
    const QString older = folder(QStringLiteral("older"));
    const QString newer = folder(QStringLiteral("newer"));
    history({{older, 1}, {newer, 5}});
    // A second profile folder makes a second Claude agent, whose id carries that folder's path. It
    // is listed after the default profile and before Codex.
    home(QStringLiteral(".claude-work/projects"));
    workspace.installed << appID(Host::ghostty);
    defaults.set(Settings::Keys::launcherTerminal.key(), QStringLiteral("ghostty"));

    NewAgentModel model(services());
    // The spy is connected before load(), because the first change is sent during that call and
    // would be missed otherwise.
    QSignalSpy changes(&model, &NewAgentModel::offerChanged);
    model.load();
    // Agents and hosts at once, in the launcher's order.
    QStringList ids;
    for (const Agent& a : model.agents())
        ids << a.id();
    EXPECT_EQ(ids,
        (QStringList {claudeID(), QStringLiteral("claude:") + TestSupport::homeDir() + QStringLiteral("/.claude-work"),
            QStringLiteral("codex")}));
    EXPECT_EQ(model.hosts(), (QList<Host> {Host::terminal, Host::ghostty}));
    EXPECT_EQ(model.agentID(), claudeID());
    EXPECT_EQ(model.agent()->title(), QStringLiteral("Claude"));
    EXPECT_TRUE(model.isLoading());
    EXPECT_GE(changes.count(), 1);

    ASSERT_TRUE(settle());
    EXPECT_FALSE(model.isLoading());
    ASSERT_EQ(model.projects().size(), 2);
    EXPECT_EQ(model.projects()[0].path, newer);
    EXPECT_EQ(model.projects()[1].path, older);
    EXPECT_EQ(model.projectPath(), newer);
    EXPECT_EQ(model.project()->name, QStringLiteral("newer"));
    EXPECT_EQ(model.host(), Host::ghostty);
    EXPECT_EQ(model.placement(), Placement::checkout);
    EXPECT_FALSE(model.isGitRepo());
    // The single check shows that loading asks git once about the chosen folder, and does not
    // repeat it when the rest of the list is filled in.
    EXPECT_EQ(gitChecks(newer), 1);
    EXPECT_TRUE(model.canLaunch());

    // Showing the composer again reloads without going back to "loading".
    model.setProjectPath(older);
    model.load();
    EXPECT_FALSE(model.isLoading());
    ASSERT_TRUE(settle());
    EXPECT_EQ(model.projectPath(), older);
}

TEST_F(ComposerTest, StoredChoicesAndTheirFallbacks)
{
    const QString recent = folder(QStringLiteral("recent"));
    const QString remembered = folder(QStringLiteral("remembered"));
    history({{recent, 1}});
    // An agent that is not installed gives way to the first one offered. A remembered folder that
    // exists but is no longer recent is put in front of the list, and one that is gone is dropped
    // for the most recent.
    const struct
    {
        const char* name;
        QString storedAgent;
        QString storedProject;
        QString agentID;
        QString projectPath;
        QStringList projects;
    } cases[] = {
        {"both still valid", QStringLiteral("codex"), recent, QStringLiteral("codex"), recent, {recent}},
        {"agent no longer installed", QStringLiteral("gemini"), recent, claudeID(), recent, {recent}},
        {"remembered folder that is no longer recent", QStringLiteral("codex"), remembered, QStringLiteral("codex"),
            remembered, {remembered, recent}},
        {"remembered folder that is gone", QStringLiteral("codex"), base + QStringLiteral("/gone"),
            QStringLiteral("codex"), recent, {recent}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.set(Settings::Keys::launcherAgent.key(), c.storedAgent);
        defaults.set(Settings::Keys::launcherProject.key(), c.storedProject);
        NewAgentModel model(services());
        model.load();
        // Checked before settle() on purpose: the agent is settled within load(), while the folder
        // has to wait for the recent list.
        EXPECT_EQ(model.agentID(), c.agentID);
        ASSERT_TRUE(settle());
        EXPECT_EQ(model.projectPath(), c.projectPath);
        QStringList paths;
        for (const Project& p : model.projects())
            paths << p.path;
        EXPECT_EQ(paths, c.projects);
    }

    // Nothing recent and nothing remembered: no folder, no launch.
    QFile::remove(claudeDir + QStringLiteral("/history.jsonl"));
    defaults.set(Settings::Keys::launcherProject.key(), QString(base + QStringLiteral("/gone")));
    NewAgentModel empty(services());
    empty.load();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(empty.projects().isEmpty());
    EXPECT_EQ(empty.projectPath(), QString());
    EXPECT_FALSE(empty.project());
    EXPECT_FALSE(empty.canLaunch());

    // No agent installed, though their folders are there: no id, no launch, and the reason.
    history({{recent, 1}});
    // Clears what the installed-tools check found, while .claude and .codex stay in the home.
    // Folders alone must not make an agent count as installed.
    found = {};
    NewAgentModel none(services());
    none.load();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(none.agents().isEmpty());
    EXPECT_EQ(none.agentID(), QString());
    EXPECT_FALSE(none.canLaunch());
    EXPECT_EQ(none.launchBlocker(), QStringLiteral("No coding agent was found: install Claude Code or Codex"));
}

TEST_F(ComposerTest, AnAgentThatNeverRanIsOfferedAsTheCheckFoundIt)
{
    // Claude Code installed but never started: no profile folder yet.
    QDir(claudeDir).removeRecursively();
    // With both folders gone, the agents can come from nowhere but the check's result. The default
    // Claude profile keeps its usual id, although its folder does not exist.
    QDir(TestSupport::homeDir() + QStringLiteral("/.codex")).removeRecursively();
    const QString app = folder(QStringLiteral("app"));
    defaults.set(Settings::Keys::launcherProject.key(), app);
    NewAgentModel model(services());
    model.load();
    ASSERT_TRUE(settle());
    ASSERT_EQ(model.agents().size(), 2);
    EXPECT_EQ(model.agents()[0].id(), claudeID()) << "the default profile";
    EXPECT_EQ(model.agents()[0].title(), QStringLiteral("Claude"));
    EXPECT_EQ(model.agents()[0].executable, tools.path(QStringLiteral("claude")));
    EXPECT_EQ(model.agents()[1].id(), QStringLiteral("codex"));
    EXPECT_EQ(model.agentID(), claudeID());
    EXPECT_EQ(model.projectPath(), app);
    EXPECT_TRUE(model.canLaunch());
    EXPECT_EQ(model.launchBlocker(), QString());

    model.launch({});
    ASSERT_TRUE(settle());
    EXPECT_FALSE(model.error()) << model.error().value_or(QString()).toStdString();
    // settle() covers the composer's own thread pool. The terminal is a process of its own and may
    // write its log later, so this has to be waited for separately.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !tools.calls(QStringLiteral("claude")).isEmpty(); }))
        << "the terminal ran the Claude Code the check found";
}

TEST_F(ComposerTest, FolderChangeRederivesGitStateAndPlacement)
{
    const QString repository = repo(QStringLiteral("repository"));
    const QString plain = folder(QStringLiteral("plain"));
    const QString nested = repository + QStringLiteral("/src/lib");
    QDir().mkpath(nested);
    history({{plain, 1}, {repository, 2}});
    workspace.installed << appID(Host::iterm);
    defaults.set(Settings::Keys::launcherTerminal.key(), QStringLiteral("iterm"));

    NewAgentModel model(services());
    model.load();
    ASSERT_TRUE(settle());
    EXPECT_EQ(model.projectPath(), repository);
    EXPECT_TRUE(model.isGitRepo());
    EXPECT_EQ(model.host(), Host::iterm);
    // Both choices are made for the repository and must not follow to the next folder: the host is
    // chosen anew when the folder changes, and the placement falls back once git says there is no
    // repository.
    model.setPlacement(Placement::newWorktree);
    model.setHost(Host::terminal); // picked by hand for this folder

    model.setUserPickedProject();
    model.setProjectPath(plain);
    // The host is chosen again at once; the git state waits for its check.
    EXPECT_EQ(model.host(), Host::iterm);
    EXPECT_TRUE(model.isGitRepo());
    ASSERT_TRUE(settle());
    EXPECT_FALSE(model.isGitRepo());
    EXPECT_EQ(model.placement(), Placement::checkout);

    // A folder inside a work tree counts as a repository.
    model.pickFolder(QUrl::fromLocalFile(nested));
    ASSERT_TRUE(settle());
    EXPECT_EQ(model.projects().first().path, nested);
    EXPECT_EQ(model.projects().first().name, QStringLiteral("lib"));
    EXPECT_TRUE(model.isGitRepo());

    // The preferred terminal is used only when installed and never when it is Orca.
    for (const char* stored : {"ghostty", "orca"}) {
        defaults.set(Settings::Keys::launcherTerminal.key(), QString::fromLatin1(stored));
        model.setProjectPath(repository);
        EXPECT_EQ(model.host(), Host::terminal) << stored;
    }
}

TEST_F(ComposerTest, OrcaIsOfferedOnlyForItsOwnRepositories)
{
    const QString orcaRepo = repo(QStringLiteral("orca-repo"));
    const QString other = repo(QStringLiteral("other"));
    history({{other, 1}, {orcaRepo, 2}});
    orcaKnows({{QStringLiteral("repo-1"), orcaRepo}});
    workspace.installed << appID(Host::iterm);
    defaults.set(Settings::Keys::launcherTerminal.key(), QStringLiteral("iterm"));

    NewAgentModel model(services());
    model.load();
    // The full list of hosts has Orca as soon as it is installed, before any project is known.
    // availableHosts(), checked below, is that list narrowed down for the chosen folder.
    EXPECT_EQ(model.hosts(), (QList<Host> {Host::orca, Host::terminal, Host::iterm}));
    ASSERT_TRUE(settle());
    ASSERT_EQ(model.projectPath(), orcaRepo);
    EXPECT_EQ(model.project()->orcaRepoID, QStringLiteral("repo-1"));
    EXPECT_EQ(model.host(), Host::orca);
    EXPECT_EQ(model.availableHosts(), (QList<Host> {Host::orca, Host::terminal, Host::iterm}));

    // Orca does not know this repository. It leaves the choice, and the host goes back to the
    // stored preference, iTerm, rather than to the first in the list.
    model.setProjectPath(other);
    EXPECT_EQ(model.host(), Host::iterm);
    EXPECT_EQ(model.availableHosts(), (QList<Host> {Host::terminal, Host::iterm}));

    // A folder chosen in the panel finds its Orca id among the recent projects.
    model.pickFolder(QUrl::fromLocalFile(orcaRepo + QStringLiteral("/")));
    ASSERT_TRUE(settle());
    EXPECT_EQ(model.projectPath(), orcaRepo);
    EXPECT_EQ(model.projects().size(), 2); // replaced, not added twice
    EXPECT_EQ(model.project()->orcaRepoID, QStringLiteral("repo-1"));
    EXPECT_EQ(model.host(), Host::orca);

    // Without Orca installed, its repositories run in the preferred terminal.
    QFile::remove(tools.path(QStringLiteral("orca")));
    NewAgentModel noOrca(services());
    noOrca.load();
    ASSERT_TRUE(settle());
    EXPECT_EQ(noOrca.hosts(), (QList<Host> {Host::terminal, Host::iterm}));
    EXPECT_EQ(noOrca.host(), Host::iterm);
}

TEST_F(ComposerTest, TheScreenReaderNamedOrcaIsNeverRunNorOffered)
{
    // Debian's orca on PATH is the screen reader: it speaks when run with arguments it does not know.
    tools.add(QStringLiteral("orca"), {}, R"({"ok":true,"result":{"repos":[]}})");
    const QString recent = repo(QStringLiteral("recent"));
    history({{recent, 1000}});
    NewAgentModel model(services());
    model.load();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(model.hosts().contains(Host::orca));
    EXPECT_FALSE(model.availableHosts().contains(Host::orca));
    EXPECT_EQ(model.projectPath(), recent);
    // The log must be empty, which means the program has to be told apart without a trial run.
    EXPECT_TRUE(tools.calls(QStringLiteral("orca")).isEmpty());
}

TEST_F(ComposerTest, FolderChosenWhileTheListLoadsStaysChosen)
{
    const QString recent = repo(QStringLiteral("recent"));
    const QString picked = repo(QStringLiteral("picked"));
    history({{recent, 1}});
    NewAgentModel model(services());
    model.load();
    model.pickFolder(QUrl::fromLocalFile(picked)); // before the recent list has arrived
    ASSERT_TRUE(settle());
    EXPECT_EQ(model.projectPath(), picked);
    QStringList paths;
    for (const auto& p : model.projects())
        paths << p.path;
    // The pick stays in front when the recent list arrives, and the list is added behind it rather
    // than replacing it.
    EXPECT_EQ(paths, (QStringList {picked, recent}));
    EXPECT_TRUE(model.isGitRepo());
}

TEST_F(ComposerTest, DocumentsIsAnOrdinaryFolder)
{
    // No folder of the user's is guarded here: one in Documents is checked at once.
    const QString documents = home(QStringLiteral("Documents/app"));
    gitInit(documents);
    defaults.set(Settings::Keys::launcherProject.key(), documents);

    NewAgentModel model(services());
    model.load();
    ASSERT_TRUE(settle());
    ASSERT_EQ(model.projectPath(), documents);
    EXPECT_TRUE(model.isGitRepo());
    // One check, made without the user picking the folder again, shows that the stored folder is
    // treated like any other.
    EXPECT_EQ(gitChecks(documents), 1);
}

TEST_F(ComposerTest, LateGitAnswerForAnEarlierFolderIsDropped)
{
    const QString slowPlain = folder(QStringLiteral("slow-plain"));
    const QString repository = repo(QStringLiteral("repository"));
    history({{slowPlain, 1}, {repository, 2}});
    NewAgentModel model(services());
    model.load();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(model.isGitRepo());
    model.setPlacement(Placement::newWorktree);

    // The hold has to be in place before the folder changes, because that change starts the check.
    // The wait below then makes sure git has really been called for the plain folder before the
    // model moves on.
    holdGit(slowPlain);
    model.setProjectPath(slowPlain);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return gitChecks(slowPlain) == 1; }));
    model.setProjectPath(repository);
    releaseGit();
    // The late answer has to be in before the final checks, or they would prove nothing. It says
    // "no repository"; applied to the wrong folder it would turn isGitRepo() off and put the
    // placement back to checkout.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return gitFinished(slowPlain); }));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(model.isGitRepo());
    EXPECT_EQ(model.placement(), Placement::newWorktree);
}

TEST_F(ComposerTest, WhenALaunchMayStart)
{
    const QString repository = repo(QStringLiteral("repository"));
    const QString plain = folder(QStringLiteral("plain"));
    history({{plain, 1}, {repository, 2}});
    // A change is applied to a freshly loaded model in the repository, so a case does not depend
    // on the one before. The blocker texts also show which reason is given when a launch is not
    // possible.
    const struct
    {
        const char* name;
        std::function<void(NewAgentModel&)> change;
        bool canLaunch;
        const char* blocker; // why not, as the start button's tooltip says
    } cases[] = {
        {"in the folder", [](NewAgentModel&) {}, true, ""},
        {"in the folder with an empty prompt and name", [](NewAgentModel& m) { m.setWorktreeName(QString()); }, true,
            ""},
        {"unknown agent", [](NewAgentModel& m) { m.setAgentID(QStringLiteral("gemini")); }, false, "Choose an agent"},
        {"unknown folder", [](NewAgentModel& m) { m.setProjectPath(QStringLiteral("/nowhere")); }, false,
            "Choose a folder for the agent to work in"},
        {"new worktree with a name",
            [](NewAgentModel& m) {
                m.setPlacement(Placement::newWorktree);
                // The name is judged without the blanks around it: " fix-it\t" counts as a name,
                // while the next case, made of blanks alone, does not.
                m.setWorktreeName(QStringLiteral(" fix-it\t"));
            },
            true, ""},
        {"new worktree with a blank name",
            [](NewAgentModel& m) {
                m.setPlacement(Placement::newWorktree);
                m.setWorktreeName(QStringLiteral("  \t "));
            },
            false, "Name the new worktree"},
        {"new worktree outside a repository",
            [&](NewAgentModel& m) {
                m.setPlacement(Placement::newWorktree);
                m.setWorktreeName(QStringLiteral("fix-it"));
                m.setProjectPath(plain);
                settle();
                // Set a second time because the check that settle() just waited for found no
                // repository and put the placement back to checkout. Without this line the case
                // would be an ordinary launch in the folder, which is allowed.
                m.setPlacement(Placement::newWorktree);
            },
            false, "New worktrees need a git repository"},
        {"launching", [](NewAgentModel& m) { m.launch({}); }, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewAgentModel model(services());
        EXPECT_EQ(model.launchBlocker(), QStringLiteral("No coding agent was found: install Claude Code or Codex"))
            << "before load()";
        model.load();
        EXPECT_EQ(model.launchBlocker(), QStringLiteral("Loading recent folders\u2026"));
        ASSERT_TRUE(settle());
        ASSERT_TRUE(model.isGitRepo());
        c.change(model);
        EXPECT_EQ(model.canLaunch(), c.canLaunch);
        EXPECT_EQ(model.launchBlocker(), QString::fromUtf8(c.blocker));
        // The last case leaves a launch running. Its work is finished here, before the model is
        // destroyed at the end of the pass.
        settle();
    }
}

TEST_F(ComposerTest, WorktreeNameFollowsThePromptUntilTyped)
{
    NewAgentModel model(services());
    // The name is made of lower-case words joined by hyphens, with punctuation dropped. It holds
    // six words at most, so "seven" is cut off below, and a prompt without a single usable
    // character gets "agent-" and a number of up to five digits.
    model.setPrompt(QStringLiteral("Fix the Login bug!"));
    model.followPrompt();
    EXPECT_EQ(model.worktreeName(), QStringLiteral("fix-the-login-bug"));
    model.setPrompt(QStringLiteral("one two three four five six seven"));
    model.followPrompt();
    EXPECT_EQ(model.worktreeName(), QStringLiteral("one-two-three-four-five-six"));
    model.setPrompt(QStringLiteral("?!"));
    model.followPrompt();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^agent-\\d{1,5}$")).match(model.worktreeName()).hasMatch())
        << model.worktreeName().toStdString();

    model.setWorktreeName(QStringLiteral("my-branch"));
    // The flag, not the name, is what stops the following. Code that sets a name the user typed
    // has to set both, or the next change of the prompt overwrites it.
    model.setWorktreeNameEdited(true);
    model.setPrompt(QStringLiteral("something else"));
    model.followPrompt();
    EXPECT_EQ(model.worktreeName(), QStringLiteral("my-branch"));
}

TEST_F(ComposerTest, LaunchStoresChoicesAndReportsFailureThenSuccess)
{
    const QString repository = repo(QStringLiteral("repository"));
    history({{repository, 1}});
    defaults.set(Settings::Keys::launcherTerminal.key(), QStringLiteral("iterm"));
    NewAgentModel model(services());
    model.load();
    ASSERT_TRUE(settle());
    model.setAgentID(QStringLiteral("codex"));
    model.setPlacement(Placement::newWorktree);
    model.setPrompt(QStringLiteral("\n  Fix it  \n"));
    // Git refuses two dots in a row in a branch name. The check before a launch just asks for a
    // name that is not blank, so canLaunch() is true and the failure comes out of the launch
    // itself.
    model.setWorktreeName(QStringLiteral("bad..name"));
    model.setWorktreeNameEdited(true);
    ASSERT_TRUE(model.canLaunch());

    int launched = 0;
    model.launch([&] { ++launched; });
    // Stored before the outcome is known; the terminal preference is not the launch's.
    EXPECT_EQ(defaults.string(Settings::Keys::launcherAgent.key()), QStringLiteral("codex"));
    EXPECT_EQ(defaults.string(Settings::Keys::launcherProject.key()), repository);
    EXPECT_EQ(defaults.string(Settings::Keys::launcherTerminal.key()), QStringLiteral("iterm"));
    EXPECT_TRUE(model.isLaunching());
    EXPECT_FALSE(model.canLaunch());
    // Adding 100 instead of 1 would make this callback stand out in the count if it were ever
    // called.
    model.launch([&] { launched += 100; }); // a second start does nothing
    ASSERT_TRUE(settle());
    EXPECT_FALSE(model.isLaunching());
    EXPECT_EQ(model.error(), QStringLiteral("\"bad..name\" can't be a branch name. Pick another branch name."));
    EXPECT_EQ(launched, 0);
    // A failed launch must not cost the user any typing: the prompt is kept with its blank lines,
    // and so are the name and the mark that it was typed.
    EXPECT_EQ(model.prompt(), QStringLiteral("\n  Fix it  \n"));
    EXPECT_EQ(model.worktreeName(), QStringLiteral("bad..name"));
    EXPECT_TRUE(model.worktreeNameEdited());

    // The retry clears the message first; the agent gets the trimmed prompt in
    // the new worktree, the name trimmed of blanks only.
    model.setWorktreeName(QStringLiteral("\tfix-it "));
    model.launch([&] { ++launched; });
    // Checked before settle(): the old message has to go when the retry starts, not when it ends.
    EXPECT_FALSE(model.error());
    ASSERT_TRUE(settle());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !tools.calls(QStringLiteral("codex")).isEmpty(); }))
        << model.error().value_or(QString()).toStdString();
    // The "--" ends the options, so a prompt that begins with a dash still reaches the agent as
    // text.
    EXPECT_EQ(
        tools.calls(QStringLiteral("codex")).first(), (QStringList {QStringLiteral("--"), QStringLiteral("Fix it")}));
    // The worktree lies beside the repository, in a folder named after it with "-worktrees" added.
    // In a linked worktree .git is a file and not a folder, so this asks whether it exists and no
    // more.
    EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral("/repository-worktrees/fix-it/.git")));
    EXPECT_EQ(launched, 1);
    EXPECT_FALSE(model.error());
    EXPECT_EQ(model.prompt(), QString());
    EXPECT_FALSE(model.worktreeNameEdited());
    EXPECT_EQ(defaults.string(Settings::Keys::launcherTerminal.key()), QStringLiteral("iterm"));
}

TEST_F(ComposerTest, OrcaLaunchLeavesTheStoredTerminalAlone)
{
    const QString orcaRepo = repo(QStringLiteral("orca-repo"));
    history({{orcaRepo, 1}});
    orcaKnows({{QStringLiteral("repo-1"), orcaRepo}});
    NewAgentModel model(services());
    model.load();
    ASSERT_TRUE(settle());
    ASSERT_EQ(model.host(), Host::orca);
    // Blanks alone are sent to show that they count as no prompt. They are not passed on as an
    // argument.
    model.setPrompt(QStringLiteral("  \t "));
    int launched = 0;
    model.launch([&] { ++launched; });
    ASSERT_TRUE(settle());
    EXPECT_EQ(launched, 1);
    EXPECT_FALSE(defaults.hasStoredValue(Settings::Keys::launcherTerminal.key()));
    // The log also holds the earlier question for the repositories, so the launch is the last
    // call. contains() on a string list compares whole arguments, so the command has to be the
    // quoted program and nothing after it.
    const auto calls = tools.calls(QStringLiteral("orca"));
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.last().mid(0, 2), (QStringList {QStringLiteral("terminal"), QStringLiteral("create")}));
    EXPECT_TRUE(calls.last().contains(QStringLiteral("path:") + orcaRepo));
    // A blank prompt starts the agent without one.
    EXPECT_TRUE(calls.last().contains(QStringLiteral("--command=") + shellQuoted(tools.path(QStringLiteral("claude")))))
        << calls.last().join(u' ').toStdString();
}

TEST_F(ComposerTest, ClosedComposerDropsTheOutcomeButTheAgentStarts)
{
    const QString repository = repo(QStringLiteral("repository"));
    history({{repository, 1}});
    auto model = std::make_unique<NewAgentModel>(services());
    model->load();
    ASSERT_TRUE(settle());
    model->setPlacement(Placement::newWorktree);
    model->setPrompt(QStringLiteral("Do it later"));
    model->setWorktreeName(QStringLiteral("later"));
    // Without the hold the worktree might be finished before the model is destroyed, and the test
    // would not show what happens to a launch in progress.
    holdGit(repository); // the worktree is made once the composer is gone
    int launched = 0;
    model->launch([&] { ++launched; });
    // The launch runs on without its model, so the work must not reach back into it. The callback
    // is dropped with the model, which is why the count stays at zero although the agent starts.
    model.reset();
    releaseGit();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !tools.calls(QStringLiteral("claude")).isEmpty(); }));
    EXPECT_EQ(tools.calls(QStringLiteral("claude")).first(),
        (QStringList {QStringLiteral("--"), QStringLiteral("Do it later")}));
    EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral("/repository-worktrees/later")));
    EXPECT_EQ(launched, 0);
}

// View

TEST(ComposerLabels, FromModelState)
{
    // Of the agents here the two from Claude and the one from Codex have a tool for the badge; the
    // other three are shown by name alone. A named profile follows the title after a dot, and the
    // default profile adds nothing.
    const struct
    {
        std::optional<Agent> agent;
        NewAgentView::AgentLabel label;
    } agents[] = {
        {std::nullopt, {std::nullopt, QStringLiteral("Agent")}},
        {Agent::claude(std::nullopt, QStringLiteral("/h/.claude")),
            {AgentSession::Tool::claude, QStringLiteral("Claude")}},
        {Agent::claude(QStringLiteral("work"), QStringLiteral("/h/.claude-work")),
            {AgentSession::Tool::claude, QStringLiteral("Claude \u00b7 work")}},
        {Agent::codex(), {AgentSession::Tool::codex, QStringLiteral("Codex")}},
        {Agent::other(OtherAgent::gemini), {std::nullopt, QStringLiteral("Gemini CLI")}},
        {Agent::other(OtherAgent::opencode), {std::nullopt, QStringLiteral("OpenCode")}},
        {Agent::other(OtherAgent::cursorAgent), {std::nullopt, QStringLiteral("Cursor Agent")}},
    };
    for (const auto& c : agents)
        EXPECT_EQ(NewAgentView::agentLabel(c.agent), c.label) << c.label.title.toStdString();

    const Project app {QStringLiteral("app"), QStringLiteral("/w/app"), std::nullopt, {}};
    // Loading comes before the project: even with one known, the label says that the list is still
    // on its way.
    EXPECT_EQ(NewAgentView::projectLabel(true, app), QStringLiteral("Loading\u2026"));
    EXPECT_EQ(NewAgentView::projectLabel(false, app), QStringLiteral("app"));
    EXPECT_EQ(NewAgentView::projectLabel(false, std::nullopt), QStringLiteral("Choose folder"));
    EXPECT_EQ(NewAgentView::hostLabel(Host::iterm), QStringLiteral("in iTerm"));
    EXPECT_EQ(NewAgentView::startLabel(true), QStringLiteral("Starting\u2026"));

    const QString home = QDir::homePath();
    EXPECT_EQ(NewAgentView::tildePath(home), QStringLiteral("~"));
    EXPECT_EQ(NewAgentView::tildePath(home + QStringLiteral("/src/app")), QStringLiteral("~/src/app"));
    // The home must end at a slash to be shortened. A neighbour such as /home/me2/app begins with
    // the same letters as /home/me but is another folder, and stays as it is.
    EXPECT_EQ(NewAgentView::tildePath(home + QStringLiteral("2/app")), home + QStringLiteral("2/app"));
    EXPECT_EQ(NewAgentView::tildePath(QStringLiteral("/opt/app")), QStringLiteral("/opt/app"));
}

namespace {

// Adds the view and a record of its callbacks to the composer's machine. The view is destroyed in
// this class's own destructor, and after that the base destructor lets any launch still running
// finish and removes the folders.
class ComposerViewTest : public ComposerTest
{
protected:
    // Before the records its callbacks write into.
    ~ComposerViewTest() override { view.reset(); }

    NewAgentView* open()
    {
        view = std::make_unique<NewAgentView>(
            services(),
            [this](QWidget* parent, const QString& start) {
                // folderPanel is looked up when the panel is asked for, so a test may set it after
                // open(). Without one the result is no folder, the same as a panel that was
                // cancelled.
                return folderPanel ? folderPanel(parent, start) : std::optional<QUrl>();
            },
            NewAgentView::Callbacks {
                [this] { ++closed; }, [this] { ++launched; }, [this](bool on) { editing.append(on); }});
        view->resize(560, 200);
        view->show();
        return view.get();
    }
    // After the layout has followed the last change.
    void shot(const QString& name)
    {
        TestSupport::drainEvents();
        AgentsTabTest::snapshot(view.get(), name, QSize(560, 200));
    }
    // What "Choose folder…" runs; none: nothing.
    NewAgentView::FolderPanel folderPanel;
    std::unique_ptr<NewAgentView> view;
    int closed = 0;
    int launched = 0;
    QList<bool> editing;
};

} // namespace

TEST_F(ComposerViewTest, OpensLoadingWithThePromptFocused)
{
    const QString app = repo(QStringLiteral("app"));
    history({{app, 1}});
    open();
    EXPECT_EQ(view->focus(), NewAgentView::Field::prompt);
    // Showing the view focuses the prompt and reports that editing has begun. Hiding it, or
    // destroying it while it is shown, reports the end, so the reports below come in pairs.
    EXPECT_EQ(editing, QList<bool> {true});
    EXPECT_TRUE(showsText(view->projectMenu(), QStringLiteral("Loading\u2026")));
    EXPECT_TRUE(showsText(view.get(), QStringLiteral("What should it work on? (optional)")));
    EXPECT_TRUE(showsText(view->agentMenu(), QStringLiteral("Claude")));
    EXPECT_TRUE(view->agentMenu()->findChild<ToolBadge*>()->isVisibleTo(view.get()));

    ASSERT_TRUE(settle());
    EXPECT_TRUE(showsText(view->projectMenu(), QStringLiteral("app")));
    EXPECT_EQ(view->projectMenu()->toolTip(), app);
    EXPECT_TRUE(showsText(view->hostMenu(), QStringLiteral("in Terminal")));
    // With one host there is nothing to choose, so the chip is disabled. It is still shown, since
    // it says where the agent will run.
    EXPECT_FALSE(view->hostMenu()->isEnabled()); // only one host
    EXPECT_TRUE(view->placementControl()->isEnabled());
    EXPECT_FALSE(view->worktreeField()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->errorLine()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->startButton()->isEnabled());
    EXPECT_TRUE(showsText(view->startButton(), QStringLiteral("Start")));
    EXPECT_TRUE(showsText(view->startButton(), NewAgentView::shortcutHint));
    shot(QStringLiteral("composer"));

    // Leaving the screen ends the editing.
    view->hide();
    EXPECT_EQ(editing, (QList<bool> {true, false}));
    EXPECT_EQ(view->focus(), std::nullopt);
    view->show();
    EXPECT_EQ(editing, (QList<bool> {true, false, true}));
    view.reset();
    EXPECT_EQ(editing, (QList<bool> {true, false, true, false}));
}

// "in Terminal" with no other terminal to choose: a label, not a faded button
// that lights up on hover and opens nothing.
TEST_F(ComposerViewTest, AHostChipWithNothingToChooseIsALabel)
{
    const QString app = repo(QStringLiteral("app"));
    history({{app, 1}});
    open();
    ASSERT_TRUE(settle());
    // Puts the pointer over the widget's centre by telling the hover registry directly, in the
    // view's coordinates. The result does not depend on where the real pointer is.
    const auto hoverOver = [&](QWidget* w) {
        HoverRegistry::of(view.get()).setPointer(QPointF(w->mapTo(view.get(), w->rect().center())));
    };
    // Fetched once and used again after the second terminal appears, so the chip has to keep the
    // same text widget when it changes from a label to a button.
    auto* title = view->hostMenu()->findChild<Text*>();
    ASSERT_TRUE(title);
    ASSERT_EQ(view->model().availableHosts().size(), 1);
    hoverOver(view->hostMenu());
    EXPECT_EQ(view->hostMenu()->color().alpha(), 0);
    // Read as a label, not faded as a control that is off.
    EXPECT_GE(TestSupport::contrast(title->color(), SystemColor::notchBackground()), 4.5);
    QTest::mouseClick(view->hostMenu(), Qt::LeftButton);
    EXPECT_FALSE(view->openedMenu());
    HoverRegistry::of(view.get()).setPointer(std::nullopt);

    // A second terminal: a chip that lights up and opens its menu.
    workspace.installed << appID(Host::ghostty);
    // Installing a terminal does not reach an open composer by itself. Loading again makes the
    // model ask for the hosts anew.
    view->model().load();
    ASSERT_TRUE(settle());
    ASSERT_EQ(view->model().availableHosts().size(), 2);
    hoverOver(view->hostMenu());
    EXPECT_GT(view->hostMenu()->color().alpha(), 0);
    EXPECT_EQ(title->color(), QColor(Qt::white));
    HoverRegistry::of(view.get()).setPointer(std::nullopt);
    QTest::mouseClick(view->hostMenu(), Qt::LeftButton);
    ASSERT_TRUE(view->openedMenu());
    // An open popup takes the mouse and keyboard input, so it is closed before the test ends.
    view->openedMenu()->close();
}

TEST_F(ComposerViewTest, PromptWorktreeAndFocus)
{
    const QString app = repo(QStringLiteral("app"));
    history({{app, 1}});
    open();
    // Focus changes are delivered to widgets in the active window, so the view has to be active
    // before the fields below are focused.
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    ASSERT_TRUE(settle());
    // Drops the report made on opening, so that the list at the end covers just what happens from
    // here on.
    editing.clear();

    // No prompt yet: the name field is empty and the start button waits for a name.
    QTest::mouseClick(view->placementSegment(Placement::newWorktree), Qt::LeftButton);
    EXPECT_EQ(view->model().placement(), Placement::newWorktree);
    EXPECT_TRUE(view->worktreeField()->isVisibleTo(view.get()));
    EXPECT_EQ(view->worktreeField()->text(), QString());
    EXPECT_FALSE(view->startButton()->isEnabled());
    EXPECT_EQ(view->focus(), NewAgentView::Field::prompt); // a click on a control keeps the typing

    // A single space hides the placeholder.
    QTest::keyClick(view->promptEditor(), Qt::Key_Space);
    EXPECT_EQ(view->model().prompt(), QStringLiteral(" "));
    EXPECT_FALSE(view->placeholder()->isVisibleTo(view.get()));
    QTest::keyClick(view->promptEditor(), Qt::Key_Backspace);
    EXPECT_TRUE(view->placeholder()->isVisibleTo(view.get()));

    QTest::keyClicks(view->promptEditor(), QStringLiteral("Fix the flaky login test!"));
    EXPECT_EQ(view->worktreeField()->text(), QStringLiteral("fix-the-flaky-login-test"));
    EXPECT_TRUE(view->startButton()->isEnabled());
    shot(QStringLiteral("composer-worktree"));

    // Typing in the name field moves the focus there and stops the following.
    view->worktreeField()->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(view->focus(), NewAgentView::Field::worktree);
    QTest::keyClicks(view->worktreeField(), QStringLiteral("-2"));
    EXPECT_EQ(view->model().worktreeName(), QStringLiteral("fix-the-flaky-login-test-2"));
    EXPECT_TRUE(view->model().worktreeNameEdited());
    // The keys are sent to the editor directly and the focus stays in the name field. The prompt
    // does change, which would rename the worktree if the typed "-2" had not stopped that.
    QTest::keyClicks(view->promptEditor(), QStringLiteral(" now"));
    EXPECT_EQ(view->worktreeField()->text(), QStringLiteral("fix-the-flaky-login-test-2"));

    view->worktreeField()->clearFocus();
    EXPECT_EQ(view->focus(), std::nullopt);
    // The one false comes at the end. A false between the two fields would say that editing had
    // ended while the user was still typing.
    EXPECT_EQ(editing, (QList<bool> {true, false}));
}

TEST_F(ComposerViewTest, FolderWithoutGitKeepsTheAgentInTheFolder)
{
    const QString plain = folder(QStringLiteral("plain"));
    history({{plain, 1}});
    open();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(view->placementControl()->isEnabled());
    EXPECT_EQ(view->placementControl()->toolTip(), QStringLiteral("New worktrees need a git repository"));
    // The click goes to a segment of a disabled control, so it must change neither the placement
    // nor the fields shown.
    QTest::mouseClick(view->placementSegment(Placement::newWorktree), Qt::LeftButton);
    EXPECT_EQ(view->model().placement(), Placement::checkout);
    EXPECT_FALSE(view->worktreeField()->isVisibleTo(view.get()));
    shot(QStringLiteral("composer-no-git"));
}

TEST_F(ComposerViewTest, MenusChooseAgentFolderAndHost)
{
    const QString orcaRepo = repo(QStringLiteral("orca-repo"));
    const QString other = folder(QStringLiteral("other"));
    const QString picked = folder(QStringLiteral("picked"));
    history({{other, 1}, {orcaRepo, 2}});
    orcaKnows({{QStringLiteral("repo-1"), orcaRepo}});
    workspace.installed << appID(Host::ghostty);
    open();
    ASSERT_TRUE(settle());

    // Agents.
    EXPECT_EQ(titles(view->agentMenuItems()), (QStringList {QStringLiteral("Claude"), QStringLiteral("Codex")}));
    choose(view->agentMenuItems(), QStringLiteral("Codex"));
    EXPECT_EQ(view->model().agentID(), QStringLiteral("codex"));
    EXPECT_TRUE(showsText(view->agentMenu(), QStringLiteral("Codex")));
    EXPECT_EQ(view->agentMenu()->findChild<ToolBadge*>()->tool(), AgentSession::Tool::codex);

    // Hosts: Orca first for its own repository, and never remembered.
    EXPECT_TRUE(showsText(view->hostMenu(), QStringLiteral("in Orca")));
    EXPECT_TRUE(view->hostMenu()->isEnabled());
    QTest::mouseClick(view->hostMenu(), Qt::LeftButton);
    ASSERT_TRUE(view->openedMenu());
    // Read from the real menu the click has opened; the other menus in this test are checked
    // through their item lists. Index 2 below is Ghostty in this order.
    EXPECT_EQ(titles(view->openedMenu()),
        (QStringList {QStringLiteral("Orca"), QStringLiteral("Terminal"), QStringLiteral("Ghostty")}));
    view->openedMenu()->actions()[2]->trigger();
    EXPECT_EQ(view->model().host(), Host::ghostty);
    EXPECT_EQ(defaults.string(Settings::Keys::launcherTerminal.key()), QStringLiteral("ghostty"));
    choose(view->hostMenuItems(), QStringLiteral("Orca"));
    EXPECT_EQ(view->model().host(), Host::orca);
    EXPECT_EQ(defaults.string(Settings::Keys::launcherTerminal.key()), QStringLiteral("ghostty"));

    // Folders: the recent ones, then the panel.
    EXPECT_EQ(titles(view->projectMenuItems()),
        (QStringList {QStringLiteral("orca-repo  ") + orcaRepo, QStringLiteral("other  ") + other,
            QStringLiteral("---"), QStringLiteral("Choose folder\u2026")}));
    // An entry's title is the folder's name, two spaces and the path, so two folders with the same
    // name can be told apart.
    choose(view->projectMenuItems(), QStringLiteral("other  ") + other);
    EXPECT_TRUE(view->model().userPickedProject());
    EXPECT_EQ(view->model().projectPath(), other);
    EXPECT_TRUE(showsText(view->hostMenu(), QStringLiteral("in Ghostty")));
    EXPECT_EQ(titles(view->hostMenuItems()), (QStringList {QStringLiteral("Terminal"), QStringLiteral("Ghostty")}));

    QStringList panelStarts;
    std::optional<QUrl> answer;
    // The lambda reads answer by reference. It is empty for the first panel, which stands for
    // cancelling, and set before the second.
    folderPanel = [&](QWidget*, const QString& start) {
        panelStarts << start;
        return answer;
    };
    // The panel keeps the notch open and gives the focus back to the prompt.
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    view->promptEditor()->clearFocus();
    EXPECT_EQ(view->focus(), std::nullopt);
    editing.clear();
    choose(view->projectMenuItems(), QStringLiteral("Choose folder\u2026"));
    EXPECT_TRUE(panelStarts.isEmpty()); // after the menu has closed
    TestSupport::drainEvents();
    // The panel starts in the folder that holds the current project: other lies directly in base.
    EXPECT_EQ(panelStarts, QStringList {base});
    EXPECT_EQ(view->model().projectPath(), other); // cancelled
    // The panel may take the focus away for a while, so reports in between are allowed. What
    // counts is that the first and the last say editing is on.
    ASSERT_FALSE(editing.isEmpty());
    EXPECT_TRUE(editing.first());
    EXPECT_TRUE(editing.last());
    EXPECT_EQ(view->focus(), NewAgentView::Field::prompt);
    EXPECT_EQ(QApplication::focusWidget(), view->promptEditor());

    answer = QUrl::fromLocalFile(picked);
    choose(view->projectMenuItems(), QStringLiteral("Choose folder\u2026"));
    // Opening the panel, taking its answer and checking the folder all happen after choose()
    // returns. settle() handles the events that open it and then waits for the check.
    ASSERT_TRUE(settle());
    EXPECT_EQ(view->model().projectPath(), picked);
    EXPECT_EQ(titles(view->projectMenuItems()).first(), QStringLiteral("picked  ") + picked);
    EXPECT_TRUE(showsText(view->projectMenu(), QStringLiteral("picked")));
    EXPECT_EQ(view->focus(), NewAgentView::Field::prompt);
    shot(QStringLiteral("composer-menus"));
}

TEST_F(ComposerViewTest, ComposerWithNothingToStart)
{
    // Folders of agents that are not installed (any more) offer nothing.
    found = {};
    // Another home than the process's: the panel starts in the one handed in.
    userHome = QStringLiteral("/home/given-user");
    std::optional<QString> panelStart;
    folderPanel = [&](QWidget*, const QString& start) {
        panelStart = start;
        return std::optional<QUrl>();
    };
    open();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(showsText(view->agentMenu(), QStringLiteral("Agent")));
    EXPECT_FALSE(view->agentMenu()->findChild<ToolBadge*>()->isVisibleTo(view.get()));
    EXPECT_TRUE(showsText(view->projectMenu(), QStringLiteral("Choose folder")));
    EXPECT_EQ(titles(view->projectMenuItems()), QStringList {QStringLiteral("Choose folder\u2026")});
    EXPECT_FALSE(view->startButton()->isEnabled());
    EXPECT_EQ(
        view->startButton()->toolTip(), QStringLiteral("No coding agent was found: install Claude Code or Codex"));
    // Said where Start is, not only in a tooltip that shows on a first hover alone.
    TestSupport::drainEvents();
    ASSERT_TRUE(view->startBlocker()->isVisibleTo(view.get()));
    EXPECT_EQ(view->startBlocker()->text(), QStringLiteral("No coding agent was found: install Claude Code or Codex"));
    // The lines as drawn, joined with blanks, must give back the whole text. A line cut short with
    // an ellipsis would not, and the next check makes sure that the last line is still inside the
    // view.
    EXPECT_EQ(view->startBlocker()->displayedLines(view->startBlocker()->width()).join(QLatin1Char(' ')),
        view->startBlocker()->text());
    EXPECT_LE(view->startBlocker()->geometry().bottom(), view->height());
    // With no folder chosen yet the panel starts at home, not in the working folder.
    choose(view->projectMenuItems(), QStringLiteral("Choose folder\u2026"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return panelStart.has_value(); }));
    EXPECT_EQ(*panelStart, userHome);
    // The shortcut has to be swallowed even when there is nothing to start. Passed on to the
    // editor, it could put a line break into the prompt.
    QTest::keyClick(view->promptEditor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(view->model().isLaunching());
    EXPECT_EQ(view->model().prompt(), QString()); // the shortcut typed nothing
    shot(QStringLiteral("composer-empty"));
}

TEST_F(ComposerViewTest, ControlReturnStartsTheAgentInTheTerminal)
{
    const QString app = repo(QStringLiteral("app"));
    history({{app, 1}});
    open();
    ASSERT_TRUE(settle());
    // The text passes through a terminal and then a shell that evaluates a command line. The
    // apostrophe and the double quotes have to arrive as typed, while the blanks and line breaks
    // around the text are trimmed.
    view->promptEditor()->setPlainText(QStringLiteral("\n  Fix the login bug, it's \"urgent\"  \n"));
    QTest::keyClick(view->promptEditor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return launched == 1; }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !tools.calls(QStringLiteral("claude")).isEmpty(); }));
    EXPECT_EQ(tools.calls(QStringLiteral("claude")).first(),
        (QStringList {QStringLiteral("--"), QStringLiteral("Fix the login bug, it's \"urgent\"")}));
    // The terminal gets the login shell with -lc and one command line. That line first changes to
    // the folder, and because of the "&&" the agent is not started if that fails.
    const QStringList terminal = tools.calls(QStringLiteral("x-terminal-emulator")).first();
    EXPECT_EQ(terminal.mid(0, 3), (QStringList {QStringLiteral("-e"), shell, QStringLiteral("-lc")}));
    EXPECT_TRUE(TestSupport::posixTextOf(terminal.value(3))
                    .startsWith(QStringLiteral("cd ") + shellQuoted(app) + QStringLiteral(" && ")));
    EXPECT_EQ(defaults.string(Settings::Keys::launcherAgent.key()), claudeID());
    EXPECT_EQ(defaults.string(Settings::Keys::launcherProject.key()), app);
    EXPECT_FALSE(defaults.hasStoredValue(Settings::Keys::launcherTerminal.key()));
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(view->promptEditor()->toPlainText(), QString());
}

TEST_F(ComposerViewTest, FailedStartShowsTheWholeErrorWrapped)
{
    const QString app = repo(QStringLiteral("app"));
    history({{app, 1}});
    open();
    ASSERT_TRUE(settle());
    QTest::mouseClick(view->placementSegment(Placement::newWorktree), Qt::LeftButton);
    // The two dots make it a name git refuses, and the 80 letters without a blank make a message
    // that has no natural place to wrap.
    const QString name = QStringLiteral("../") + QString(80, u'x');
    view->worktreeField()->setFocus();
    // The name is typed before the prompt, so it counts as edited and the prompt typed next does
    // not replace it.
    QTest::keyClicks(view->worktreeField(), name);
    QTest::keyClicks(view->promptEditor(), QStringLiteral("keep me"));
    QTest::mouseClick(view->startButton(), Qt::LeftButton);
    ASSERT_TRUE(settle());
    const QString message
        = QLatin1Char('"') + name + QStringLiteral("\" can't be a branch name. Pick another branch name.");
    ASSERT_TRUE(view->errorLine()->isVisibleTo(view.get()));
    EXPECT_EQ(view->errorLine()->toolTip(), message);
    EXPECT_TRUE(showsText(view->errorLine(), message));
    // One reason at a time: the error of the last attempt is shown, and the line for what prevents
    // a start stays hidden.
    EXPECT_FALSE(view->startBlocker()->isVisibleTo(view.get()));
    auto* text = view->errorLine()->findChild<Text*>();
    ASSERT_TRUE(text);
    // Wider than the composer: wrapped onto lines that hold all of it, none cut.
    EXPECT_GT(text->naturalWidth(), view->width());
    const QStringList lines = text->displayedLines(text->width());
    EXPECT_GT(lines.size(), 1);
    QString shown = lines.join(QString());
    // Wrapping can swallow the blank at the end of a line, so blanks are taken out of both texts
    // before they are compared. Any other missing character means the message was cut.
    shown.remove(u' ');
    QString whole = message;
    whole.remove(u' ');
    EXPECT_EQ(shown, whole);
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    EXPECT_EQ(view->promptEditor()->toPlainText(), QStringLiteral("keep me"));
    EXPECT_TRUE(showsText(view->startButton(), QStringLiteral("Start")));
    EXPECT_EQ(launched, 0);
    shot(QStringLiteral("composer-error"));
}

TEST_F(ComposerViewTest, EscapeWhileStartingClosesAndTheAgentStillStarts)
{
    const QString app = repo(QStringLiteral("app"));
    history({{app, 1}});
    open();
    ASSERT_TRUE(settle());
    QTest::mouseClick(view->placementSegment(Placement::newWorktree), Qt::LeftButton);
    QTest::keyClicks(view->promptEditor(), QStringLiteral("Add dark mode"));
    // Set after the composer has settled, since the hold would also stop the folder's first check.
    // From here the launch hangs at its first git call, which leaves time to see the starting
    // state.
    holdGit(app);
    QTest::mouseClick(view->startButton(), Qt::LeftButton);
    EXPECT_TRUE(view->model().isLaunching());
    EXPECT_TRUE(showsText(view->startButton(), QStringLiteral("Starting\u2026")));
    EXPECT_FALSE(view->startButton()->isEnabled());
    shot(QStringLiteral("composer-starting"));

    QTest::keyClick(view->promptEditor(), Qt::Key_Escape);
    EXPECT_EQ(closed, 1);
    // The callback for Escape just counts, so the test itself destroys the view, and does it
    // before git is released. The launch then finishes with no view left, and its outcome must not
    // reach the launched counter.
    view.reset(); // the tab drops the composer
    releaseGit();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !tools.calls(QStringLiteral("claude")).isEmpty(); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(tools.calls(QStringLiteral("claude")).first(),
        (QStringList {QStringLiteral("--"), QStringLiteral("Add dark mode")}));
    // The name was never typed: it comes from the prompt, "Add dark mode", and was fixed when the
    // launch began.
    EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral("/app-worktrees/add-dark-mode")));
    EXPECT_EQ(launched, 0);
}

TEST_F(ComposerViewTest, CloseButtonAndEscapeClose)
{
    open();
    // Closing is a request to the owner and the view does not hide itself, so the same one can be
    // closed three times here. The last Escape goes to the name field, which is hidden at this
    // point, to show that the field passes the key on.
    QTest::mouseClick(view->closeButton(), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(closed, 2);
    QTest::keyClick(view->worktreeField(), Qt::Key_Escape);
    EXPECT_EQ(closed, 3);
    EXPECT_EQ(launched, 0);
}
