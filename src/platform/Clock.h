#pragma once

#include <QDateTime>

// Injectable time source: rules that depend on "now" (expiry, minutes-ago labels,
// "within 3600 s") read it from a Clock so tests can move time without sleeping.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    // The process-wide clock used when no other is injected.
    static Clock& system();
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};
