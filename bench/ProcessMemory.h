#pragma once

// This process's memory as the system counts it, for the benchmarks' figures.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace ProcessMemory {

// A "VmRSS:"-style field of /proc/self/status, in KiB; 0 when it cannot be read.
inline double statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toDouble();
    return 0;
}

// The peak resident size ("VmHWM:") starts again from the current one.
inline void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace ProcessMemory
