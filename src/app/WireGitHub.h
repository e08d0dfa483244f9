#pragma once

#include <memory>

class AppAssembly;
class GitHubActions;

// GitHub's model, and what it follows of the agents and the notch: the folder
// of the latest session, and the tab the user looks at.
struct GitHubParts final
{
    explicit GitHubParts(AppAssembly& app);
    ~GitHubParts();

    // Once the notch and the agents are made.
    void followNotch(AppAssembly& app);
    void followSettings(AppAssembly& app);

    std::unique_ptr<GitHubActions> ci;
};
