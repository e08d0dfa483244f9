/*
 * Gathers the Linux desktop's backends into one AppPlatform value. Backends made here sit in
 * function statics, so a second call to system() hands out the same objects; the rest come from
 * their own process-wide accessors. The struct holds plain pointers and owns none of them, so
 * copies of it can be made and dropped freely.
 */
#include "app/AppPlatform.h"

#include "agents/AgentBridge.h"
#include "platform/AppActivations.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/DesktopPicture.h"
#include "platform/EventMonitors.h"
#include "platform/GlobalHotKey.h"
#include "platform/LoginItem.h"
#include "platform/MediaPlayers.h"
#include "platform/Notifier.h"
#include "platform/PowerEvents.h"
#include "platform/ReduceMotion.h"
#include "platform/Screens.h"
#include "platform/SecureStore.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "platform/linux/DesktopEventMonitors.h"
#include "platform/linux/GnomeDesktopPicture.h"
#include "platform/linux/GnomeReduceMotion.h"
#include "platform/linux/LogindPowerEvents.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/SystemWorkspace.h"
#include "platform/linux/X11GlobalHotKey.h"

AppPlatform AppPlatform::system()
{
    // Made once and never destroyed, like the other process-wide services.
    // Pool threads may still ask the workspace while the process exits.
    static Workspace* workspace = createSystemWorkspace(ProgramEnvironment::current()).release();
    static Screens* screens = new QtScreens;
    // Built on the screens, which must therefore be made first; the activations below depend on
    // the workspace in the same way.
    static EventMonitors* monitors = new DesktopEventMonitors(*screens);
    // release() gives up the owning pointer, which would otherwise delete the backend when the
    // process exits.
    static AppActivations* activations = AppActivations::system(*workspace).release();
    static MediaPlayers* players = MediaPlayers::system().release();
    static DesktopPicture* desktopPicture = new GnomeDesktopPicture;
    static PowerEvents* power = new LogindPowerEvents;
    static ReduceMotion* reduceMotion = new GnomeReduceMotion;
    // The grab must outlast every window.
    static GlobalHotKey* hotKeys = createX11GlobalHotKey().release();

    AppPlatform p;
    // Set before the GitHub configuration and the hook folder, which are both worked out from
    // p.environment further down.
    p.environment = ProgramEnvironment::current();
    p.defaults = &UserDefaults::standard();
    p.secureStore = &SecureStore::standard();
    p.clock = &Clock::system();
    p.workspace = workspace;
    p.notifier = &Notifier::standard();
    p.screens = screens;
    p.monitors = monitors;
    p.activations = activations;
    p.loginItem = &LoginItem::standard();
    p.hotKeys = hotKeys;
    p.players = players;
    p.desktopPicture = desktopPicture;
    p.power = power;
    p.reduceMotion = reduceMotion;
    p.updates = Updater::Config::standard();
    // The build's addresses (QUORBEL_FEEDBACK_URL, QUORBEL_FEEDBACK_EMAIL).
    p.feedback.serviceAddress = BundleInfo::feedbackAddress();
    p.feedback.mailbox = BundleInfo::feedbackMailbox();
    p.github = standardGitHub(p.environment);
    // Hands back the timer's work item, so the caller keeps a hold on a call that is still
    // waiting.
    p.after = [](int ms, std::function<void()> fn) { return Dispatch::mainAfter(ms, std::move(fn)); };
    p.hookFolder = AgentBridge::applicationFolder(p.environment);
    return p;
}
