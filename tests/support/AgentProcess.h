#pragma once

// A live stand-in for an agent: a process with a chosen environment and working
// folder, killed and reaped when the test ends.
#include "platform/ProcessTable.h"

#include <QDeadlineTimer>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QThread>

#include <signal.h>
#include <unistd.h>

namespace TestSupport {

class AgentProcess
{
public:
    explicit AgentProcess(const QMap<QString, QString>& env, const QString& cwd = QString(),
        const QString& program = QStringLiteral("/bin/sleep"), const QStringList& args = {QStringLiteral("60")})
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // Only what the test gives says where the agent runs.
        for (const char* var :
            {"TMUX", "TMUX_PANE", "WEZTERM_PANE", "WEZTERM_UNIX_SOCKET", "KITTY_WINDOW_ID", "KITTY_LISTEN_ON",
                "ORCA_CLI_BIN_DIR", "ORCA_AGENT_PANE", "ORCA_TERMINAL_HANDLE", "TERM_PROGRAM", "__CFBundleIdentifier"})
            e.remove(QString::fromLatin1(var));
        for (auto it = env.cbegin(); it != env.cend(); ++it)
            e.insert(it.key(), it.value());
        m_process.setProcessEnvironment(e);
        if (!cwd.isEmpty())
            m_process.setWorkingDirectory(cwd);
        m_process.setProgram(program);
        m_process.setArguments(args);
        m_process.start();
        m_process.waitForStarted();
        // "Started" comes when exec has begun, a moment before the kernel has set up
        // the new argument and environment area: wait until it reads.
        QDeadlineTimer deadline(5000);
        while (ProcessTable::environment(pid()).isEmpty() && !deadline.hasExpired())
            QThread::usleep(200);
    }
    ~AgentProcess()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    qint32 pid() const { return qint32(m_process.processId()); }

private:
    QProcess m_process;
};

// An agent in a terminal emulator's window, not a child of this process: the
// terminal (a fake one, whose process the kernel names after its script) runs a
// shell that runs the agent (`sleep`). Only `env` says more about where it runs.
// All of them end with the object.
class HostedAgent
{
public:
    // `terminal`: the terminal's program and the arguments before the command
    // it runs (its "-e"); empty for none (the shell alone).
    explicit HostedAgent(const QStringList& terminal, const QMap<QString, QString>& env = {})
    {
        const QStringList shell {
            QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("sleep 120 & echo $!; wait")};
        const QStringList argv = terminal + shell;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char* var : {"TMUX", "TMUX_PANE", "WEZTERM_PANE", "WEZTERM_UNIX_SOCKET", "KITTY_WINDOW_ID",
                 "KITTY_LISTEN_ON", "ORCA_AGENT_PANE", "ORCA_TERMINAL_HANDLE", "TERM_PROGRAM", "__CFBundleIdentifier"})
            e.remove(QString::fromLatin1(var));
        for (auto it = env.cbegin(); it != env.cend(); ++it)
            e.insert(it.key(), it.value());
        m_host.setProcessEnvironment(e);
        m_host.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_host.start(argv.first(), argv.mid(1));
        if (m_host.waitForStarted())
            m_group = pid_t(m_host.processId());
        if (m_group > 0 && m_host.waitForReadyRead(10000))
            pid = m_host.readLine().trimmed().toInt();
        // The environment reads once exec has set it up.
        QDeadlineTimer deadline(5000);
        while (pid > 0 && !ProcessTable::environment(pid).contains(QStringLiteral("PATH")) && !deadline.hasExpired())
            QThread::usleep(200);
    }
    ~HostedAgent()
    {
        // The group the host leads, also once the host has ended (its id then
        // reads 0, and a signal to group 0 would end the test's own group).
        if (m_group > 0)
            ::kill(-m_group, SIGKILL);
        m_host.waitForFinished();
    }
    HostedAgent(const HostedAgent&) = delete;
    HostedAgent& operator=(const HostedAgent&) = delete;

    // The terminal's process (the shell's, without a terminal).
    qint32 hostPid() const { return qint32(m_host.processId()); }

    qint32 pid = 0; // the agent's

private:
    QProcess m_host;
    pid_t m_group = 0;
};

} // namespace TestSupport
