#include "platform/Permissions.h"

namespace Permissions {

bool hasAutomationGate()
{
    return false;
}

Automation automation(const QString& bundleID, bool ask)
{
    Q_UNUSED(bundleID);
    Q_UNUSED(ask);
    return Automation::allowed;
}

bool accessibilityTrusted()
{
    return true;
}

} // namespace Permissions
