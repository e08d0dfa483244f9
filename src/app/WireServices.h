#pragma once

#include <memory>

struct AppPlatform;
class EnvironmentCheck;
class PaneFocus;
class SessionFocus;
class Settings;
namespace OrcaTerminal {
class TerminalList;
}

// Process-wide services: the settings first, so their registered values are in
// place before any model reads them; then the terminal layer on the workspace
// the platform picked.
struct ServiceParts final
{
    explicit ServiceParts(const AppPlatform& p);
    ~ServiceParts();

    std::unique_ptr<Settings> settings;
    std::unique_ptr<EnvironmentCheck> tools;
    // Shared with the background work that asks Orca, which may end after us.
    std::shared_ptr<OrcaTerminal::TerminalList> orcaList;
    std::unique_ptr<SessionFocus> focus;
    std::unique_ptr<PaneFocus> paneFocus;
};
