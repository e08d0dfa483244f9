#include "platform/ProcessProbe.h"

#include "platform/ProcessTable.h"

#include <QCoreApplication>

ProcessProbe ProcessProbe::system()
{
    ProcessProbe p;
    p.isAlive = [](qint32 pid) { return ProcessTable::isAlive(pid); };
    p.parent = [](qint32 pid) { return ProcessTable::parent(pid); };
    // The boot time is read once per scan (a probe serves one), not per session.
    p.start = [boot = ProcessTable::bootTime()](qint32 pid) {
        const auto ticks = ProcessTable::startTicks(pid);
        return ProcessStart {ticks && boot ? ProcessTable::startDate(*boot, *ticks) : std::nullopt, ticks};
    };
    p.ownPID = qint32(QCoreApplication::applicationPid());
    return p;
}
