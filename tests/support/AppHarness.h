#pragma once

// The application's own object graph, made by the assembly exactly as the
// program makes it, with only the outermost platform backends replaced:
// workspace, notifier, screens, pointer monitors, application activations,
// login item, global hot keys, power and motion settings, the gsettings tool,
// and a clock that moves when the test says (with the notch's timers).
#include "app/AppAssembly.h"
#include "app/AppModel.h"
#include "notch/NotchPanel.h"
#include "notch/NotchPanelController.h"
#include "platform/AppActivations.h"
#include "platform/EventMonitors.h"
#include "platform/LoginItem.h"
#include "platform/Notifier.h"
#include "platform/Screens.h"
#include "platform/SecureStore.h"
#include "platform/UserDefaults.h"
#include "platform/linux/GnomeDesktopPicture.h"

#include "TestSupport.h"
#include "fakes/FakeDesktop.h"
#include "fakes/FakeEventMonitors.h"
#include "fakes/FakeGSettings.h"
#include "fakes/FakeGlobalHotKey.h"
#include "fakes/FakeLoginItem.h"
#include "fakes/FakeMediaPlayers.h"
#include "fakes/FakeNotifier.h"
#include "fakes/FakeScreens.h"
#include "fakes/FakeTimers.h"
#include "fakes/FakeWorkspace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

class AppHarness
{
public:
    // `defaultsFile`: the settings file; one in the harness's own folder when
    // empty (the graph never touches the standard one).
    explicit AppHarness(const QString& defaultsFile = {})
        : defaults(defaultsFile.isEmpty() ? dir.filePath(QStringLiteral("defaults.json")) : defaultsFile)
        , store(dir.filePath(QStringLiteral("secrets.json")))
    {
        screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080)});
        screens.setPointer(QPointF(100, 100));
    }

    ~AppHarness() { app.reset(); }

    AppPlatform platform()
    {
        AppPlatform p;
        // The test process's own (its fresh home and folders) as it is when the
        // graph is made, with the test's own variables on top.
        p.environment = ProgramEnvironment::current();
        p.environment.variables.insert(variables);
        p.defaults = &defaults;
        p.secureStore = &store;
        p.clock = &timers.clock;
        p.workspace = &workspace;
        p.notifier = &notifier;
        p.screens = &screens;
        p.monitors = &monitors;
        p.activations = &activations;
        p.loginItem = &loginItem;
        p.hotKeys = &hotKeys;
        p.players = &players;
        p.desktopPicture = &desktopPicture;
        p.power = &power;
        p.reduceMotion = &reduceMotion;
        p.updates = updates;
        p.feedback = feedback;
        // The road tests point QUORBEL_GITHUB_API at their fake GitHub.
        p.github = AppPlatform::standardGitHub(p.environment);
        p.after = [this](int ms, std::function<void()> fn) { return timers.after(ms, std::move(fn)); };
        // A socket of its own: the graph's hook calls never reach another test's server.
        p.hookFolder = dir.filePath(QStringLiteral("hooks"));
        QDir().mkpath(p.hookFolder);
        QFile::setPermissions(p.hookFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return p;
    }

    // Makes the graph; its start-up sequence runs on the next turn of the main queue.
    AppAssembly& build()
    {
        app = std::make_unique<AppAssembly>(platform());
        return *app;
    }
    // Makes the graph and lets its start-up sequence run.
    AppAssembly& start()
    {
        build();
        drainEvents();
        return *app;
    }

    // What the notch's panel shows, once the graph has one.
    QWidget* panelContent() const
    {
        NotchPanel* panel = app ? app->notch().panel() : nullptr;
        return panel ? panel->content() : nullptr;
    }
    // The one T on screen: a view that is leaving may still be there, hidden.
    template <typename T> T* shown() const
    {
        QWidget* content = panelContent();
        if (!content)
            return nullptr;
        for (T* widget : content->findChildren<T*>())
            if (widget->isVisible())
                return widget;
        return nullptr;
    }

private:
    QTemporaryDir dir;

public:
    UserDefaults defaults;
    SecureStore store;
    FakeTimers timers;
    FakeWorkspace workspace;
    FakeNotifier notifier;
    FakeScreens screens;
    FakeEventMonitors monitors;
    AppActivations activations;
    FakeLoginItem loginItem;
    FakeGlobalHotKey hotKeys;
    FakeMediaPlayers players;
    // The desktop's picture through its real backend, on a gsettings of the
    // test's own, in a GNOME session unless the test says otherwise.
    FakeGSettings gsettings;
    GnomeDesktopPicture desktopPicture {QStringList {QStringLiteral("GNOME")}};
    FakePowerEvents power;
    FakeReduceMotion reduceMotion;
    // No update feed unless the test serves one.
    Updater::Config updates;
    // No feedback service or mailbox unless the test names them.
    Feedback::Config feedback;
    // Variables the graph is started with besides the process's.
    QProcessEnvironment variables;
    std::unique_ptr<AppAssembly> app;
};

} // namespace TestSupport
