#pragma once

#include "agents_tab/AgentsView.h"
#include "platform/Dispatch.h"
#include "review_views/DetailPieces.h"

#include <functional>

class GitHubActions;
class Screenshots;
class Settings;

// What one tab of the notch shows of another feature's views: the tabs stand
// side by side, so the assembly hands these in.
namespace TabSeams {

// The PRs tab's merge button, as the pull-request detail gets it.
DetailPane::Merge merge(GitHubActions& ci, std::function<Dispatch::WorkItemPtr(int ms, std::function<void()>)> after);
// The desk's screenshot picker, as the Agents tab gets it.
void picker(AgentsView::Services& tab, Screenshots& screenshots, const Settings& settings);

} // namespace TabSeams
