#pragma once

#include "platform/Expected.h"
#include "terminals/OrcaCLI.h"

#include <QString>

#include <optional>

// What starting something in the user's terminal, or making its folder, comes
// to: a value, or one message the user sees.
namespace AgentLauncher {

// A failure the user sees, as one message; a value or the launch error that
// prevented it: the house's result type.
using LaunchError = Failure;
using ::Expected;

// Success, or the error.
using Outcome = std::optional<LaunchError>;

// Success when Orca reported it; the error for `action` otherwise.
inline Outcome check(const std::optional<OrcaCLI::Result>& result, const QString& action)
{
    if (!result)
        return LaunchError {QStringLiteral("Couldn't run Orca to ") + action + QLatin1Char('.')};
    if (result->ok)
        return std::nullopt;
    if (result->error)
        return LaunchError {*result->error};
    return LaunchError {QStringLiteral("Orca couldn't ") + action + QLatin1Char('.')};
}

} // namespace AgentLauncher
