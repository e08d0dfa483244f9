#pragma once

#include <QString>

// Atomic replacement of a file that another program may write at the same time.
namespace FileSwap {

enum class Result {
    done,
    missing, // exchange: nothing at `to` to swap with
    exists, // moveNew: something appeared at `to`
    unsupported, // the file system cannot do it atomically
    failed,
};

// Swaps the two paths in one step: `to` then holds what was at `from`, and
// `from` what was at `to` (which the caller can then compare or put back).
Result exchange(const QString& from, const QString& to, int* error = nullptr);

// Moves `from` to `to` only if nothing is there yet.
Result moveNew(const QString& from, const QString& to, int* error = nullptr);

// Moves `from` to `to` in one step, replacing whatever is there: for the
// file systems that can do neither of the above.
Result replace(const QString& from, const QString& to, int* error = nullptr);

} // namespace FileSwap
