#pragma once

#include "github/GitHubActions.h"
#include "platform/UserDefaults.h"
#include "terminals/ToolLookup.h"

#include "fakes/FakeClock.h"
#include "fakes/FakeNotifier.h"

#include <QTemporaryDir>

namespace TestSupport {

// A GitHub model that is never switched on, with its own settings, notifier and
// clock: for tests of views and models that only read it.
struct IdleGitHub
{
    static GitHubActions::Services services(UserDefaults& defaults, Notifier& notifier, const Clock& clock)
    {
        GitHubActions::Services s;
        s.defaults = &defaults;
        s.notifier = &notifier;
        s.clock = &clock;
        s.client = GitHubClient::Config {};
        s.client->defaults = &defaults;
        s.client->clock = &clock;
        s.client->tools = std::make_shared<ToolLookup>(ProgramEnvironment {}, false);
        return s;
    }

    QTemporaryDir dir;
    UserDefaults defaults {dir.filePath(QStringLiteral("defaults.json"))};
    FakeNotifier notifier;
    FakeClock clock;
    GitHubActions ci {services(defaults, notifier, clock)};
};

} // namespace TestSupport
