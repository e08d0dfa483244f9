#include "app/WireNotch.h"

#include "app/AgentsTabNotch.h"
#include "app/AppAssembly.h"
#include "app/NotchFeeds.h"
#include "app/PrTabsNotch.h"
#include "app/Updater.h"
#include "desk/Shelf.h"
#include "settings/Settings.h"

NotchParts::NotchParts(AppAssembly& app)
{
    const AppPlatform& p = app.platform();
    feed = std::make_unique<NotchFeed>();
    feeds = std::make_unique<NotchFeeds>(
        NotchFeeds::Models {app.agents(), app.bridge(), app.ci(), app.nowPlaying(), app.shelf()}, *feed);
    NotchModels shown {
        *feed, [shelf = &app.shelf()](const QList<QUrl>& urls) { shelf->add(urls); }, &app.updater(), app.notchMenu()};
    notch = std::make_unique<NotchPanelController>(app.settings(), std::move(shown),
        NotchServices {*p.screens, *p.monitors, *p.clock, *p.reduceMotion, p.after}, tabViews(app));
    agentsNotch = std::make_unique<AgentsTabNotch>(*notch);
    prsNotch = std::make_unique<PrTabsNotch>(*notch);
}

NotchParts::~NotchParts()
{
    notch.reset(); // its tab views use the tabs' notches
    agentsNotch.reset();
    prsNotch.reset();
}

// Each assignment of a setting, also one that keeps its value, applies it again.
void NotchParts::followSettings(AppAssembly& app)
{
    Settings* settings = &app.settings();
    NotchPanelController* notch = this->notch.get();
    QObject::connect(settings, &Settings::notchPanelChanged, notch, [settings, notch] {
        if (settings->notchPanel())
            notch->start();
        else
            notch->stop();
    });
    // The notch draws the glow and the names from the settings.
    QObject::connect(settings, &Settings::alertGlowChanged, notch, &NotchPanelController::glowChanged);
    QObject::connect(settings, &Settings::notchNamesChanged, notch, &NotchPanelController::activityChanged);
    // A running notch closes and lays its panels out again; a stopped one uses
    // the setting at its next start.
    QObject::connect(settings, &Settings::notchOnEveryDisplayChanged, notch, [notch] {
        if (notch->panels().empty())
            return;
        notch->collapse();
        notch->layout();
        notch->measureMenuBar();
    });
}
