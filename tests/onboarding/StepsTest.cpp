// The first-run window's steps on their own: what each shows for the tools
// found, and what their buttons do (a real terminal runner with a fake
// terminal, a real hook bridge on real Claude Code settings files).
#include "onboarding/ConnectStep.h"

#include "agents/AgentBridge.h"
#include "agents/ClaudeHooks.h"
#include "onboarding/IntroSteps.h"
#include "onboarding/SetupStep.h"
#include "onboarding/StepPieces.h"
#include "platform/Clock.h"
#include "platform/ProgramEnvironment.h"
#include "platform/SecureStore.h"
#include "platform/UserDefaults.h"
#include "terminals/TerminalRunner.h"
#include "ui/Controls.h"
#include "ui/Text.h"

#include "FakeTerminal.h"
#include "FakeTools.h"
#include "OnboardingFixture.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeWorkspace.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sys/stat.h>

using TestSupport::drainEvents;
using TestSupport::waitUntil;
using Tool = DevEnvironment::Tool;

namespace {

// Joins the two halves of an agent's tag, so the Gemini row below expects "Detected · not
// supported yet".
const QString kDot = QStringLiteral(" \u00B7 ");

// A path of nullopt stands for a tool that was looked for and not found. The supported flag then
// decides whether the missing tool still gets a row, and whether a found one gets a tag.
Tool agent(const char* id, const char* name, std::optional<QString> path, bool supported)
{
    return Tool {QString::fromUtf8(id), QString::fromUtf8(name), std::move(path), supported};
}

// Claude Code and Codex always listed, Gemini only once found.
DevEnvironment environment(
    std::optional<QString> claude, std::optional<QString> codex, std::optional<QString> gemini = std::nullopt)
{
    DevEnvironment env;
    // Aider is in the list with neither a path nor support, so it must never reach the rows. The
    // exact row lists expected in AgentRows would fail if it did.
    env.agents
        = {agent("claude", "Claude Code", std::move(claude), true), agent("codex", "Codex", std::move(codex), true),
            agent("gemini", "Gemini CLI", std::move(gemini), false), agent("aider", "Aider", std::nullopt, false)};
    return env;
}

// Takes the environment by value, so a base such as withApt can serve several cases unchanged. A
// path with no logins means installed but not signed in; no path means not installed.
DevEnvironment withGh(DevEnvironment env, std::optional<QString> path, QStringList logins)
{
    env.gh = Tool {QStringLiteral("gh"), QStringLiteral("GitHub CLI"), std::move(path), true};
    env.ghLogins = std::move(logins);
    return env;
}

void snapshot(QWidget* widget, const QString& name)
{
    // Shown and given its pending events first, so that layout is settled before the picture is
    // saved. The widget stays shown afterwards, which the rest of the calling test then works
    // with.
    widget->show();
    drainEvents();
    TestSupport::saveSnapshot(widget, QStringLiteral("onboarding-") + name);
}

// A step as the window shows it: dark, 528 points wide (600 less the padding).
template <typename T> void frame(T* step, int height)
{
    applyWindowLook(step);
    step->resize(528, height);
}

// The permission bits of a path, or -1 if it can't be examined, which equals no real mode. Because
// lstat doesn't follow links, a symlink would report its own bits and not its target's.
int modeOf(const QString& path)
{
    // The word struct is needed because stat also names a function. The empty braces zero the
    // fields.
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Drops the file type and keeps the permission, set-id and sticky bits: a regular file with
    // st_mode 0100700 gives 0700, and a folder with 040700 gives the same.
    return int(st.st_mode & 07777);
}

} // namespace

TEST(SetupStepContent, AgentRows)
{
    // The expected "~" paths are built from the real home folder, so the test holds whatever that
    // folder is.
    const QString home = QDir::homePath();
    using Row = SetupStep::AgentRow;
    // Dereferenced without a check, so both supported agents must have an install page. Gemini,
    // which isn't supported, has none.
    const QUrl claudePage = *SetupStep::installPage(QStringLiteral("claude"));
    const QUrl codexPage = *SetupStep::installPage(QStringLiteral("codex"));
    EXPECT_EQ(claudePage.scheme(), QStringLiteral("https"));
    EXPECT_EQ(codexPage.scheme(), QStringLiteral("https"));
    EXPECT_EQ(SetupStep::installPage(QStringLiteral("gemini")), std::nullopt);

    // Nothing found: the supported agents with their install pages, nothing else.
    EXPECT_EQ(SetupStep::agentRows(environment(std::nullopt, std::nullopt)),
        (QList<Row> {{QStringLiteral("claude"), false, QStringLiteral("Claude Code"), QStringLiteral("Not found"),
                         std::nullopt, claudePage},
            {QStringLiteral("codex"), false, QStringLiteral("Codex"), QStringLiteral("Not found"), std::nullopt,
                codexPage}}));

    // Found: paths with "~", an unsupported agent tagged, no install links.
    DevEnvironment found = environment(home + QStringLiteral("/.local/bin/claude"), QStringLiteral("/usr/bin/codex"),
        home + QStringLiteral("/bin/gemini"));
    // The values of a row are, in order, its id, whether the agent was found, its name, the
    // detail, an optional tag and an optional install page. Codex lies outside the home folder, so
    // its path stays whole.
    EXPECT_EQ(SetupStep::agentRows(found),
        (QList<Row> {{QStringLiteral("claude"), true, QStringLiteral("Claude Code"),
                         QStringLiteral("~/.local/bin/claude"), std::nullopt, std::nullopt},
            {QStringLiteral("codex"), true, QStringLiteral("Codex"), QStringLiteral("/usr/bin/codex"), std::nullopt,
                std::nullopt},
            {QStringLiteral("gemini"), true, QStringLiteral("Gemini CLI"), QStringLiteral("~/bin/gemini"),
                QStringLiteral("Detected") + kDot + QStringLiteral("not supported yet"), std::nullopt}}));

    // Claude Code's profiles stand in for its path.
    found.claudeProfiles = {QStringLiteral("default"), QStringLiteral("work")};
    // Relies on Claude Code being the first row, in the order in which environment() lists the
    // agents.
    EXPECT_EQ(SetupStep::agentRows(found).first().detail, QStringLiteral("Profiles: default, work"));

    // Before the first detection there is nothing to list.
    EXPECT_TRUE(SetupStep::agentRows(DevEnvironment {}).isEmpty());
}

