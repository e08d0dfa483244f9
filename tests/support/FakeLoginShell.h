#pragma once

// A login shell for the installed-tools check, made $SHELL while it lives: it
// records each run, prints what profiles print (the mark of the PATH line too),
// defines an alias, runs the test's profile, and runs the check's script with
// only the test's own tools on PATH (and the few system programs the script
// and the profiles run: what else the machine has installed is out of sight).
#include "FakeTools.h"
#include "TestSupport.h"

#include "platform/ProcessTable.h"

#include <QFile>
#include <QStringList>

#include <csignal>

namespace TestSupport {

class FakeLoginShell
{
public:
    FakeLoginShell()
        : tools(false)
        , m_oldShell(qgetenv("SHELL"))
        , m_hadShell(qEnvironmentVariableIsSet("SHELL"))
    {
        shell = tools.dir() + QStringLiteral("/login-shell");
        writeFile(shell,
            QStringLiteral("#!/bin/sh\n"
                           "{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; } >> %1/shell.log\n"
                           "echo 'Welcome=/to/this/machine'\n"
                           "echo 'brew=relative/path'\n"
                           "echo 'QUORBEL_LOGIN_PATH=/not/this'\n"
                           "alias aider='echo hi'\n"
                           "PATH=%1/bin:%1/system\n"
                           "[ -f %1/profile ] && . %1/profile\n"
                           "eval \"$2\"\n")
                .arg(tools.dir())
                .toUtf8(),
            true);
        // Of the machine's programs, only what the check's script (it travels
        // base64-encoded) and the tests' profiles run.
        QDir().mkpath(tools.dir() + QStringLiteral("/system"));
        for (const char* program : {"base64", "cat", "setsid", "sleep"})
            QFile::link(QStringLiteral("/usr/bin/") + QLatin1String(program),
                tools.dir() + QStringLiteral("/system/") + QLatin1String(program));
        qputenv("SHELL", shell.toLocal8Bit());
    }
    ~FakeLoginShell()
    {
        if (m_hadShell)
            qputenv("SHELL", m_oldShell);
        else
            qunsetenv("SHELL");
        // Whatever a profile left running ends with the test.
        for (const qint32 pid : daemonPids())
            ::kill(pid, SIGKILL);
    }
    FakeLoginShell(const FakeLoginShell&) = delete;
    FakeLoginShell& operator=(const FakeLoginShell&) = delete;

    // Shell text the shell runs before the check's script.
    void profile(const QString& text) { writeFile(tools.dir() + QStringLiteral("/profile"), text.toUtf8()); }
    // A profile that starts daemons the way login profiles do: a background
    // job holding the output, an agent in a session of its own started through
    // eval "$(...)" as ssh-agent is, and one deaf to SIGTERM that holds the output.
    void startDaemons()
    {
        const QString daemon = daemonPath();
        QFile::copy(QStringLiteral("/bin/sleep"), daemon);
        profile(QStringLiteral("d='%1'\n"
                               "\"$d\" 401 &\n"
                               "eval \"$(/usr/bin/setsid \"$d\" 402 > /dev/null 2>&1 < /dev/null & echo "
                               "SSH_AGENT_PID=$!)\"\n"
                               "/usr/bin/setsid /bin/sh -c \"trap '' TERM; exec '$d' 403\" &\n")
                    .arg(daemon));
    }
    // The daemons of startDaemons() still running.
    int daemons() const { return int(daemonPids().size()); }

    QString addCommand(const QString& name)
    {
        const QString path = tools.dir() + QStringLiteral("/bin/") + name;
        writeFile(path, "#!/bin/sh\n", true);
        return path;
    }
    QList<QStringList> runs() const
    {
        QList<QStringList> out;
        for (const QString& line :
            QString::fromUtf8(readFile(tools.dir() + QStringLiteral("/shell.log"))).split(u'\n', Qt::SkipEmptyParts)) {
            QStringList args = line.split(QChar(0x1f));
            args.removeLast();
            out.append(args);
        }
        return out;
    }

    FakeTools tools;
    QString shell;

private:
    QString daemonPath() const { return tools.dir() + QStringLiteral("/profile-daemon"); }
    QList<qint32> daemonPids() const
    {
        QList<qint32> out;
        for (const qint32 pid : ProcessTable::allPIDs())
            if (const auto a = ProcessTable::args(pid); a && a->arguments.value(0) == daemonPath())
                if (const auto st = ProcessTable::stat(pid); st && st->state != 'Z')
                    out.append(pid);
        return out;
    }

    QByteArray m_oldShell;
    bool m_hadShell;
};

} // namespace TestSupport
