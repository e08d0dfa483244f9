#pragma once

#include <QDateTime>

#include <functional>
#include <optional>

// The start of the process that now holds a pid, as a date and as clock ticks
// after boot (/proc/<pid>/stat field 22).
struct ProcessStart
{
    std::optional<QDateTime> date;
    std::optional<quint64> ticks;
};

// The process checks of one scan over many processes: the system's, or fakes
// in tests. Any thread.
struct ProcessProbe
{
    std::function<bool(qint32)> isAlive; // signal 0; EPERM counts as alive
    std::function<std::optional<qint32>(qint32)> parent;
    std::function<ProcessStart(qint32)> start;
    qint32 ownPID = 0;

    // The system's, with the boot time read once: make one per scan.
    static ProcessProbe system();
};
