#pragma once

#include <QtGlobal>

#include <functional>
#include <mutex>
#include <vector>

#include <cstdint>

struct epoll_event;

// A socket server thread's wait: an epoll set whose entries carry a tag, and a
// wake-up pipe through which other threads hand the thread work to run.
class EpollLoop final
{
public:
    // The tag of the wake-up pipe; every other tag is the caller's.
    static constexpr quint64 kWakeTag = ~quint64(0);
    // epoll_wait(2), or a stand-in that tests make fail.
    using Poll = int (*)(int epollFd, struct epoll_event* events, int maxEvents, int timeoutMs);

    explicit EpollLoop(Poll poll = nullptr);
    ~EpollLoop();
    EpollLoop(const EpollLoop&) = delete;
    EpollLoop& operator=(const EpollLoop&) = delete;

    // False when the set or the pipe could not be made: nothing can wait.
    bool isValid() const { return m_wake[0] >= 0; }

    bool add(int fd, quint64 tag, uint32_t events);
    bool change(int fd, quint64 tag, uint32_t events);
    // Waits for ready entries as epoll_wait does.
    int wait(struct epoll_event* events, int maxEvents, int timeoutMs);
    // Waits on the wake-up pipe alone, up to `timeoutMs`: what other threads
    // post still gets through while the set cannot be waited on.
    void waitForWake(int timeoutMs);

    // Any thread: `fn` runs on the loop's thread at its next wake-up.
    void post(std::function<void()> fn);
    // Runs, in order, what was posted until now (on the loop's thread).
    void runPosted();

private:
    Poll m_poll;
    int m_epoll = -1;
    int m_wake[2] = {-1, -1};
    std::mutex m_postMutex;
    std::vector<std::function<void()>> m_posted;
};
