#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <sys/resource.h>
#include <sys/stat.h>

// The real application in a child process, in a home of its own with its own
// runtime folder.
class RunningQuorbel
{
public:
    struct Options
    {
        mode_t runtimeMode = 0700; // the permissions of its runtime folder
        bool errors = false; // standard error kept for errors() instead of shown
        bool display = false; // on the test's X display instead of offscreen
        // Its limit on open descriptors (soft, hard); none: the test's own.
        rlim_t softFiles = 0;
        rlim_t hardFiles = 0;
    };

    explicit RunningQuorbel(const QString& home, Options options)
        : m_home(home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir(".config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir(".local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir(".cache"));
        const QString runtime = dir("runtime");
        ::chmod(QFile::encodeName(runtime).constData(), options.runtimeMode);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(
            QStringLiteral("QT_QPA_PLATFORM"), options.display ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(options.errors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
        if (options.softFiles > 0) {
            const rlimit files {options.softFiles, options.hardFiles};
            m_process.setChildProcessModifier([files] { ::setrlimit(RLIMIT_NOFILE, &files); });
        }
    }
    // `runtimeMode`: the permissions of its runtime folder; `errors`: standard error is kept for errors().
    explicit RunningQuorbel(const QString& home, mode_t runtimeMode = 0700, bool errors = false)
        : RunningQuorbel(home, Options {runtimeMode, errors, false, 0, 0})
    {
    }
    ~RunningQuorbel()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start()
    {
        m_process.start(QStringLiteral(QUORBEL_BINARY), {});
        return m_process.waitForStarted(TestSupport::kPatienceMs);
    }
    // Quits as on logout (SIGTERM): true when it ended by itself, in time, with status 0.
    bool quit()
    {
        m_process.terminate();
        return m_process.waitForFinished(TestSupport::kPatienceMs) && m_process.exitStatus() == QProcess::NormalExit
            && m_process.exitCode() == 0;
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    // The status it ended with by itself (-1 while it runs, or when it crashed).
    int exitCode() const
    {
        return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit
            ? m_process.exitCode()
            : -1;
    }
    qint64 pid() const { return m_process.processId(); }
    QString runtimeFolder() const { return m_home + QStringLiteral("/runtime/quorbel"); }
    QString dataFolder() const { return m_home + QStringLiteral("/.local/share/quorbel/run"); }
    QByteArray errors()
    {
        m_errors += m_process.readAllStandardError();
        return m_errors;
    }

private:
    QString dir(const char* name) const
    {
        const QString path = m_home + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(path);
        return path;
    }

    QString m_home;
    QProcess m_process;
    QByteArray m_errors;
};
