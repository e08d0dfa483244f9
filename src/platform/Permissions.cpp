#include "platform/Permissions.h"

namespace Permissions {

bool hasAutomationGate()
{
    return false;
}

Automation automation(const QString& appID, bool ask)
{
    Q_UNUSED(appID);
    Q_UNUSED(ask);
    return Automation::allowed;
}

bool accessibilityTrusted()
{
    return true;
}

} // namespace Permissions
