#include "app/WireAgents.h"

#include "agents/AgentBridge.h"
#include "agents/Agents.h"
#include "agents/FinishedTurn.h"
#include "agents/SessionBriefs.h"
#include "agents/SessionControl.h"
#include "app/AppAssembly.h"
#include "app/LaterOn.h"
#include "notch/NotchPanelController.h"
#include "platform/AppActivations.h"
#include "platform/Workspace.h"
#include "settings/Settings.h"
#include "terminals/EnvironmentCheck.h"
#include "terminals/PaneFocus.h"
#include "terminals/SessionFocus.h"
#include "terminals/TerminalPanes.h"

namespace {

Agents::Pane agentsPane(PaneFocus::State state)
{
    switch (state) {
    case PaneFocus::State::inFront:
        return Agents::Pane::inFront;
    case PaneFocus::State::elsewhere:
        return Agents::Pane::elsewhere;
    case PaneFocus::State::unknown:
        break;
    }
    return Agents::Pane::unknown;
}

} // namespace

AgentParts::AgentParts(AppAssembly& app)
{
    const AppPlatform& p = app.platform();
    AgentBridge::Services hooks;
    // Approvals may be shown only while a panel exists.
    hooks.canPresentApprovals = [&app] { return app.presence().hasPanels(); };
    // "Ask in Terminal" / "Answer in Terminal" bring the agent's terminal forward.
    hooks.focusProcess = [focus = app.services().focus.get()](qint32 pid) { focus->focusProcess(pid, std::nullopt); };
    hooks.home = p.environment.home;
    // The bridge starts the hook server at once.
    bridge = std::make_unique<AgentBridge>(p.hookFolder, *p.secureStore, *p.defaults, *p.clock, hooks);
    makeAgents(app);
}

AgentParts::~AgentParts() = default;

void AgentParts::makeAgents(AppAssembly& app)
{
    const AppPlatform& p = app.platform();
    const ServiceParts& services = app.services();
    Agents::Services sessions;
    sessions.clock = p.clock;
    sessions.home = p.environment.home;
    sessions.processProbe = [] { return ProcessProbe::system(); };
    sessions.defaults = p.defaults;
    sessions.settings = services.settings.get();
    sessions.notifier = p.notifier;
    Workspace* workspace = p.workspace;
    // Any application in front: one no table names is known by its window's process.
    sessions.frontApplication = [workspace]() -> std::optional<QString> {
        const auto front = workspace->frontmostApplication();
        if (!front)
            return std::nullopt;
        return front->key();
    };
    sessions.processOf = [](const AgentSession& session) { return TerminalPanes::processOf(session); };
    SessionFocus* focus = services.focus.get();
    sessions.hostAppIDs = [focus, processOf = sessions.processOf](const AgentSession& session) {
        return FinishedTurn::hostAppIDs(session, processOf, [focus](qint32 pid) -> std::optional<QString> {
            const auto host = focus->hostingApp(pid);
            return host ? std::optional<QString>(host->key()) : std::nullopt;
        });
    };
    const PaneFocus* panes = services.paneFocus.get();
    sessions.paneOfProcess
        = [panes](qint32 pid, const QString& front, const std::optional<QString>& title, const QStringList& others) {
              return agentsPane(panes->state(pid, front, title, others));
          };
    sessions.paneOfSession = [panes](const AgentSession& session, const QString& front, const QStringList& titles) {
        return agentsPane(panes->state(session, front, titles));
    };
    sessions.focus = [focus](const AgentSession& session) { focus->focus(session); };
    sessions.endSession = [control = SessionControl::realServices(services.orcaList)](const AgentSession& session) {
        const auto error = SessionControl::end(session, control);
        return error ? std::optional<QString>(error->description()) : std::nullopt;
    };
    // Briefs use the claude that the installed-tools check found (login shell, ~/.local/bin).
    sessions.claudePath = [tools = services.tools.get()] { return SessionBriefs::claudePath(tools->environment()); };
    // An open notch shows a finished turn; no notification then.
    sessions.isPanelOpen = [&app] { return app.presence().isOpen(); };
    agents = std::make_unique<Agents>(bridge.get(), sessions);
    // Briefs wait for the claude the check finds: a session listed before it
    // did may change no more, so the check's news merges the sessions again.
    QObject::connect(services.tools.get(), &EnvironmentCheck::environmentChanged, agents.get(), &Agents::toolsChecked);
}

void AgentParts::followNotch(AppAssembly& app)
{
    NotchPanelController* notch = &app.notch();
    Agents* agents = this->agents.get();
    AgentBridge* bridge = this->bridge.get();
    // An arriving approval or question opens the notch on the Agents tab, on a later turn.
    const auto arrival = [notch] { laterOn(notch, [notch] { notch->openForArrival(); }); };
    QObject::connect(bridge, &AgentBridge::approvalArrived, notch, arrival);
    QObject::connect(bridge, &AgentBridge::questionArrived, notch, arrival);
    // No approval and no question left: the approval pin goes.
    for (auto signal : {&AgentBridge::approvalsChanged, &AgentBridge::questionsChanged})
        QObject::connect(bridge, signal, notch, [notch, bridge] {
            if (bridge->approvals().isEmpty() && bridge->questions().isEmpty())
                laterOn(notch, [notch] { notch->releaseApprovalPin(); });
        });
    // Opening a session's page acknowledges it.
    QObject::connect(notch, &NotchPanelController::detailSessionChanged, agents, [notch, agents] {
        if (const auto id = notch->detailSessionID())
            laterOn(agents, [agents, id = *id] { agents->acknowledge(id); });
    });
    // Another application in front restarts the where-you-look timing.
    QObject::connect(app.platform().activations, &AppActivations::activated, agents, &Agents::applicationActivated);
}

void AgentParts::followSettings(AppAssembly& app)
{
    QObject::connect(&app.settings(), &Settings::aiBriefsChanged, agents.get(), &Agents::refresh);
}
