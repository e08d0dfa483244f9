#pragma once

#include <functional>

// The global key combination that opens and closes the notch. One per process.
class OpenShortcut final
{
public:
    static OpenShortcut& shared();

    // What a press does; set once at start-up.
    std::function<void()> action = [] {};

    // (Re)installs the hot key for the current combination.
    void registerShortcut();
    bool isRegistered() const { return m_registered; }

private:
    OpenShortcut() = default;
    bool m_registered = false;
};
