#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

// Runs a program directly (never through a shell), with the null device as its
// standard input and its output captured, until it exits or a time-out. The
// program gets its own process group, so a time-out stops whatever it started
// too. Blocks the calling thread; safe from any thread.
namespace ChildProcess {

// Lets another thread stop a run as its time-out would. Stopped before the
// start, the program is never started.
class Control
{
public:
    Control();
    ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // Safe from any thread, any number of times.
    void stop();
    bool isStopped() const { return m_stopped.load(); }
    // Readable once stopped (the run polls it).
    int wakeFd() const { return m_pipe[0]; }

private:
    std::atomic<bool> m_stopped {false};
    int m_pipe[2] = {-1, -1};
};

// A descriptor the caller owns, closed with the object; -1 when there is none.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept
        : m_fd(other.release())
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// A file in memory holding `bytes`, read from its start, for a child to read
// (a program's input or data handed to it by number); invalid when it cannot be made.
Descriptor memoryFile(const QByteArray& bytes);

// What a run keeps of the output unless its Spec says otherwise.
inline constexpr qint64 defaultMaxOutput = 16 * 1024 * 1024;

struct Spec
{
    QString program; // a path; not looked up on PATH
    QStringList arguments;
    // Laid over a copy of the application's environment; empty inherits it unchanged.
    QMap<QString, QString> environment;
    bool mergeErrors = false; // standard error into the output, else the null device
    int timeoutMs = 0;
    QString workingDirectory; // empty: the application's own
    std::shared_ptr<Control> control; // none: only the time-out stops it
    // Standard error kept apart in `errors` (its first 64 KiB), unless merged.
    bool captureErrors = false;
    // Past this many bytes of output, reading stops and the run ends as
    // outputTooLarge: the child and its group are stopped as on a time-out.
    qint64 maxOutput = defaultMaxOutput;
    // Once the child has ended, whatever it started ends too: what is left of
    // its process group, and every process still carrying the run's mark in its
    // environment (a daemon that left the group, as ssh-agent does). Asked to
    // end, then killed after a second.
    bool endDescendants = false;
    // Descriptors handed to the child as 3, 4, ... in this order (the caller
    // keeps them open until run() returns); the child gets no other beyond 2.
    QList<int> inherited {};
    // The child gets `environment` alone, nothing of the application's.
    bool clearEnvironment = false;
};

struct Result
{
    enum class End {
        exited, // `code` is the exit status
        signalled, // `code` is the signal number
        // Stopped: SIGTERM to its group, then SIGKILL to what is left of the
        // group once the child ended or a second passed; always reaped.
        timedOut,
        stopped, // as timedOut, through its Control
        notStarted, // `error` says why (stopped before the start: "Stopped")
        // It printed more than maxOutput: stopped as on a time-out once the
        // output passed it. `output` holds the first maxOutput bytes; `error`
        // says how much was allowed ("printed more than 4 MiB").
        outputTooLarge,
    };
    End end = End::notStarted;
    int code = 0;
    // What it printed, once the output ended (at most a second after the exit);
    // `outputComplete` is false when something it started still holds the output open.
    QByteArray output;
    bool outputComplete = false;
    QString error;
    QByteArray errors; // captureErrors only
};

Result run(const Spec& spec);

} // namespace ChildProcess
