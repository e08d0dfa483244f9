#include "terminals/TerminalRunner.h"

#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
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

// The temporary folder is shared with other users here: the scripts' folder
// must be a real folder of this user that nobody else can enter.
std::optional<QString> makePrivate(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return path + QStringLiteral(": ") + systemError();
    struct stat st
    {
    };
    if (::lstat(name.constData(), &st) != 0)
        return path + QStringLiteral(": ") + systemError();
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return path + QStringLiteral(" isn't a folder of this user");
    if ((st.st_mode & 0777) != 0700 && ::chmod(name.constData(), 0700) != 0)
        return path + QStringLiteral(": ") + systemError();
    return std::nullopt;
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
    const QString dir = folder();
    if (const auto error = makePrivate(dir))
        return LaunchError {*error};
    const QString path = dir + QLatin1Char('/') + fileName(title);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return LaunchError {path + QStringLiteral(": ") + file.errorString()};
    file.write(script(command, title));
    if (!file.commit())
        return LaunchError {path + QStringLiteral(": ") + file.errorString()};
    if (::chmod(QFile::encodeName(path).constData(), 0700) != 0)
        return LaunchError {path + QStringLiteral(": ") + systemError()};
    return path;
}

void run(const QString& command, const QString& title)
{
    const auto written = write(command, title);
    if (!written) {
        logFailure(written.error().message);
        return;
    }
    // The same window the agents get: the user's terminal emulator, the login
    // shell, and that shell again once the script is done.
    const auto failed = AgentLauncher::run(
        AgentLauncher::shellQuoted(*written), QDir::homePath(), AgentLauncher::Host::terminal, title);
    if (failed) {
        // Its message already says what could not be opened.
        QString message = failed->message;
        if (!message.isEmpty())
            message[0] = message[0].toLower();
        Log::system(QStringLiteral("Quorbel: ") + message);
    }
}

} // namespace TerminalRunner
