/*
 * Fills in the callbacks through which the detail pane and the Agents tab create and update
 * widgets of other features. merge() returns its set, while picker() writes into the services it
 * is given. The lambdas hold references to the GitHub actions, screenshots and settings, so these
 * must outlive whatever keeps the callbacks.
 */
#include "app/TabSeams.h"

#include "desk_views/ScreenshotPickerView.h"
#include "pr_tabs/MergeButton.h"
#include "settings/Settings.h"

// The PRs tab's merge button, as the detail pane gets it.
DetailPane::Merge TabSeams::merge(GitHubActions& ci, MergeButton::After after)
{
    DetailPane::Merge merge;
    merge.shows = [&ci](const PullRequest& pr) { return MergeButton::shows(pr, ci); };
    merge.make = [&ci, after](
                     const PullRequest& pr, QWidget* parent) { return new MergeButton(ci, pr, false, parent, after); };
    // The cast is unchecked: `control` must be a widget that `make` returned.
    merge.follow
        = [](QWidget* control, const PullRequest& pr) { static_cast<MergeButton*>(control)->setPullRequest(pr); };
    return merge;
}

// The screenshot picker of the Agents tab.
void TabSeams::picker(AgentsView::Services& tab, Screenshots& screenshots, const Settings& settings)
{
    tab.screenshots = &screenshots;
    // The preview setting is read at each offer, so a change counts from the next one.
    tab.screenshotPicker = [&screenshots, &settings](const QList<AgentSession>& sessions, std::function<void()> done,
                               std::function<void(bool)> editing, QWidget* parent) {
        // The notch already opens on every screenshot.
        return ScreenshotPicker::offer(
            screenshots, sessions, std::move(done), std::move(editing), settings.notchScreenshotPreview(), parent);
    };
    tab.pickerSessions = [](QWidget* picker, const QList<AgentSession>& sessions) {
        if (auto* shown = qobject_cast<ScreenshotPicker*>(picker))
            shown->setSessions(sessions);
    };
}
