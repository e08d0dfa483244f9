#pragma once

// Makes this process's inotify calls fail as they do once the user's limits
// are reached: no instance (EMFILE, max_user_instances) or no watch (ENOSPC,
// max_user_watches). The system calls themselves fail, so the product's own
// watcher meets them as it would on a crowded desktop. While no Scope lives,
// every call goes to the system as it is.
namespace FailingInotify {

enum class Fail {
    instances, // inotify_init and inotify_init1
    watches, // inotify_add_watch
};

class Scope final
{
public:
    explicit Scope(Fail what);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // The system's limits are back: calls succeed again.
    void end();

private:
    Fail m_what;
    bool m_ended = false;
};

// The calls that failed so far in this process.
int failedCalls();

} // namespace FailingInotify
