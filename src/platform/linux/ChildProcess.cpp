#include "platform/ChildProcess.h"

#include "platform/ProcessTable.h"
#include "platform/Words.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ChildProcess {
namespace {

// Closes a descriptor once, on every path out of run().
class ChildFd
{
public:
    explicit ChildFd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~ChildFd() { reset(); }
    ChildFd(const ChildFd&) = delete;
    ChildFd& operator=(const ChildFd&) = delete;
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

int childPidfdOpen(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// The child's environment: the application's own (unless cleared) with the overrides laid over it.
std::vector<QByteArray> childEnvironment(const QMap<QString, QString>& overrides, bool cleared)
{
    std::vector<QByteArray> out;
    for (char** e = cleared ? nullptr : environ; e && *e; ++e) {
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

int childRemainingMs(const QDeadlineTimer& deadline)
{
    const qint64 ms = deadline.remainingTime();
    return ms < 0 ? INT_MAX : int(qMin<qint64>(ms, INT_MAX));
}

// What a wait of the run waits for.
enum class ChildWaitUntil {
    reaped, // the child exited and was reaped
    ended, // the child exited; it stays a zombie
    outputEnd, // its output reached the end
};

// Child state as the run sees it.
struct RunningChild
{
    pid_t pid = -1;
    ChildFd pidfd;
    ChildFd out;
    QByteArray bytes;
    qint64 maxBytes = defaultMaxOutput;
    bool overflowed = false; // printed past maxBytes: reading stopped there
    bool eof = false;
    bool exited = false;
    int waitStatus = 0;
    int stopFd = -1; // the Control's, when the run has one
    bool stopAsked = false;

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

    // Whether the child has ended, leaving it unreaped: until it is reaped, its
    // process id and process group cannot be given to another process.
    bool hasEnded() const
    {
        if (exited)
            return true;
        siginfo_t info {};
        int r;
        do {
            r = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (r < 0 && errno == EINTR);
        return r == 0 ? info.si_pid == pid : errno == ECHILD;
    }

    void readSome()
    {
        char buf[65536];
        for (;;) {
            // One byte past the limit tells that there is more.
            const qint64 room = maxBytes + 1 - bytes.size();
            const ssize_t n = ::read(out.get(), buf, size_t(qMin<qint64>(qint64(sizeof buf), room)));
            if (n > 0) {
                bytes.append(buf, n);
                if (bytes.size() > maxBytes) {
                    bytes.truncate(maxBytes);
                    overflowed = true;
                    eof = true; // nothing more is read
                    out.reset();
                    return;
                }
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

    bool reached(ChildWaitUntil until) const
    {
        switch (until) {
        case ChildWaitUntil::reaped:
            return exited;
        case ChildWaitUntil::ended:
            return hasEnded();
        case ChildWaitUntil::outputEnd:
            return eof;
        }
        return true;
    }

    // Waits until the deadline for `until`, draining the pipe meanwhile, or until
    // a stop is asked for. Without a process descriptor the exit is checked every 10 ms.
    void wait(const QDeadlineTimer& deadline, ChildWaitUntil until)
    {
        const bool forExit = until != ChildWaitUntil::outputEnd;
        while (!reached(until) && !(stopAsked && stopFd >= 0) && !overflowed) {
            pollfd fds[3];
            nfds_t n = 0;
            int outAt = -1;
            int exitAt = -1;
            int stopAt = -1;
            if (!eof) {
                outAt = int(n);
                fds[n++] = {out.get(), POLLIN, 0};
            }
            const bool watchExit = forExit && pidfd.get() >= 0;
            if (watchExit) {
                exitAt = int(n);
                fds[n++] = {pidfd.get(), POLLIN, 0};
            }
            if (stopFd >= 0) {
                stopAt = int(n);
                fds[n++] = {stopFd, POLLIN, 0};
            }
            int ms = childRemainingMs(deadline);
            if (forExit && pidfd.get() < 0)
                ms = qMin(ms, 10);
            if (deadline.hasExpired())
                ms = 0;
            const int r = n ? ::poll(fds, n, ms) : (::usleep(useconds_t(ms) * 1000), 0);
            if (r < 0 && errno != EINTR)
                return;
            if (r > 0 && stopAt >= 0 && (fds[stopAt].revents & POLLIN))
                stopAsked = true;
            if (r > 0 && outAt >= 0 && (fds[outAt].revents & (POLLIN | POLLHUP | POLLERR)))
                readSome();
            if (until == ChildWaitUntil::reaped)
                reap(r > 0 && exitAt >= 0 && (fds[exitAt].revents & POLLIN) ? 0 : WNOHANG);
            if (deadline.hasExpired())
                return;
        }
    }
};

constexpr qsizetype kMaxErrors = 64 * 1024;
// Where the parent's copies of inherited descriptors go: above any number a child is handed.
constexpr int kInheritedCopies = 1024;

// The start of what the child wrote to its captured standard error.
QByteArray childErrors(int fd)
{
    QByteArray bytes(kMaxErrors, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < kMaxErrors) {
        const ssize_t n = ::pread(fd, bytes.data() + got, size_t(kMaxErrors - got), off_t(got));
        if (n > 0)
            got += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    bytes.truncate(got);
    return bytes;
}

// NULL-terminated pointers into `bytes`, which must outlive them.
std::vector<char*> childPointers(std::vector<QByteArray>& bytes)
{
    std::vector<char*> out;
    for (QByteArray& b : bytes)
        out.push_back(b.data());
    out.push_back(nullptr);
    return out;
}

// Starts the child in a process group of its own, standard input from /dev/null,
// its output into `outFd`, its errors into `outFd` (merged), `errorsFd` or /dev/null,
// and `inherited` as its descriptors 3, 4, ...
int spawnChild(const Spec& spec, const QByteArray& file, char* const argv[], char* const envp[], int outFd,
    int errorsFd, const std::vector<int>& inherited, pid_t* pid)
{
    const QByteArray workingDirectory = QFile::encodeName(spec.workingDirectory);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    if (spec.mergeErrors)
        posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    else if (errorsFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errorsFd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Copies far above the targets: no target is one of them, and dup2 clears close-on-exec.
    for (size_t i = 0; i < inherited.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, inherited[i], int(3 + i));
    if (!workingDirectory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.constData());
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors that other threads opened without close-on-exec stay with us.
    posix_spawn_file_actions_addclosefrom_np(&actions, int(3 + inherited.size()));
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

    const int rc = ::posix_spawn(pid, file.constData(), &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

// Ends a child that outlived its time or was stopped: SIGTERM to the whole group,
// then after at most a second SIGKILL to whatever is left of it: the child, and
// what it started even when the child itself obeyed. The child is reaped last, so
// that its group cannot be taken by another process before the SIGKILL.
void endChild(RunningChild& child)
{
    ::kill(-child.pid, SIGTERM);
    ::kill(child.pid, SIGTERM);
    child.wait(QDeadlineTimer(1000), ChildWaitUntil::ended);
    ::kill(-child.pid, SIGKILL);
    ::kill(child.pid, SIGKILL);
    child.reap(0);
}

// The environment entry that marks the processes of one run.
QByteArray newRunMark()
{
    return "QUORBEL_RUN_MARK=" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
}

// The user's processes whose environment carries `mark`, with their start times.
QList<std::pair<qint32, quint64>> markedProcesses(const QByteArray& mark)
{
    const qsizetype eq = mark.indexOf('=');
    const QString name = QString::fromLatin1(mark.left(eq));
    const QString value = QString::fromLatin1(mark.mid(eq + 1));
    QList<std::pair<qint32, quint64>> out;
    for (const qint32 pid : ProcessTable::allPIDs()) {
        if (pid == ::getpid() || ProcessTable::owner(pid) != ::geteuid())
            continue;
        if (ProcessTable::environment(pid).value(name) != value)
            continue;
        if (const auto ticks = ProcessTable::startTicks(pid))
            out.append({pid, *ticks});
    }
    return out;
}

// Ends every process still marked with the run's mark: asked first, killed
// after a second. A daemon may fork while it is asked, so the list is read again
// until it stays empty.
void endMarked(const QByteArray& mark, qint32 child)
{
    const QDeadlineTimer patience(1000);
    const QDeadlineTimer giveUp(3000);
    while (!giveUp.hasExpired()) {
        auto marked = markedProcesses(mark);
        marked.removeIf([child](const auto& p) { return p.first == child; });
        if (marked.isEmpty())
            return;
        const int signal = patience.hasExpired() ? SIGKILL : SIGTERM;
        for (const auto& [pid, ticks] : marked)
            ProcessTable::signalIfSame(pid, ticks, signal);
        QThread::msleep(20);
    }
}

// Ends what a child that has ended (still unreaped, so its group id stays its
// own) left running, reads its output to the end meanwhile, then reaps it.
void endLeftovers(RunningChild& child, const QByteArray& mark)
{
    ::kill(-child.pid, SIGTERM);
    endMarked(mark, child.pid);
    ::kill(-child.pid, SIGKILL);
    child.wait(QDeadlineTimer(1000), ChildWaitUntil::outputEnd);
    child.reap(0);
}

// How the run ended, once the wait for the child is over.
void finishRun(RunningChild& child, const QByteArray& mark, Result& result)
{
    if (!child.hasEnded()) {
        endChild(child);
        if (!mark.isEmpty())
            endMarked(mark, child.pid);
        result.end = child.overflowed ? Result::End::outputTooLarge
            : child.stopAsked         ? Result::End::stopped
                                      : Result::End::timedOut;
        return;
    }
    if (!mark.isEmpty()) {
        endLeftovers(child, mark);
    } else {
        child.reap(0);
        if (!child.overflowed)
            child.wait(QDeadlineTimer(1000), ChildWaitUntil::outputEnd);
    }
    if (child.overflowed) {
        result.end = Result::End::outputTooLarge;
    } else if (WIFEXITED(child.waitStatus)) {
        result.end = Result::End::exited;
        result.code = WEXITSTATUS(child.waitStatus);
    } else if (WIFSIGNALED(child.waitStatus)) {
        result.end = Result::End::signalled;
        result.code = WTERMSIG(child.waitStatus);
    }
    result.outputComplete = child.eof && !child.overflowed;
}

} // namespace

Descriptor::~Descriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

Descriptor memoryFile(const QByteArray& bytes)
{
    Descriptor fd(::memfd_create("child-input", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.isValid())
        return fd;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Descriptor();
        done += n;
    }
    // Nobody holding it, the child included, can change what the others read.
    ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    if (::lseek(fd.get(), 0, SEEK_SET) != 0)
        return Descriptor();
    return fd;
}

Control::Control()
{
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        m_pipe[0] = m_pipe[1] = -1;
}

Control::~Control()
{
    for (int fd : m_pipe)
        if (fd >= 0)
            ::close(fd);
}

void Control::stop()
{
    if (m_stopped.exchange(true))
        return;
    if (m_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_pipe[1], &byte, 1);
    }
}

Result run(const Spec& spec)
{
    const QByteArray file = QFile::encodeName(spec.program);
    std::vector<QByteArray> argBytes;
    argBytes.push_back(file);
    for (const QString& a : spec.arguments)
        argBytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv = childPointers(argBytes);
    std::vector<QByteArray> envBytes;
    std::vector<char*> envp;
    const QByteArray mark = spec.endDescendants ? newRunMark() : QByteArray();
    if (!spec.environment.isEmpty() || !mark.isEmpty() || spec.clearEnvironment) {
        QMap<QString, QString> environment = spec.environment;
        if (!mark.isEmpty())
            environment.insert(QString::fromLatin1(mark.left(mark.indexOf('='))),
                QString::fromLatin1(mark.mid(mark.indexOf('=') + 1)));
        envBytes = childEnvironment(environment, spec.clearEnvironment);
        envp = childPointers(envBytes);
    }

    Result result;
    if (spec.control && spec.control->isStopped()) {
        result.error = QStringLiteral("Stopped");
        return result;
    }
    ChildFd errorsFd;
    if (spec.captureErrors && !spec.mergeErrors) {
        errorsFd.reset(::memfd_create("child-errors", MFD_CLOEXEC));
        if (errorsFd.get() < 0) {
            result.error = QString::fromLocal8Bit(std::strerror(errno));
            return result;
        }
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    RunningChild child;
    child.out.reset(pipeFds[0]);
    ChildFd writeEnd(pipeFds[1]);
    std::vector<Descriptor> copies;
    std::vector<int> inherited;
    for (const int fd : spec.inherited) {
        copies.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, kInheritedCopies));
        if (!copies.back().isValid()) {
            result.error = QString::fromLocal8Bit(std::strerror(errno));
            return result;
        }
        inherited.push_back(copies.back().get());
    }
    const int rc = spawnChild(spec, file, argv.data(), envp.empty() ? environ : envp.data(), writeEnd.get(),
        errorsFd.get(), inherited, &child.pid);
    writeEnd.reset();
    copies.clear();
    if (rc != 0) {
        result.error = QString::fromLocal8Bit(std::strerror(rc));
        return result;
    }

    ::fcntl(child.out.get(), F_SETFL, ::fcntl(child.out.get(), F_GETFL) | O_NONBLOCK);
    child.pidfd.reset(childPidfdOpen(child.pid));
    if (spec.control)
        child.stopFd = spec.control->wakeFd();

    child.maxBytes = qMax<qint64>(0, spec.maxOutput);
    const QDeadlineTimer deadline(qint64(qMax(0, spec.timeoutMs)));
    // With descendants to end, the child is left unreaped until they are.
    child.wait(deadline, mark.isEmpty() ? ChildWaitUntil::reaped : ChildWaitUntil::ended);
    child.stopFd = -1; // from here on a stop changes nothing
    finishRun(child, mark, result);
    if (result.end == Result::End::outputTooLarge)
        result.error = QStringLiteral("printed more than ") + Words::size(child.maxBytes);
    result.output = std::move(child.bytes);
    if (errorsFd.get() >= 0)
        result.errors = childErrors(errorsFd.get());
    return result;
}

} // namespace ChildProcess
