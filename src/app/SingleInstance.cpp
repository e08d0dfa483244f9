#include "app/SingleInstance.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/ProgramEnvironment.h"
#include "platform/UnixSocket.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

const QByteArray kOpenRequest = QByteArrayLiteral("open\n");
const QByteArray kOpenReply = QByteArrayLiteral("ok\n");
// The longest line a connection may send.
constexpr qint64 kMaxLine = 64;

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_path(std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    return defaultSocketPath(ProgramEnvironment::current());
}

QString SingleInstance::defaultSocketPath(const ProgramEnvironment& environment)
{
    // The hook socket's folder: "quorbel" inside the runtime folder when that is
    // the user's own, else a private folder of the data folder.
    const auto folder = UnixSocket::privateFolder(environment.runtimeFolder, environment.dataHome);
    if (!folder) {
        Log::system(QStringLiteral("Quorbel: ") + folder.error().message);
        return {};
    }
    const QString inRuntime = environment.runtimeFolder + QStringLiteral("/quorbel");
    return (*folder == inRuntime ? environment.runtimeFolder : *folder) + QStringLiteral("/quorbel-instance");
}

bool SingleInstance::claim()
{
    if (m_claimed)
        return true;
    // No private folder to hold it: the run goes unguarded, as the log said.
    if (m_path.isEmpty())
        return true;
    const QString lockPath = m_path + QStringLiteral(".lock");
    QDir().mkpath(QFileInfo(m_path).path());
    // A FIFO, a link or a folder there: the lock would hang on it or lead elsewhere.
    if (const auto status = FileSystem::entryStatus(lockPath); status && status->kind != FileSystem::Kind::regular) {
        const QString what = status->kind == FileSystem::Kind::folder ? QStringLiteral("a folder")
            : status->kind == FileSystem::Kind::link                  ? QStringLiteral("a symbolic link")
                                                                      : QStringLiteral("a FIFO, socket or device");
        m_refusal = QStringLiteral("Quorbel's instance lock %1 is %2, not a regular file: remove it, then start "
                                   "Quorbel again.")
                        .arg(lockPath, what);
        return false;
    }
    m_lock = std::make_unique<QLockFile>(lockPath);
    // Held for the whole run, however long: never taken as stale for its age.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        m_claimed = true;
        return true;
    }
    const bool taken = m_lock->error() == QLockFile::LockFailedError;
    m_lock.reset();
    if (!taken)
        qWarning("Quorbel: can't make the lock file %s", qUtf8Printable(lockPath));
    return !taken;
}

SingleInstance::Start SingleInstance::start(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (claim())
            return Start::claimed;
        if (!m_refusal.isEmpty())
            return Start::refused;
        // A short ask each round: one that quits stops answering, then lets go.
        if (handOver(int(std::min<qint64>(deadline.remainingTime(), 1000))))
            return Start::handedOver;
        if (deadline.hasExpired())
            return Start::noAnswer;
    }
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
    if (!claim() || m_path.isEmpty())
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
        while (QLocalSocket* socket = server->nextPendingConnection())
            take(socket);
    });
    m_server = server;
    return true;
}

// One short line per connection, within a time limit, and only a few
// connections at once: a stranger's flood costs a few bytes and descriptors.
void SingleInstance::take(QLocalSocket* socket)
{
    if (m_connections >= maxConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++m_connections;
    connect(socket, &QObject::destroyed, this, [this] { --m_connections; });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    socket->setReadBufferSize(kMaxLine);
    QTimer::singleShot(connectionMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() >= kMaxLine)
                socket->abort();
            return;
        }
        const bool open = socket->readLine(kMaxLine + 1) == kOpenRequest;
        if (open) {
            socket->write(kOpenReply);
            socket->flush();
        }
        socket->disconnectFromServer();
        if (open)
            Q_EMIT activated();
    });
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}
