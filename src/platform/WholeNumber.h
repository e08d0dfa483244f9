#pragma once

#include <QtGlobal>

#include <optional>

// A number another program wrote, as a 64-bit count; none for NaN or a value
// beyond what one holds, where the cast would be undefined.
inline std::optional<qint64> wholeNumber(double value)
{
    constexpr double kBeyond = 9.2e18;
    if (!(value > -kBeyond && value < kBeyond))
        return std::nullopt;
    return qint64(value);
}
