#include "app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

namespace {

const QByteArray kOpenRequest = QByteArrayLiteral("open\n");
const QByteArray kOpenReply = QByteArrayLiteral("ok\n");

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_path(std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    // Qt makes sure the folder is the user's own with mode 0700.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/quorbel-instance");
}

bool SingleInstance::claim()
{
    if (m_claimed)
        return true;
    QDir().mkpath(QFileInfo(m_path).path());
    m_lock = std::make_unique<QLockFile>(m_path + QStringLiteral(".lock"));
    // Held for the whole run, however long: never taken as stale for its age.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        m_claimed = true;
        return true;
    }
    const bool taken = m_lock->error() == QLockFile::LockFailedError;
    m_lock.reset();
    if (!taken)
        qWarning("Quorbel: can't make the lock file %s.lock", qUtf8Printable(m_path));
    return !taken;
}

bool SingleInstance::handOver(int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // One that is still starting listens a moment later.
    for (;;) {
        socket.connectToServer(m_path);
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    socket.write(kOpenRequest);
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    while (socket.bytesAvailable() < kOpenReply.size()) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return socket.read(kOpenReply.size()) == kOpenReply;
}

bool SingleInstance::listen()
{
    if (m_server)
        return true;
    if (!claim())
        return false;
    QDir().mkpath(QFileInfo(m_path).path());
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock, a socket already there was left by an instance that
    // ended without removing it. Without a lock, it is tried as it is first.
    if (m_claimed || !server->listen(m_path)) {
        QLocalServer::removeServer(m_path);
        if (!server->listen(m_path)) {
            qWarning("Quorbel: can't listen on %s: %s", qUtf8Printable(m_path), qUtf8Printable(server->errorString()));
            delete server;
            return false;
        }
    }
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                const bool open = socket->readLine(64) == kOpenRequest;
                if (open) {
                    socket->write(kOpenReply);
                    socket->flush();
                }
                socket->disconnectFromServer();
                if (open)
                    Q_EMIT activated();
            });
        }
    });
    m_server = server;
    return true;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}
