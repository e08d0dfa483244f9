#pragma once

// The feature models on stand-in desktop services, for tests of the notch and
// its views that need models but not the whole application. Tests of the
// application's roads use the assembly itself (AppHarness.h).
#include "agents/AgentBridge.h"
#include "agents/Agents.h"
#include "app/ModelSeams.h"
#include "app/NotchFeeds.h"
#include "cifix/CIFixer.h"
#include "desk/NowPlaying.h"
#include "desk/ScreenshotDelivery.h"
#include "desk/Screenshots.h"
#include "desk/Shelf.h"
#include "github/GitHubActions.h"
#include "notch/NotchPanelController.h"
#include "platform/Clock.h"
#include "platform/Notifier.h"
#include "platform/SecureStore.h"
#include "platform/UserDefaults.h"
#include "reviews/PRReviews.h"
#include "reviews/ReviewProfiles.h"
#include "reviews/ReviewProxy.h"
#include "settings/Settings.h"
#include "terminals/EnvironmentCheck.h"

#include "IdleGitHub.h"
#include "ScreenshotServices.h"
#include "TestSupport.h"
#include "fakes/FakeMediaPlayers.h"
#include "fakes/FakeNotifier.h"
#include "fakes/FakeWorkspace.h"

#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace TestSupport {

// Registry services that know nothing: no front application, no pane, no claude.
inline Agents::Services unknowingServices(
    UserDefaults& defaults, const Settings& settings, Clock& clock, Notifier& notifier)
{
    Agents::Services s;
    s.clock = &clock;
    s.home = homeDir();
    s.defaults = &defaults;
    s.settings = &settings;
    s.notifier = &notifier;
    s.processProbe = [] { return ProcessProbe::system(); };
    s.frontApplication = [] { return std::optional<QString>(); };
    s.processOf = [](const AgentSession& session) { return session.pid; };
    s.paneOfProcess = [](qint32, const QString&, const std::optional<QString>&, const QStringList&) {
        return Agents::Pane::unknown;
    };
    s.paneOfSession = [](const AgentSession&, const QString&, const QStringList&) { return Agents::Pane::unknown; };
    s.focus = [](const AgentSession&) {};
    s.claudePath = [] { return std::optional<QString>(); };
    return s;
}

// The fixer's services on the test's defaults, workspace and notifier, with
// Claude Code and Codex found (by name: the tests' fake tools on PATH answer)
// and a clipboard of its own.
struct FixerKit
{
    FakeNotifier notifier;
    DevEnvironment environment = [] {
        DevEnvironment e;
        e.agents = {{QStringLiteral("claude"), QStringLiteral("Claude Code"), QStringLiteral("claude"), true},
            {QStringLiteral("codex"), QStringLiteral("Codex"), QStringLiteral("codex"), true}};
        return e;
    }();
    QStringList copied;
    // The preferences on each defaults handed to services().
    std::vector<std::unique_ptr<Settings>> settings;

    CIFixer::Services services(UserDefaults& defaults, Workspace& workspace)
    {
        settings.push_back(std::make_unique<Settings>(defaults));
        CIFixer::Services s;
        s.defaults = &defaults;
        s.settings = settings.back().get();
        s.workspace = &workspace;
        s.notifier = &notifier;
        s.environment = [this] { return environment; };
        s.copyText = [this](const QString& text) { copied << text; };
        s.program = ProgramEnvironment::current();
        s.program.home = homeDir();
        return s;
    }
};

class TestModels
{
public:
    // Scans find what the test's home holds (usually nothing); the scan timer is off.
    TestModels(UserDefaults& defaults, Clock& clock)
        : settings(defaults)
        , store(dir.filePath(QStringLiteral("secrets.json")))
        , nowPlaying(NowPlaying::Services {&players, &clock, {}})
        , shelf(defaults)
        , ci(IdleGitHub::services(defaults, notifier, clock))
        , screenshots(settings,
              TestSupport::screenshotServices(
                  clock, ScreenshotDelivery::defaultOwnFolder(ProgramEnvironment::current().dataHome)))
        , bridge(QString(), store, defaults, clock,
              AgentBridge::Services {nullptr, [this](qint32 pid) { focusedProcesses << pid; }, homeDir()})
        , tools(workspace, ProgramEnvironment::current())
    {
        Agents::Services s = unknowingServices(defaults, settings, clock, notifier);
        s.startTimers = false;
        agents = std::make_unique<Agents>(&bridge, s);
        fixer = std::make_unique<CIFixer>(ModelSeams::fixer(ci, *agents), fixing.services(defaults, workspace));
        reviewProfiles = std::make_unique<ReviewProfiles>(defaults);
        PRReviews::Services r;
        r.defaults = &defaults;
        r.settings = &settings;
        r.notifier = &notifier;
        r.profiles = reviewProfiles.get();
        r.clock = &clock;
        r.environment = [this] { return tools.environment(); };
        r.folder = dir.filePath(QStringLiteral("Reviews"));
        r.program = ProgramEnvironment::current();
        r.program.home = homeDir();
        r.bubblewrap = [] { return std::optional<QString>(QStringLiteral("/usr/bin/bwrap")); };
        r.forwarder = [] { return std::optional<QString>(QStringLiteral("/usr/bin/socat")); };
        r.proxy = std::make_shared<ReviewProxy>(dir.filePath(QStringLiteral("run")));
        r.workspace = &workspace;
        reviews = std::make_unique<PRReviews>(ModelSeams::reviews(ci, *agents), r);
        feeds = std::make_unique<NotchFeeds>(NotchFeeds::Models {*agents, bridge, ci, nowPlaying, shelf}, feed);
    }

    // What the notch shows of these models, fed as the application feeds it.
    NotchModels notch()
    {
        return {feed, [this](const QList<QUrl>& urls) { shelf.add(urls); }, nullptr,
            {[this] { ++settingsOpened; }, [this] { ++quits; }}};
    }

    // How often the notch's menu opened the settings and quit.
    int settingsOpened = 0;
    int quits = 0;
    // The preferences in the test's defaults, with their registered values.
    Settings settings;
    QTemporaryDir dir;
    SecureStore store;
    FakeWorkspace workspace;
    FakeNotifier notifier;
    FixerKit fixing;
    QList<qint32> focusedProcesses;
    FakeMediaPlayers players;
    NowPlaying nowPlaying;
    Shelf shelf;
    GitHubActions ci;
    Screenshots screenshots;
    AgentBridge bridge;
    std::unique_ptr<Agents> agents;
    std::unique_ptr<CIFixer> fixer;
    std::unique_ptr<ReviewProfiles> reviewProfiles;
    std::unique_ptr<PRReviews> reviews;
    EnvironmentCheck tools;
    NotchFeed feed;
    std::unique_ptr<NotchFeeds> feeds;
};

} // namespace TestSupport
