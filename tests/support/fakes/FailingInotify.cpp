// Definitions of the inotify calls in the test executable come before the C
// library's for every library it loads, the product's included; each forwards
// to the C library's own unless a Scope makes it fail.
#include "fakes/FailingInotify.h"

#include <atomic>
#include <cerrno>

#include <dlfcn.h>
#include <sys/inotify.h>

namespace {

std::atomic<bool> g_failInstances {false};
std::atomic<bool> g_failWatches {false};
std::atomic<int> g_failed {0};

template <typename Function> Function systemCall(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

std::atomic<bool>& failing(FailingInotify::Fail what)
{
    return what == FailingInotify::Fail::instances ? g_failInstances : g_failWatches;
}

} // namespace

int inotify_init() noexcept
{
    if (g_failInstances) {
        ++g_failed;
        errno = EMFILE;
        return -1;
    }
    static const auto real = systemCall<int (*)()>("inotify_init");
    return real();
}

int inotify_init1(int flags) noexcept
{
    if (g_failInstances) {
        ++g_failed;
        errno = EMFILE;
        return -1;
    }
    static const auto real = systemCall<int (*)(int)>("inotify_init1");
    return real(flags);
}

int inotify_add_watch(int fd, const char* name, uint32_t mask) noexcept
{
    if (g_failWatches) {
        ++g_failed;
        errno = ENOSPC;
        return -1;
    }
    static const auto real = systemCall<int (*)(int, const char*, uint32_t)>("inotify_add_watch");
    return real(fd, name, mask);
}

namespace FailingInotify {

Scope::Scope(Fail what)
    : m_what(what)
{
    failing(m_what) = true;
}

Scope::~Scope()
{
    end();
}

void Scope::end()
{
    if (!m_ended)
        failing(m_what) = false;
    m_ended = true;
}

int failedCalls()
{
    return g_failed;
}

} // namespace FailingInotify
