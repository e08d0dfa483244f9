#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// Reads other processes of the user from /proc. Stateless; every read may run on
// any thread. A process that has ended, belongs to another user or cannot be read
// gives no result (or an empty one); nothing is logged.
namespace ProcessTable {

struct Args
{
    // Absolute path of the running file; argv[0] when that cannot be read (another
    // user's process): good for telling what a process is, never for running it.
    QString executable;
    QStringList arguments; // the argument vector, argv[0] included
    QStringList environment; // "NAME=value" entries of the initial environment
    bool operator==(const Args&) const = default;
};

// The fields of /proc/<pid>/stat that are used.
struct Stat
{
    QString name; // comm, the executable's short name
    char state = '?';
    qint32 parent = 0;
    qint32 processGroup = 0;
    qint32 session = 0;
    quint32 ttyDevice = 0; // 0 when the process has no controlling terminal
    quint64 startTicks = 0; // field 22: clock ticks after boot
    bool operator==(const Stat&) const = default;
};

// Every process id of the system, ascending.
QList<qint32> allPIDs();

std::optional<Args> args(qint32 pid);
QMap<QString, QString> environment(qint32 pid);
std::optional<Stat> stat(qint32 pid);
std::optional<qint32> parent(qint32 pid);
std::optional<QString> executable(qint32 pid);
// The user id the process runs as; none when it has ended.
std::optional<uint> owner(qint32 pid);
// The file a process of this user runs, fit to be run again: none for another
// user's process or one whose file cannot be read.
std::optional<QString> ownExecutable(qint32 pid);
std::optional<QString> workingDirectory(qint32 pid);
// The controlling terminal's device ("/dev/pts/3"), none without one.
std::optional<QString> ttyPath(qint32 pid);
// Start time as clock ticks after boot (stat field 22), and as a date.
std::optional<quint64> startTicks(qint32 pid);
std::optional<QDateTime> startDate(qint32 pid);
// The system's boot time (seconds since 1970; read afresh each call, since it
// follows changes of the clock), and a start in ticks after it as a date:
// for many processes at once, read the boot time once.
std::optional<qint64> bootTime();
std::optional<QDateTime> startDate(qint64 bootTime, quint64 startTicks);
// kill(pid, 0): true when the process exists, also when it is another user's (EPERM).
bool isAlive(qint32 pid);

// Sends `signal` to the process only while it is still the one that started at
// `expectedStartTicks`: the start time is read again just before the signal,
// through a pidfd where the kernel offers one, so a recycled process id is never
// hit. Returns 0 on success, else an errno value (ESRCH when the process is gone
// or is no longer the same one).
int signalIfSame(qint32 pid, quint64 expectedStartTicks, int signal);

// What asking a process to end came to.
struct Termination
{
    enum class Result { sent, gone, failed };
    Result result = Result::failed;
    QString error; // for `failed`: the system's reason
};
// SIGTERM, sent as signalIfSame sends it: `gone` when the process has ended or
// is no longer the one that started at `expectedStartTicks`.
Termination terminateIfSame(qint32 pid, quint64 expectedStartTicks);

// Pure parsers of the /proc files, exposed for tests.
std::optional<Stat> parseStat(const QByteArray& bytes);
// NUL-separated strings (cmdline, environ): empty pieces dropped; invalid UTF-8 repaired.
QStringList parseNulList(const QByteArray& bytes);
// "NAME=value" entries to a map: the name before the first "=", later entries win;
// entries without "=" are skipped.
QMap<QString, QString> environmentMap(const QStringList& entries);
// The "btime" line of /proc/stat (seconds since 1970), none when missing.
std::optional<qint64> parseBootTime(const QByteArray& procStat);

} // namespace ProcessTable