// Goes through the row's choices in order. Without a path, apt together with root or sudo gives an
// install, and anything else gives the download page. With a path, no logins gives a sign-in, and
// one or more gives another account.
TEST(SetupStepContent, GitHubRow)
{
    using A = SetupStep::GhAction;
    using Row = SetupStep::GhRow;
    const DevEnvironment none;
    DevEnvironment withApt;
    withApt.hasApt = true;
    withApt.hasSudo = true;
    DevEnvironment rootApt;
    rootApt.hasApt = true;
    rootApt.isRoot = true;
    DevEnvironment aptAlone; // neither root nor sudo
    aptAlone.hasApt = true;
    // Each case pairs an environment with the whole row expected: whether it is fine, its detail,
    // its action and its button title. "One login" has apt and sudo as well, which shows that they
    // no longer matter once gh is found.
    const struct Case
    {
        const char* what;
        DevEnvironment env;
        Row row;
    } cases[] = {
        {"before any detection", none,
            {false, QStringLiteral("Not installed"), A::getCli, QStringLiteral("Get the GitHub CLI")}},
        {"not found, no apt", withGh(none, std::nullopt, {}),
            {false, QStringLiteral("Not installed"), A::getCli, QStringLiteral("Get the GitHub CLI")}},
        {"not found, apt", withGh(withApt, std::nullopt, {}),
            {false, QStringLiteral("Not installed"), A::install, QStringLiteral("Install with apt")}},
        {"not found, apt as root", withGh(rootApt, std::nullopt, {}),
            {false, QStringLiteral("Not installed"), A::install, QStringLiteral("Install with apt")}},
        {"not found, apt without root or sudo", withGh(aptAlone, std::nullopt, {}),
            {false, QStringLiteral("Not installed (apt needs root, and sudo isn't installed)"), A::getCli,
                QStringLiteral("Get the GitHub CLI")}},
        {"installed", withGh(none, QStringLiteral("/usr/bin/gh"), {}),
            {false, QStringLiteral("Installed, not signed in"), A::signIn, QStringLiteral("Sign in")}},
        {"one login", withGh(withApt, QStringLiteral("/usr/bin/gh"), {QStringLiteral("octo")}),
            {true, QStringLiteral("Signed in as octo"), A::addAccount, QStringLiteral("Add account")}},
        {"two logins", withGh(none, QStringLiteral("/usr/bin/gh"), {QStringLiteral("octo"), QStringLiteral("cat")}),
            {true, QStringLiteral("Signed in as octo, cat"), A::addAccount, QStringLiteral("Add account")}},
    };
    // The case's description is printed on a failure, since all cases share this one line.
    for (const Case& c : cases)
        EXPECT_EQ(SetupStep::ghRow(c.env), c.row) << c.what;

    using C = SetupStep::TerminalCommand;
    // Being root makes no difference to signing in or adding an account, as neither needs more
    // rights. The two share a command and differ in title, which also names the script file.
    for (const bool root : {false, true}) {
        EXPECT_EQ(SetupStep::terminalCommand(A::signIn, root),
            (C {QStringLiteral("gh auth login"), QStringLiteral("Sign in to GitHub")}));
        EXPECT_EQ(SetupStep::terminalCommand(A::addAccount, root),
            (C {QStringLiteral("gh auth login"), QStringLiteral("Add a GitHub account")}));
        // There is nothing to run for this action: its button opens a page instead.
        EXPECT_EQ(SetupStep::terminalCommand(A::getCli, root), std::nullopt);
    }
    // The && keeps the sign-in from starting when the install fails, as there would then be no gh
    // to run.
    EXPECT_EQ(SetupStep::terminalCommand(A::install, false),
        (C {QStringLiteral("sudo apt-get install gh && gh auth login"), QStringLiteral("Install GitHub CLI")}));
    // Root runs apt itself: sudo may not even be installed.
    EXPECT_EQ(SetupStep::terminalCommand(A::install, true),
        (C {QStringLiteral("apt-get install gh && gh auth login"), QStringLiteral("Install GitHub CLI")}));
    EXPECT_EQ(SetupStep::ghInstallPage().scheme(), QStringLiteral("https"));
}

