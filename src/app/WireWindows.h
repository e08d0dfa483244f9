#pragma once

#include "app/PopoverView.h"

#include <memory>

class AppAssembly;
class FeedbackWindow;
class NotificationRouter;
class OnboardingWindow;
class OpenShortcut;
class ReviewProfilesWindow;
class Updater;
class WallpaperRestore;

// The application's own services and windows besides the notch: the update
// check, the wallpaper, the open shortcut, the first-run and feedback windows,
// and where a click on a notification goes.
struct WindowParts final
{
    explicit WindowParts(AppAssembly& app);
    ~WindowParts();

    // The windows go first: quitting with them open records nothing.
    void closeWindows();
    // What the settings window's buttons open.
    PopoverView::Services settingsServices(ReviewProfilesWindow& profiles) const;

    std::unique_ptr<Updater> updater;
    std::unique_ptr<WallpaperRestore> wallpaper;
    std::unique_ptr<OpenShortcut> shortcut;
    std::unique_ptr<OnboardingWindow> onboarding;
    std::unique_ptr<FeedbackWindow> feedback;
    std::unique_ptr<NotificationRouter> router;

private:
    void makeOnboarding(AppAssembly& app);
    void makeFeedback(AppAssembly& app);
};
