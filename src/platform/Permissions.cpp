/*
 * Answers the accessibility question with a constant, without asking the system.
 */
#include "platform/Permissions.h"

namespace Permissions {

bool accessibilityTrusted()
{
    return true;
}

} // namespace Permissions
