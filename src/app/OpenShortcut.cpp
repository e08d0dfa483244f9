#include "app/OpenShortcut.h"

OpenShortcut& OpenShortcut::shared()
{
    static OpenShortcut* shortcut = new OpenShortcut; // lives until the process ends
    return *shortcut;
}

void OpenShortcut::registerShortcut()
{
    // The key grab itself comes with the global hot-key work.
    m_registered = true;
}
