#pragma once

#include "github/GitHubConfig.h"
#include "platform/ProgramEnvironment.h"
#include "terminals/ToolLookup.h"

#include "FakeGitHub.h"

#include <QStringList>
#include <QUrl>

#include <functional>
#include <utility>

namespace TestSupport {

// A client of the fake GitHub as of the public host, with the test's recent
// folders, settings and clock, and time-outs a test can wait out. gh and git
// are found along the test's PATH (its fake tools first), no login shell asked.
// `alsoRemoteHosts`: more hosts whose remotes name repositories on it.
inline GitHubConfig fakeGitHubClient(const FakeGitHub& github, std::function<QStringList()> recentFolders,
    UserDefaults& defaults, const Clock& clock, const QStringList& alsoRemoteHosts = {})
{
    GitHubConfig c;
    c.api = QUrl(github.url());
    c.host = GitHubConfig::publicHost();
    c.remoteHosts = QStringList {GitHubConfig::publicHost()} + alsoRemoteHosts;
    c.hostsFile = GitHubConfig::standardHostsFile(ProgramEnvironment::current());
    c.recentFolders = std::move(recentFolders);
    c.defaults = &defaults;
    c.clock = &clock;
    c.tools = std::make_shared<ToolLookup>(ProgramEnvironment::current(), false);
    c.transferTimeoutMs = 5'000;
    c.requestTimeoutMs = 10'000;
    return c;
}

} // namespace TestSupport
