/*
 * Checks how a command name becomes a path and how a gh program is judged, using real files, fake
 * scripts and real shells. The first test gives a static lookup both PATHs outright, so the table
 * fixes the whole search. The next two ask lookup objects the same questions repeatedly and count
 * the recorded runs, which shows what is remembered and what makes it stale. The last goes end to
 * end: the gh found in a fake folder shapes the token text, and bash and fish then run that text.
 */
#include "terminals/ToolLookup.h"

#include "terminals/EnvironmentCheck.h"
#include "terminals/ProcessRunner.h"

#include "FakeGitHub.h"
#include "FakeLoginShell.h"
#include "FakeTools.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using TestSupport::FakeTools;

namespace {

// Replaces only PATH in a copy of the running environment, so whatever else a child process needs
// from it is still there.
ProgramEnvironment lookupProgram(const QString& path)
{
    ProgramEnvironment program = ProgramEnvironment::current();
    program.variables.insert(QStringLiteral("PATH"), path);
    return program;
}

} // namespace

TEST(ToolLookup, TheLoginShellsPathThenQuorbelsThenTheUsualPlaces)
{
    QTemporaryDir dir;
    const QString login = dir.filePath(QStringLiteral("login"));
    const QString own = dir.filePath(QStringLiteral("own"));
    // Writes an executable script and returns its path, the value the table expects back. Files
    // written without the last argument serve as the ones that may not run.
    const auto program = [&](const QString& folder, const QString& name) {
        const QString path = folder + QLatin1Char('/') + name;
        TestSupport::writeFile(path, "#!/bin/sh\n", true);
        return path;
    };
    const QString loginGh = program(login, QStringLiteral("gh"));
    const QString ownGh = program(own, QStringLiteral("gh"));
    const QString ownOnly = program(own, QStringLiteral("only-own"));
    // Not programs: a folder, a file that may not run, a FIFO, each of the name.
    QDir().mkpath(login + QStringLiteral("/only-own"));
    TestSupport::writeFile(login + QStringLiteral("/plain"), "#!/bin/sh\n");
    program(own, QStringLiteral("plain"));
    // Mode 0700 gives the FIFO its execute bit, so it has to be passed over for being no regular
    // file; a check of permissions alone would accept it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(login + QStringLiteral("/fifo")).constData(), 0700), 0);
    // A link to a program is found by the link's path, as a shell finds it.
    QFile::link(ownGh, login + QStringLiteral("/linked"));

    // The second entry names a folder that doesn't exist, so every search that reaches it must
    // simply go on.
    const ProgramEnvironment ours = lookupProgram(own + QStringLiteral(":/nonexistent"));
    const struct
    {
        const char* name;
        const char* command;
        // No value means that no login PATH could be read, which is different from one that was
        // read and lacks the command. For "only-own" the login folder holds a directory of that
        // name, so the search goes on to the program in own.
        std::optional<QString> loginPath;
        // No value means nothing was found. "own/gh" expects that although the login PATH is dir
        // and dir/own/gh exists and may run: a name with a slash is never joined to an entry.
        std::optional<QString> found;
    } cases[] = {
        {"the login shell's first", "gh", login, loginGh},
        {"no login PATH read: Quorbel's", "gh", std::nullopt, ownGh},
        {"not on the login PATH: Quorbel's", "only-own", login, ownOnly},
        {"a file that may not run is passed over", "plain", login, own + QStringLiteral("/plain")},
        {"a FIFO is passed over", "fifo", login, std::nullopt},
        {"a link", "linked", login, login + QStringLiteral("/linked")},
        {"a relative entry is passed over", "gh", QStringLiteral("login:") + own, ownGh},
        {"empty entries", "gh", QStringLiteral("::") + login + QStringLiteral("::"), loginGh},
        // git's usual place, where scripts/install-deps puts it, when no PATH names it.
        {"on no PATH: the usual place", "git", dir.filePath(QStringLiteral("none")), QStringLiteral("/usr/bin/git")},
        {"a path is no command", "own/gh", dir.path(), std::nullopt},
        {"nothing", "", login, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToolLookup::lookUp(QString::fromUtf8(c.command), c.loginPath, ours), c.found) << c.name;
    // Looks at the list of places, not at the disk, so this holds on a machine without gh. The git
    // row above does need /usr/bin/git.
    EXPECT_TRUE(ToolLookup::usualPlaces(QStringLiteral("gh")).contains(QStringLiteral("/usr/bin/gh")));
}

TEST(ToolLookup, EveryGhIsAskedItsVersionOnceUntilItChanges)
{
    FakeTools tools(false);
    // The fake answers only --version; other arguments get "unknown command" and status 1. Adding
    // a name again replaces the script at the same path, which the test relies on further down.
    const auto ghAnswering = [&](const QString& name, const QByteArray& version, int status = 0) {
        return tools.add(name, {{{QStringLiteral("--version")}, version, status}}, "unknown command\n", 1);
    };
    const QString current = ghAnswering(QStringLiteral("gh"), FakeGitHub::currentGhVersion());
    const QString debian = ghAnswering(QStringLiteral("gh-debian"),
        "gh version 2.23.0 (2023-02-27 Debian 2.23.0+dfsg1-1)\nhttps://github.com/cli/cli/releases/tag/v2.23.0\n");
    // With false the login shell stays out of it, and gh is found through the PATH that names the
    // fake folder.
    const ToolLookup lookup(lookupProgram(tools.dir()), false);
    // The two programs are asked in turn, so remembering just the latest answer would not do: six
    // questions may cost one run for each path.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lookup.gh(), (GhHosts::Cli {current, true}));
        EXPECT_EQ(lookup.gh(debian), (GhHosts::Cli {debian, false}));
    }
    EXPECT_EQ(tools.calls(QStringLiteral("gh")).size(), 1);
    EXPECT_EQ(tools.calls(QStringLiteral("gh-debian")).size(), 1);

    // Replaced by an older gh (another size): asked again.
    ghAnswering(QStringLiteral("gh"), "gh version 2.39.0 (2023-11-02)\n");
    // The path is the same as before, so an answer kept by path alone would still say true here.
    EXPECT_EQ(lookup.gh(), (GhHosts::Cli {current, false}));
    EXPECT_EQ(tools.calls(QStringLiteral("gh")).size(), 2);

    // What it cannot be sure of takes the form every gh reads.
    const struct
    {
        const char* name;
        QByteArray version;
        // The "fails" row prints a current version but exits with 1: the text counts only when the
        // status is 0.
        int status;
        QString shell;
    } odd[] = {
        {"fails", FakeGitHub::currentGhVersion(), 1, {}},
        {"floods", {}, 0, QStringLiteral("head -c 2000000 /dev/zero")},
        {"says nothing", {}, 0, {}},
        {"killed", {}, 0, QStringLiteral("kill -9 $$")},
    };
    for (const auto& o : odd) {
        // A name of its own for each row, such as "gh-says-nothing", gives each a new path, so no
        // answer remembered from an earlier row can stand in.
        const QString name = QStringLiteral("gh-") + QString::fromUtf8(o.name).replace(u' ', u'-');
        const QString path = tools.add(name, {{{QStringLiteral("--version")}, o.version, o.status, o.shell}});
        // A gh that answers badly is still returned with its path; only the flag falls back to
        // false.
        EXPECT_EQ(lookup.gh(path), (GhHosts::Cli {path, false})) << o.name;
    }
}