namespace {

// The setup step with the real terminal runner on a fake terminal and fake
// gh and sudo that record their calls.
class SetupStepTest : public ::testing::Test
{
protected:
    // Connects the step's services to this fixture. The lambdas read the fixture's members when
    // they are called, so a test can change terminals or hasBrowser after construction and still
    // be heard.
    SetupStepTest()
    {
        // The folder has a fixed place under the temp path and outlives a test run. Removing it
        // makes sure that the scripts and modes checked later come from this test.
        QDir(TerminalRunner::folder(QDir::tempPath())).removeRecursively();
        services.runInTerminal = [this](const QString& command, const QString& title) {
            return TerminalRunner::run(workspace, ProgramEnvironment::current(), command, title);
        };
        // Records the page and opens nothing. The returned value tells the step whether a browser
        // took it, so setting hasBrowser to false plays a desktop without one.
        services.open = [this](const QUrl& url) {
            opened << url;
            return hasBrowser;
        };
        services.terminals = [this] { return terminals; };
        // With these in place the scripts run fakes, so no test signs in to GitHub or asks for a
        // password.
        tools.add(QStringLiteral("gh"), {});
        tools.add(QStringLiteral("sudo"), {});
    }

    // Replaces any earlier step, so row and button pointers from before the call are dead. The
    // step is sized but not shown; a test that compares positions has to show it first.
    SetupStep& make(const DevEnvironment& env, bool checking = false)
    {
        step = std::make_unique<SetupStep>(env, checking, services);
        frame(step.get(), 440);
        return *step;
    }

    // Looks for the object name, which is the row's title, at any depth. The result is nullptr
    // when the step has no such row, and tests use that to check that a row is absent.
    CheckRow* row(const QString& title) const { return step->findChild<CheckRow*>(title); }
    // Gives the first match when several buttons share a title. "How to install" can occur once
    // per agent, so tests look for it inside a row or through findChildren.
    template <typename T = PlainButton> T* button(const QString& title) const { return step->findChild<T*>(title); }

    // The script the terminal was last given, from its command line.
    QString lastScript() const
    {
        const QList<QStringList> calls = tools.calls(QStringLiteral("x-terminal-emulator"));
        // No terminal was started, so there is no script to name.
        if (calls.isEmpty())
            return {};
        // Takes the quoted path that follows "&&": from "… && '/tmp/x/Sign-in-to-GitHub.command'"
        // it captures /tmp/x/Sign-in-to-GitHub.command without the quotes.
        static const QRegularExpression path(QStringLiteral("&& '([^']+\\.command)'"));
        // The shell's command line is the fourth argument given to the terminal. With fewer
        // arguments value(3) is empty, nothing matches, and the result is an empty string instead
        // of a crash.
        return path.match(TestSupport::posixTextOf(calls.last().value(3))).captured(1);
    }

    // Declared before the fake terminal, which is built with it. Members are made in this order
    // and destroyed in reverse.
    TestSupport::FakeTools tools;
    TestSupport::FakeTerminal terminal {tools};
    TestSupport::FakeWorkspace workspace;
    SetupStep::Services services;
    // One terminal by default, for the step's list. The runner isn't given this list, so what a
    // click can start depends on the programs the test has added.
    QList<TerminalApp> terminals {TerminalApp::catalog().first()};
    QList<QUrl> opened;
    bool hasBrowser = true;
    // Declared last so that it is destroyed first, while the services and the members their
    // lambdas use still exist.
    std::unique_ptr<SetupStep> step;
};

} // namespace

TEST_F(SetupStepTest, EverythingHere)
{
    DevEnvironment env = withGh(environment(QDir::homePath() + QStringLiteral("/.local/bin/claude"),
                                    QStringLiteral("/usr/bin/codex"), QStringLiteral("/usr/bin/gemini")),
        QStringLiteral("/usr/bin/gh"), {QStringLiteral("octo"), QStringLiteral("cat")});
    env.claudeProfiles = {QStringLiteral("default"), QStringLiteral("work")};
    // Set before the step is made, so the three entries are there for its first build and give the
    // three terminal rows counted below.
    terminals = {TerminalApp::catalog().at(0), TerminalApp::catalog().at(3), TerminalApp::catalog().last()};
    // Needed for the click at the end: without it the runner has no fake terminal to hand the
    // script to.
    terminal.add(QStringLiteral("x-terminal-emulator"));
    SetupStep& s = make(env);
    EXPECT_FALSE(s.header()->isChecking());
    EXPECT_TRUE(row(QStringLiteral("Claude Code"))->isOk());
    EXPECT_EQ(row(QStringLiteral("Claude Code"))->detail(), QStringLiteral("Profiles: default, work"));
    EXPECT_TRUE(row(QStringLiteral("GitHub CLI"))->isOk());
    EXPECT_EQ(row(QStringLiteral("GitHub CLI"))->detail(), QStringLiteral("Signed in as octo, cat"));
    // Both supported agents were found, so no row offers an install page.
    EXPECT_EQ(button(QStringLiteral("How to install")), nullptr);
    ASSERT_NE(button<LinkButton>(QStringLiteral("Add account")), nullptr);
    EXPECT_EQ(s.findChildren<TerminalRow*>().size(), 3);
    EXPECT_TRUE(TestSupport::visibleTexts(&s).contains(QStringLiteral("Not needed on Linux")));
    snapshot(&s, QStringLiteral("setup-everything-here"));

    // Adding an account runs the same sign-in in the terminal, under its own title.
    button(QStringLiteral("Add account"))->click();
    ASSERT_TRUE(waitUntil([&] { return !tools.calls(QStringLiteral("gh")).isEmpty(); }));
    // The file name is the command's title with its spaces turned into hyphens. As a first sign-in
    // runs the same command, this name is what proves that the right button was wired up.
    EXPECT_EQ(lastScript(), TerminalRunner::folder(QDir::tempPath()) + QStringLiteral("/Add-a-GitHub-account.command"));
    EXPECT_EQ(s.terminalError(), QString());
}

