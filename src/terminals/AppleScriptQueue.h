#pragma once

#include "platform/Dispatch.h"

// The one serial queue on which every Apple Events script of the application
// runs, so that exactly one script is in flight at any time. Callers that need
// the result submit synchronously from a background queue, never from this queue.
namespace AppleScriptQueue {

Dispatch::SerialQueue& shared();

} // namespace AppleScriptQueue
