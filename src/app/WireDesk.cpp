/*
 * Builds the desk's models from the platform and the shared services, and gives the screenshot
 * model its outside actions as callbacks. The constructor runs before the notch and the agents are
 * made, so it asks for them only inside a callback. Later, followNotch links both ways: the
 * notch's running state switches the screenshot model, whose offers go to the notch.
 */
#include "app/WireDesk.h"

#include "app/AppAssembly.h"
#include "desk/NowPlaying.h"
#include "desk/ScreenshotDelivery.h"
#include "desk/Screenshots.h"
#include "desk/Shelf.h"
#include "notch/NotchPanelController.h"
#include "platform/Workspace.h"
#include "terminals/PaneTyping.h"
#include "terminals/SessionFocus.h"
#include "terminals/TerminalPanes.h"

DeskParts::DeskParts(AppAssembly& app)
{
    const AppPlatform& p = app.platform();
    NowPlaying::Services playing;
    playing.players = p.players;
    playing.clock = p.clock;
    nowPlaying = std::make_unique<NowPlaying>(playing);
    shelf = std::make_unique<Shelf>(*p.defaults);
    Screenshots::Services shots;
    shots.clock = p.clock;
    shots.after = p.after;
    shots.environment = p.environment;
    shots.ownFolder = ScreenshotDelivery::defaultOwnFolder(p.environment.dataHome);
    // A Codex session's process is looked up in its folder when the shot goes.
    shots.process = [](const AgentSession& session) { return TerminalPanes::processOf(session); };
    // The lambda keeps its own copy of the shared pointer, so the terminal list lives at least as
    // long as this callback.
    shots.deliver
        = [program = p.environment, orcaList = app.services().orcaList](const QStringList& paths, const QString& prompt,
              qint32 pid) { return PaneTyping::deliver(program, paths, prompt, pid, orcaList.get()); };
    shots.focus = [focus = app.services().focus.get()](const AgentSession& session) { focus->focus(session); };
    shots.trash = [workspace = p.workspace](const QStringList& paths) { workspace->moveToTrash(paths); };
    // The agents are made later; a screenshot comes only once the application runs.
    shots.shouldOffer = [&app] {
        return Screenshots::shouldOffer(app.presence().hasPanels(), app.settings(), !app.agents().sessions().isEmpty());
    };
    screenshots = std::make_unique<Screenshots>(app.settings(), shots);
}

DeskParts::~DeskParts() = default;

void DeskParts::followNotch(AppAssembly& app)
{
    NotchPanelController* notch = &app.notch();
    Screenshots* shots = screenshots.get();
    // The screenshot folder is watched while the notch runs; an offer opens it.
    QObject::connect(notch, &NotchPanelController::runningChanged, shots, [shots](bool running) {
        // Only the signal switches the watch: if the notch already ran when this was connected,
        // nothing would start until the next change.
        if (running)
            shots->start();
        else
            shots->stop();
    });
    QObject::connect(shots, &Screenshots::offered, notch, [notch, shots] {
        // When the notch returns false the offer is dismissed, so it does not stay open unseen.
        if (!notch->offerScreenshot())
            shots->dismiss();
    });
}
