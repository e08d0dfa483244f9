#include "agents/HookLimits.h"

#include <algorithm>

HookLimits HookLimits::forDescriptors(qint64 descriptors)
{
    // A quarter of the room for requests coming in, the rest for held calls.
    const qint64 room = std::max(descriptors - kReservedDescriptors, descriptors / 4);
    HookLimits limits;
    limits.maxUndispatched = int(std::clamp<qint64>(room / 4, 1, kMaxUndispatched));
    limits.maxHeld = int(std::clamp<qint64>(room - limits.maxUndispatched, 1, kMaxHeld));
    return limits;
}
