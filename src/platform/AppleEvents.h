#pragma once

#include <QString>

#include <optional>

// Runs one Apple Events script, through osascript where the system has it.
// Elsewhere every script fails with `unavailable` and the message
// "Apple Events are not available on this system". Blocking; callers serialise
// scripts on the Apple Events queue.
namespace AppleEvents {

struct Result
{
    std::optional<QString> value; // the script's result as text
    std::optional<int> error; // the script's error number
    std::optional<QString> message;
    bool operator==(const Result&) const = default;
};

inline constexpr int unavailable = -1;
inline constexpr int notPermitted = -1743; // the user has not allowed Automation of the target

Result run(const QString& source);

// Reads osascript's error output ("...: execution error: Text (-1743)").
Result parseFailure(const QString& errorText);

} // namespace AppleEvents