// Takes one step through its first two states without rebuilding it from outside: built while the
// first detection runs, then updated with a result that found nothing.
TEST_F(SetupStepTest, NothingHereYet)
{
    // Before the first detection: no agents, the GitHub CLI missing, the spinner on.
    terminals.clear();
    SetupStep& s = make(DevEnvironment {}, true);
    EXPECT_TRUE(s.header()->isChecking());
    EXPECT_EQ(row(QStringLiteral("Claude Code")), nullptr);
    EXPECT_EQ(row(QStringLiteral("GitHub CLI"))->detail(), QStringLiteral("Not installed"));
    EXPECT_FALSE(row(QStringLiteral("GitHub CLI"))->isOk());
    // An empty terminal list gets a row of its own saying so, not an empty section.
    ASSERT_NE(row(QStringLiteral("No terminal found")), nullptr);
    snapshot(&s, QStringLiteral("setup-before-detection"));

    // The detection finds nothing: the supported agents say how to install them.
    s.update(environment(std::nullopt, std::nullopt), false);
    // The second argument of update ends the checking state. Rows are looked up again from here
    // on, since an update can replace them.
    EXPECT_FALSE(s.header()->isChecking());
    EXPECT_FALSE(row(QStringLiteral("Claude Code"))->isOk());
    EXPECT_EQ(row(QStringLiteral("Gemini CLI")), nullptr);
    // One each for Claude Code and Codex. Gemini is missing too, but as an unsupported agent it
    // has neither a row nor a link.
    EXPECT_EQ(s.findChildren<LinkButton*>(QStringLiteral("How to install")).size(), 2);
    snapshot(&s, QStringLiteral("setup-nothing-found-no-terminal"));
    s.findChildren<LinkButton*>(QStringLiteral("How to install")).first()->click();
    button(QStringLiteral("Get the GitHub CLI"))->click();
    // The order matters: the first link belongs to Claude Code, and the GitHub page was pressed
    // after it.
    EXPECT_EQ(opened, (QList<QUrl> {*SetupStep::installPage(QStringLiteral("claude")), SetupStep::ghInstallPage()}));
    EXPECT_TRUE(tools.calls(QStringLiteral("x-terminal-emulator")).isEmpty());
    EXPECT_EQ(s.terminalError(), QString());

    hasBrowser = true;
    button(QStringLiteral("Get the GitHub CLI"))->click();
    EXPECT_EQ(s.terminalError(), QString());
    // The browser took the page, so there is no address to offer for copying.
    EXPECT_EQ(s.pageField(), nullptr);
}

// No browser opens a page: the step says so under the link that was pressed,
// with the address in a field to select and copy, through the rebuilds that
// each detection makes, for as long as that row offers the link.
TEST_F(SetupStepTest, APageNoBrowserOpenedIsGivenUnderItsLinkToCopy)
{
    terminals.clear();
    hasBrowser = false;
    DevEnvironment env = environment(std::nullopt, std::nullopt);
    SetupStep& s = make(env);
    // Positions are compared below, so the step has to be laid out as on screen.
    s.show();
    // Whether the address field stands between the titled row and the next one down; false if
    // either the field or the row is missing. Everything is mapped to the step's coordinates, as
    // the widgets may have different parents.
    const auto under = [&](const QString& title) {
        QWidget* field = s.pageField();
        CheckRow* r = row(title);
        if (!field || !r)
            return false;
        const int top = field->mapTo(&s, QPoint()).y();
        const int rowBottom = r->mapTo(&s, QPoint(0, r->height())).y();
        // Below its row, and above whatever comes after the row.
        QWidget* next = nullptr;
        // Finds the nearest lower row, whatever order findChildren returns. With rows at 0, 60 and
        // 100, the one after 0 is 60: a field from 40 to 60 under a first row 40 high passes,
        // while one from 100 to 120 doesn't.
        for (CheckRow* other : s.findChildren<CheckRow*>()) {
            const int y = other->mapTo(&s, QPoint()).y();
            if (y > r->mapTo(&s, QPoint()).y() && (!next || y < next->mapTo(&s, QPoint()).y()))
                next = other;
        }
        // The last row has nothing after it, so there the field just has to start at or below the
        // row's bottom edge.
        return top >= rowBottom
            && (!next || field->mapTo(&s, QPoint(0, field->height())).y() <= next->mapTo(&s, QPoint()).y());
    };
    // The buttons are looked up inside the lambdas, at the moment of pressing, because an earlier
    // press may have caused the rows to be rebuilt.
    const struct
    {
        const char* row;
        std::function<void()> press;
        QUrl page;
    } cases[] = {
        {"Claude Code",
            [&] {
                row(QStringLiteral("Claude Code"))->findChild<LinkButton*>(QStringLiteral("How to install"))->click();
            },
            *SetupStep::installPage(QStringLiteral("claude"))},
        {"Codex",
            [&] { row(QStringLiteral("Codex"))->findChild<LinkButton*>(QStringLiteral("How to install"))->click(); },
            *SetupStep::installPage(QStringLiteral("codex"))},
        {"GitHub CLI", [&] { button(QStringLiteral("Get the GitHub CLI"))->click(); }, SetupStep::ghInstallPage()},
    };
    // The same step is used for all the cases, so each press also has to move the field and the
    // message away from the link pressed before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        c.press();
        // Lets the layout place the new field before its position is measured.
        TestSupport::drainEvents();
        EXPECT_EQ(s.terminalError(), SetupStep::noBrowser(c.page));
        ASSERT_NE(s.pageField(), nullptr);
        EXPECT_TRUE(s.pageField()->isVisibleTo(&s));
        EXPECT_TRUE(s.pageField()->isReadOnly());
        EXPECT_EQ(s.pageField()->text(), c.page.toString());
        EXPECT_TRUE(under(QString::fromUtf8(c.row)));
        EXPECT_TRUE(TestSupport::visibleTexts(&s).contains(SetupStep::noBrowserLead));
        // Selected and copied as in any text field.
        s.pageField()->selectAll();
        s.pageField()->copy();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.page.toString());
    }
    snapshot(&s, QStringLiteral("setup-no-browser"));

    // A detection that changes another row rebuilds the rows: the address stays.
    env.hasApt = true;
    // Apt without root or sudo still leaves the GitHub row with its download link, so the address
    // has a link to stay under. With sudo as well, the row would offer "Install with apt" and the
    // address would go.
    s.update(env, false);
    TestSupport::drainEvents();
    ASSERT_NE(s.pageField(), nullptr);
    EXPECT_EQ(s.pageField()->text(), SetupStep::ghInstallPage().toString());
    EXPECT_TRUE(under(QStringLiteral("GitHub CLI")));

    // Under Codex, which is then installed: its link goes, and the address with it.
    row(QStringLiteral("Codex"))->findChild<LinkButton*>(QStringLiteral("How to install"))->click();
    TestSupport::drainEvents();
    ASSERT_TRUE(under(QStringLiteral("Codex")));
    s.update(environment(std::nullopt, QStringLiteral("/usr/bin/codex")), false);
    // Checked without waiting for events: update itself has to take the field and the message
    // away.
    EXPECT_EQ(s.pageField(), nullptr);
    EXPECT_EQ(s.terminalError(), QString());
}

