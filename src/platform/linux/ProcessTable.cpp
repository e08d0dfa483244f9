/*
 * Reads what /proc tells about processes and signals a process only if it is still the one meant.
 * The lookups by pid read an entry and hand its bytes to the parse functions, which touch no file
 * and can be used on their own. Nothing is cached, so each answer is a snapshot, and a process
 * that has ended or may not be read gives an empty result. A pid can be reused, so a process is
 * identified by its pid together with its start ticks: callers take startTicks first and pass it
 * to signalIfSame or terminateIfSame later.
 */
#include "platform/ProcessTable.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace ProcessTable {
namespace {

QString procPath(qint32 pid, const char* entry)
{
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(entry));
}

// /proc files report a size of 0, so read until the end rather than by size.
std::optional<QByteArray> readProc(qint32 pid, const char* entry)
{
    if (pid <= 0)
        return std::nullopt;
    QFile f(procPath(pid, entry));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    QByteArray out;
    char buf[16384];
    for (;;) {
        const qint64 n = f.read(buf, sizeof buf);
        // An error midway drops what was read; a partial entry is never passed off as a whole one.
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        out.append(buf, n);
        if (out.size() > 8 * 1024 * 1024) // argument areas are far smaller; a bound all the same
            break;
    }
    return out;
}

std::optional<QString> readLink(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    QByteArray buf(4096, '\0');
    const ssize_t n = ::readlink(p.constData(), buf.data(), size_t(buf.size()));
    // readlink cuts a long target short without an error, so a full buffer counts as a failure.
    if (n <= 0 || n >= buf.size())
        return std::nullopt;
    return QFile::decodeName(buf.left(n));
}

// Compares the device number as well as the type, so a path that now leads to another terminal is
// refused.
bool isCharDevice(const QString& path, quint32 device)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode)
        && quint64(st.st_rdev) == quint64(device);
}

