/*
 * Builds the settings first, then the tools check and the helpers that find and focus terminals,
 * all on the platform's workspace and environment.
 */
#include "app/WireServices.h"

#include "app/AppPlatform.h"
#include "settings/Settings.h"
#include "terminals/EnvironmentCheck.h"
#include "terminals/OrcaTerminal.h"
#include "terminals/PaneFocus.h"
#include "terminals/SessionFocus.h"
#include "ui/Controls.h"

#include <QCoreApplication>

ServiceParts::ServiceParts(const AppPlatform& p)
    : settings(std::make_unique<Settings>(*p.defaults))
{
    // Dereferences the application object, so that must exist before these parts are made.
    applyApplicationLook(*QCoreApplication::instance());
    tools = std::make_unique<EnvironmentCheck>(*p.workspace, p.environment);
    // Orca's terminal list is kept a moment on the application's clock.
    orcaList = std::make_shared<OrcaTerminal::TerminalList>(*p.clock, p.environment);
    // Both focus helpers borrow this one list, so it is made before them.
    focus = std::make_unique<SessionFocus>(*p.workspace, p.environment, orcaList.get());
    paneFocus = std::make_unique<PaneFocus>(*p.workspace, p.environment, orcaList.get());
}

ServiceParts::~ServiceParts() = default;
