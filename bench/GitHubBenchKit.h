#pragma once

// What the GitHub benchmarks share: a home folder of their own, a fake gh signed
// in, clones of acme/repo-0 ... among the recent folders, and a client
// configuration for the fake GitHub on loopback.
#include "github/GitHubClient.h"
#include "platform/ProgramEnvironment.h"
#include "terminals/ToolLookup.h"

#include "FakeGitHub.h"
#include "FakeTools.h"
#include "GitFixture.h"

#include <QTemporaryDir>

#include <memory>

// A home folder of the benchmark's own, set before anything reads it.
struct BenchHome
{
    BenchHome() { qputenv("HOME", dir.path().toLocal8Bit()); }
    QTemporaryDir dir;
};

struct BenchGitHub
{
    explicit BenchGitHub(int repos)
        : gh(FakeGitHub::installGh(tools, {{QStringLiteral("me"), QStringLiteral("tok-me-123456")}}))
    {
        for (int r = 0; r < repos; ++r)
            folders.append(TestSupport::makeGitHubClone(projects.path(), QStringLiteral("repo-%1").arg(r),
                QStringLiteral("https://github.com/acme/repo-%1.git").arg(r))
                               .folder);
    }

    GitHubClient::Config config(UserDefaults& defaults, const Clock& clock)
    {
        GitHubClient::Config c;
        c.api = QUrl(github.url());
        c.host = GitHubConfig::publicHost();
        c.remoteHosts = {GitHubConfig::publicHost()};
        c.hostsFile = GitHubClient::Config::standardHostsFile(ProgramEnvironment::current());
        c.recentFolders = [this] { return folders; };
        c.defaults = &defaults;
        c.clock = &clock;
        c.tools = std::make_shared<ToolLookup>(ProgramEnvironment::current(), false);
        return c;
    }

    QTemporaryDir projects;
    FakeGitHub github;
    TestSupport::FakeTools tools;
    std::unique_ptr<FakeGitHub::GhInstall> gh;
    QStringList folders;
};
