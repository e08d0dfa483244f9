#include "TestSupport.h"

#include "ui/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

namespace TestSupport {

bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void drainEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QString homeDir()
{
    return QString::fromLocal8Bit(qgetenv("HOME"));
}

QString fakeBinDir()
{
    return QStringLiteral(QUORBEL_TEST_SUPPORT_DIR "/bin");
}

PathPrepend::PathPrepend(const QString& dir)
    : m_old(qgetenv("PATH"))
{
    qputenv("PATH", dir.toLocal8Bit() + ':' + m_old);
}

PathPrepend::~PathPrepend()
{
    qputenv("PATH", m_old);
}

bool writeFile(const QString& path, const QByteArray& contents, bool executable)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(contents);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return true;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray {};
}

std::optional<QString> startXvfb(QProcess& server, const QStringList& extraArguments)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return std::nullopt;
    server.start(xvfb,
        QStringList {
            QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp")}
            + extraArguments);
    if (!server.waitForStarted(10000))
        return std::nullopt;
    // The server writes its display number once it is ready.
    QByteArray out;
    waitUntil(
        [&] {
            server.waitForReadyRead(50);
            out += server.readAllStandardOutput();
            return out.contains('\n') || server.state() == QProcess::NotRunning;
        },
        20000);
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return QStringLiteral(":%1").arg(number);
}

void saveSnapshot(const QImage& image, const QString& name)
{
    const QString dir = qEnvironmentVariable("QUORBEL_SNAPSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

void saveSnapshot(QWidget* widget, const QString& name)
{
    if (!qEnvironmentVariableIsEmpty("QUORBEL_SNAPSHOT_DIR"))
        saveSnapshot(widget->grab().toImage(), name);
}

QStringList visibleTexts(QWidget* root)
{
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root))
            continue;
        if (auto* t = qobject_cast<Text*>(w))
            out << t->text();
        else if (auto* l = qobject_cast<QLabel*>(w))
            out << l->text();
    }
    return out;
}

QStringList menuShape(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("---") : a->text());
    return out;
}

QStringList& systemLines()
{
    static QStringList lines;
    return lines;
}

void captureSystemLine(const QString& line)
{
    systemLines() << line;
}

} // namespace TestSupport
