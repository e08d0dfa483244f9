#pragma once

#include <QtGlobal>

// The process's limit on open descriptors.
namespace Descriptors {

// Lifts the soft limit to the hard one. Desktop sessions often start programs
// with a soft limit of 1024 under a far higher hard one; held hook calls,
// threads and child processes' pipes all take descriptors, and a thread that
// cannot make its event loop's wake-up ends the whole process. Returns the
// soft limit in force afterwards.
qint64 raiseLimit();

// The soft limit in force; 0 when it cannot be read.
qint64 limit();

} // namespace Descriptors