TEST_F(SetupStepTest, SignInRunsInTheTerminalFromAPrivateScript)
{
    terminal.add(QStringLiteral("x-terminal-emulator"));
    // The path in the environment just puts the row into its "not signed in" state. What the
    // script runs is the fake gh.
    SetupStep& s = make(withGh(environment(std::nullopt, std::nullopt), QStringLiteral("/usr/bin/gh"), {}));
    EXPECT_EQ(row(QStringLiteral("GitHub CLI"))->detail(), QStringLiteral("Installed, not signed in"));
    snapshot(&s, QStringLiteral("setup-gh-not-signed-in"));

    button(QStringLiteral("Sign in"))->click();
    ASSERT_TRUE(waitUntil([&] { return !tools.calls(QStringLiteral("gh")).isEmpty(); }));
    // Compares the whole list of calls, so a second run of gh would fail as well as wrong
    // arguments.
    EXPECT_EQ(tools.calls(QStringLiteral("gh")),
        QList<QStringList> {(QStringList {QStringLiteral("auth"), QStringLiteral("login")})});
    const QString script = lastScript();
    EXPECT_EQ(script, TerminalRunner::folder(QDir::tempPath()) + QStringLiteral("/Sign-in-to-GitHub.command"));
    // The folder is closed to other users, not just the script: someone who could write in it
    // could swap the script before the terminal runs it.
    EXPECT_EQ(modeOf(TerminalRunner::folder(QDir::tempPath())), 0700);
    // The owner needs the execute bit as well as read and write, and nobody else gets any.
    EXPECT_EQ(modeOf(script), 0700);
    EXPECT_EQ(TestSupport::readFile(script),
        TerminalRunner::script(QStringLiteral("gh auth login"), QStringLiteral("Sign in to GitHub")));

    // A later detection sees the login: the row turns green and offers another account.
    s.update(withGh(environment(std::nullopt, std::nullopt), QStringLiteral("/usr/bin/gh"), {QStringLiteral("octo")}),
        false);
    // The button's work ends with starting the terminal. The row learns of the login from the next
    // detection, here played by update.
    EXPECT_TRUE(row(QStringLiteral("GitHub CLI"))->isOk());
    EXPECT_EQ(row(QStringLiteral("GitHub CLI"))->detail(), QStringLiteral("Signed in as octo"));
    EXPECT_NE(button(QStringLiteral("Add account")), nullptr);
}

