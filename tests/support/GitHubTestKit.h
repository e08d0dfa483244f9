#pragma once

// What the GitHub tests share: a fake GitHub with signed-in logins, settings in
// a file of their own, a clock that moves when told, and a client configured
// for all of it.
#include "github/GitHubClient.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include "FakeGitHub.h"
#include "FakeGitHubClient.h"
#include "FakeTools.h"
#include "GitFixture.h"
#include "fakes/FakeTimers.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <memory>

struct GitHubKit
{
    explicit GitHubKit(
        const QList<std::pair<QString, QString>>& logins = {{QStringLiteral("ann"), QStringLiteral("tok-ann-111111")}})
        : defaults(dir.filePath(QStringLiteral("defaults.json")))
        , ghConfig(FakeGitHub::installGh(tools, logins))
    {
        timers.clock.set(QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate));
    }

    GitHubClient::Config config()
    {
        return TestSupport::fakeGitHubClient(
            github, [this] { return folders; }, defaults, timers.clock);
    }

    // A clone of owner/name whose origin is on GitHub, listed as the least recent folder.
    TestSupport::GitHubClone clone(const QString& repo, const QString& folderName = {})
    {
        const QString name = folderName.isEmpty() ? repo.section(u'/', 1) : folderName;
        auto c = TestSupport::makeGitHubClone(
            dir.path(), name, QStringLiteral("https://github.com/") + repo + QStringLiteral(".git"));
        folders.append(c.folder);
        return c;
    }

    QDateTime now() const { return timers.clock.now(); }

    // A runs answer with these runs for a repository.
    void runs(const QString& repo, const QList<FakeGitHub::RunSpec>& specs, const QByteArray& etag = {})
    {
        QList<QJsonObject> list;
        for (FakeGitHub::RunSpec s : specs) {
            s.repo = repo;
            list.append(FakeGitHub::workflowRun(s));
        }
        FakeGitHub::Reply reply = FakeGitHub::Reply::json(FakeGitHub::workflowRuns(list));
        if (!etag.isEmpty())
            reply = reply.withHeader("ETag", etag);
        github.setReply("GET", QStringLiteral("/repos/") + repo + QStringLiteral("/actions/runs"), reply);
    }

    QTemporaryDir dir;
    FakeGitHub github;
    TestSupport::FakeTools tools;
    UserDefaults defaults;
    FakeTimers timers;
    QStringList folders;

private:
    std::unique_ptr<FakeGitHub::GhInstall> ghConfig;
};
