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

} // namespace TestSupport