TEST_F(SetupStepTest, InstallWithAptRunsSudoInTheTerminal)
{
    terminal.add(QStringLiteral("x-terminal-emulator"));
    DevEnvironment env = withGh(environment(std::nullopt, std::nullopt), std::nullopt, {});
    env.hasApt = true;
    env.hasSudo = true;
    SetupStep& s = make(env);
    snapshot(&s, QStringLiteral("setup-gh-missing-apt"));
    button(QStringLiteral("Install with apt"))->click();
    // The user's terminal asks for the password; here the fake sudo records its arguments.
    ASSERT_TRUE(waitUntil([&] { return !tools.calls(QStringLiteral("gh")).isEmpty(); }));
    // The script reaches gh only after sudo has succeeded, so once gh was called sudo's call is
    // already recorded. The recorded arguments leave out the program's own name.
    EXPECT_EQ(tools.calls(QStringLiteral("sudo")),
        QList<QStringList> {
            (QStringList {QStringLiteral("apt-get"), QStringLiteral("install"), QStringLiteral("gh")})});
    const QString script = lastScript();
    EXPECT_EQ(script, TerminalRunner::folder(QDir::tempPath()) + QStringLiteral("/Install-GitHub-CLI.command"));
    EXPECT_EQ(modeOf(script), 0700);
    // Spelled out in full, down to the missing newline at the end, and not built with
    // TerminalRunner::script. Any change to the script's wording therefore has to be made here
    // too.
    EXPECT_EQ(TestSupport::readFile(script),
        QByteArray("#!/bin/sh\n"
                   "echo \"Quorbel: Install GitHub CLI\"\n"
                   "echo\n"
                   "sudo apt-get install gh && gh auth login\n"
                   "echo\n"
                   "echo \"Done. You can close this window and go back to Quorbel.\""));
    // Installing goes through the terminal and opens no page.
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(SetupStepTest, InstallWithAptAsRootRunsAptItself)
{
    terminal.add(QStringLiteral("x-terminal-emulator"));
    // Root's script calls apt-get directly, so without this fake it could reach the machine's own.
    // The sudo test needs none, because the fake sudo just records its arguments and doesn't run
    // them.
    tools.add(QStringLiteral("apt-get"), {});
    DevEnvironment env = withGh(environment(std::nullopt, std::nullopt), std::nullopt, {});
    env.hasApt = true;
    env.isRoot = true;
    make(env);
    button(QStringLiteral("Install with apt"))->click();
    ASSERT_TRUE(waitUntil([&] { return !tools.calls(QStringLiteral("gh")).isEmpty(); }));
    EXPECT_EQ(tools.calls(QStringLiteral("apt-get")),
        QList<QStringList> {(QStringList {QStringLiteral("install"), QStringLiteral("gh")})});
    // The fixture does provide a fake sudo, so a call to it would have been recorded.
    EXPECT_TRUE(tools.calls(QStringLiteral("sudo")).isEmpty());
}

TEST_F(SetupStepTest, NoTerminalSaysSo)
{
    // Has to stay in place until after the click, as the service reads the program environment
    // when it is called and not when the step is made.
    TestSupport::PathPrepend onlyFakes(tools.dir(), true);
    // This empties the list that the step shows. The failure below comes from the runner's own
    // search, which finds no terminal program.
    terminals.clear();
    SetupStep& s = make(withGh(environment(std::nullopt, std::nullopt), QStringLiteral("/usr/bin/gh"), {}));
    button(QStringLiteral("Sign in"))->click();
    // Read straight after the click: a failed start is reported at once and not through a later
    // event.
    EXPECT_EQ(
        s.terminalError(), QStringLiteral("Couldn't open Terminal: no terminal emulator was found (set $TERMINAL)."));
    snapshot(&s, QStringLiteral("setup-no-terminal-sign-in"));
}

TEST(IntroSteps, WelcomeAndDone)
{
    // The channel's badge in capitals, only when there is a channel.
    for (const std::optional<QString>& channel :
        {std::optional<QString>(), std::optional<QString>(QStringLiteral("beta"))}) {
        std::unique_ptr<QWidget> welcome(WelcomeStep::make(nullptr, channel));
        frame(welcome.get(), 460);
        const QStringList texts = TestSupport::visibleTexts(welcome.get());
        // Compares two truths, so it fails both when the badge is missing for a channel and when
        // it appears without one.
        EXPECT_EQ(texts.contains(QStringLiteral("BETA")), channel.has_value());
        EXPECT_TRUE(texts.contains(QStringLiteral("Welcome to Quorbel")));
        for (const char* title : {"Your coding agents", "Pull requests", "CI", "Music and files"})
            EXPECT_TRUE(texts.contains(QString::fromUtf8(title))) << title;
        if (channel)
            snapshot(welcome.get(), QStringLiteral("welcome-beta"));
    }

    // The part common to both endings: with no shortcut a full stop follows, otherwise the
    // shortcut's name is worked into the sentence.
    const QString pointer
        = QStringLiteral("Move the pointer up into the notch at the top centre of the screen to open Quorbel");
    EXPECT_EQ(DoneStep::howToOpen(std::nullopt), pointer + QStringLiteral("."));
    EXPECT_EQ(DoneStep::howToOpen(QStringLiteral("Alt+Super+N")),
        pointer + QStringLiteral(", or press Alt+Super+N from anywhere."));
    // The step's text is howToOpen's sentence, a line break and the hint about the right-click
    // menu.
    EXPECT_EQ(DoneStep::text(std::nullopt),
        pointer
            + QStringLiteral(".\nRight-click the open notch for Settings… and Quit; this setup is there under Setup…"));
    std::unique_ptr<QWidget> done(DoneStep::make(QStringLiteral("Alt+Super+N")));
    frame(done.get(), 460);
    EXPECT_TRUE(TestSupport::visibleTexts(done.get()).contains(DoneStep::text(QStringLiteral("Alt+Super+N"))));
    snapshot(done.get(), QStringLiteral("done-with-shortcut"));
}

namespace {

// The connect step on a real hook bridge, over Claude Code profiles in the
// test's home, with the settings held here.
class ConnectStepTest : public ::testing::Test, protected ConnectFixture
{
protected:
    // Ends the step while the bridge, settings and services of ConnectFixture are still alive,
    // since the step works with them.
    ~ConnectStepTest() override { step.reset(); }

    // Shows the step at once, unlike the setup step's make, and lets its first events run. A
    // second call destroys the earlier step together with its rows.
    ConnectStep& make(const DevEnvironment& env)
    {
        step = std::make_unique<ConnectStep>(env, services);
        frame(step.get(), 420);
        step->show();
        drainEvents();
        return *step;
    }
    ToggleRow* row(const char* title) const { return step->row(QString::fromUtf8(title)); }
    // Flips a switch as a click would and waits for the bridge's files.
    void flip(ToggleRow* r)
    {
        r->toggle()->click();
        // The result isn't checked here. If the bridge never finishes, the expectations after the
        // flip are what fail.
        waitUntil([&] { return !bridge.isUpdatingSettings(); });
        // The bridge can finish before the step has heard of it, so pending events run before the
        // test looks at the switch.
        drainEvents();
    }

    std::unique_ptr<ConnectStep> step;
};

// The GitHub CLI is installed either way; the flag decides whether it has a login. Without one,
// the pull request switch must stay disabled.
DevEnvironment claudeAndGitHub(bool signedIn)
{
    return withGh(environment(QStringLiteral("/usr/bin/claude"), std::nullopt), QStringLiteral("/usr/bin/gh"),
        signedIn ? QStringList {QStringLiteral("octo")} : QStringList {});
}

} // namespace

TEST_F(ConnectStepTest, WithoutClaudeCodeItsSwitchesWait)
{
    ConnectStep& s = make(environment(std::nullopt, std::nullopt));
    for (const char* title : {"Approve Claude prompts from the notch", "AI session briefs"}) {
        EXPECT_FALSE(row(title)->toggle()->isEnabled()) << title;
        EXPECT_EQ(row(title)->label()->detail(), QStringLiteral("Needs Claude Code.")) << title;
    }
    // Neither gh nor a login is present here. ShowingTheBriefsSwitchChoosesNothing covers the CLI
    // being installed but not signed in.
    EXPECT_FALSE(row("Watch your pull requests and CI")->toggle()->isEnabled());
    EXPECT_EQ(row("Watch your pull requests and CI")->label()->detail(),
        QStringLiteral("Needs the GitHub CLI, signed in (previous step)."));
    // The stored settings still show.
    EXPECT_TRUE(row("AI session briefs")->toggle()->isChecked());
    EXPECT_TRUE(row("Watch your pull requests and CI")->toggle()->isChecked());
    // Starting at login depends on no tool, so this switch works even when nothing was found.
    EXPECT_TRUE(row("Launch at login")->toggle()->isEnabled());
    snapshot(&s, QStringLiteral("connect-no-claude"));
    // Nothing was chosen, also when the user goes on.
    s.accept();
    // Going on counts as a choice for a switch the user could have changed. This one was disabled,
    // so the question stays open.
    EXPECT_FALSE(chosen());
}

TEST_F(ConnectStepTest, ShowingTheBriefsSwitchChoosesNothing)
{
    // Stored before the step is made, so the switch has an "off" to show that it didn't set
    // itself.
    Settings::Keys::aiBriefs.write(defaults, false);
    ConnectStep& s = make(claudeAndGitHub(false));
    EXPECT_TRUE(row("AI session briefs")->toggle()->isEnabled());
    EXPECT_FALSE(row("AI session briefs")->toggle()->isChecked());
    EXPECT_FALSE(chosen()) << "shown is not chosen";
    EXPECT_FALSE(row("Watch your pull requests and CI")->toggle()->isEnabled());

    // Going on with the switch as it is chooses it, and leaves it as it is.
    s.accept();
    // The switch was enabled this time, so leaving it alone and going on is an answer. In
    // WithoutClaudeCodeItsSwitchesWait the same call leaves the question open.
    EXPECT_TRUE(chosen());
    EXPECT_FALSE(settings.aiBriefs());

    // Flipping it chooses too.
    Settings::Keys::aiBriefsChosen.remove(defaults);
    row("AI session briefs")->toggle()->click();
    EXPECT_TRUE(settings.aiBriefs());
    EXPECT_TRUE(chosen());
    EXPECT_TRUE(row("AI session briefs")->toggle()->isChecked());
}

TEST_F(ConnectStepTest, HooksSwitchFollowsTheFilesAndRemovesOnlyOurs)
{
    // A profile with a hook of the user's own.
    const QString settingsFile = profile(".claude") + QStringLiteral("/settings.json");
    // The file holds an unrelated key and a hook on an event of the user's own. Both have to come
    // through adding and removing Quorbel's hooks.
    TestSupport::writeFile(settingsFile,
        R"({"model": "opus", "hooks": {"Stop": [{"hooks": [{"type": "command", "command": "notify-send done"}]}]}})");
    ConnectStep& s = make(claudeAndGitHub(true));
    // Kept for the whole test, through two successful changes and a failed one, so the step has to
    // update this row in place and not replace it.
    ToggleRow* hooksRow = row("Approve Claude prompts from the notch");
    EXPECT_FALSE(hooksRow->toggle()->isChecked());
    EXPECT_TRUE(row("Watch your pull requests and CI")->toggle()->isEnabled());
    snapshot(&s, QStringLiteral("connect-hooks-off"));

    hooksRow->toggle()->click();
    // While the files are written the switch waits.
    EXPECT_TRUE(bridge.isUpdatingSettings());
    // Looked at right after the click, before any events run. A second click during the write
    // could otherwise ask for the opposite change halfway through.
    EXPECT_FALSE(hooksRow->toggle()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !bridge.isUpdatingSettings(); }));
    drainEvents();
    EXPECT_TRUE(hooksRow->toggle()->isEnabled());
    EXPECT_TRUE(hooksRow->toggle()->isChecked());
    EXPECT_EQ(ClaudeHooks::installedProfiles(TestSupport::homeDir()).size(), 1);
    QString written = QString::fromUtf8(TestSupport::readFile(settingsFile));
    // Quorbel's hooks name the socket of its running server, so the path in the file tells its
    // entries from the user's.
    EXPECT_TRUE(written.contains(bridge.endpoint().socketPath));
    EXPECT_TRUE(written.contains(QStringLiteral("notify-send done")));
    EXPECT_EQ(s.hooksError(), QString());
    snapshot(&s, QStringLiteral("connect-hooks-on"));

    // Off again: only Quorbel's entries go.
    flip(hooksRow);
    // The switch follows what the files now say, after the bridge has finished with them.
    EXPECT_FALSE(hooksRow->toggle()->isChecked());
    EXPECT_TRUE(ClaudeHooks::installedProfiles(TestSupport::homeDir()).isEmpty());
    written = QString::fromUtf8(TestSupport::readFile(settingsFile));
    EXPECT_FALSE(written.contains(bridge.endpoint().socketPath));
    const QJsonObject kept = QJsonDocument::fromJson(written.toUtf8()).object();
    EXPECT_EQ(kept.value(QStringLiteral("model")).toString(), QStringLiteral("opus"));
    // Parsed and counted, not just searched for text: the Stop list is back to the user's single
    // entry, with no empty one left beside it.
    EXPECT_EQ(kept.value(QStringLiteral("hooks")).toObject().value(QStringLiteral("Stop")).toArray().size(), 1);
    EXPECT_TRUE(written.contains(QStringLiteral("notify-send done")));

    // A profile that cannot be written: the switch stays off and says why.
    TestSupport::writeFile(settingsFile, "{ not json");
    flip(hooksRow);
    // The switch was off, so this flip asked for the hooks to be added. As nothing was installed,
    // it has to return to off.
    EXPECT_FALSE(hooksRow->toggle()->isChecked());
    EXPECT_EQ(s.hooksError(),
        QStringLiteral("Couldn't update settings.json: Skipped .claude: settings.json isn't valid JSON."));
    // The unreadable file is skipped and not overwritten, so the user can still mend it.
    EXPECT_EQ(TestSupport::readFile(settingsFile), QByteArray("{ not json"));
    snapshot(&s, QStringLiteral("connect-hooks-error"));
}

