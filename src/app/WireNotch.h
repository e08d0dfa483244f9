#pragma once

#include "notch/NotchPanelController.h"

#include <memory>

class AgentsTabNotch;
class AppAssembly;
class NotchFeed;
class NotchFeeds;
class PrTabsNotch;

// The notch, on what it shows: its feed of the models and the tab views made
// on the feature models (app/WireTabs.cpp), and what the settings switch in it.
struct NotchParts final
{
    explicit NotchParts(AppAssembly& app);
    // The notch goes before the tabs' views of it.
    ~NotchParts();

    void followSettings(AppAssembly& app);

    std::unique_ptr<NotchFeed> feed;
    std::unique_ptr<NotchFeeds> feeds;
    std::unique_ptr<NotchPanelController> notch;
    std::unique_ptr<AgentsTabNotch> agentsNotch;
    std::unique_ptr<PrTabsNotch> prsNotch;

private:
    // The notch's tab views, made when a tab first shows.
    static NotchPanelController::TabViews tabViews(AppAssembly& app);
};
