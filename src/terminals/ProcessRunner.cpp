#include "terminals/ProcessRunner.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ProcessRunner {
namespace {

// Closes a descriptor once, on every path out of run().
class Fd
{
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

int pidfdOpen(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// The child's environment: the application's own with the overrides laid over it.
std::vector<QByteArray> childEnvironment(const Environment& overrides)
{
    std::vector<QByteArray> out;
    for (char** e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        const qsizetype eq = entry.indexOf('=');
        const QString name = QString::fromLocal8Bit(eq < 0 ? entry : entry.left(eq));
        if (!overrides.contains(name))
            out.push_back(entry);
    }
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        out.push_back(it.key().toLocal8Bit() + '=' + it.value().toLocal8Bit());
    return out;
}

int remainingMs(const QDeadlineTimer& deadline)
{
    const qint64 ms = deadline.remainingTime();
    return ms < 0 ? INT_MAX : int(qMin<qint64>(ms, INT_MAX));
}

// Child state as the run sees it.
struct Child
{
    pid_t pid = -1;
    Fd pidfd;
    Fd out;
    QByteArray bytes;
    bool eof = false;
    bool exited = false;
    int waitStatus = 0;

    bool reap(int flags)
    {
        if (exited)
            return true;
        int st = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &st, flags);
        } while (r < 0 && errno == EINTR);
        if (r == pid) {
            exited = true;
            waitStatus = st;
        } else if (r < 0 && errno == ECHILD) {
            exited = true; // reaped elsewhere; nothing more to learn
        }
        return exited;
    }

    void readSome()
    {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(out.get(), buf, sizeof buf);
            if (n > 0) {
                bytes.append(buf, n);
                if (n < ssize_t(sizeof buf))
                    return;
                continue;
            }
            if (n == 0) {
                eof = true;
                out.reset();
            } else if (errno == EINTR) {
                continue;
            }
            return; // EAGAIN or a read error: wait for the next poll
        }
    }

    // Waits until the deadline for the child to exit (`forExit`) or for its output to
    // end, draining the pipe meanwhile. Without a process descriptor the exit is
    // checked every 10 ms.
    void wait(const QDeadlineTimer& deadline, bool forExit)
    {
        while (forExit ? !exited : !eof) {
            pollfd fds[2];
            nfds_t n = 0;
            if (!eof)
                fds[n++] = {out.get(), POLLIN, 0};
            const bool watchExit = forExit && pidfd.get() >= 0;
            if (watchExit)
                fds[n++] = {pidfd.get(), POLLIN, 0};
            int ms = remainingMs(deadline);
            if (forExit && pidfd.get() < 0)
                ms = qMin(ms, 10);
            if (deadline.hasExpired())
                ms = 0;
            const int r = n ? ::poll(fds, n, ms) : (::usleep(useconds_t(ms) * 1000), 0);
            if (r < 0 && errno != EINTR)
                return;
            if (!eof && n && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
                readSome();
            if (forExit)
                reap(watchExit && (fds[n - 1].revents & POLLIN) ? 0 : WNOHANG);
            if (deadline.hasExpired())
                return;
        }
    }
};

} // namespace

Output run(
    const QString& path, const QStringList& args, double timeout, bool includeErrors, const Environment& environment)
{
    const QByteArray file = QFile::encodeName(path);
    std::vector<QByteArray> argBytes;
    argBytes.push_back(file);
    for (const QString& a : args)
        argBytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envBytes;
    std::vector<char*> envp;
    if (!environment.isEmpty()) {
        envBytes = childEnvironment(environment);
        for (QByteArray& e : envBytes)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {cannotStart, QString::fromLocal8Bit(std::strerror(errno))};
    Child child;
    child.out.reset(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    if (includeErrors)
        posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors that other threads opened without close-on-exec stay with us.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Its own process group, so a time-out stops what it started too.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    const int rc = ::posix_spawn(
        &child.pid, file.constData(), &actions, &attr, argv.data(), envp.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    writeEnd.reset();
    if (rc != 0)
        return {cannotStart, QString::fromLocal8Bit(std::strerror(rc))};

    ::fcntl(child.out.get(), F_SETFL, ::fcntl(child.out.get(), F_GETFL) | O_NONBLOCK);
    child.pidfd.reset(pidfdOpen(child.pid));

    const QDeadlineTimer deadline(qint64(qMax(0.0, timeout) * 1000.0));
    child.wait(deadline, true);

    if (!child.exited) {
        ::kill(-child.pid, SIGTERM);
        ::kill(child.pid, SIGTERM);
        child.wait(QDeadlineTimer(1000), true);
        if (!child.exited) {
            // Never leave a child behind that ignored the request.
            ::kill(-child.pid, SIGKILL);
            ::kill(child.pid, SIGKILL);
            child.reap(0);
        }
        return {timedOut, QString()};
    }

    child.wait(QDeadlineTimer(1000), false);
    int status = 0;
    if (WIFEXITED(child.waitStatus))
        status = WEXITSTATUS(child.waitStatus);
    else if (WIFSIGNALED(child.waitStatus))
        status = WTERMSIG(child.waitStatus);
    // A grandchild still holding the pipe: its output is not waited for.
    return {status, child.eof ? QString::fromUtf8(child.bytes) : QString()};
}

std::optional<QString> startDetached(const QString& path, const QStringList& args, const QString& workingDirectory)
{
    QProcess p;
    p.setProgram(path);
    p.setArguments(args);
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    if (p.startDetached())
        return std::nullopt;
    return p.errorString();
}

std::optional<QString> findExecutable(const QString& name, const QStringList& candidates)
{
    if (!name.isEmpty()) {
        const QString onPath = QStandardPaths::findExecutable(name);
        if (!onPath.isEmpty())
            return onPath;
    }
    for (const QString& c : candidates) {
        const QFileInfo info(c);
        if (info.isFile() && info.isExecutable())
            return c;
    }
    return std::nullopt;
}

QString tool(const QString& fixedPath)
{
    return findExecutable(QFileInfo(fixedPath).fileName(), {fixedPath}).value_or(fixedPath);
}

} // namespace ProcessRunner
