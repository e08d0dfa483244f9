#pragma once

// The GitHub side of the application's roads: a fake GitHub serving a real
// repository of the user's recent projects, its runs and pull requests, a fake
// gh signed in as ann, and Claude Code in a fake terminal.
#include "PrTabsKit.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace GitHubRoad {

class Kit
{
public:
    Kit()
        // Outside the temporary folder: recent projects skip folders under /tmp.
        : projects(TestSupport::outsideTmpTemplate(QStringLiteral("road")))
        , kit({{QStringLiteral("ann"), QStringLiteral("tok-ann-1")}}, QDir(projects.path()).canonicalPath())
        , api("QUORBEL_GITHUB_API", kit.github.url())
    {
        AgentsTest::cleanHome();
        terminal.add(QStringLiteral("x-terminal-emulator"));
        kit.tools.add(QStringLiteral("claude"),
            {{{}, "", 0,
                QStringLiteral("pwd > ")
                    + TestSupport::FakeTools::quoted(kit.tools.path(QStringLiteral("claude.cwd")))}},
            {}, 0, {QStringLiteral("GH_TOKEN")});
        repo = &kit.repository(QStringLiteral("acme/app"));
    }
    ~Kit() { AgentsTest::cleanHome(); }

    // The clone is a recent project of Claude Code's, used at `when`.
    void useRecently(const QDateTime& when)
    {
        QDir().mkpath(TestSupport::homeDir() + QStringLiteral("/.claude/projects"));
        TestSupport::writePromptHistory(repo->clone, when, QStringLiteral("hi"));
    }

    // A failed push of ann's on feature/login (CI failed, Lint passed), made at `when`.
    QString failedPush(const QDateTime& when)
    {
        const QString sha = repo->pushBranch(QStringLiteral("feature/login"));
        auto ci = PrTabs::TabsKit::run(101, QStringLiteral("CI"), QStringLiteral("feature/login"), sha, "failure");
        ci.created = when.addSecs(-600);
        auto lint = ci;
        lint.id = 102;
        lint.name = QStringLiteral("Lint");
        lint.conclusion = QStringLiteral("success");
        kit.runs(QStringLiteral("acme/app"), {ci, lint});
        return sha;
    }

    QList<QStringList> claudeCalls() const { return kit.tools.calls(QStringLiteral("claude")); }
    QString claudeFolder() const
    {
        return QString::fromUtf8(TestSupport::readFile(kit.tools.path(QStringLiteral("claude.cwd")))).trimmed();
    }

    QTemporaryDir projects;
    PrTabs::ModelKit kit;
    ScopedEnv api;
    TestSupport::FakeTerminal terminal {kit.tools};
    PrTabs::Repository* repo = nullptr;
};

} // namespace GitHubRoad
