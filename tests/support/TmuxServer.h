#pragma once

// A private tmux server on its own socket for one test; killed on destruction.
#include "terminals/ProcessRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>

namespace TestSupport {

class TmuxServer
{
public:
    TmuxServer()
        : m_dir(QDir::tempPath() + QStringLiteral("/tmx-XXXXXX"))
        , m_socket(m_dir.path() + QStringLiteral("/s"))
        , m_tmux(QStandardPaths::findExecutable(QStringLiteral("tmux")))
    {
    }
    ~TmuxServer() { run({QStringLiteral("kill-server")}); }
    TmuxServer(const TmuxServer&) = delete;
    TmuxServer& operator=(const TmuxServer&) = delete;

    bool available() const { return !m_tmux.isEmpty() && m_dir.isValid(); }
    const QString& socket() const { return m_socket; }
    const QString& executable() const { return m_tmux; }

    // Runs tmux on this server; the output is trimmed.
    ProcessRunner::Output run(const QStringList& args) const
    {
        QStringList all {QStringLiteral("-S"), m_socket, QStringLiteral("-f"), QStringLiteral("/dev/null")};
        all += args;
        auto out = ProcessRunner::run(m_tmux, all, 10.0, true, {{QStringLiteral("TMUX"), QString()}});
        out.text = out.text.trimmed();
        return out;
    }
    QString value(const QStringList& args) const { return run(args).text; }

    // The server's TMUX variable as a pane inside it would see it.
    QString tmuxVariable() const
    {
        return value(
            {QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("#{socket_path},#{pid},0")});
    }

private:
    QTemporaryDir m_dir;
    QString m_socket;
    QString m_tmux;
};

} // namespace TestSupport
