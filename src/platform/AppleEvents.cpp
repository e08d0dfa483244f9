/*
 * Answers every script with the same error result and runs nothing.
 */
#include "platform/AppleEvents.h"

namespace AppleEvents {

Result run(const QString& source)
{
    Q_UNUSED(source);
    return {std::nullopt, unavailable, QStringLiteral("Apple Events are not available on this system")};
}

} // namespace AppleEvents
