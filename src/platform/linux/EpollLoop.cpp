/*
 * Blocks one thread in epoll_wait on tagged descriptors and runs there what other threads post.
 * post() queues a function under the mutex and writes a byte to the pipe; the kWakeTag event this
 * raises is the loop thread's cue to call runPosted().
 */
#include "platform/linux/EpollLoop.h"

#include <QThread>

#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

EpollLoop::EpollLoop(Poll poll)
    : m_poll(poll)
    , m_epoll(::epoll_create1(EPOLL_CLOEXEC))
{
    // Without an epoll set add() fails too, so either failure leaves both pipe ends at -1, which
    // isValid() tests.
    if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0 || !add(m_wake[0], kWakeTag, EPOLLIN)) {
        for (int& fd : m_wake)
            if (fd >= 0)
                ::close(std::exchange(fd, -1));
    }
}

EpollLoop::~EpollLoop()
{
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

bool EpollLoop::add(int fd, quint64 tag, uint32_t events)
{
    epoll_event event {};
    event.events = events;
    event.data.u64 = tag;
    return ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool EpollLoop::change(int fd, quint64 tag, uint32_t events)
{
    epoll_event event {};
    event.events = events;
    event.data.u64 = tag;
    return ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) == 0;
}

int EpollLoop::wait(epoll_event* events, int maxEvents, int timeoutMs)
{
    return m_poll ? m_poll(m_epoll, events, maxEvents, timeoutMs) : ::epoll_wait(m_epoll, events, maxEvents, timeoutMs);
}

void EpollLoop::waitForWake(int timeoutMs)
{
    pollfd wake {m_wake[0], POLLIN, 0};
    if (::poll(&wake, 1, timeoutMs) < 0)
        QThread::msleep(100);
}

void EpollLoop::post(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_postMutex);
        m_posted.push_back(std::move(fn));
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &byte, 1); // a full pipe already wakes the loop
}

void EpollLoop::runPosted()
{
    char buffer[256];
    // Drained before the swap: a post() landing in between costs at most an empty wake-up. With
    // the swap first, its byte could be drained while its function stayed queued.
    while (::read(m_wake[0], buffer, sizeof(buffer)) > 0) { }
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(m_postMutex);
        work.swap(m_posted);
    }
    // Run outside the lock, so a function may itself call post().
    for (auto& fn : work)
        fn();
}
