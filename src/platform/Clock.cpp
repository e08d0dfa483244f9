#include "platform/Clock.h"

Clock& Clock::system()
{
    // Never destroyed: pool threads may still read it while the process exits.
    static SystemClock* clock = new SystemClock;
    return *clock;
}
