#include "terminals/TerminalRunner.h"

#include "platform/Log.h"
#include "platform/PrivateFile.h"
#include "platform/ProgramEnvironment.h"
#include "terminals/LaunchHosts.h"

#include <QDir>

namespace TerminalRunner {
namespace {

using AgentLauncher::LaunchError;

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

QString folder(const QString& temp)
{
    return temp + QStringLiteral("/Quorbel");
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

AgentLauncher::Expected<QString> write(const QString& temp, const QString& command, const QString& title)
{
    // The temporary folder is shared with other users: the scripts go into a
    // folder that only this user can have put anything in.
    QDir().mkpath(temp);
    const auto dir = PrivateFile::Folder::open(temp, QStringLiteral("Quorbel"));
    if (!dir)
        return dir.error();
    const QString name = fileName(title);
    if (const auto written = dir->replace(name, script(command, title), 0700); !written)
        return written.error();
    return QString(dir->path() + QLatin1Char('/') + name);
}

AgentLauncher::Outcome run(
    Workspace& workspace, const ProgramEnvironment& environment, const QString& command, const QString& title)
{
    const auto written = write(environment.tempFolder, command, title);
    if (!written) {
        logFailure(written.error().message);
        return written.error();
    }
    // The same window the agents get: the user's terminal emulator, the login
    // shell, and that shell again once the script is done.
    const auto failed = LaunchHosts::run(workspace, environment, LaunchHosts::shellQuoted(*written), environment.home,
        LaunchHosts::Host::terminal, title);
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