// The hook server losing its socket and getting it back changes no settings
// file: the step hears of it through the bridge's hook state alone.
TEST_F(ConnectStepTest, HookServerTroubleShowsAndGoesOnItsOwn)
{
    ConnectStep& s = make(claudeAndGitHub(true));
    // Any settings update begun at startup has to end first, so that the trouble below can't be
    // put down to it.
    ASSERT_TRUE(waitUntil([&] { return !bridge.isUpdatingSettings(); }));
    drainEvents();
    EXPECT_EQ(s.hooksError(), QString());

    // Something that is no socket takes the socket's place.
    const QString socket = bridge.endpoint().socketPath;
    // Placed in the socket's own folder because rename works within one file system. It replaces
    // the socket in a single step, with no moment when the path is empty.
    const QString other = QFileInfo(socket).absolutePath() + QStringLiteral("/other");
    ASSERT_TRUE(TestSupport::writeFile(other, "not a socket"));
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(socket).constData()), 0);
    // Just the start of the message is fixed. On a timeout, the text the step showed instead is
    // printed.
    ASSERT_TRUE(waitUntil([&] { return s.hooksError().startsWith(QStringLiteral("Hook server: its socket")); }))
        << s.hooksError().toStdString();
    // Confirms that the message came from the server's state and not from a settings update in
    // progress.
    EXPECT_FALSE(bridge.isUpdatingSettings());

    // Clears the path so that the server can make its socket there again. The message then has to
    // go without any click.
    ASSERT_TRUE(QFile::remove(socket));
    ASSERT_TRUE(waitUntil([&] { return s.hooksError().isEmpty(); })) << s.hooksError().toStdString();
}