TEST(ToolLookup, TheLoginShellRunsOnceForEveryLookupUntilReadAgain)
{
    TestSupport::FakeLoginShell login;
    const QString gh = login.addCommand(QStringLiteral("gh"));
    ToolLookup lookup(ProgramEnvironment::current());
    // Building the lookup runs nothing; the shell is started by the first question.
    EXPECT_EQ(login.runs().size(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lookup.find(QStringLiteral("gh")), gh);
    EXPECT_EQ(lookup.find(QStringLiteral("git")), QStringLiteral("/usr/bin/git"));
    // Three searches for gh and one for git share a single run: the PATH is what is remembered,
    // not the answer for one command.
    EXPECT_EQ(login.runs().size(), 1);
    // Reading the PATH explicitly runs the shell again even though a value is already held.
    EXPECT_TRUE(lookup.readLoginPath().has_value());
    EXPECT_EQ(login.runs().size(), 2);

    // Told not to, it never runs the shell.
    const ToolLookup quiet(ProgramEnvironment::current(), false);
    EXPECT_EQ(quiet.loginPath(), std::nullopt);
    EXPECT_EQ(login.runs().size(), 2);
}

// The GH_TOKEN text of fixes and resumed reviews, run by the user's own login
// shell with either gh: Debian 12's own 2.23 (one account, no --user) and one
// that keeps several accounts and knows --user.
TEST(ToolLookup, TheTokenTextYieldsEachAccountsTokenInTheUsersShell)
{
    using Gh = FakeGitHub::Gh;
    const struct
    {
        const char* name;
        Gh kind;
        QList<std::pair<QString, QString>> accounts;
        // Whether the version that this kind of gh reports should lead to the --user form.
        bool knowsUser;
    } ghs[] = {
        {"Debian's gh 2.23", Gh::debian, {{QStringLiteral("newuser"), QStringLiteral("gho_16C7e42F292c6912E7710c8")}},
            false},
        {"a gh with several accounts", Gh::current,
            {{QStringLiteral("ann"), QStringLiteral("gho_ann_111")},
                {QStringLiteral("bob"), QStringLiteral("gho_bob_222")}},
            true},
    };
    // Both shells are needed because fish doesn't read POSIX syntax, while the text must give the
    // same result in either.
    QStringList shells;
    for (const char* name : {"bash", "fish"}) {
        const QString shell = QStandardPaths::findExecutable(QString::fromLatin1(name));
        ASSERT_FALSE(shell.isEmpty()) << name << " is needed (scripts/install-deps installs it)";
        shells.append(shell);
    }
    for (const auto& g : ghs) {
        // A new folder for each kind, so that one gh can't be found in place of the other.
        FakeTools tools(false);
        const auto installed = FakeGitHub::installGh(tools, g.accounts, g.kind);
        // Found where the test put it, and asked what it knows.
        const auto gh = ToolLookup(lookupProgram(tools.dir()), false).gh();
        ASSERT_TRUE(gh) << g.name;
        EXPECT_EQ(*gh, (GhHosts::Cli {tools.path(QStringLiteral("gh")), g.knowsUser})) << g.name;
        for (const QString& shell : shells) {
            for (const auto& [login, token] : g.accounts) {
                // The token text goes in front of a command and sets GH_TOKEN for it. printenv is
                // a separate process, so it prints the token only if the variable really reached
                // the environment of the child.
                const QString text = GhHosts::tokenText(*gh, login, QStringLiteral("github.com"))
                    + QStringLiteral(" printenv GH_TOKEN");
                const QStringList argv = EnvironmentCheck::posixInLoginShell(shell, text);
                const ProcessRunner::Output out = ProcessRunner::run(argv.first(), argv.mid(1), 30.0);
                EXPECT_EQ(out.status, 0) << g.name << " " << shell.toStdString() << " " << login.toStdString();
                // printenv adds the one newline. Comparing the whole output also catches anything
                // else printed by the shell or gh, and with two accounts it catches the token of
                // the wrong one.
                EXPECT_EQ(out.text, token + u'\n')
                    << g.name << " " << shell.toStdString() << " " << login.toStdString();
            }
        }
    }
}
