#pragma once

#include "terminals/OrcaCLI.h"

#include <QString>

#include <optional>
#include <utility>
#include <variant>

// What starting something in the user's terminal, or making its folder, comes
// to: a value, or one message the user sees.
namespace AgentLauncher {

// A failure the user sees, as one message.
struct LaunchError
{
    QString message;
    bool operator==(const LaunchError&) const = default;
};

// A value or the launch error that prevented it.
template <typename T> class Expected
{
public:
    Expected(T value)
        : m_v(std::move(value))
    {
    }
    Expected(LaunchError error)
        : m_v(std::move(error))
    {
    }
    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(m_v); }
    const T& operator*() const { return value(); }
    const T* operator->() const { return &value(); }
    const LaunchError& error() const { return std::get<1>(m_v); }
    bool operator==(const Expected&) const = default;

private:
    std::variant<T, LaunchError> m_v;
};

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