TEST_F(ConnectStepTest, DesktopFactsAndTheLoginItem)
{
    const struct Case
    {
        bool notifications;
        bool titles;
        const char* notificationsShows;
        const char* titlesShows;
    } cases[] = {
        {true, true, "Allowed", "Allowed"},
        {false, false, "Unavailable", "Unavailable"},
    };
    // The facts are set before each step is made, so each pass checks a freshly built step against
    // them.
    for (const Case& c : cases) {
        notifications = c.notifications;
        titles = c.titles;
        ConnectStep& s = make(claudeAndGitHub(true));
        EXPECT_EQ(s.notificationsStatus()->text(), QString::fromUtf8(c.notificationsShows));
        EXPECT_EQ(s.titlesStatus()->text(), QString::fromUtf8(c.titlesShows));
        const QStringList texts = TestSupport::visibleTexts(&s);
        // Holds in both directions: the sentence has to be there without a notification service
        // and absent with one.
        EXPECT_EQ(
            texts.contains(QStringLiteral("No notification service runs on this desktop, so Quorbel can't show any.")),
            !c.notifications);
        if (!c.notifications)
            snapshot(&s, QStringLiteral("connect-no-notifications-wayland"));
    }

    // The system refuses the login item: the switch moves back.
    ToggleRow* loginRow = row("Launch at login");
    // The row is looked up after the loop, because each make there destroyed the step before it
    // along with its rows.
    loginRow->toggle()->click();
    // Exactly one request: moving the switch back must not count as another click and ask the
    // system again.
    EXPECT_EQ(loginRequests, 1);
    EXPECT_FALSE(loginRow->toggle()->isChecked());
    // A change made elsewhere (the settings window) shows at once.
    login = true;
    // The new value is stored before the signal, so the step finds it when it looks.
    loginSignal.announce();
    EXPECT_TRUE(loginRow->toggle()->isChecked());
}
