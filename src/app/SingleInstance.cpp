#include "app/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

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

bool SingleInstance::handOver(int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kOpenRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (socket.bytesAvailable() < kOpenReply.size()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.read(kOpenReply.size()) == kOpenReply;
}

bool SingleInstance::listen()
{
    if (m_server)
        return true;
    QDir().mkpath(QFileInfo(m_path).path());
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_path)) {
        // A socket left by an instance that ended without removing it: nobody
        // answered the hand-over, so it is stale.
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