bool isNumber(const QString& s)
{
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

std::optional<Stat> parseStat(const QByteArray& bytes)
{
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so the
    // fields start after the last ')'.
    const qsizetype open = bytes.indexOf('(');
    // For "7 (a) b) S 1 ..." the last parenthesis gives the name "a) b" and leaves "S 1 ..." for
    // the fields.
    const qsizetype close = bytes.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    Stat s;
    s.name = QString::fromUtf8(bytes.mid(open + 1, close - open - 1));
    const QList<QByteArray> f = bytes.mid(close + 1).simplified().split(' ');
    // f[0] is field 3 (state); field N is f[N - 3].
    if (f.size() < 20 || f[0].size() != 1)
        return std::nullopt;
    bool ok1, ok2, ok3, ok4, ok5;
    s.state = f[0][0];
    s.parent = f[1].toInt(&ok1);
    s.processGroup = f[2].toInt(&ok2);
    s.session = f[3].toInt(&ok3);
    // The kernel prints this field as a signed number; the cast keeps its 32 bits for comparison
    // with a device number.
    s.ttyDevice = quint32(f[4].toLongLong(&ok4));
    // Field 22, the start time in clock ticks since boot. It is the last one needed, hence the
    // minimum of 20 fields above.
    s.startTicks = f[19].toULongLong(&ok5);
    if (!(ok1 && ok2 && ok3 && ok4 && ok5))
        return std::nullopt;
    return s;
}

// Empty pieces are dropped, both the one after the final NUL and any empty argument: "a\0\0b\0"
// gives "a" and "b", so positions can differ from the process's own argument list.
QStringList parseNulList(const QByteArray& bytes)
{
    QStringList out;
    for (const QByteArray& piece : bytes.split('\0')) {
        if (!piece.isEmpty())
            out.append(QString::fromUtf8(piece));
    }
    return out;
}

QMap<QString, QString> environmentMap(const QStringList& entries)
{
    QMap<QString, QString> out;
    for (const QString& e : entries) {
        // Only the first '=' separates: "A=b=c" gives A the value "b=c". When a name comes twice,
        // the later entry wins.
        const qsizetype eq = e.indexOf(u'=');
        if (eq < 0)
            continue;
        out.insert(e.left(eq), e.mid(eq + 1));
    }
    return out;
}

// The "btime" line holds the boot time in seconds since the epoch.
std::optional<qint64> parseBootTime(const QByteArray& procStat)
{
    for (const QByteArray& line : procStat.split('\n')) {
        if (line.startsWith("btime ")) {
            bool ok = false;
            const qint64 v = line.mid(6).trimmed().toLongLong(&ok);
            if (ok)
                return v;
        }
    }
    return std::nullopt;
}

QList<qint32> allPIDs()
{
    QList<qint32> out;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& n : names) {
        // /proc also has folders that are not processes; those with a number for a name are.
        if (!isNumber(n))
            continue;
        bool ok = false;
        const int pid = n.toInt(&ok);
        if (ok && pid > 0)
            out.append(pid);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The command line must be readable, but the environment is optional and stays empty when it can't
// be read. The executable comes from the exe link if possible, otherwise from the first argument,
// which the process's starter chose freely.
std::optional<Args> args(qint32 pid)
{
    const auto cmdline = readProc(pid, "cmdline");
    if (!cmdline)
        return std::nullopt;
    Args a;
    a.arguments = parseNulList(*cmdline);
    const auto exe = executable(pid);
    if (exe)
        a.executable = *exe;
    else if (!a.arguments.isEmpty())
        a.executable = a.arguments.first();
    else
        return std::nullopt; // a zombie or a kernel thread: nothing to read
    if (const auto env = readProc(pid, "environ")) {
        for (const QString& e : parseNulList(*env)) {
            if (e.contains(u'='))
                a.environment.append(e);
        }
    }
    return a;
}

QMap<QString, QString> environment(qint32 pid)
{
    const auto env = readProc(pid, "environ");
    return env ? environmentMap(parseNulList(*env)) : QMap<QString, QString> {};
}

std::optional<Stat> stat(qint32 pid)
{
    const auto bytes = readProc(pid, "stat");
    return bytes ? parseStat(*bytes) : std::nullopt;
}

std::optional<qint32> parent(qint32 pid)
{
    const auto s = stat(pid);
    return s ? std::optional<qint32>(s->parent) : std::nullopt;
}

std::optional<QString> executable(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    auto path = readLink(procPath(pid, "exe"));
    // The kernel adds these 10 characters once the file has been removed or replaced, as by an
    // update under a running program; the path without them is where it was started from.
    if (path && path->endsWith(QLatin1String(" (deleted)")))
        path->chop(10);
    return path;
}

std::optional<uint> owner(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    struct stat st;
    if (::stat(QFile::encodeName(QStringLiteral("/proc/%1").arg(pid)).constData(), &st) != 0)
        return std::nullopt;
    return uint(st.st_uid);
}

std::optional<QString> ownExecutable(qint32 pid)
{
    // An owner that could not be read is an empty optional, which differs from every user id, so
    // it is refused here as well.
    if (owner(pid) != uint(::getuid()))
        return std::nullopt;
    const auto path = executable(pid);
    if (!path || !path->startsWith(u'/'))
        return std::nullopt;
    return path;
}

std::optional<QString> workingDirectory(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    return readLink(procPath(pid, "cwd"));
}

// Gives a path only after checking that it is a character device with the process's terminal
// number, whether it came from a standard stream or was worked out from the number.
std::optional<QString> ttyPath(qint32 pid)
{
    const auto s = stat(pid);
    if (!s || s->ttyDevice == 0)
        return std::nullopt;
    const quint32 dev = s->ttyDevice;
    // The standard streams usually name the controlling terminal.
    for (int fd = 0; fd <= 2; ++fd) {
        const auto link = readLink(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd));
        if (link && link->startsWith(QLatin1String("/dev/")) && isCharDevice(*link, dev))
            return link;
    }
    const unsigned maj = major(dev);
    const unsigned min = minor(dev);
    QString guess;
    // Majors 136 to 143 are the pseudo-terminals, 256 to each: major 137, minor 5 is /dev/pts/261.
    // On major 4 the virtual consoles end at minor 63; serial ports follow.
    if (maj >= 136 && maj <= 143)
        guess = QStringLiteral("/dev/pts/%1").arg((maj - 136) * 256 + min);
    else if (maj == 4 && min < 64)
        guess = QStringLiteral("/dev/tty%1").arg(min);
    else if (maj == 5 && min == 0)
        guess = QStringLiteral("/dev/tty");
    if (!guess.isEmpty() && isCharDevice(guess, dev))
        return guess;
    return std::nullopt;
}

std::optional<quint64> startTicks(qint32 pid)
{
    const auto s = stat(pid);
    return s ? std::optional<quint64>(s->startTicks) : std::nullopt;
}

std::optional<QDateTime> startDate(qint32 pid)
{
    const auto ticks = startTicks(pid);
    if (!ticks)
        return std::nullopt;
    const auto boot = bootTime();
    return boot ? startDate(*boot, *ticks) : std::nullopt;
}

std::optional<qint64> bootTime()
{
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parseBootTime(f.readAll());
}

std::optional<QDateTime> startDate(qint64 bootTime, quint64 startTicks)
{
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (hz <= 0)
        return std::nullopt;
    // With 100 ticks a second, a boot time of 1000 s and 250 ticks give 1000000 + 2500 = 1002500
    // ms. Multiplying before dividing keeps the fraction of a second.
    const qint64 ms = bootTime * 1000 + qint64(startTicks) * 1000 / hz;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

bool isAlive(qint32 pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and only tests for the process. EPERM means it exists but may not
    // be signalled by this user; a zombie counts as alive too.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Returns 0 or an error number. ESRCH covers both a process that has ended and a pid that now
// belongs to another one.
int signalIfSame(qint32 pid, quint64 expectedStartTicks, int signal)
{
    if (pid <= 0)
        return ESRCH;
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    // The pidfd pins this process: if the id is recycled after the check below,
    // the signal goes nowhere rather than to the newcomer.
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        const auto ticks = startTicks(pid);
        int result = 0;
        if (!ticks || *ticks != expectedStartTicks)
            result = ESRCH;
        else if (::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) != 0)
            result = errno;
        ::close(fd);
        return result;
    }
    // An old kernel or a sandbox may refuse pidfds, and then plain kill is used below. Any other
    // error, such as ESRCH, is the answer.
    if (errno != ENOSYS && errno != EPERM)
        return errno;
#endif
    // Without a pidfd the start ticks are compared right before the signal, to keep the time
    // between the two short.
    const auto ticks = startTicks(pid);
    if (!ticks || *ticks != expectedStartTicks)
        return ESRCH;
    return ::kill(pid, signal) == 0 ? 0 : errno;
}

// Asks with SIGTERM, so "sent" says that the signal was delivered, not that the process has ended.
Termination terminateIfSame(qint32 pid, quint64 expectedStartTicks)
{
    const int error = signalIfSame(pid, expectedStartTicks, SIGTERM);
    if (error == 0)
        return {Termination::Result::sent, {}};
    if (error == ESRCH)
        return {Termination::Result::gone, {}};
    return {Termination::Result::failed, QString::fromLocal8Bit(std::strerror(error))};
}

} // namespace ProcessTable
