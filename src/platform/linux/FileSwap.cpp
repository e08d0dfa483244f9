/*
 * Wraps three forms of rename: swapping two names, moving to a free name and overwriting. The
 * first two share rename2(), which sorts errno into results a caller can act on; replace() tells
 * only done from failed.
 */
#include "platform/FileSwap.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace FileSwap {

namespace {

Result rename2(const QString& from, const QString& to, unsigned flags, int* error)
{
    if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(), flags)
        == 0)
        return Result::done;
    if (error)
        *error = errno;
    switch (errno) {
    case ENOENT:
        return Result::missing;
    case EEXIST:
        return Result::exists;
    // The answers of a kernel or file system without the requested flag.
    case EINVAL:
    case ENOSYS:
    case ENOTSUP:
        return Result::unsupported;
    default:
        return Result::failed;
    }
}

} // namespace

Result exchange(const QString& from, const QString& to, int* error)
{
    // Both names must exist; if either is absent, the result is missing.
    return rename2(from, to, RENAME_EXCHANGE, error);
}

Result moveNew(const QString& from, const QString& to, int* error)
{
    return rename2(from, to, RENAME_NOREPLACE, error);
}

Result replace(const QString& from, const QString& to, int* error)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return Result::done;
    if (error)
        *error = errno;
    return Result::failed;
}

} // namespace FileSwap
