#pragma once

#include <QString>

#include <optional>

// Apple Events scripts, which drive other applications on the desktop the
// system was first written for. This system has none: every script fails with
// `unavailable` and the message "Apple Events are not available on this
// system", and what would have needed one (selecting a Terminal or iTerm tab,
// opening an iTerm window) says so or takes its next way.
namespace AppleEvents {

struct Result
{
    std::optional<QString> value; // the script's result as text
    std::optional<int> error; // the script's error number
    std::optional<QString> message;
    bool operator==(const Result&) const = default;
};

inline constexpr int unavailable = -1;

Result run(const QString& source);

} // namespace AppleEvents
