#include "terminals/TerminalRunner.h"

#include "platform/Log.h"
#include "terminals/LaunchHosts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace TerminalRunner {
namespace {

using AgentLauncher::LaunchError;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A descriptor that closes itself.
struct Descriptor
{
    int fd = -1;
    explicit Descriptor(int f = -1)
        : fd(f)
    {
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release()
    {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// A folder of this user into which nobody else can have put anything.
bool isPrivate(int dir)
{
    struct stat st
    {
    };
    return ::fstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

// The scripts' folder, open, and its path. The temporary folder is shared with
// other users: "Quorbel" there is used only when it is a real folder of this
// user that nobody else could write into; anything else in its place (a link,
// a file, someone else's folder) is left alone and a fresh folder is made.
std::optional<std::pair<int, QString>> openFolder(QString* error)
{
    const QString temp = QDir::tempPath();
    QDir().mkpath(temp);
    Descriptor parent(::open(QFile::encodeName(temp).constData(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    if (parent.fd < 0) {
        *error = temp + QStringLiteral(": ") + systemError();
        return std::nullopt;
    }
    const QString preferred = folder();
    ::mkdirat(parent.fd, "Quorbel", 0700);
    Descriptor dir(::openat(parent.fd, "Quorbel", O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC));
    if (dir.fd >= 0 && isPrivate(dir.fd) && ::fchmod(dir.fd, 0700) == 0)
        return std::pair {dir.release(), preferred};

    QByteArray path = QFile::encodeName(preferred + QStringLiteral("-XXXXXX"));
    if (!::mkdtemp(path.data())) {
        *error
            = preferred + QStringLiteral(" isn't a folder of this user, and no other could be made: ") + systemError();
        return std::nullopt;
    }
    Descriptor fresh(::open(path.constData(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC));
    if (fresh.fd < 0 || !isPrivate(fresh.fd)) {
        *error = QFile::decodeName(path) + QStringLiteral(": ") + systemError();
        return std::nullopt;
    }
    return std::pair {fresh.release(), QFile::decodeName(path)};
}

// Text inside double quotes of a shell word, standing for itself.
QString doubleQuotedBody(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c == u'\\' || c == u'"' || c == u'$' || c == u'`')
            out += u'\\';
        out += c;
    }
    return out;
}

void logFailure(const QString& reason)
{
    Log::system(QStringLiteral("Quorbel: couldn't open Terminal: ") + reason);
}

} // namespace

QString folder()
{
    return QDir::tempPath() + QStringLiteral("/Quorbel");
}

QString fileName(const QString& title)
{
    QString name = title;
    name.replace(u' ', u'-');
    name.replace(u'/', u'-');
    return name + QStringLiteral(".command");
}

QByteArray script(const QString& command, const QString& title)
{
    // The terminal runs it from the user's login shell, so the environment is
    // already the login one.
    const QStringList lines {
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("echo \"Quorbel: ") + doubleQuotedBody(title) + QLatin1Char('"'),
        QStringLiteral("echo"),
        command,
        QStringLiteral("echo"),
        QStringLiteral("echo \"Done. You can close this window and go back to Quorbel.\""),
    };
    return lines.join(u'\n').toUtf8();
}

AgentLauncher::Expected<QString> write(const QString& command, const QString& title)
{
    QString error;
    const auto opened = openFolder(&error);
    if (!opened)
        return LaunchError {error};
    const Descriptor dir(opened->first);
    const QString name = fileName(title);
    const QByteArray target = QFile::encodeName(name);
    const QByteArray temporary = QFile::encodeName(
        QStringLiteral(".") + name + QStringLiteral(".") + QString::number(QRandomGenerator::system()->generate(), 16));
    const QString path = opened->second + QLatin1Char('/') + name;
    // A new file of its own, then renamed over the old one: nothing planted under
    // either name is opened or followed.
    Descriptor file(
        ::openat(dir.fd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (file.fd < 0)
        return LaunchError {path + QStringLiteral(": ") + systemError()};
    const QByteArray text = script(command, title);
    qint64 done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(file.fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    const bool written = done == text.size() && ::fchmod(file.fd, 0700) == 0;
    const QString failure = systemError();
    if (!written || ::renameat(dir.fd, temporary.constData(), dir.fd, target.constData()) != 0) {
        const QString reason = written ? systemError() : failure;
        ::unlinkat(dir.fd, temporary.constData(), 0);
        return LaunchError {path + QStringLiteral(": ") + reason};
    }
    return path;
}

AgentLauncher::Outcome run(Workspace& workspace, const QString& command, const QString& title)
{
    const auto written = write(command, title);
    if (!written) {
        logFailure(written.error().message);
        return written.error();
    }
    // The same window the agents get: the user's terminal emulator, the login
    // shell, and that shell again once the script is done.
    const auto failed = LaunchHosts::run(
        workspace, LaunchHosts::shellQuoted(*written), QDir::homePath(), LaunchHosts::Host::terminal, title);
    if (failed) {
        // Its message already says what could not be opened.
        QString message = failed->message;
        if (!message.isEmpty())
            message[0] = message[0].toLower();
        Log::system(QStringLiteral("Quorbel: ") + message);
    }
    return failed;
}

} // namespace TerminalRunner
