#pragma once

// A private tmux server on its own socket for one test; killed on destruction.
#include "platform/ProcessTable.h"
#include "terminals/ProcessRunner.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QMultiHash>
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

    // The process that runs `command` in a pane (the current one without
    // `target`): the pane's own process once its shell has exec'd the command, or
    // the shell's child where the shell forks instead (dash does). tmux reports the
    // pane as soon as it has forked it, so wait. 0 when nothing comes to run it.
    qint32 panePid(const QString& command, const QString& target = {}) const
    {
        QStringList args {QStringLiteral("display-message"), QStringLiteral("-p")};
        if (!target.isEmpty())
            args << QStringLiteral("-t") << target;
        args << QStringLiteral("#{pane_pid}");
        const qint32 pane = value(args).toInt();
        if (pane <= 0)
            return 0;
        qint32 found = 0;
        waitUntil([&] {
            QMultiHash<qint32, qint32> children;
            for (const qint32 p : ProcessTable::allPIDs()) {
                if (const auto parent = ProcessTable::parent(p))
                    children.insert(*parent, p);
            }
            QList<qint32> line {pane};
            for (qsizetype i = 0; i < line.size(); ++i) {
                const auto stat = ProcessTable::stat(line[i]);
                // The name changes before the new environment can be read.
                if (stat && stat->name == command && !ProcessTable::environment(line[i]).isEmpty()) {
                    found = line[i];
                    return true;
                }
                line += children.values(line[i]);
            }
            return false;
        });
        return found;
    }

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
