// Definitions of the removal calls in the test executable come before the C
// library's for every library it loads, the product's included; each forwards
// to the C library's own unless a Scope names its path.
#include "fakes/StuckFiles.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace {

std::mutex g_lock;
std::string g_path; // empty: no Scope
int g_error = 0;
std::atomic<int> g_refused {0};

template <typename Function> Function systemCall(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The error for a removal of `name`, 0 when it goes to the system.
int refusal(const char* name)
{
    std::lock_guard<std::mutex> locked(g_lock);
    if (g_path.empty() || g_path != name)
        return 0;
    ++g_refused;
    return g_error;
}

} // namespace

int unlink(const char* name) noexcept
{
    if (const int error = refusal(name)) {
        errno = error;
        return -1;
    }
    static const auto real = systemCall<int (*)(const char*)>("unlink");
    return real(name);
}

int unlinkat(int folder, const char* name, int flags) noexcept
{
    // Only an absolute path names the same file whatever the folder.
    if (const int error = name[0] == '/' ? refusal(name) : 0) {
        errno = error;
        return -1;
    }
    static const auto real = systemCall<int (*)(int, const char*, int)>("unlinkat");
    return real(folder, name, flags);
}

namespace StuckFiles {

Scope::Scope(const QString& path, int error)
{
    std::lock_guard<std::mutex> locked(g_lock);
    g_path = QFile::encodeName(path).toStdString();
    g_error = error;
}

Scope::~Scope()
{
    std::lock_guard<std::mutex> locked(g_lock);
    g_path.clear();
}

int refusedCalls()
{
    return g_refused;
}

} // namespace StuckFiles
