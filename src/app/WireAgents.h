#pragma once

#include <memory>

class AgentBridge;
class Agents;
class AppAssembly;

// The hook bridge and the session registry, on the terminal layer, and what
// they start in the notch: an arriving prompt opens it, an opened session's
// page acknowledges the session.
struct AgentParts final
{
    explicit AgentParts(AppAssembly& app);
    ~AgentParts();

    // Once the notch is made.
    void followNotch(AppAssembly& app);
    void followSettings(AppAssembly& app);

    std::unique_ptr<AgentBridge> bridge;
    std::unique_ptr<Agents> agents;

private:
    void makeAgents(AppAssembly& app);
};
