#include "TestSupport.h"

#include "ui/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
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

} // namespace TestSupport
