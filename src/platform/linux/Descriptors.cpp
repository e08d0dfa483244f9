#include "platform/Descriptors.h"

#include <sys/resource.h>

namespace Descriptors {

namespace {

// Far beyond anything a desktop program may hold: an unlimited hard limit
// is taken as this.
constexpr rlim_t kEnough = 1 << 20;

} // namespace

qint64 raiseLimit()
{
    rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 0;
    const rlim_t wanted = files.rlim_max == RLIM_INFINITY ? kEnough : files.rlim_max;
    if (files.rlim_cur == RLIM_INFINITY || files.rlim_cur >= wanted)
        return limit();
    files.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &files); // refused: the old limit stays, and is what the caller gets
    return limit();
}

qint64 limit()
{
    rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 0;
    return files.rlim_cur == RLIM_INFINITY ? qint64(kEnough) : qint64(files.rlim_cur);
}

} // namespace Descriptors
