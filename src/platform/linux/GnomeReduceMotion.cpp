/*
 * Follows one GNOME setting with two child processes and passes its inverse to setOn(). A
 * long-running monitor reports changes, while a single get supplies the first value. Both report
 * through signals on the event loop, and whichever speaks last decides the state. The monitor's
 * output is gathered in a buffer until whole lines can be parsed.
 */
#include "platform/linux/GnomeReduceMotion.h"

#include "platform/linux/GSettings.h"

#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr qsizetype kMaxMotionMonitorLine = 4096;

} // namespace

GnomeReduceMotion::GnomeReduceMotion(QObject* parent)
    : ReduceMotion(parent)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty()) {
        // With no tool there is nothing to wait for, so the reading counts as done and both
        // process pointers stay null.
        m_read = true;
        return;
    }
    // Watch first, then read: a change between the two is not lost.
    m_monitor = new QProcess(this);
    m_monitor->setStandardInputFile(QProcess::nullDevice());
    m_monitor->setStandardErrorFile(QProcess::nullDevice());
    // The watcher must not outlive the application, however it ends (it is
    // never destroyed before the process exits, and SIGTERM runs no destructor).
    const pid_t application = ::getpid();
    m_monitor->setChildProcessModifier([application] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() took effect, no signal would ever come; a changed
        // parent id reveals that, and the child leaves before running the tool.
        if (::getppid() != application)
            ::_exit(0);
    });
    connect(m_monitor, &QProcess::readyReadStandardOutput, this, &GnomeReduceMotion::readMonitorLines);
    m_monitor->start(program, GSettings::monitorArguments(schema, key));

    m_get = new QProcess(this);
    m_get->setStandardInputFile(QProcess::nullDevice());
    m_get->setStandardErrorFile(QProcess::nullDevice());
    connect(m_get, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && code == 0) {
            if (const auto enabled = GSettings::boolean(QString::fromUtf8(m_get->readAllStandardOutput())))
                setOn(!*enabled);
        }
        // Set after a failed get too: it tells that the attempt is over, not that a value was
        // found.
        m_read = true;
    });
    connect(m_get, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // QProcess does not emit finished() for a process that never started, so this case has to
        // end the reading itself.
        if (error == QProcess::FailedToStart)
            m_read = true;
    });
    m_get->start(program, {QStringLiteral("get"), schema, key});
}

GnomeReduceMotion::~GnomeReduceMotion()
{
    // The watcher runs for as long as we do.
    if (m_monitor) {
        // Disconnected first, because waitForFinished() can still deliver output and would call
        // readMonitorLines() on an object being destroyed.
        m_monitor->disconnect(this);
        m_monitor->kill();
        m_monitor->waitForFinished(1000);
    }
}

void GnomeReduceMotion::readMonitorLines()
{
    m_pending += m_monitor->readAllStandardOutput();
    const QByteArray prefix = key.toUtf8() + ": ";
    qsizetype end;
    // Output arrives in arbitrary pieces: "enable-animations: fa" stays in the buffer until "lse"
    // and a newline follow, and then the line turns reduce motion on.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end).trimmed();
        m_pending.remove(0, end + 1);
        if (!line.startsWith(prefix))
            continue;
        if (const auto enabled = GSettings::boolean(QString::fromUtf8(line.mid(prefix.size()))))
            setOn(!*enabled);
    }
    // Only an unfinished line is left here; dropping an overlong one bounds the buffer.
    if (m_pending.size() > kMaxMotionMonitorLine)
        m_pending.clear();
}
