#include "terminals/AppleScriptQueue.h"

namespace AppleScriptQueue {

Dispatch::SerialQueue& shared()
{
    // Kept until the process ends: scripts may still be queued while it quits.
    static Dispatch::SerialQueue* queue = new Dispatch::SerialQueue(QStringLiteral("app.sarnwick.applescript"));
    return *queue;
}

} // namespace AppleScriptQueue
